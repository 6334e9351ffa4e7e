#include "markup/escape.h"

#include <array>
#include <charconv>
#include <cstdint>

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

// Copies runs of bytes without any of the flags in mask; calls replace for
// each byte that has one.
template <typename Replace>
void escape_runs(Sink& out, std::string_view s, std::uint8_t mask, Replace replace) {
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

}  // namespace

void escape_text(Sink& out, std::string_view s) {
  escape_runs(out, s, kText, [&](char c) { out.write(entity(c)); });
}

void escape_text_without_at(Sink& out, std::string_view s) {
  escape_runs(out, s, kText | kAt, [&](char c) {
    if (c != '@') out.write(entity(c));
  });
}

void escape_href(Sink& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  escape_runs(out, s, kHref, [&](char c) {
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
