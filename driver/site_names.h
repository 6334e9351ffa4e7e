// What a site shows of a person and how it names its pages: the parts of a
// NAME value, the years of birth and death, the page of each part of the
// records and of each letter of the names index.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gedframes {

// A NAME value taken apart. Words are separated by spaces and tabs; every
// part holds its words with one space between them.
struct NameParts {
  // The words between the first slash and the next one (or the end of the
  // value when no second slash follows). A value without a slash has its
  // first word here: it sorts by it.
  std::string surname;
  // The words before and after the surname, in their order.
  std::string given;
  // Every word of the value, the slashes left out: "John /Smith/ Jr" shows
  // as "John Smith Jr".
  std::string shown;
};

NameParts split_name(std::string_view value);

// The names index's form of a name: "Smith, John"; "Smith" without given
// names, "John" without a surname.
std::string sort_form(const NameParts& name);

// A year as a reader sees it: 1767, and a year before Christ (negative) as
// "500 B.C.".
std::string shown_year(int year);

// The years after a person's name: "(1767–1820)", "(1767–)", "(–1820)", or
// nothing when neither is known. The dash is U+2013.
std::string shown_years(std::optional<int> birth, std::optional<int> death);

// The two kinds of record, each written to parts of its own page.
enum class RecordKind { individual = 0, other = 1 };

// The page of one part of the records, numbered from 1: ID_per.htm,
// ID_per2.htm, ID_per3.htm … for the individuals, ID_huw.htm, ID_huw2.htm …
// for every other record.
std::string part_page_name(std::string_view id_str, RecordKind kind, int part);

// The letter of a names-index page, as it stands in the page's name: A to Z
// for the Latin letters, U and the code point in four to six upper-case hex
// digits for every other initial (U00D8 for Ø, U0031 for the digit 1), and
// an underscore for the names with no surname.
inline constexpr std::string_view kNoLetter = "_";
std::string letter_code(char32_t letter);

// The letter a code stands for, in UTF-8: "Ø" for U00D8, "A" for A; empty
// for kNoLetter and for text that is no letter code.
std::string letter_shown(std::string_view code);

// The page of one part of a letter of the names index, numbered from 1:
// ID_namA.htm, ID_namA_2.htm …, ID_namU00D8.htm, ID_nam_.htm. After the
// ID_nam prefix only ASCII letters, digits and underscores stand, and no two
// letters or parts share a page: a letter code is A to Z alone, U with four
// or more hex digits, or the underscore, and only a part after the first
// adds an underscore and its number.
std::string letter_page_name(std::string_view id_str, std::string_view code, int part);

}  // namespace gedframes
