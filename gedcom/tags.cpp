#include "gedcom/tags.h"

namespace gedframes {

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

}  // namespace gedframes
