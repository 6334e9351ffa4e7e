// One GEDCOM line split into its level, tag and value.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "gedcom/utf8.h"

namespace gedframes {

// A line that begins with a digit once its indentation is skipped. The
// fields are views into the text the line was split from.
struct Line {
  int level = 0;           // the first digit: "10 X" has the level 1
  std::string_view tag;    // the first word after the level; for a record
                           // line such as "0 @I1@ INDI" the identifier @I1@
  std::string_view value;  // everything after the tag and the spaces behind it

  // A record's first line: level 0, and the tag is an identifier.
  bool starts_record() const { return level == 0 && tag.starts_with('@'); }
  // The end of the data: the tag is exactly TRLR, at any level.
  bool is_trailer() const { return tag == "TRLR"; }
};

// The most bytes of a tag field that count.
inline constexpr std::size_t kTagCapacity = 255;

// A value without the spaces that end it (tabs and inner spaces stay).
inline std::string_view without_trailing_spaces(std::string_view value) {
  std::size_t end = value.find_last_not_of(' ');
  return value.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

// A NAME value around its surname, the text between the first slash and
// the next, or the end of the value when no second slash follows: "John
// /Smith/ Jr." is "John ", "Smith" and " Jr.". A value without a slash has
// no surname.
struct NameValue {
  std::string_view before, surname, after;
  bool has_surname = false;
  bool closed = false;  // a second slash ends the surname
};

inline NameValue name_value(std::string_view value) {
  NameValue name;
  const std::size_t open = value.find('/');
  if (open == std::string_view::npos) {
    name.before = value;
    return name;
  }
  name.has_surname = true;
  name.before = value.substr(0, open);
  const std::size_t close = value.find('/', open + 1);
  name.closed = close != std::string_view::npos;
  name.surname = value.substr(open + 1, name.closed ? close - open - 1 : std::string_view::npos);
  if (name.closed) name.after = value.substr(close + 1);
  return name;
}

// Splits a line positionally, after the spaces and tabs that indent it (a
// hand-typed file may indent its lines). One separator after the digit is
// consumed, so "1NAME x" gives NAME and "1  NAME" an empty tag; a tag longer
// than kTagCapacity bytes is cut on a UTF-8 character boundary, the rest of
// it dropped. Nothing when the line does not begin with a digit.
// Inline: it runs once for every line, and a tag is a few bytes long.
inline std::optional<Line> split_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  text.remove_prefix(start);
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  Line line;
  line.level = text[0] - '0';
  const std::size_t size = text.size();
  if (size == 1) return line;

  const std::size_t tag = size > 1 && text[1] == ' ' ? 2 : 1;
  std::size_t tag_end = tag;
  while (tag_end < size && text[tag_end] != ' ') ++tag_end;
  line.tag = text.substr(tag, tag_end - tag);
  line.tag = line.tag.substr(0, utf8_prefix(line.tag, kTagCapacity));

  std::size_t value = tag_end;
  while (value < size && text[value] == ' ') ++value;
  if (value < size) line.value = text.substr(value);
  return line;
}

}  // namespace gedframes
