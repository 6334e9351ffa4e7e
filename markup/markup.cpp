/*
 * Writes small pieces of HTML to a sink; the only state between calls, the line-break flag,
 * belongs to the caller.
 */
#include "markup/markup.h"

#include "markup/escape.h"
#include "markup/format.h"

namespace gedframes {

// A color without a case here writes no tag at all.
void fontcoloron(Sink& out, int color) {
  switch (color) {
    case kRed: print<"<FONT COLOR=%c#FF0000%c>\n">(out); break;
    case kBlue: print<"<FONT COLOR=%c#0000EE%c>\n">(out); break;
    case kGreen: print<"<FONT COLOR=%c#00AA00%c>\n">(out); break;
    case kBlack: print<"<FONT COLOR=%c#000000%c>\n">(out); break;
    case kWhite: print<"<FONT COLOR=%c#FFFFFF%c>\n">(out); break;
    default: break;
  }
}

void fontcoloroff(Sink& out) { print<"</FONT>\n">(out); }
void boldon(Sink& out) { print<"<BOLD>\n">(out); }
void boldoff(Sink& out) { print<"</BOLD>\n">(out); }

// Breaks once per reset_term: term 0 writes the break and becomes 1, so a second call writes
// nothing.
void set_term(Sink& out, int& term) {
  if (term == 0) print<"<br>\n">(out);
  term = 1;
}

void reset_term(int& term) { term = 0; }

void fstrip(Sink& out, std::string_view num_str) { escape_text_without_at(out, num_str); }

}  // namespace gedframes
