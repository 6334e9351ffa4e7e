// The small fragments that every record line of the content pages is built
// from: font colours, bold, guarded line breaks and identifiers shown without
// their @ characters.
//
// The line-break flag `term` is one flag for all pages together: 1 when the
// text written last was ended by a line break (or nothing is pending), 0 when
// inline text is pending on the current output line. The caller owns it and
// passes it in; a run starts with 1.
#pragma once

#include <string_view>

#include "markup/sink.h"

namespace gedframes {

// Colour numbers of fontcoloron.
enum Colour : int { kRed = 0, kBlue = 1, kGreen = 2, kBlack = 3, kWhite = 4 };

// Opens a FONT element of colour 0 to 4; writes nothing for any other number.
void fontcoloron(Sink& out, int color);
void fontcoloroff(Sink& out);
void boldon(Sink& out);
void boldoff(Sink& out);
// Ends the pending line with a line break, if one is pending.
void set_term(Sink& out, int& term);
// Marks the current line as left open.
void reset_term(int& term);
// Writes an identifier as visible text: every '@' left out, the rest escaped.
void fstrip(Sink& out, std::string_view num_str);

}  // namespace gedframes
