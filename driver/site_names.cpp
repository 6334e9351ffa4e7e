/*
 * Builds the text that the site shows, sorts by and names its pages with. A NAME value is split
 * into surname, given names and shown name, with runs of blanks reduced to single spaces, and
 * sort_form() joins the first two again for sorting. The rest formats years and makes page names
 * from parts and letter codes.
 */
#include "driver/site_names.h"

#include <cstdio>
#include <string>

#include "gedcom/line.h"
#include "gedcom/utf8.h"

namespace gedframes {
namespace {

// Appends the words of `text` to `out`, one space before each but the first
// of `out`; `separators` are the bytes that end a word.
void append_words(std::string& out, std::string_view text, std::string_view separators) {
  std::size_t i = 0;
  while (i < text.size()) {
    i = text.find_first_not_of(separators, i);
    if (i == std::string_view::npos) break;
    std::size_t end = text.find_first_of(separators, i);
    if (end == std::string_view::npos) end = text.size();
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(i, end - i));
    i = end;
  }
}

constexpr std::string_view kSpaces = " \t";
constexpr std::string_view kSpacesAndSlashes = " \t/";

// A name without a slash: its first word is the surname it sorts by.
NameParts split_without_slash(std::string_view value) {
  NameParts name;
  append_words(name.shown, value, kSpaces);
  const std::size_t space = name.shown.find(' ');
  // With a single word, space is npos: substr then takes the whole text and the given names stay
  // empty.
  name.surname = name.shown.substr(0, space);
  if (space != std::string::npos) name.given = name.shown.substr(space + 1);
  return name;
}

}  // namespace

// "John /Smith/ Jr." gives the surname "Smith", the given names "John Jr." and the shown name
// "John Smith Jr.". Slashes left after the surname only separate words.
NameParts split_name(std::string_view value) {
  const NameValue parts = name_value(value);
  if (!parts.has_surname) return split_without_slash(value);
  NameParts name;
  append_words(name.surname, parts.surname, kSpaces);
  append_words(name.given, parts.before, kSpaces);
  append_words(name.given, parts.after, kSpacesAndSlashes);
  append_words(name.shown, parts.before, kSpaces);
  append_words(name.shown, parts.surname, kSpaces);
  append_words(name.shown, parts.after, kSpacesAndSlashes);
  return name;
}

std::string sort_form(const NameParts& name) {
  if (name.given.empty()) return name.surname;
  if (name.surname.empty()) return name.given;
  return name.surname + ", " + name.given;
}

// Years before Christ are negative: -44 becomes "44 B.C.".
std::string shown_year(int year) {
  if (year < 0) return std::to_string(-static_cast<long>(year)) + " B.C.";
  return std::to_string(year);
}

// An unknown year leaves its side of the dash empty, as in "(1850–)" or "(–1920)"; with neither
// known there are no brackets either.
std::string shown_years(std::optional<int> birth, std::optional<int> death) {
  if (!birth && !death) return {};
  std::string years = "(";
  if (birth) years += shown_year(*birth);
  years += "\u2013";
  if (death) years += shown_year(*death);
  years += ")";
  return years;
}

std::string part_page_name(std::string_view id_str, RecordKind kind, int part) {
  std::string name(id_str);
  name += kind == RecordKind::individual ? "_per" : "_huw";
  if (part > 1) name += std::to_string(part);
  return name + ".htm";
}

// A to Z stand for themselves; any other letter becomes U and at least four hex digits, so Å is
// "U00C5".
std::string letter_code(char32_t letter) {
  if (letter >= 'A' && letter <= 'Z') return std::string(1, static_cast<char>(letter));
  char code[16];
  std::snprintf(code, sizeof code, "U%04X", static_cast<unsigned>(letter));
  return code;
}

std::string letter_shown(std::string_view code) {
  if (code.size() == 1 && code[0] >= 'A' && code[0] <= 'Z') return std::string(code);
  // U and four to six digits, which also keeps the sum below from overflowing.
  if (code.size() < 5 || code.size() > 7 || code[0] != 'U') return {};
  char32_t letter = 0;
  for (char c : code.substr(1)) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return {};
    letter = letter * 16 + static_cast<char32_t>(digit);
  }
  // Surrogates and values past the end of Unicode have no UTF-8 form.
  if (letter > 0x10FFFF || (letter >= 0xD800 && letter <= 0xDFFF)) return {};
  char shown[4];
  return std::string(shown, encode_utf8(letter, shown));
}

std::string letter_page_name(std::string_view id_str, std::string_view code, int part) {
  std::string name(id_str);
  name += "_nam";
  name += code;
  if (part > 1) {
    // The underscore keeps the part apart from a code that ends in digits: without it, part 2 of
    // U00C5 would read as the code U00C52.
    name += '_';
    name += std::to_string(part);
  }
  return name + ".htm";
}

}  // namespace gedframes
