// The escapers, one for each place where outside text lands in a page.
//
// Each is stated once, as a rule of what it makes of one byte; a table of
// what each of the 256 bytes becomes is made from it when compiling, and
// escaping looks every byte up there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "markup/sink.h"

namespace gedframes {

// What escape_text makes of a byte: the four characters HTML gives a meaning
// in text and in a quoted attribute become entities; empty for every other
// byte, which passes as it is.
constexpr std::string_view entity_of(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    default: return {};
  }
}

// True when escape_text writes s as it stands.
constexpr bool is_plain_text(std::string_view s) {
  for (char c : s) {
    if (!entity_of(c).empty()) return false;
  }
  return true;
}

// Visible text and the NAME of an anchor: & < > " become entities, every
// other byte (also 0x80 to 0xFF, whatever the character set) passes as it is.
void escape_text(Sink& out, std::string_view s);

// Visible text of several lines: as escape_text, and every line feed
// becomes a line break (<br> and the line feed).
void escape_text_lines(Sink& out, std::string_view s);

// One part of an HREF or SRC value (a file name, or the fragment after '#'):
// control bytes, space, DEL and " # % < > ? ` { } become %XX (upper-case hex),
// bytes 0x80 to 0xFF pass as they are, and then & becomes &amp;.
void escape_href(Sink& out, std::string_view s);

// A page name in an HREF or SRC: as escape_href writes it, with every ':'
// as %3A too, so that a name such as C:xy_per.htm is not taken for a URL of
// the scheme "c". (Only the name: the fragment after '#' keeps its colons.)
void escape_page_name(Sink& out, std::string_view name);
// The same as a string: a page name as it stands in a link.
std::string escaped_page_name(std::string_view name);

// The same into room a sink has set aside (Sink::room) for the most the text
// can become, kEscapeGrowth bytes for each byte; they return the end of what
// they wrote, and may write scratch bytes after it, within that room.
inline constexpr std::size_t kEscapeGrowth = 6;  // "&quot;"
char* escape_text(char* p, std::string_view s);
char* escape_text_lines(char* p, std::string_view s);
char* escape_href(char* p, std::string_view s);
char* escape_page_name(char* p, std::string_view name);

}  // namespace gedframes
