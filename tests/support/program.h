// Running the real executable with answers on its standard input, in a
// directory of its own.
#pragma once

#include <string>

namespace gedframes::testing {

struct ProgramRun {
  int status = -1;     // exit status, or -1 when it did not exit normally
  std::string output;  // what it wrote to standard output
};

ProgramRun run_program(const std::string& exe, const std::string& answers,
                       const std::string& directory);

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

}  // namespace gedframes::testing
