// One conversion, from the first prompt to the summary.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "driver/files.h"
#include "driver/page_set.h"
#include "driver/report.h"
#include "driver/run_options.h"
#include "gedcom/source.h"
#include "markup/sink.h"

namespace gedframes {

// Runs the dialogue on the console (answers from console_in, prompts and
// messages to console_out), reads the GEDCOM file and writes the five pages
// through files. Returns the exit status (driver/exit_status.h).
int run(Source& console_in, Sink& console_out, Files& files,
        const RunOptions& options = RunOptions::for_this_machine());

// Opens the GEDCOM file; nothing, with the message, when it cannot be.
std::unique_ptr<Source> open_gedcom(Files& files, const std::string& in_file_name,
                                    Report& report);

// The conversion itself, once the GEDCOM file is open and the identifier
// known: opens and writes the pages of that identifier, converts the records, puts the pages in
// place and gives the summary. Every message goes to `report`; in_file_name
// names the file in them. Returns the exit status.
int convert(Source& in, const std::string& in_file_name, std::string_view id_str, Files& files,
            Report& report, const RunOptions& options = RunOptions::for_this_machine());

}  // namespace gedframes
