// gedframes as a command: the arguments say what to convert, and nothing is
// asked.
//
//   gedframes [-o DIR] [-q] [--charset NAME] FILE [ID]
//   gedframes -h | --help
//   gedframes -V | --version
#pragma once

#include "gedcom/source.h"
#include "markup/sink.h"

namespace gedframes {

// Runs the command given by argv (argv[0] is the program); std_in is read
// when FILE is "-". Messages go to std_err, the list of pages, the help and
// the version to std_out. Returns the exit status (driver/exit_status.h).
int run_command(int argc, char** argv, Source& std_in, Sink& std_out, Sink& std_err);

}  // namespace gedframes
