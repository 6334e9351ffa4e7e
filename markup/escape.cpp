#include "markup/escape.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "markup/format.h"

namespace gedframes {
namespace {

// What one byte becomes in a page: itself, or the first `size` bytes of
// `text` in its place.
struct Replacement {
  char text[kEscapeGrowth] = {};
  std::uint8_t size = 0;
  bool keep = true;
};

constexpr Replacement kept() { return {}; }

constexpr Replacement replaced(std::string_view s) {
  Replacement r;
  for (std::size_t i = 0; i < s.size(); ++i) r.text[i] = s[i];
  r.size = static_cast<std::uint8_t>(s.size());
  r.keep = false;
  return r;
}

// The rule of each escaper, the one place that says what it makes of a byte.

constexpr Replacement text_rule(char c) {
  std::string_view entity = entity_of(c);
  return entity.empty() ? kept() : replaced(entity);
}

constexpr Replacement text_lines_rule(char c) {
  return c == '\n' ? replaced("<br>\n") : text_rule(c);
}

// URL parts: controls, space and DEL, and the characters that end or bend a
// URL or its quoted attribute become %XX. Bytes 0x80 to 0xFF are left alone
// on purpose, so names in any 8-bit character set stay readable in the page
// source. The & is not percent-encoded, but written as &amp;.
constexpr Replacement href_rule(char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  const auto b = static_cast<unsigned char>(c);
  if (c == '&') return replaced("&amp;");
  if (b > 0x20 && b != 0x7F && std::string_view("\"#%<>?`{}").find(c) == std::string_view::npos) {
    return kept();
  }
  const char code[] = {'%', kHex[b >> 4], kHex[b & 15]};
  return replaced(std::string_view(code, 3));
}

using Table = std::array<Replacement, 256>;

constexpr Table make_table(Replacement (*rule)(char)) {
  Table t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = rule(static_cast<char>(b));
  return t;
}

constexpr Table kText = make_table(text_rule);
constexpr Table kTextLines = make_table(text_lines_rule);
constexpr Table kHref = make_table(href_rule);

// Escapes s to p, which has room for kEscapeGrowth bytes for each byte of s.
// A replacement is copied whole, also the bytes behind its size, within the
// room of its byte.
char* escape_into(char* p, std::string_view s, const Table& table) {
  for (char c : s) {
    const Replacement& r = table[static_cast<unsigned char>(c)];
    if (r.keep) {
      *p++ = c;
    } else {
      std::memcpy(p, r.text, kEscapeGrowth);
      p += r.size;
    }
  }
  return p;
}

// Escapes into the sink's buffer in parts that fit into it; a byte at a time
// through a buffer of its own where even one byte's room does not fit.
void escape_to_sink(Sink& out, std::string_view s, const Table& table) {
  const std::size_t part = std::max<std::size_t>(1, out.capacity() / kEscapeGrowth);
  while (!s.empty()) {
    const std::string_view piece = s.substr(0, part);
    if (char* room = out.room(piece.size() * kEscapeGrowth)) {
      out.commit(static_cast<std::size_t>(escape_into(room, piece, table) - room));
    } else {
      char own[kEscapeGrowth];
      out.write(std::string_view(own, static_cast<std::size_t>(escape_into(own, piece, table) - own)));
    }
    s.remove_prefix(piece.size());
  }
}

}  // namespace

char* escape_text(char* p, std::string_view s) { return escape_into(p, s, kText); }
char* escape_text_lines(char* p, std::string_view s) { return escape_into(p, s, kTextLines); }
char* escape_href(char* p, std::string_view s) { return escape_into(p, s, kHref); }

void escape_text(Sink& out, std::string_view s) { escape_to_sink(out, s, kText); }
void escape_text_lines(Sink& out, std::string_view s) { escape_to_sink(out, s, kTextLines); }
void escape_href(Sink& out, std::string_view s) { escape_to_sink(out, s, kHref); }

char* emit_arg(char* p, long number) {
  return std::to_chars(p, p + 21, number).ptr;  // room for 20 digits and a sign
}

void emit_arg(Sink& out, long number) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The parts between the colons are escaped as any URL part is; each colon,
// which escape_href passes, becomes %3A.
char* escape_page_name(char* p, std::string_view name) {
  for (;;) {
    std::size_t colon = name.find(':');
    p = escape_href(p, name.substr(0, colon));
    if (colon == std::string_view::npos) return p;
    std::memcpy(p, "%3A", 3);
    p += 3;
    name.remove_prefix(colon + 1);
  }
}

void escape_page_name(Sink& out, std::string_view name) {
  for (;;) {
    std::size_t colon = name.find(':');
    escape_href(out, name.substr(0, colon));
    if (colon == std::string_view::npos) return;
    out.write("%3A");
    name.remove_prefix(colon + 1);
  }
}

std::string escaped_page_name(std::string_view name) {
  std::string link;
  StringSink sink(link);
  escape_page_name(sink, name);
  sink.close();
  return link;
}

}  // namespace gedframes
