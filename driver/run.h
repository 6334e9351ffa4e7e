// One conversion, from the first prompt to the summary.
#pragma once

#include <string>

#include "driver/files.h"
#include "driver/page_names.h"
#include "driver/report.h"
#include "driver/run_options.h"
#include "gedcom/source.h"
#include "gedcom/text_reader.h"
#include "markup/sink.h"

namespace gedframes {

// Runs the dialogue on the console (answers from console_in, prompts and
// messages to console_out), reads the GEDCOM file and writes the five pages
// through files. Returns the exit status: 0 after a complete run, 1 after
// every failure stop.
int run(Source& console_in, Sink& console_out, Files& files);

int run(Source& console_in, Sink& console_out, Files& files, const RunOptions& options);

// The conversion itself, once the GEDCOM file is open and the identifier
// known: opens and writes the five pages, converts the records, closes the
// pages and gives the summary. Every message goes to `report`; in_file_name
// names the file in them; `text` says how the file is read (its character
// set, when the user chose one). Returns the exit status, as run() does.
int convert(Source& in, const std::string& in_file_name, const PageNames& names, Files& files,
            Report& report, const RunOptions& options, const TextOptions& text = {});

}  // namespace gedframes
