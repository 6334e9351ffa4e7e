// GEDCOM's cross-reference identifiers (@I1@) as they are shown: anchors and
// links keep them whole, visible text leaves out their @ characters.
#pragma once

#include <string>
#include <string_view>

#include "markup/escape.h"
#include "markup/sink.h"

namespace gedframes {

// Calls shown(piece) for each piece of an identifier between its @
// characters, which the text of an identifier leaves out.
template <typename Shown>
void for_xref_text(std::string_view xref, Shown shown) {
  for (;;) {
    const std::size_t at = xref.find('@');
    if (at != 0) shown(xref.substr(0, at));
    if (at == std::string_view::npos) return;
    xref.remove_prefix(at + 1);
  }
}

// Writes an identifier as visible text: every '@' left out, the rest escaped.
inline void write_xref_text(Sink& out, std::string_view xref) {
  for_xref_text(xref, [&](std::string_view piece) { escape_text(out, piece); });
}

// The text of an identifier, not yet escaped.
inline std::string xref_text(std::string_view xref) {
  std::string shown;
  for_xref_text(xref, [&](std::string_view piece) { shown.append(piece); });
  return shown;
}

}  // namespace gedframes
