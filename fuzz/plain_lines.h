// The GEDCOM file's lines and their fields, found again by a plain reading
// of the rules, byte at a time, without the program's reader or splitter.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace gedframes::fuzz {

// The GEDCOM file read one byte at a time, as late as the rules allow: a
// byte is asked for only when the line in hand needs it. A Ctrl-Z is text
// when anything but NULs follows it; otherwise it marks the end of the file.
// Lines come whole: the bound applies to their decoded text.
class PlainReader {
 public:
  PlainReader(const std::string& data, std::size_t fail_after)
      : data_(data), fail_after_(fail_after) {}

  bool eof = false;
  bool error = false;

  std::string get_line();

 private:
  static constexpr int kEnd = -1;
  static constexpr int kError = -2;

  void skip_partner();
  int peek();

  const std::string& data_;
  std::size_t fail_after_;
  std::size_t pos_ = 0;
  int partner_ = 0;  // the line end that completes the last one, or 0
  int gone_ = 0;     // kEnd or kError once the source has ended or failed
};

// A line's level, tag and value.
struct PlainFields {
  int level;
  std::string tag, value;
};

// The fields of a line, or none when it does not begin with a level digit.
std::optional<PlainFields> plain_fields(std::string line);

}  // namespace gedframes::fuzz
