// gedframes: turns a GEDCOM file into five linked HTML pages shown as four
// frames. Without arguments it is a dialogue on the console that creates the
// pages in the current directory; with arguments it is a command
// (driver/command.h) that asks nothing.
#include <unistd.h>

#include <cstdlib>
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

namespace {

// Memory set aside at the start and given back when an allocation first
// fails, so that the program can still throw std::bad_alloc (which needs
// memory of its own), tell the user and clean up.
char* reserve = nullptr;

void give_back_reserve() {
  if (reserve == nullptr) throw std::bad_alloc();
  std::free(reserve);
  reserve = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  gedframes::prepare_process();
  // Taken with malloc, which fails without throwing.
  reserve = static_cast<char*>(std::malloc(64 * 1024));
  if (reserve == nullptr) {
    static constexpr char kOutOfMemory[] = "gedframes: out of memory\n";
    ssize_t ignored = ::write(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1);
    (void)ignored;
    return gedframes::kExitFailed;
  }
  std::set_new_handler(give_back_reserve);
  gedframes::FileSource console_in(STDIN_FILENO, false);
  // The console's buffers are not allocated: it must work when memory does not.
  static char out_buffer[4096], err_buffer[4096];
  gedframes::FileSink console_out(STDOUT_FILENO, false, out_buffer, sizeof out_buffer);
  gedframes::FileSink console_err(STDERR_FILENO, false, err_buffer, sizeof err_buffer);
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
