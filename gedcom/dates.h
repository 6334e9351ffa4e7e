// The years a GEDCOM DATE value names.
#pragma once

#include <optional>
#include <string_view>

namespace gedframes {

// The earliest year of a DATE value: its numbers of three or four digits
// (a run of digits of another length is a day, a part of a dual year such as
// the 00 of 1699/00, or no year), the smallest of them. A date of the era
// before Christ (B.C., BC, or BCE after the year, any case) gives its year as
// a negative number, so that it comes before every year of the common era.
// Nothing when the value names no year.
//
//   "ABT 1890" -> 1890, "BET 1850 AND 1860" -> 1850, "1699/00" -> 1699,
//   "@#DJULIAN@ 12 MAR 1700" -> 1700, "500 B.C." -> -500, "12 MAR" -> none
std::optional<int> earliest_year(std::string_view date);

}  // namespace gedframes
