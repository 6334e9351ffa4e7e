// What some GEDCOM tags mean: the events that carry a date and a place, and
// the pointers that name an individual.
#pragma once

#include <array>
#include <string_view>

#include "gedcom/line.h"

namespace gedframes {

// The events whose date and place follow on the lines below them.
inline constexpr std::array<std::string_view, 5> kEventTags{"BIRT", "CHR", "DEAT", "MARR", "BURI"};

// The tags whose pointer names an individual: the members of a family, an
// associate, an alias. Every other pointer names a family, a note, a source
// or another record that is not an individual.
inline constexpr std::array<std::string_view, 5> kPersonTags{"HUSB", "WIFE", "CHIL", "ASSO",
                                                            "ALIA"};

constexpr bool is_one_of(std::string_view tag, const auto& tags) {
  for (std::string_view t : tags) {
    if (t == tag) return true;
  }
  return false;
}

// Tags are matched exactly, case included.
constexpr bool is_event_tag(std::string_view tag) { return is_one_of(tag, kEventTags); }
constexpr bool names_person(std::string_view tag) { return is_one_of(tag, kPersonTags); }

// An individual record is one whose value, trailing spaces aside, is INDI.
inline bool is_individual_value(std::string_view value) {
  return without_trailing_spaces(value) == "INDI";
}

}  // namespace gedframes
