#include "markup/escape.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "markup/format.h"

namespace gedframes {
namespace {

enum : std::uint8_t { kPass = 0, kText = 1, kHref = 2, kAt = 4 };

// One flag table for all escapers, built from the lists in the comments above
// each rule.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  // Visible text: the four characters HTML gives a meaning in text and in a
  // quoted attribute.
  for (unsigned char c : std::string_view("&<>\"")) t[c] |= kText;
  // URL parts: controls, space and DEL, and the characters that end or bend a
  // URL or its quoted attribute. Bytes 0x80 to 0xFF are left alone on purpose,
  // so names in any 8-bit character set stay readable in the page source.
  for (unsigned c = 0; c <= 0x20; ++c) t[c] |= kHref;
  t[0x7F] |= kHref;
  for (unsigned char c : std::string_view("\"#%<>?`{}")) t[c] |= kHref;
  t['&'] |= kHref;  // not percent-encoded, but written as &amp;
  t['@'] |= kAt;
  return t;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

std::string_view entity(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return "&quot;";
  }
}

// The bytes that need escaping, found 16 at a time: bit i of the answer is
// set when byte i of the block at p needs it. Each matches its rule in the
// table above.
#if defined(__SSE2__)
inline __m128i load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i is(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
inline unsigned bits(__m128i hit) { return static_cast<unsigned>(_mm_movemask_epi8(hit)); }

__m128i text_hits(__m128i v) {
  return _mm_or_si128(_mm_or_si128(is(v, '&'), is(v, '<')), _mm_or_si128(is(v, '>'), is(v, '"')));
}

struct TextBlock {
  unsigned operator()(const char* p) const { return bits(text_hits(load(p))); }
};
struct TextWithoutAtBlock {
  unsigned operator()(const char* p) const {
    __m128i v = load(p);
    return bits(_mm_or_si128(text_hits(v), is(v, '@')));
  }
};
struct HrefBlock {
  unsigned operator()(const char* p) const {
    __m128i v = load(p);
    // Unsigned v <= 0x20: the controls and space.
    __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v);
    __m128i a = _mm_or_si128(_mm_or_si128(is(v, 0x7F), is(v, '"')), _mm_or_si128(is(v, '#'), is(v, '%')));
    __m128i b = _mm_or_si128(_mm_or_si128(is(v, '<'), is(v, '>')), _mm_or_si128(is(v, '?'), is(v, '`')));
    __m128i c = _mm_or_si128(_mm_or_si128(is(v, '{'), is(v, '}')), is(v, '&'));
    return bits(_mm_or_si128(_mm_or_si128(low, a), _mm_or_si128(b, c)));
  }
};

// The position of the first byte in [p, p + n) that needs escaping, or n.
// Reads whole blocks, so up to 15 bytes past p + n.
template <typename Block>
std::size_t first_hit(const char* p, std::size_t n, Block block) {
  for (std::size_t i = 0; i < n; i += 16) {
    unsigned hits = block(p + i);
    if (n - i < 16) hits &= (1u << (n - i)) - 1;
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(hits));
  }
  return n;
}
#else
struct TextBlock {};
struct TextWithoutAtBlock {};
struct HrefBlock {};
#endif

// Copies runs of bytes without any of the flags in mask; calls replace for
// each byte that has one.
template <typename Replace>
void escape_bytewise(Sink& out, std::string_view s, std::uint8_t mask, Replace replace) {
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  for (; p != end; ++p) {
    if (kTable[static_cast<unsigned char>(*p)] & mask) {
      if (p != run) out.write(std::string_view(run, static_cast<std::size_t>(p - run)));
      replace(*p);
      run = p + 1;
    }
  }
  if (p != run) out.write(std::string_view(run, static_cast<std::size_t>(p - run)));
}

// The same, fast: a window of the text is copied into the page buffer as it
// is and then searched there, in blocks that may read into the buffer's
// slack; the bytes up to the first one that needs escaping are kept. A
// window is short enough that copying it again after a replaced byte costs
// little, and long enough for most values to take one.
template <typename Block, typename Replace>
void escape_runs(Sink& out, std::string_view s, std::uint8_t mask, [[maybe_unused]] Block block,
                 Replace replace) {
#if defined(__SSE2__)
  constexpr std::size_t kWindow = 64;
  static_assert(Sink::kSlack >= 15, "a block read may reach 15 bytes past the window");
  while (!s.empty()) {
    std::size_t n = std::min(s.size(), kWindow);
    char* room = out.room(n);
    if (room == nullptr) break;  // a tiny buffer: byte by byte
    std::memcpy(room, s.data(), n);
    std::size_t kept = first_hit(room, n, block);
    out.commit(kept);
    if (kept < n) {
      replace(s[kept]);
      ++kept;
    }
    s.remove_prefix(kept);
  }
#endif
  escape_bytewise(out, s, mask, replace);
}

}  // namespace

void escape_text(Sink& out, std::string_view s) {
  escape_runs(out, s, kText, TextBlock{}, [&](char c) { out.write(entity(c)); });
}

void escape_text_without_at(Sink& out, std::string_view s) {
  escape_runs(out, s, kText | kAt, TextWithoutAtBlock{}, [&](char c) {
    if (c != '@') out.write(entity(c));
  });
}

void escape_href(Sink& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  escape_runs(out, s, kHref, HrefBlock{}, [&](char c) {
    if (c == '&') {
      out.write("&amp;");
      return;
    }
    auto b = static_cast<unsigned char>(c);
    const char code[3] = {'%', kHex[b >> 4], kHex[b & 15]};
    out.write(std::string_view(code, 3));
  });
}

void emit_arg(Sink& out, long number) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace gedframes
