// The small fragments that every record line of the content pages is built
// from: font colours, bold, guarded line breaks and identifiers shown without
// their @ characters.
//
// The line-break flag `term` is one flag for all pages together: 1 when the
// text written last was ended by a line break (or nothing is pending), 0 when
// inline text is pending on the current output line. The caller owns it and
// passes it in; a run starts with 1.
//
// They are written here, inline, because several of them go into every
// record line.
#pragma once

#include <string_view>

#include "markup/escape.h"
#include "markup/format.h"
#include "markup/sink.h"

namespace gedframes {

// Colour numbers of fontcoloron.
enum Colour : int { kRed = 0, kBlue = 1, kGreen = 2, kBlack = 3, kWhite = 4 };

// Opens a FONT element of colour 0 to 4; writes nothing for any other number.
inline void fontcoloron(Sink& out, int color) {
  switch (color) {
    case kRed: print<"<FONT COLOR=%c#FF0000%c>\n">(out); break;
    case kBlue: print<"<FONT COLOR=%c#0000EE%c>\n">(out); break;
    case kGreen: print<"<FONT COLOR=%c#00AA00%c>\n">(out); break;
    case kBlack: print<"<FONT COLOR=%c#000000%c>\n">(out); break;
    case kWhite: print<"<FONT COLOR=%c#FFFFFF%c>\n">(out); break;
    default: break;
  }
}

inline void fontcoloroff(Sink& out) { print<"</FONT>\n">(out); }
inline void boldon(Sink& out) { print<"<BOLD>\n">(out); }
inline void boldoff(Sink& out) { print<"</BOLD>\n">(out); }

// Ends the pending line with a line break, if one is pending.
inline void set_term(Sink& out, int& term) {
  if (term == 0) print<"<br>\n">(out);
  term = 1;
}

// Marks the current line as left open.
inline void reset_term(int& term) { term = 0; }

// Writes an identifier as visible text: every '@' left out, the rest escaped.
inline void fstrip(Sink& out, std::string_view num_str) { escape_text_without_at(out, num_str); }

}  // namespace gedframes
