// GEDCOM's cross-reference identifiers (@I1@) as they are shown: anchors and
// links keep them whole, visible text leaves out their @ characters.
#pragma once

#include <string_view>

#include "markup/escape.h"
#include "markup/sink.h"

namespace gedframes {

// Writes an identifier as visible text: every '@' left out, the rest escaped.
inline void write_xref_text(Sink& out, std::string_view xref) {
  for (;;) {
    const std::size_t at = xref.find('@');
    if (at != 0) escape_text(out, xref.substr(0, at));
    if (at == std::string_view::npos) return;
    xref.remove_prefix(at + 1);
  }
}

}  // namespace gedframes
