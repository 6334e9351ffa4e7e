#include "driver/charset_notice.h"

#include "markup/format.h"

namespace gedframes {
namespace {

// The CHAR line's value as the console may show it: every byte other than
// printable ASCII becomes '?', so that no control sequence reaches a terminal.
std::string shown(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return text;
}

// What the message says the file says.
std::string what_was_said(const Fallback& fallback) {
  switch (fallback.said_by) {
    case Fallback::SaidBy::char_line: return shown(fallback.name);
    case Fallback::SaidBy::byte_order_mark: return "UTF-8 (byte-order mark)";
    default: return "UTF-8 (no CHAR line)";
  }
}

}  // namespace

void tell_fallback(Report& report, const std::string& in_file_name, const Fallback& fallback) {
  const long line = static_cast<long>(fallback.line);
  Sink& out = report.warning();
  if (fallback.said_by == Fallback::SaidBy::choice) {
    print<"line %d of %s is not UTF-8: read as windows-1252\n">(out, line, raw(in_file_name));
    return;
  }
  print<"%s says %s but line %d is not: read as windows-1252 (use --charset to choose)\n">(
      out, raw(in_file_name), raw(what_was_said(fallback)), line);
}

}  // namespace gedframes
