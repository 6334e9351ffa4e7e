// gedframes: turns a GEDCOM file into five linked HTML pages shown as four
// frames. Without arguments it is a dialogue on the console that creates the
// pages in the current directory; with arguments it is a command
// (driver/command.h) that asks nothing.
#include <unistd.h>

#include <new>
#include <string_view>

#include "driver/command.h"
#include "driver/exit_status.h"
#include "driver/files.h"
#include "driver/process.h"
#include "driver/report.h"
#include "driver/run.h"
#include "gedcom/source.h"
#include "markup/sink.h"

int main(int argc, char** argv) {
  gedframes::prepare_process();
  gedframes::FileSource console_in(STDIN_FILENO, false);
  gedframes::FileSink console_out(STDOUT_FILENO, false, 4096);
  gedframes::FileSink console_err(STDERR_FILENO, false, 4096);
  // Memory that runs out during a conversion is told there; this is for
  // the rest of the run (the dialogue, the command line).
  int status = gedframes::kExitFailed;
  try {
    if (argc <= 1) {
      gedframes::DiskFiles files;
      // The files' notices are messages of the program, as the command
      // gives them.
      files.on_notice([&](gedframes::DiskFiles::Notice, std::string_view text) {
        console_out.write(gedframes::kMessageStart);
        console_out.write(text);
        console_out.put('\n');
        console_out.flush();
      });
      status = gedframes::run(console_in, console_out, files);
    } else {
      status = gedframes::run_command(argc, argv, console_in, console_out, console_err);
    }
  } catch (const std::bad_alloc&) {
    if (argc <= 1) {
      gedframes::ConsoleReport(console_out).out_of_memory();
    } else {
      gedframes::CommandReport(console_out, console_err, "", true).out_of_memory();
    }
  }
  console_out.close();
  console_err.close();
  return status;
}
