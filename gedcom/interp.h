// Splitting a GEDCOM line into level, tag and value.
#pragma once

#include <cstddef>
#include <string_view>

#include "gedcom/line.h"
#include "gedcom/utf8.h"

namespace gedframes {

// A tag field cut to its first kTagCapacity bytes, ending on a UTF-8
// character boundary: a character that the cut would split is left out
// whole.
inline std::string_view cut_tag(std::string_view tag) {
  return tag.substr(0, utf8_prefix(tag, kTagCapacity));
}

// The line without the spaces and tabs that indent it: a hand-typed file may
// begin its lines with white space, which a reader ignores.
inline std::string_view unindented(std::string_view in_line) {
  std::size_t level = 0;
  while (level < in_line.size() && (in_line[level] == ' ' || in_line[level] == '\t')) ++level;
  return in_line.substr(level);
}

// Where the tag field of a line that begins with a digit starts: one
// separator after the digit is consumed.
inline std::size_t tag_start(std::string_view in_line) {
  return in_line.size() > 1 && in_line[1] == ' ' ? 2 : 1;
}

// Splits in_line positionally, after the spaces and tabs that indent it:
//  - type: the level, the value of the first character when it is a digit
//    (only that one character counts: "10 X" has the level 1), else -1;
//  - req_str: the tag field, the first word after the level (for a record
//    line such as "0 @I1@ INDI" the identifier @I1@ with its @ characters);
//    one separator after the digit is consumed, so "1NAME x" gives NAME and
//    "1  NAME" an empty tag; a longer word than kTagCapacity bytes is cut
//    (cut_tag), the rest of it dropped;
//  - data_str: everything after the tag and the spaces behind it, inner and
//    trailing spaces included.
// Returns 1 when the line begins with a digit once its indentation is
// skipped, else 0 (both fields empty).
// The fields are views into in_line.
// Inline: it runs once for every line, and a tag is a few bytes long.
inline int interp(std::string_view in_line, int& type, std::string_view& req_str,
                  std::string_view& data_str) {
  in_line = unindented(in_line);
  req_str = {};
  data_str = {};
  if (in_line.empty() || in_line[0] < '0' || in_line[0] > '9') {
    type = -1;
    return 0;
  }
  type = in_line[0] - '0';
  const std::size_t size = in_line.size();
  if (size == 1) return 1;

  std::size_t tag = tag_start(in_line);
  std::size_t tag_end = tag;
  while (tag_end < size && in_line[tag_end] != ' ') ++tag_end;
  req_str = cut_tag(in_line.substr(tag, tag_end - tag));

  std::size_t value = tag_end;
  while (value < size && in_line[value] == ' ') ++value;
  if (value < size) data_str = in_line.substr(value);
  return 1;
}

}  // namespace gedframes
