// One conversion, from the first prompt to the summary.
#pragma once

#include "driver/files.h"
#include "gedcom/source.h"
#include "markup/sink.h"

namespace gedframes {

// Runs the dialogue on the console (answers from console_in, prompts and
// messages to console_out), reads the GEDCOM file and writes the five pages
// through files. Returns the exit status: 0 after a complete run, 1 after
// every failure stop.
int run(Source& console_in, Sink& console_out, Files& files);

}  // namespace gedframes
