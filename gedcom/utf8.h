// UTF-8: strict validity (RFC 3629), writing code points, cutting on a
// character boundary.
//
// Valid means: no overlong form, no encoded surrogate (U+D800 to U+DFFF),
// nothing above U+10FFFF, and no sequence cut short by the end of the text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__) && !defined(GEDFRAMES_NO_SIMD)
#include <emmintrin.h>
#endif

namespace gedframes {

namespace utf8_detail {

// The first byte in [p, end) that is not ASCII, or end.
inline const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    word &= 0x8080808080808080ull;
    if (word != 0) {
      // The lowest set high bit is the first such byte on a little-endian
      // machine; the loop below finds it on any other.
      if constexpr (std::endian::native == std::endian::little)
        return p + __builtin_ctzll(word) / 8;
      break;
    }
    p += 8;
  }
  while (p != end && *p < 0x80) ++p;
  return p;
}

// The bytes that a lead byte announces after itself (1 to 3), or -1 when the
// byte cannot begin a character. The allowed range of the second byte is
// narrowed for E0, ED, F0 and F4 (overlong forms, surrogates, above
// U+10FFFF) and is 80 to BF for every other lead byte.
struct Lead {
  int more;
  unsigned char lo, hi;
};

inline Lead lead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {-1, 0, 0};
}

}  // namespace utf8_detail

// True when every byte of text is ASCII. Lines are short: whole blocks of
// 16 bytes, then the last 16 (which may overlap the one before); shorter
// text in two overlapping words.
inline bool is_ascii(std::string_view text) {
  auto p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
#if defined(__SSE2__) && !defined(GEDFRAMES_NO_SIMD)
  if (n >= 16) {
    auto block = [p](std::size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    };
    __m128i any = _mm_or_si128(block(0), block(n - 16));
    for (std::size_t at = 16; at + 16 < n; at += 16) any = _mm_or_si128(any, block(at));
    return _mm_movemask_epi8(any) == 0;
  }
#else
  if (n >= 16) return utf8_detail::skip_ascii(p, p + n) == p + n;
#endif
  auto word = [p]<typename Word>(std::size_t at, Word) {
    Word w;
    std::memcpy(&w, p + at, sizeof w);
    return w;
  };
  if (n >= 8) {
    return ((word(0, std::uint64_t{}) | word(n - 8, std::uint64_t{})) & 0x8080808080808080ull) == 0;
  }
  if (n >= 4) return ((word(0, std::uint32_t{}) | word(n - 4, std::uint32_t{})) & 0x80808080u) == 0;
  unsigned any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= p[i];
  return any < 0x80;
}

// Validity of a text that arrives in pieces: feed() each piece in order,
// then valid() tells whether the whole was valid UTF-8. A character may be
// split between two pieces. Runs of ASCII are passed over a word at a time.
class Utf8Check {
 public:
  void feed(std::string_view piece) {
    auto p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto end = p + piece.size();
    while (!bad_ && p != end) {
      if (more_ == 0) {
        p = utf8_detail::skip_ascii(p, end);
        if (p == end) return;
        const utf8_detail::Lead l = utf8_detail::lead(*p++);
        bad_ = l.more < 0;
        more_ = l.more;
        lo_ = l.lo;
        hi_ = l.hi;
        continue;
      }
      bad_ = *p < lo_ || *p > hi_;
      ++p;
      --more_;
      lo_ = 0x80;
      hi_ = 0xBF;
    }
  }
  // True when everything fed so far is valid and no character is left open.
  bool valid() const { return !bad_ && more_ == 0; }

 private:
  int more_ = 0;  // continuation bytes still to come
  unsigned char lo_ = 0x80, hi_ = 0xBF;  // the range of the next one
  bool bad_ = false;
};

// True when text is valid UTF-8.
inline bool valid_utf8(std::string_view text) {
  Utf8Check check;
  check.feed(text);
  return check.valid();
}

// Writes the UTF-8 form of c (below 0x110000) to out; returns its length.
constexpr std::size_t encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The length of the longest run of whole characters at the start of the
// valid UTF-8 text that has at most `limit` bytes. The cut moves back over
// at most three continuation bytes (0x80 to 0xBF), all that one character
// can have, so in text of another encoding it moves no further than that.
inline std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t cut = limit;
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  return cut;
}

}  // namespace gedframes
