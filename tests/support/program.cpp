#include "tests/support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <stdexcept>
#include <utility>
#include <vector>

namespace gedframes::testing {

namespace {

// An unnamed file of its own, holding `data`, read from its start.
int scratch_file(const std::string& data) {
  char name[] = "/tmp/gedframes-program-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(name);
  if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
    throw std::runtime_error("could not write a scratch file");
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Everything a descriptor still gives.
void read_to_end(int fd, std::string& output) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string read_all(int fd) {
  std::string out;
  lseek(fd, 0, SEEK_SET);
  read_to_end(fd, out);
  close(fd);
  return out;
}

// How a process ended, from its wait status.
void set_ending(int wstatus, ProgramRun& result) {
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
}

int wait_status(pid_t pid) {
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return wstatus;
}

// The environment of the child: this one with the setup's variables, which
// take the place of those of their names.
std::vector<char*> environment_with(const ProgramSetup& setup) {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view name(*e, std::string_view(*e).find('='));
    bool replaced = std::any_of(setup.environment.begin(), setup.environment.end(),
                                [&](const std::string& added) {
                                  return added.starts_with(name) && added.size() > name.size() &&
                                         added[name.size()] == '=';
                                });
    if (!replaced) env.push_back(*e);
  }
  for (const std::string& added : setup.environment) env.push_back(const_cast<char*>(added.c_str()));
  env.push_back(nullptr);
  return env;
}

// The argument vector: argv0, then the arguments.
std::vector<char*> arguments(const std::string& argv0, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(argv0.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In the child, before exec: signals as a shell leaves them, the limits (no
// core file, which would land in the folder), the closed streams, the
// inherited descriptors and the directory. Only async-signal-safe calls.
void enter_child(const ProgramSetup& setup, const std::string& directory) {
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  for (int fd : setup.inherited) fcntl(fd, F_SETFD, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir(directory.c_str()) != 0) _exit(127);
  for (auto [resource, bytes] : {std::pair{RLIMIT_AS, setup.address_space},
                                 std::pair{RLIMIT_FSIZE, setup.file_size_limit}}) {
    if (bytes == 0) continue;
    const rlimit limit{bytes, bytes};
    if (setrlimit(resource, &limit) != 0) _exit(127);
  }
  if (setup.stdin_closed) close(STDIN_FILENO);
  if (setup.stdout_closed) close(STDOUT_FILENO);
}

}  // namespace

ProgramRun run_program(const std::string& exe, const std::vector<std::string>& args,
                       const std::string& input, const std::string& directory,
                       const ProgramSetup& setup) {
  // Input and output go through files, so that neither a program that stops
  // reading early nor one that writes much to both streams can block on a
  // full pipe.
  int in_fd = scratch_file(input);
  int out_fd = scratch_file("");
  int err_fd = scratch_file("");
  // The program starts from the meter, which reports how it ended and its
  // peak memory on a pipe of its own.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string report_fd = std::to_string(report[1]);
  std::vector<char*> argv{const_cast<char*>(GEDFRAMES_METER), const_cast<char*>(report_fd.c_str()),
                          const_cast<char*>(exe.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = environment_with(setup);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    close(in_fd);
    close(out_fd);
    close(err_fd);
    fcntl(report[1], F_SETFD, 0);
    enter_child(setup, directory);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  close(in_fd);
  close(report[1]);
  const int meter_status = wait_status(pid);
  std::string report_text;
  read_to_end(report[0], report_text);
  close(report[0]);
  ProgramRun result;
  int wstatus = 0;
  long peak_rss_kib = -1;
  if (std::sscanf(report_text.c_str(), "%d %ld", &wstatus, &peak_rss_kib) == 2) {
    set_ending(wstatus, result);
    result.peak_rss_kib = peak_rss_kib;
  } else {
    set_ending(meter_status, result);  // the program did not start
  }
  result.output = read_all(out_fd);
  result.error = read_all(err_fd);
  return result;
}

ProgramRun run_program(const std::string& exe, const std::string& answers,
                       const std::string& directory, const ProgramSetup& setup) {
  return run_program(exe, {}, answers, directory, setup);
}

StartedProgram::StartedProgram(const std::string& exe, const std::string& directory,
                               const ProgramSetup& setup, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<char*> argv = arguments(exe, args);
  std::vector<char*> env = environment_with(setup);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    if (setup.errors_to_output) dup2(out[1], STDERR_FILENO);
    enter_child(setup, directory);
    execve(argv[0], argv.data(), env.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  in_ = in[1];
  out_ = out[0];
}

StartedProgram::~StartedProgram() {
  if (!ended_) {
    kill(pid_, SIGKILL);
    wait();
  }
  close_input();
  close_output();
}

void StartedProgram::type(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(in_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("could not type to the program");
    done += static_cast<std::size_t>(n);
  }
}

void StartedProgram::close_input() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void StartedProgram::close_output() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

bool StartedProgram::read_once(bool block, std::size_t most) {
  if (out_ < 0) return false;
  if (!block) {
    struct pollfd p {out_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
  }
  char buffer[65536];
  ssize_t n;
  do {
    n = read(out_, buffer, std::min(most, sizeof buffer));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    close_output();
    return false;
  }
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

const std::string& StartedProgram::read_until(const std::string& what) {
  while (output_.find(what) == std::string::npos && read_once(true, SIZE_MAX)) {
  }
  return output_;
}

const std::string& StartedProgram::read_some(std::size_t n) {
  std::size_t want = output_.size() + n;
  while (output_.size() < want && read_once(true, want - output_.size())) {
  }
  return output_;
}

bool StartedProgram::has_printed(const std::string& what) {
  while (output_.find(what) == std::string::npos && read_once(false, SIZE_MAX)) {
  }
  return output_.find(what) != std::string::npos;
}

void StartedProgram::send(int sig) { kill(pid_, sig); }

ProgramRun StartedProgram::wait() {
  ProgramRun result;
  if (out_ >= 0) read_to_end(out_, output_);
  close_output();
  if (!ended_) set_ending(wait_status(pid_), result);
  ended_ = true;
  result.output = output_;
  return result;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gedframes-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

std::map<std::string, std::string> files_with_contents(const std::string& directory) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.is_regular_file()) out[entry.path().filename()] = read_file(entry.path());
  return out;
}

}  // namespace gedframes::testing
