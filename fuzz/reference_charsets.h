// The reference model of the character sets: how the GEDCOM file's bytes
// become the UTF-8 text of its lines, worked out without the program's
// decoders, from glibc's iconv tables (the code pages), ICU's normalizer
// (ANSEL's marks) and a plain reading of UTF-8 and UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "gedcom/charset.h"
#include "tests/support/memory_files.h"

namespace gedframes::fuzz {

// What the line reader reads: the file after its first bytes have told its
// encoding.
struct FileText {
  std::string bytes;
  std::size_t fail_after = testing::kNever;  // where reading it fails
  bool chosen = false;                       // the first bytes chose UTF-8 or UTF-16
};

// The text of the file `raw` whose reading fails after `fail_after` bytes.
FileText file_text(const std::string& raw, std::size_t fail_after);

// The length of the valid UTF-8 sequence at s[i], read as the definition
// puts it (decoded, then checked against the shortest form, the surrogates
// and U+10FFFF), or 0 when none begins there.
std::size_t plain_utf8_length(std::string_view s, std::size_t i);

// The header's CHAR line, then each line decoded and cut to the bound.
class PlainDecoder {
 public:
  explicit PlainDecoder(bool chosen)
      : header_(!chosen), said_(chosen ? "UTF-8 (byte-order mark)" : "UTF-8 (no CHAR line)") {}

  // The text of the line `raw`; `too_long` tells whether it was cut.
  std::string decode(const std::string& raw, bool& too_long);
  // The warning that the line just decoded gives: the first line of the
  // file that was to be UTF-8 and is not.
  std::string warning() const;

 private:
  bool header_line(const std::string& raw);

  bool header_ = true;
  Charset charset_ = Charset::kUtf8;
  std::string said_;  // what said UTF-8, as the warning shows it
  std::size_t lines_ = 0;
  std::size_t fallback_line_ = 0;
  bool fell_back_ = false;
};

}  // namespace gedframes::fuzz
