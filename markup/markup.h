// The small fragments that every record line of the content pages is built
// from: font colours, bold and guarded line breaks.
//
// The pages share one flag, `line_open`: true when inline text is pending on
// the current output line, which the next line of its own must end with a
// line break first; false when the text written last ended its line (or
// nothing was written yet). The caller owns it and passes it in.
//
// They are written here, inline, because several of them go into every
// record line.
#pragma once

#include <string_view>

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
inline void end_open_line(Sink& out, bool& line_open) {
  if (line_open) print<"<br>\n">(out);
  line_open = false;
}

// Marks the current line as left open.
inline void leave_line_open(bool& line_open) { line_open = true; }

}  // namespace gedframes
