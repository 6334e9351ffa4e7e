// Running the real executable in a directory of its own, with arguments and
// bytes on its standard input.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace gedframes::testing {

struct ProgramRun {
  int status = -1;     // exit status, or -1 when it did not exit normally
  std::string output;  // what it wrote to standard output
  std::string error;   // what it wrote to standard error
  long peak_rss_kib = -1;  // its peak resident memory in KiB (run_program only)
  int signal = 0;      // the signal that ended it, or 0
};

// What the process is started with besides its arguments and input.
struct ProgramSetup {
  // Bytes of virtual memory it may take (setrlimit RLIMIT_AS, as
  // `ulimit -v` does); 0 for no limit.
  std::size_t address_space = 0;
  // Bytes any file it writes may hold (RLIMIT_FSIZE, as `ulimit -f`); 0 for
  // no limit.
  std::size_t file_size_limit = 0;
  // Standard streams that are closed when it starts (as `<&-` and `>&-`).
  bool stdin_closed = false;
  bool stdout_closed = false;
  // Variables added to its environment, each NAME=value.
  std::vector<std::string> environment{};
  // Descriptors of the test that it inherits (StartedProgram only).
  std::vector<int> inherited{};
  // Its standard error on its standard output (StartedProgram only).
  bool errors_to_output = false;
};

// Runs exe with `args` (argv[0] is exe itself) in `directory`, with `input`
// on its standard input. It is started from a small process of its own (the
// meter), so that its peak memory does not include the test's.
ProgramRun run_program(const std::string& exe, const std::vector<std::string>& args,
                       const std::string& input, const std::string& directory,
                       const ProgramSetup& setup = {});
// The dialogue: no arguments, the answers on standard input.
ProgramRun run_program(const std::string& exe, const std::string& answers,
                       const std::string& directory, const ProgramSetup& setup = {});

// The executable running in a directory of its own, without arguments
// unless given, with its standard input and output on pipes that the test
// holds.
class StartedProgram {
 public:
  StartedProgram(const std::string& exe, const std::string& directory,
                 const ProgramSetup& setup = {}, const std::vector<std::string>& args = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Types on its standard input.
  void type(const std::string& text);
  void close_input();
  // Reads its standard output until what has been read contains `what` (or
  // the output ends); returns everything read so far.
  const std::string& read_until(const std::string& what);
  // Reads at most n more bytes of its output; returns everything read so far.
  const std::string& read_some(std::size_t n);
  // True when what has been read contains `what`, after reading whatever is
  // there without waiting.
  bool has_printed(const std::string& what);
  // True once its standard output has ended (or was closed here).
  bool output_ended() const { return out_ < 0; }
  // Closes the reading end of its standard output, as `| head` does.
  void close_output();
  void send(int sig);
  // Reads the rest of its output and waits for it to end.
  ProgramRun wait();

 private:
  bool read_once(bool block, std::size_t most);
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
  bool ended_ = false;
};

// True when the tests and the program are built with a sanitizer, which
// reserves far more memory than the program itself uses.
constexpr bool kSanitized =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);
// The regular files of a directory (not of its subdirectories), by name,
// with their contents.
std::map<std::string, std::string> files_with_contents(const std::string& directory);

}  // namespace gedframes::testing
