// One whole conversion in memory, checked against what the program promises.
//
// The fuzz target and the replay of kept inputs share this. An input is a
// few header bytes that set up the run, followed by the GEDCOM bytes:
//
//   byte 0, flags:
//     bits 0-1  how many bytes each read of the GEDCOM file delivers:
//               0 all it asks for, 1 one, 2 sixteen, 3 4093
//     bit 2     the console answers after the file name are given: one byte
//               n (n % 16 is used), then n bytes typed on the console
//               (otherwise "DEMO\n")
//     bit 3     the file fails to read after k bytes: two bytes, k = b0 + 256 b1
//     bit 4     one page fills its disk: one byte p (page p % 5 in the order
//               persons, marriages, names, main, explanation), then two bytes
//               of capacity as above
//     bits 5-7  not used
//   the rest: the GEDCOM file.
//
// The file name answered on the console is always "in.ged".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace gedframes::fuzz {

// Runs the input and aborts with a message on stderr when a promise is broken.
void check_one_run(const std::uint8_t* data, std::size_t size);

// The header that runs a bare GEDCOM file as it stands: identifier DEMO, no
// faults.
inline std::string plain_header() { return std::string(1, '\0'); }

}  // namespace gedframes::fuzz
