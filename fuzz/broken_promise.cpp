// The report of a broken promise (broken_promise.h).
#include "fuzz/broken_promise.h"

#include <cstdio>
#include <cstdlib>

namespace gedframes::fuzz {

std::string shown(std::string_view s) {
  std::string out;
  for (unsigned char c : s.substr(0, 400)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    }
  }
  if (s.size() > 400) out += "...";
  return out;
}

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "run check failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  at: %s\n", shown(detail).c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace gedframes::fuzz
