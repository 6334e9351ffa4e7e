// The reference model of the character sets (reference_charsets.h).
#include "fuzz/reference_charsets.h"

#include "fuzz/scenario.h"

#include <unicode/unorm2.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "fuzz/broken_promise.h"
#include "fuzz/plain_lines.h"
#include "gedcom/reader.h"
#include "tests/support/glibc_code_page.h"

namespace gedframes::fuzz {
namespace {

using testing::kNever;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 from byte `mark` on becomes UTF-8 unit by unit: pairs joined, a
// lone surrogate and an odd last byte U+FFFD, U+0000 gone.
FileText utf16_text(const std::string& raw, std::size_t fail_after, std::size_t mark, bool big) {
  const std::size_t readable = std::min(raw.size(), fail_after);
  const bool fails = fail_after != kNever && fail_after <= raw.size();
  FileText t{{}, fail_after, true};
  char32_t high = 0;
  std::size_t i = mark;
  for (; i + 1 < readable; i += 2) {
    auto a = static_cast<unsigned char>(raw[i]), b = static_cast<unsigned char>(raw[i + 1]);
    char32_t u = big ? (a << 8 | b) : (b << 8 | a);
    if (high != 0 && u >= 0xDC00 && u < 0xE000) {
      append_utf8(t.bytes, 0x10000 + (high - 0xD800) * 0x400 + (u - 0xDC00));
      high = 0;
      continue;
    }
    if (high != 0) append_utf8(t.bytes, 0xFFFD);
    high = 0;
    if (u >= 0xD800 && u < 0xDC00) {
      high = u;
    } else if (u >= 0xDC00 && u < 0xE000) {
      append_utf8(t.bytes, 0xFFFD);
    } else if (u != 0) {
      append_utf8(t.bytes, u);
    }
  }
  // The decoded text fails where the file's bytes ran out, if they failed.
  if (fails) {
    t.fail_after = t.bytes.size();
  } else {
    // Past the end the file is read to its end: no read fails.
    t.fail_after = kNever;
    if (high != 0) append_utf8(t.bytes, 0xFFFD);
    if (i < readable) append_utf8(t.bytes, 0xFFFD);
  }
  return t;
}

// Whether all of `s` is valid UTF-8.
bool plain_valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = plain_utf8_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// A code page's byte as glibc has it; the bytes it leaves out in windows-1250
// and windows-1252 are the C1 controls, and Apple's logo is U+F8FF.
char32_t reference_char(Charset page, unsigned char b) {
  static std::map<std::pair<Charset, unsigned char>, char32_t> known;
  if (b < 0x80) return b;
  auto [it, fresh] = known.try_emplace({page, b}, b);
  if (!fresh) return it->second;
  if (std::optional<char32_t> c = testing::glibc_char(page, b)) it->second = *c;
  if (page == Charset::kMacRoman && b == 0xF0) it->second = 0xF8FF;
  return it->second;
}

std::string normalized(const std::u16string& text) {
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
  std::vector<UChar> out(2 * text.size() + 8);
  int32_t n = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(text.data()),
                               static_cast<int32_t>(text.size()), out.data(),
                               static_cast<int32_t>(out.size()), &error);
  check(U_SUCCESS(error), "ICU could not normalize");
  std::string utf8;
  for (int32_t i = 0; i < n; ++i) append_utf8(utf8, out[static_cast<std::size_t>(i)]);
  return utf8;
}

// ANSEL: each run of marks goes behind the character after it, which is
// then normalized with them; marks that end the line stay as they are.
std::string plain_ansel(const std::string& raw) {
  std::string out;
  std::u16string marks;
  for (char byte : raw) {
    AnselDecoder::Byte e = AnselDecoder::byte(static_cast<unsigned char>(byte));
    if (e.combining_class != 0) {
      marks.push_back(static_cast<char16_t>(e.c));
      continue;
    }
    if (marks.empty()) {
      append_utf8(out, e.c);
    } else {
      out += normalized(static_cast<char16_t>(e.c) + marks);
      marks.clear();
    }
  }
  for (char16_t m : marks) append_utf8(out, m);
  return out;
}

}  // namespace

// EF BB BF is UTF-8 and FF FE / FE FF UTF-16, each mark dropped; a "0" in
// UTF-16 without a mark is UTF-16 too. The first bytes are those read before
// the file fails, if it does.
FileText file_text(const std::string& raw, std::size_t fail_after) {
  const std::size_t readable = std::min(raw.size(), fail_after);
  const std::string head = raw.substr(0, std::min<std::size_t>(readable, 3));
  if (head == "\xEF\xBB\xBF") {
    FileText t{raw.substr(3), fail_after, true};
    if (fail_after != kNever) t.fail_after = fail_after - 3;
    return t;
  }
  if (head.starts_with("\xFF\xFE")) return utf16_text(raw, fail_after, 2, false);
  if (head.starts_with("\xFE\xFF")) return utf16_text(raw, fail_after, 2, true);
  if (head.starts_with(std::string_view("0\0", 2))) return utf16_text(raw, fail_after, 0, false);
  if (head.starts_with(std::string_view("\0" "0", 2))) return utf16_text(raw, fail_after, 0, true);
  return FileText{raw, fail_after, false};
}

std::size_t plain_utf8_length(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto f = static_cast<unsigned char>(s[i + k]);
    if ((f & 0xC0) != 0x80) return 0;
    c = c << 6 | (f & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[n] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return 0;
  return n;
}

std::string PlainDecoder::decode(const std::string& raw, bool& too_long) {
  ++lines_;
  fell_back_ = false;
  if (header_ && header_line(raw)) {
    too_long = raw.size() > kLineCapacity;
    return raw.substr(0, kLineCapacity);
  }
  std::string text;
  if (charset_ == Charset::kAnsel) {
    text = plain_ansel(raw);
  } else if (charset_ == Charset::kUtf8 && plain_valid_utf8(raw)) {
    text = raw;
  } else {
    if (charset_ == Charset::kUtf8 && fallback_line_ == 0) {
      fallback_line_ = lines_;
      fell_back_ = true;
    }
    Charset page = charset_ == Charset::kUtf8 ? Charset::kWindows1252 : charset_;
    for (char b : raw) append_utf8(text, reference_char(page, static_cast<unsigned char>(b)));
  }
  too_long = text.size() > kLineCapacity;
  if (!too_long) return text;
  std::size_t cut = kLineCapacity;
  while ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Lines of the header pass as they are up to the first CHAR line of level 1,
// which chooses, or the first line whose tag begins with @, which ends the
// search and is decoded as UTF-8 with all after it.
bool PlainDecoder::header_line(const std::string& raw) {
  std::optional<PlainFields> l = plain_fields(raw);
  if (!l) return true;
  if (!l->tag.empty() && l->tag[0] == '@') {
    header_ = false;
    return false;
  }
  if (l->level == 1 && l->tag == "CHAR") {
    std::string name = l->value;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    charset_ = charset_named(name);
    header_ = false;
    if (name.empty()) return true;
    // At most 255 bytes, not ending inside a UTF-8 character; only printable
    // ASCII shown.
    if (name.size() > 255) {
      std::size_t cut = 255;
      for (int back = 0; back < 3 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back)
        --cut;
      name.resize(cut);
    }
    for (char& c : name) {
      if (c < 0x20 || c > 0x7E) c = '?';
    }
    said_ = name;
  }
  return true;
}

std::string PlainDecoder::warning() const {
  if (!fell_back_) return "";
  return "\ngedframes: " + std::string(kGedcomName) + " says " + said_ + " but line " +
         std::to_string(fallback_line_) + " is not: read as windows-1252 (use --charset to choose)\n";
}

}  // namespace gedframes::fuzz
