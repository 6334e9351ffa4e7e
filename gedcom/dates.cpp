#include "gedcom/dates.h"

#include <cstddef>
#include <string>

namespace gedframes {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when the value, read without dots, spaces and case, names the era
// before Christ: B.C., BC or BCE as a word of its own.
bool before_christ(std::string_view date) {
  std::size_t i = 0;
  while (i < date.size()) {
    while (i < date.size() && date[i] == ' ') ++i;
    std::size_t start = i;
    while (i < date.size() && date[i] != ' ') ++i;
    std::string_view word = date.substr(start, i - start);
    std::string letters;
    for (char c : word) {
      if (c != '.') letters.push_back(upper(c));
    }
    if (letters == "BC" || letters == "BCE") return true;
  }
  return false;
}

}  // namespace

std::optional<int> earliest_year(std::string_view date) {
  std::optional<int> earliest;
  for (std::size_t i = 0; i < date.size();) {
    if (!is_digit(date[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    int number = 0;
    while (i < date.size() && is_digit(date[i])) {
      if (i - start < 5) number = number * 10 + (date[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if ((digits == 3 || digits == 4) && (!earliest || number < *earliest)) earliest = number;
  }
  if (earliest && before_christ(date)) return -*earliest;
  return earliest;
}

}  // namespace gedframes
