// The setup of one run, decoded from the header bytes of a fuzz input (the
// layout is in run_check.h), and the file names of the pages it writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/memory_files.h"

namespace gedframes::fuzz {

// The file name answered on the console.
inline constexpr const char* kGedcomName = "in.ged";

struct Scenario {
  std::string console;  // what is typed on the console, the file name first
  std::string gedcom;   // the GEDCOM file's bytes
  std::size_t max_chunk = testing::kNever;   // bytes a read delivers at most
  std::size_t fail_after = testing::kNever;  // where reading the file fails
  int full_page = -1;  // index into PageFileNames::all(), or none
  std::size_t capacity = 0;  // the room on that page's disk
};

// The scenario an input sets up; missing header bytes count as zeros.
Scenario decode_scenario(const std::uint8_t* data, std::size_t size);

// The file names of the five pages of the identifier `id`.
struct PageFileNames {
  explicit PageFileNames(const std::string& id)
      : per(id + "_per.htm"),
        huw(id + "_huw.htm"),
        nam(id + "_nam.htm"),
        mai(id + "_mai.htm"),
        exp(id + "_exp.htm") {}
  std::string per, huw, nam, mai, exp;
  // In the order the header's page byte counts them.
  std::array<const std::string*, 5> all() const { return {&per, &huw, &nam, &mai, &exp}; }
};

}  // namespace gedframes::fuzz
