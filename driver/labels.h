// What the converter shows for a tag: its label on the page, and whether it
// opens an event or points to an individual, found with one look-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gedcom/tags.h"
#include "markup/escape.h"
#include "markup/format.h"
#include "markup/sink.h"

namespace gedframes {

struct TagInfo {
  std::string_view label;  // empty for a tag without a label
  bool event = false;      // opens a dated event
  bool person = false;     // its pointer names an individual
};

namespace detail {

struct TagRow {
  std::string_view tag;
  std::string_view label;
};

// The labels of the tags; the first row of a tag wins.
inline constexpr std::array<TagRow, 22> kLabelRows{{
    {"NAME", "First/Last name : "},
    {"SEX", "Sex : "},
    {"DIV", "Divorced : "},
    {"NOTE", "Note : "},
    {"BURI", "Buried : "},
    {"PHON", "Phone : "},
    {"ADDR", "Address : "},
    {"REFN", "Reference : "},
    {"TITL", "Title : "},
    {"COMM", "Comment : "},
    {"OCCU", "Occupation : "},
    {"BIRT", "Birth : "},
    {"DATE", "Date : "},
    {"PLAC", "Place : "},
    {"FAMS", "Marriage : "},
    {"FAMC", "Marriage Parents : "},
    {"CHR", "Christend : "},
    {"DEAT", "Death : "},
    {"MARR", "Marriage : "},
    {"CHIL", "Child : "},
    {"HUSB", "Husband :"},
    {"WIFE", "Wife : "},
}};

// Every tag the converter knows has three or four characters: with its
// length they make one number, which a look-up compares instead of the bytes.
constexpr std::uint64_t key_of(std::string_view tag) {
  if (tag.size() != 3 && tag.size() != 4) return 0;
  std::uint64_t key = tag.size();
  for (char c : tag) key = key << 8 | static_cast<unsigned char>(c);
  return key;
}

struct TagEntry {
  std::uint64_t key = 0;
  char first = 0;  // the tag's first character
  TagInfo info;
};

// Every tag the converter knows, with all it knows of it.
constexpr auto make_tag_table() {
  std::array<TagEntry, kLabelRows.size() + 2> table{};
  std::size_t n = 0;
  auto entry = [&](std::string_view tag) -> TagEntry& {
    for (std::size_t i = 0; i < n; ++i) {
      if (table[i].key == key_of(tag)) return table[i];
    }
    if (key_of(tag) == 0) throw "a tag of the vocabulary must have three or four characters";
    table[n].key = key_of(tag);
    table[n].first = tag[0];
    return table[n++];
  };
  for (const TagRow& row : kLabelRows) {
    TagEntry& e = entry(row.tag);
    if (e.info.label.empty()) e.info.label = row.label;
  }
  for (std::string_view tag : kEventTags) entry(tag).info.event = true;
  for (std::string_view tag : kPersonTags) entry(tag).info.person = true;
  return table;
}

inline constexpr auto kTagTable = make_tag_table();

// The table by the tag's first letter, A to Z, each letter's tags together:
// a look-up compares at most the few tags of one letter.
inline constexpr std::size_t kPerLetter = 4;

constexpr auto make_letter_table() {
  std::array<std::array<TagEntry, kPerLetter>, 26> letters{};
  for (const TagEntry& e : kTagTable) {
    const char letter = e.first;
    if (letter < 'A' || letter > 'Z') throw "a tag of the vocabulary must begin with A to Z";
    auto& bucket = letters[static_cast<std::size_t>(letter - 'A')];
    std::size_t i = 0;
    while (bucket[i].key != 0) {
      if (++i == kPerLetter) throw "too many tags of one letter";
    }
    bucket[i] = e;
  }
  return letters;
}

inline constexpr auto kTagsByLetter = make_letter_table();

}  // namespace detail

// Only text that needs no escaping may be written as it stands.
static_assert([] {
  for (const detail::TagRow& row : detail::kLabelRows) {
    if (!is_plain_text(row.label)) return false;
  }
  return true;
}(), "a label of the vocabulary needs escaping");

// The label and the flags of a tag, matched exactly.
inline TagInfo tag_info(std::string_view tag) {
  const std::uint64_t key = detail::key_of(tag);
  if (key == 0 || tag[0] < 'A' || tag[0] > 'Z') return {};
  for (const detail::TagEntry& e : detail::kTagsByLetter[static_cast<std::size_t>(tag[0] - 'A')]) {
    if (e.key == key) return e.info;
  }
  return {};
}

// The label a line of a record is shown with, as an argument of print
// (markup/format.h): a label of the vocabulary is written as it stands; an
// unknown tag, which is its own label, is escaped as text.
struct TagLabel {
  std::string_view s;
  bool fixed;  // a label of the vocabulary
};

inline TagLabel tag_label(const TagInfo& info, std::string_view tag) {
  return info.label.empty() ? TagLabel{tag, false} : TagLabel{info.label, true};
}

inline std::size_t bound(TagLabel a) { return a.fixed ? bound(raw(a.s)) : bound(text(a.s)); }
inline char* emit_arg(char* p, TagLabel a) {
  return a.fixed ? emit_arg(p, raw(a.s)) : emit_arg(p, text(a.s));
}
inline void emit_arg(Sink& out, TagLabel a) {
  if (a.fixed) {
    emit_arg(out, raw(a.s));
  } else {
    emit_arg(out, text(a.s));
  }
}

}  // namespace gedframes
