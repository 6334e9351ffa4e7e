// A whole run in memory: GEDCOM text and console answers in, console text
// and pages out.
#pragma once

#include <map>
#include <string>

#include "driver/run.h"
#include "tests/support/memory_files.h"

namespace gedframes::testing {

struct MemoryRun {
  int status = -1;
  std::string console;
  std::map<std::string, std::string> pages;

  // A content page without its head and foot; empty when it was not created
  // or does not end in its foot.
  std::string body(const std::string& name) const;
};

// Runs with the GEDCOM file in.ged holding `gedcom`; `files` may carry
// faults arranged beforehand.
MemoryRun convert(const std::string& gedcom, const std::string& answers = "in.ged\nABCD\n");
MemoryRun convert(MemoryFiles& files, const std::string& answers,
                  const RunOptions& options = RunOptions{});

}  // namespace gedframes::testing
