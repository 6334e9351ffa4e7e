#include "tests/support/glibc_code_page.h"

#include <iconv.h>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace gedframes::testing {

namespace {

const char* iconv_name(Charset page) {
  return page == Charset::kWindows1250 ? "CP1250"
         : page == Charset::kCp437     ? "IBM437"
         : page == Charset::kCp850     ? "IBM850"
         : page == Charset::kMacRoman  ? "MACINTOSH"
         : page == Charset::kIso8859_2 ? "ISO-8859-2"
         : page == Charset::kIso8859_15 ? "ISO-8859-15"
                                       : "CP1252";
}

}  // namespace

std::optional<char32_t> glibc_char(Charset page, unsigned char b) {
  const char* name = iconv_name(page);
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error(std::string("iconv lacks the code page ") + name);
  char in = static_cast<char>(b);
  char32_t out = 0;
  char* in_p = &in;
  char* out_p = reinterpret_cast<char*>(&out);
  std::size_t in_left = 1, out_left = sizeof out;
  const bool converted = iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!converted) return std::nullopt;
  return out;
}

}  // namespace gedframes::testing
