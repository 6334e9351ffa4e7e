// What the pages show of a record that the rule on living persons keeps
// private: a filter on the split lines, applied before they are converted.
//
// A private individual's record keeps its level-0 line (heading and anchor,
// so that links still land), its level-1 NAME lines with the given names
// replaced by Living (private_name), and its level-1 SEX, FAMS and FAMC
// lines. A reduced family keeps its level-0 line and its level-1 HUSB, WIFE
// and CHIL lines. Every other line of such a record is left out, and with
// it every line below it: so no line of level 2 or more is kept. Every
// other record, and every line before the first record, passes unchanged.
// A record runs from its level-0 line to the next level-0 line; tags are
// compared exactly, as the converter compares them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "gedcom/line.h"

namespace gedframes {

// Which records show less than all their lines; identifiers as the tag of a
// record line holds them.
class RecordPrivacy {
 public:
  // True when the individual of that identifier is private.
  virtual bool is_private(std::string_view person) = 0;
  // True when the family of that identifier shows only its members.
  virtual bool is_reduced(std::string_view family) = 0;

 protected:
  ~RecordPrivacy() = default;
};

// The value of a private person's NAME line: Living and the surname, the
// text between the first slash and the next (or the end of the value,
// trailing spaces dropped), in slashes: "John /Smith/ Jr." and "/Smith/
// John" give "Living /Smith/", "John //" gives "Living //". A name without
// a slash gives "Living". Written into `storage`, which the view is of.
std::string_view private_name(std::string_view name, std::string& storage);

class PrivateFilter {
 public:
  // `privacy` must outlive the filter.
  explicit PrivateFilter(RecordPrivacy& privacy) : privacy_(privacy) {}

  // The next line of the file as the pages show it, or nothing when it is
  // left out. A rewritten value is held by the filter; the line's views stay
  // valid until the next call, as long as those of the line given do.
  std::optional<Line> pass(const Line& line);
  // True when `line` passes unchanged, as pass() would give it, without
  // asking pass(): a line inside a record that is shown whole. Most lines
  // are; the test is inline, for the cost of a call and a copy per line.
  bool passes_unchanged(const Line& line) const {
    return line.level != 0 && shown_ == Shown::all;
  }

 private:
  enum class Shown { all, private_person, reduced_family };

  Shown shown_of_record(const Line& line);

  RecordPrivacy& privacy_;
  Shown shown_ = Shown::all;  // of the record open
  std::string name_;          // the value of the last NAME line rewritten
};

}  // namespace gedframes
