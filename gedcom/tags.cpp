#include "gedcom/tags.h"

#include <array>
#include <cstdint>

namespace gedframes {
namespace {

struct Label {
  std::string_view tag;
  std::string_view label;
};

// Searched from the top; the first row whose tag matches exactly wins.
constexpr std::array<Label, 22> kLabels{{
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

constexpr std::array<std::string_view, 5> kEventTags{"BIRT", "CHR", "DEAT", "MARR", "BURI"};

// Every tag of the vocabulary has three or four characters; packing those
// into one number makes each exact comparison a single integer test.
constexpr std::uint64_t pack(std::string_view s) {
  std::uint64_t key = static_cast<std::uint64_t>(s.size());
  for (char c : s) key = (key << 8) | static_cast<unsigned char>(c);
  return key;
}

template <std::size_t N, typename Row, typename Tag>
constexpr std::array<std::uint64_t, N> pack_all(const std::array<Row, N>& rows, Tag tag) {
  std::array<std::uint64_t, N> keys{};
  for (std::size_t i = 0; i < N; ++i) keys[i] = pack(tag(rows[i]));
  return keys;
}

constexpr auto kLabelKeys = pack_all(kLabels, [](const Label& r) { return r.tag; });
constexpr auto kEventKeys = pack_all(kEventTags, [](std::string_view t) { return t; });

bool vocabulary_length(std::string_view s) { return s.size() == 3 || s.size() == 4; }

}  // namespace

int compare_str(std::string_view str1, std::string_view str2, int size) {
  auto at = [](std::string_view s, std::size_t i) { return i < s.size() ? s[i] : '\0'; };
  std::size_t count = 0;
  while (at(str1, count) == at(str2, count) && count < static_cast<std::size_t>(size) &&
         at(str1, count) != '\0') {
    ++count;
  }
  int result = at(str1, count) == at(str2, count) ? 1 : 0;
  return result;
}

int is_date_start(std::string_view req_str) {
  if (!vocabulary_length(req_str)) return 0;
  std::uint64_t key = pack(req_str);
  for (std::uint64_t k : kEventKeys) {
    if (k == key) return 1;
  }
  return 0;
}

std::string_view trans_str(std::string_view req_str) {
  if (vocabulary_length(req_str)) {
    std::uint64_t key = pack(req_str);
    for (std::size_t i = 0; i < kLabels.size(); ++i) {
      if (kLabelKeys[i] == key) return kLabels[i].label;
    }
  }
  return req_str;
}

}  // namespace gedframes
