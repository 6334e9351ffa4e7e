// The real executable against faults of its surroundings (full disks,
// unwritable folders, unreadable files, a console that ends too soon) and
// against hostile input files. Each test checks the console, the exit status
// and what is left on disk.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include <fcntl.h>
#include <stdlib.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gedcom/reader.h"
#include "tests/support/console.h"
#include "tests/support/program.h"

namespace gedframes {
namespace {

namespace fs = std::filesystem;
using testing::kIdPrompt;
using testing::kPrompts;
using testing::kSummary;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

const std::string kExe = GEDFRAMES_EXE;
const std::string kWaiting = "gedframes: waiting for another run in .\n";
const std::string kFoot = "</BODY>\n</HTML>\n";
const std::string kSmall = "0 @I1@ INDI\n1 NAME Ann /Lee/\n1 FAMS @F1@\n0 @F1@ FAM\n"
                           "1 WIFE @I1@\n0 TRLR\n";

std::size_t count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Runs the program as a user that permissions apply to. Root ignores them,
// so as root the program is started as nobody; the program is copied into
// `dir`, which must be reachable by everyone, so that nobody can run it
// from wherever the build folder is.
// The program to start for that: the program itself, or, as root, a
// wrapper that starts it as nobody.
std::string unprivileged_exe(const TempDir& dir) {
  if (geteuid() != 0) return kExe;
  std::string exe = dir.file("gedframes");
  fs::copy_file(kExe, exe);
  std::string wrapper = dir.file("as-nobody");
  write_file(wrapper, "#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                          exe + " \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec);
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec);
  return wrapper;
}

testing::ProgramRun run_unprivileged(const TempDir& dir, const std::string& answers,
                                     const std::string& cwd,
                                     const std::vector<std::string>& args = {}) {
  return run_program(unprivileged_exe(dir), args, answers, cwd);
}

bool unprivileged_possible() {
  return geteuid() != 0 || access("/usr/bin/setpriv", X_OK) == 0 ||
         access("/bin/setpriv", X_OK) == 0;
}

// ---- whole page sets --------------------------------------------------------

// Everything in a folder: a file's bytes, "-> target" for a symlink, "<dir>"
// for a folder, "<fifo>" for a named pipe; hidden files (the temporary pages)
// too.
std::map<std::string, std::string> folder(const std::string& directory) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(directory)) {
    std::string name = entry.path().filename();
    if (entry.is_symlink()) {
      out[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      out[name] = "<dir>";
    } else if (entry.is_fifo()) {
      out[name] = "<fifo>";
    } else {
      out[name] = read_file(entry.path());
    }
  }
  return out;
}

// The pages in a folder, by name.
std::map<std::string, std::string> pages_in(const std::string& directory) {
  std::map<std::string, std::string> pages = folder(directory);
  std::erase_if(pages, [](const auto& entry) { return !entry.first.ends_with(".htm"); });
  return pages;
}

// Converts `gedcom`, written to in.ged in `directory`, through the dialogue
// with the identifier ABCD.
testing::ProgramRun convert_in(const std::string& directory, const std::string& gedcom,
                               const testing::ProgramSetup& setup = {}) {
  write_file(directory + "/in.ged", gedcom);
  return run_program(kExe, "in.ged\nABCD\n", directory, setup);
}

// A folder holding the pages of an earlier run with the identifier ABCD.
struct EarlierRun {
  TempDir dir;
  std::map<std::string, std::string> before;  // the folder after that run

  EarlierRun() {
    write_file(dir.file("old.ged"), "0 @I7@ INDI\n1 NAME Old /Run/\n0 TRLR\n");
    if (run_program(kExe, "old.ged\nABCD\n", dir.path()).status != 0)
      throw std::runtime_error("the earlier run failed");
    before = folder(dir.path());
  }
  // The folder as the earlier run left it, with these files added.
  std::map<std::string, std::string> with(std::map<std::string, std::string> added) const {
    added.insert(before.begin(), before.end());
    return added;
  }
};

// What a run that stopped on a failure prints: the prompts, "Working ",
// perhaps dots, then the message.
void expect_stopped_with(const testing::ProgramRun& r, const std::string& message) {
  EXPECT_EQ(r.status, 1);
  const std::string start = kPrompts + "Working ";
  ASSERT_TRUE(r.output.starts_with(start)) << r.output;
  ASSERT_TRUE(r.output.ends_with(message)) << r.output;
  std::string between = r.output.substr(start.size(), r.output.size() - start.size() - message.size());
  EXPECT_EQ(between, std::string(between.size(), '.')) << r.output;
}

std::string many(int count, const std::function<std::string(int)>& lines) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += lines(i);
  return out;
}

// A file size limit (ulimit -f) fills the disk for every page alike; each
// case gives the one page that reaches it first.
struct FullDiskCase {
  const char* page;
  std::size_t limit;
  std::string gedcom;
};
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.page; }

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, LeavesTheEarlierPagesAsTheyWere) {
  const FullDiskCase& c = GetParam();
  EarlierRun earlier;
  testing::ProgramRun r =
      convert_in(earlier.dir.path(), c.gedcom, {.file_size_limit = c.limit});
  expect_stopped_with(r, "Could not write " + std::string(c.page) + "\n");
  EXPECT_EQ(folder(earlier.dir.path()), earlier.with({{"in.ged", c.gedcom}}));
}

const std::string kLongTag = "@" + std::string(200, 'N') + "@";

// The main page has 406 bytes, the explanation page 600; a names entry of
// the long tag about 250, its line in the marriages page about 95.
INSTANTIATE_TEST_SUITE_P(
    EachPage, FullDisk,
    ::testing::Values(
        FullDiskCase{"ABCD_mai.htm", 300, kSmall},
        FullDiskCase{"ABCD_exp.htm", 500, kSmall},
        FullDiskCase{"ABCD_per.htm", 65536,
                     many(5000, [](int i) { return "0 @I" + std::to_string(i) + "@ INDI\n1 SEX M\n"; })},
        FullDiskCase{"ABCD_huw.htm", 65536,
                     many(5000, [](int i) { return "0 @F" + std::to_string(i) + "@ FAM\n1 DIV Y\n"; })},
        FullDiskCase{"ABCD_nam.htm", 65536,
                     "0 " + kLongTag + " FAM\n" + many(500, [](int) { return "1 NAME x\n"; })}),
    [](const ::testing::TestParamInfo<FullDiskCase>& test) {
      return std::string(test.param.page).substr(5, 3);
    });

// Reading /proc/self/mem from its start fails (nothing is mapped at address
// 0): a read error once the pages have been begun.
TEST(WholeSets, ReadErrorLeavesTheEarlierPagesAsTheyWere) {
  {
    int fd = open("/proc/self/mem", O_RDONLY);
    char byte;
    bool fails = fd >= 0 && read(fd, &byte, 1) < 0;
    if (fd >= 0) close(fd);
    if (!fails) GTEST_SKIP() << "/proc/self/mem does not fail to read here";
  }
  EarlierRun earlier;
  testing::ProgramRun r = run_program(kExe, "/proc/self/mem\nABCD\n", earlier.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kPrompts + "Working Could not read /proc/self/mem\n");
  EXPECT_EQ(folder(earlier.dir.path()), earlier.before);
}

// A named pipe that the test writes the GEDCOM file into, so that it knows
// how far the program has read and can stop there.
class Fifo {
 public:
  explicit Fifo(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    signal(SIGPIPE, SIG_IGN);  // a write after the program has gone fails instead
  }
  ~Fifo() { close_writing(); }
  // Waits until the program opens it for reading: opening a named pipe for
  // writing blocks until it has a reader.
  void open_for_writing() {
    do {
      fd_ = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw std::runtime_error("the pipe could not be opened");
  }
  // False once the program has closed its end.
  bool write_all(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(fd_, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
      written_ += static_cast<std::size_t>(n);
    }
    return true;
  }
  void close_writing() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  std::size_t written() const { return written_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::size_t written_ = 0;
};

// About 64 KiB of individuals, each with a name.
std::string records_chunk() {
  static const std::string chunk =
      many(1800, [](int i) { return "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Jan /Vos/\n"; });
  return chunk;
}

// Starts the program on a pipe in the earlier run's folder and feeds it
// records until it has printed its first dot.
void start_and_feed_until_the_first_dot(testing::StartedProgram& p, Fifo& fifo) {
  p.type("in.fifo\nABCD\n");
  fifo.open_for_writing();
  for (int chunks = 0; !p.has_printed("Working ."); ++chunks) {
    ASSERT_LT(chunks, 20000) << "no dot after 1 GiB";
    ASSERT_TRUE(fifo.write_all(records_chunk())) << p.read_until("\n\n\n");
  }
}

class Signals : public ::testing::TestWithParam<int> {};

TEST_P(Signals, EndTheRunAndLeaveTheEarlierPagesAsTheyWere) {
  if (testing::kSanitized && (GetParam() == SIGSEGV || GetParam() == SIGBUS || GetParam() == SIGFPE))
    GTEST_SKIP() << "the sanitizer's own handler reports this signal";
  EarlierRun earlier;
  Fifo fifo(earlier.dir.file("in.fifo"));
  testing::StartedProgram p(kExe, earlier.dir.path());
  start_and_feed_until_the_first_dot(p, fifo);
  p.send(GetParam());
  testing::ProgramRun r = p.wait();
  EXPECT_EQ(r.signal, GetParam());
  EXPECT_TRUE(r.output.starts_with(kPrompts + "Working .")) << r.output;
  EXPECT_EQ(r.output.find('\n', kPrompts.size()), std::string::npos) << "a message: " << r.output;
  EXPECT_EQ(folder(earlier.dir.path()), earlier.with({{"in.fifo", "<fifo>"}}));
}

// Every signal that ends the program and can be caught.
INSTANTIATE_TEST_SUITE_P(Each, Signals,
                         ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGIO,
                                           SIGSYS, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
                                           SIGILL, SIGSTKFLT),
                         [](const ::testing::TestParamInfo<int>& test) {
                           return std::string(sigabbrev_np(test.param));
                         });

enum class Waited { kYes, kNo, kCannotTell };

// Whether the program waits for an flock, as /proc/locks shows, before it
// prints `done` or ends. Nothing here counts time: the program either comes
// to wait, which /proc/locks shows, or goes on to the end of its run; the
// test looks until one of the two has happened. (A run first tries the lock
// for a second without waiting in flock, and says that it waits before it
// does.)
Waited waits_for_a_lock(testing::StartedProgram& p, const std::string& done = "Explaination :") {
  const std::string waiting = " " + std::to_string(p.pid()) + " ";
  while (!p.has_printed(done) && !p.output_ended()) {
    std::ifstream locks("/proc/locks");
    if (!locks) return Waited::kCannotTell;
    for (std::string line; std::getline(locks, line);) {
      if (line.find("-> FLOCK") != std::string::npos && line.find(waiting) != std::string::npos)
        return Waited::kYes;
    }
    sched_yield();
  }
  return Waited::kNo;
}

// A first run held in the middle of its file (a pipe the test feeds) in the
// folder of an earlier run, and a second run on the same folder and
// identifier, which waits for the first.
struct TwoRuns {
  EarlierRun earlier;
  Fifo fifo{earlier.dir.file("in.fifo")};
  testing::StartedProgram first{kExe, earlier.dir.path()};
  testing::StartedProgram second{kExe, earlier.dir.path()};

  Waited start(const std::string& second_gedcom) {
    write_file(earlier.dir.file("second.ged"), second_gedcom);
    start_and_feed_until_the_first_dot(first, fifo);
    second.type("second.ged\nABCD\n");
    second.close_input();
    second.read_until(kPrompts);
    return waits_for_a_lock(second);
  }
};

TEST(WholeSets, TwoRunsAtOnceWithOneIdentifierWaitForEachOther) {
  const std::string second_gedcom = "0 @I2@ INDI\n1 NAME Second /Run/\n0 TRLR\n";
  TempDir alone;
  write_file(alone.file("second.ged"), second_gedcom);
  ASSERT_EQ(run_program(kExe, "second.ged\nABCD\n", alone.path()).status, 0);
  std::map<std::string, std::string> second_pages = pages_in(alone.path());

  TwoRuns runs;
  const std::map<std::string, std::string> earlier_pages = pages_in(runs.earlier.dir.path());
  Waited waited = runs.start(second_gedcom);
  if (waited == Waited::kCannotTell) GTEST_SKIP() << "no /proc/locks to show the wait";
  ASSERT_EQ(waited, Waited::kYes) << "the second run did not wait for the first";
  // Meanwhile the pages are the earlier run's.
  EXPECT_EQ(pages_in(runs.earlier.dir.path()), earlier_pages);

  ASSERT_TRUE(runs.fifo.write_all("0 TRLR\n"));
  runs.fifo.close_writing();
  testing::ProgramRun r1 = runs.first.wait();
  testing::ProgramRun r2 = runs.second.wait();
  EXPECT_EQ(r1.status, 0) << r1.output;
  EXPECT_EQ(r2.status, 0) << r2.output;
  EXPECT_EQ(r2.output, kPrompts + "Working " + kWaiting + kSummary);
  // The second run came last: its pages, each whole, all five of them.
  std::map<std::string, std::string> now = folder(runs.earlier.dir.path());
  for (const auto& [name, page] : second_pages) EXPECT_EQ(now[name], page) << name;
  EXPECT_EQ(now.size(), runs.earlier.before.size() + 2);  // in.fifo, second.ged
}

TEST(WholeSets, ARunWaitingForAnotherEndsBySignalHavingWrittenNothing) {
  TwoRuns runs;
  Waited waited = runs.start(kSmall);
  if (waited == Waited::kCannotTell) GTEST_SKIP() << "no /proc/locks to show the wait";
  ASSERT_EQ(waited, Waited::kYes) << "the second run did not wait for the first";
  runs.second.send(SIGINT);
  testing::ProgramRun r2 = runs.second.wait();
  EXPECT_EQ(r2.signal, SIGINT);
  EXPECT_EQ(r2.output, kPrompts + "Working " + kWaiting);

  runs.first.send(SIGINT);
  EXPECT_EQ(runs.first.wait().signal, SIGINT);
  EXPECT_EQ(folder(runs.earlier.dir.path()),
            runs.earlier.with({{"in.fifo", "<fifo>"}, {"second.ged", kSmall}}));
}

// ---- locks of one identifier ---------------------------------------------------

// The pages a run of `gedcom` alone makes with the identifier.
std::map<std::string, std::string> pages_alone(const std::string& gedcom, const std::string& id) {
  TempDir dir;
  write_file(dir.file("in.ged"), gedcom);
  if (run_program(kExe, {"-q", "in.ged", id}, "", dir.path()).status != 0)
    throw std::runtime_error("the run alone failed");
  return pages_in(dir.path());
}

// The pages of one identifier in a folder.
std::map<std::string, std::string> pages_of(const std::string& directory, const std::string& id) {
  std::map<std::string, std::string> pages = pages_in(directory);
  std::erase_if(pages, [&](const auto& entry) { return !entry.first.starts_with(id + "_"); });
  return pages;
}

// A run that reads a pipe kept open holds the lock of its identifier only:
// a run of another identifier in the same folder finishes meanwhile.
TEST(WholeSets, ARunOfAnotherIdentifierDoesNotWait) {
  EarlierRun earlier;
  Fifo fifo(earlier.dir.file("in.fifo"));
  testing::StartedProgram first(kExe, earlier.dir.path());
  start_and_feed_until_the_first_dot(first, fifo);
  write_file(earlier.dir.file("other.ged"), kSmall);
  testing::StartedProgram other(kExe, earlier.dir.path(), {}, {"-q", "other.ged", "WXYZ"});
  other.close_input();
  Waited waited = waits_for_a_lock(other);
  if (waited == Waited::kCannotTell) GTEST_SKIP() << "no /proc/locks to show a wait";
  ASSERT_EQ(waited, Waited::kNo) << "the run of another identifier waited";
  testing::ProgramRun r = other.wait();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pages_of(earlier.dir.path(), "WXYZ"), pages_alone(kSmall, "WXYZ"));

  ASSERT_TRUE(fifo.write_all("0 TRLR\n"));
  fifo.close_writing();
  EXPECT_EQ(first.wait().status, 0);
}

// A run waits for a lock holder that is stopped (SIGSTOP): it says so once,
// after a second, where it may speak, and a SIGTERM ends it with nothing
// written.
struct WaiterCase {
  const char* name;
  std::vector<std::string> args;  // none: the dialogue
  std::string output;             // stdout and stderr, until the signal
};
void PrintTo(const WaiterCase& c, std::ostream* os) { *os << c.name; }

class StoppedHolder : public ::testing::TestWithParam<WaiterCase> {};

TEST_P(StoppedHolder, IsWaitedForUntilASignal) {
  const WaiterCase& c = GetParam();
  EarlierRun earlier;
  Fifo fifo(earlier.dir.file("in.fifo"));
  testing::StartedProgram holder(kExe, earlier.dir.path());
  start_and_feed_until_the_first_dot(holder, fifo);
  holder.send(SIGSTOP);
  write_file(earlier.dir.file("second.ged"), kSmall);
  testing::StartedProgram waiter(kExe, earlier.dir.path(), {.errors_to_output = true}, c.args);
  if (c.args.empty()) waiter.type("second.ged\nABCD\n");
  waiter.close_input();
  // It waits in flock once the second in which it says so is past.
  Waited waited = waits_for_a_lock(waiter, "\n\n\n");
  if (waited == Waited::kCannotTell) GTEST_SKIP() << "no /proc/locks to show a wait";
  ASSERT_EQ(waited, Waited::kYes);
  waiter.send(SIGTERM);
  testing::ProgramRun r = waiter.wait();
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.output, c.output);

  holder.send(SIGTERM);
  holder.send(SIGCONT);
  EXPECT_EQ(holder.wait().signal, SIGTERM);
  EXPECT_EQ(folder(earlier.dir.path()),
            earlier.with({{"in.fifo", "<fifo>"}, {"second.ged", kSmall}}));
}

INSTANTIATE_TEST_SUITE_P(
    Waiters, StoppedHolder,
    ::testing::Values(WaiterCase{"Dialogue", {}, kPrompts + "Working " + kWaiting},
                      WaiterCase{"Command", {"second.ged", "ABCD"}, kWaiting},
                      WaiterCase{"QuietCommand", {"-q", "second.ged", "ABCD"}, ""}),
    [](const ::testing::TestParamInfo<WaiterCase>& test) { return std::string(test.param.name); });

// A folder that can be written but not read (0333) gets its lock as any
// other: eight runs at once of one identifier, round after round, leave
// one run's set, whole, and nothing else.
TEST(WholeSets, EightRunsAtOnceInAFolderThatCannotBeRead) {
  if (!unprivileged_possible()) GTEST_SKIP() << "running as root without setpriv";
  constexpr int kRuns = 8;
  constexpr int kRounds = 25;
  TempDir dir;
  const std::string exe = unprivileged_exe(dir);
  std::vector<std::map<std::string, std::string>> sets;
  for (int k = 0; k < kRuns; ++k) {
    const std::string n = std::to_string(k);
    // Pages of some megabytes, so that renaming over an old one takes a
    // while: long enough for runs without a lock to come between.
    const std::string gedcom = "0 @I1@ INDI\n1 NAME Run /" + n + "/\n0 @F1@ FAM\n1 NOTE run " + n +
                               "\n" + many(20000, [&](int i) {
                                 return "0 @I" + std::to_string(i) + "x@ INDI\n1 NAME Run /" + n +
                                        "/\n0 @F" + std::to_string(i) + "x@ FAM\n1 DIV Y\n";
                               }) +
                               "0 TRLR\n";
    write_file(dir.file("in" + n + ".ged"), gedcom);
    sets.push_back(pages_alone(gedcom, "ABCD"));
  }
  const std::string out = dir.file("out");
  fs::create_directory(out);
  int whole = 0;
  for (int round = 0; round < kRounds; ++round) {
    chmod(out.c_str(), 0333);
    std::vector<std::unique_ptr<testing::StartedProgram>> runs;
    for (int k = 0; k < kRuns; ++k) {
      runs.push_back(std::make_unique<testing::StartedProgram>(
          exe, dir.path(), testing::ProgramSetup{.errors_to_output = true},
          std::vector<std::string>{"-q", "-o", "out", "in" + std::to_string(k) + ".ged", "ABCD"}));
    }
    for (auto& run : runs) {
      run->close_input();
      testing::ProgramRun r = run->wait();
      EXPECT_EQ(r.status, 0) << r.output;
    }
    chmod(out.c_str(), 0755);
    if (std::find(sets.begin(), sets.end(), folder(out)) != sets.end()) ++whole;
  }
  EXPECT_EQ(whole, kRounds);
}

// ---- the commit, ended between any two of its calls ------------------------------

// Holds the program before each call that changes the folder or flushes a
// file (tests/faults/step_gate.cpp, preloaded): next() tells the call it
// waits before, go() lets it make it.
class Steps {
 public:
  Steps() {
    if (pipe2(announce_, O_CLOEXEC) != 0 || pipe2(go_, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    signal(SIGPIPE, SIG_IGN);
  }
  ~Steps() {
    for (int fd : {announce_[0], announce_[1], go_[0], go_[1]})
      if (fd >= 0) close(fd);
  }
  testing::ProgramSetup setup() const {
    testing::ProgramSetup s;
    s.environment = {"LD_PRELOAD=" + std::string(GEDFRAMES_STEP_GATE),
                     "GEDFRAMES_STEP_FDS=" + std::to_string(announce_[1]) + "," +
                         std::to_string(go_[0])};
    // A sanitizer's runtime wants to be loaded first; the gate calls nothing
    // that it watches.
    if (testing::kSanitized) {
      const char* before = getenv("ASAN_OPTIONS");
      s.environment.push_back("ASAN_OPTIONS=" + std::string(before ? before : "") +
                              ":verify_asan_link_order=0");
    }
    s.inherited = {announce_[1], go_[0]};
    return s;
  }
  // Once the program is started: its ends are its own.
  void started() {
    close(announce_[1]);
    close(go_[0]);
    announce_[1] = go_[0] = -1;
  }
  // "CALL NAME" of the call the program waits before; empty once it ended.
  std::string next() {
    std::string line;
    char c;
    while (read(announce_[0], &c, 1) == 1) {
      if (c == '\n') return line;
      line.push_back(c);
    }
    return {};
  }
  void go() {
    if (write(go_[1], "g", 1) != 1) {
      // The program has gone; the next next() finds it so.
    }
  }

 private:
  int announce_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

// How the program held in its commit is ended, and what runs next.
enum class Ending {
  kKillThenFailingRun,   // SIGKILL, then a run of the same identifier that fails
  kKillThenAnotherId,    // SIGKILL, then a run of another identifier
  kTermAndLetItFinish,   // SIGTERM, and every call let through
};

struct CommitCase {
  const char* name;
  bool earlier;  // an earlier set in the folder
  Ending ending;
};
void PrintTo(const CommitCase& c, std::ostream* os) { *os << c.name; }

const std::string kNewSet = "0 @I1@ INDI\n1 NAME New /Set/\n0 @F1@ FAM\n1 NOTE new\n0 TRLR\n";

// The message of the next run, from what the killed one left: every file
// but the lock is removed, but the temporaries that a whole record puts in
// place.
std::string removed_message(const std::map<std::string, std::string>& left) {
  int removed = 0, temporaries = 0;
  for (const auto& [name, bytes] : left) {
    if (!name.starts_with(".") || name.ends_with(".lock")) continue;
    ++removed;
    if (name.ends_with(".tmp")) ++temporaries;
  }
  if (left.count(".ABCD.commit") != 0) removed -= temporaries;
  if (removed == 0) return "";
  return "gedframes: removed " + std::to_string(removed) + (removed == 1 ? " file" : " files") +
         " left by an interrupted run in .\n";
}

// The run after a killed one: of the same identifier, failing, or of
// another, succeeding; each says what it removed.
void run_next(const std::string& directory, Ending ending, const std::string& told) {
  write_file(directory + "/second.ged", kSmall);
  if (ending == Ending::kKillThenFailingRun) {
    testing::ProgramRun r =
        run_program(kExe, "second.ged\nABCD\n", directory, {.file_size_limit = 300});
    EXPECT_EQ(r.output, kPrompts + "Working " + told + "Could not write ABCD_mai.htm\n");
  } else {
    testing::ProgramRun r = run_program(kExe, {"-q", "second.ged", "WXYZ"}, "", directory);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, told);
  }
}

// A folder with an earlier set of the identifier ABCD, or an empty one.
class StartFolder {
 public:
  explicit StartFolder(bool earlier) {
    if (earlier) {
      earlier_ = std::make_unique<EarlierRun>();
    } else {
      empty_ = std::make_unique<TempDir>();
    }
  }
  std::string path() const { return earlier_ ? earlier_->dir.path() : empty_->path(); }

 private:
  std::unique_ptr<EarlierRun> earlier_;
  std::unique_ptr<TempDir> empty_;
};

// Ends the run held before a call as the case says, and runs the next run
// after a kill. True when the new set must be in place: a signal waits for
// the commit once it has begun, and a killed run's commit is finished by
// the next run once its record is whole.
bool end_held_run(testing::StartedProgram& p, Steps& steps, const std::string& dir,
                  Ending ending, const std::map<std::string, std::string>& new_set,
                  bool commit_begun) {
  if (ending == Ending::kTermAndLetItFinish) {
    p.send(SIGTERM);
    do steps.go();
    while (!steps.next().empty());
    EXPECT_EQ(p.wait().signal, SIGTERM);
    return commit_begun;
  }
  p.send(SIGKILL);
  EXPECT_EQ(p.wait().signal, SIGKILL);
  const std::map<std::string, std::string> left = folder(dir);
  const bool must_be_new = left.count(".ABCD.commit") != 0 || pages_of(dir, "ABCD") == new_set;
  run_next(dir, ending, removed_message(left));
  return must_be_new;
}

class CommitEnded : public ::testing::TestWithParam<CommitCase> {};

// For every call of the run from its lock on, one run ended just before
// it: the identifier's set is then the earlier one or the new one, whole
// (the new one once the commit has begun: the next run finishes it, or the
// signal waits for it), and no file but the pages is left.
TEST_P(CommitEnded, AtEveryStepLeavesOneWholeSet) {
  const CommitCase& c = GetParam();
  const std::map<std::string, std::string> new_set = pages_alone(kNewSet, "ABCD");
  int steps_seen = 0;
  for (int end_at = 1;; ++end_at) {
    SCOPED_TRACE("ended before call " + std::to_string(end_at));
    StartFolder start(c.earlier);
    const std::string dir = start.path();
    const std::map<std::string, std::string> old_set = pages_of(dir, "ABCD");
    write_file(dir + "/in.ged", kNewSet);

    Steps steps;
    testing::StartedProgram p(kExe, dir, steps.setup());
    steps.started();
    p.type("in.ged\nABCD\n");
    p.close_input();
    std::string call;
    bool commit_begun = false;  // the signals are held from there on
    for (int step = 1;; ++step) {
      call = steps.next();
      commit_begun = commit_begun || call.starts_with("linkat") || call == "openat .ABCD.commit";
      if (call.empty() || step == end_at) break;
      steps.go();
    }
    if (call.empty()) {  // past its last call
      EXPECT_EQ(p.wait().status, 0);
      break;
    }
    ++steps_seen;
    const bool must_be_new = end_held_run(p, steps, dir, c.ending, new_set, commit_begun);
    std::map<std::string, std::string> now = pages_of(dir, "ABCD");
    EXPECT_TRUE(now == old_set || now == new_set) << call;
    if (must_be_new) {
      EXPECT_TRUE(now == new_set) << call;
    }
    for (const auto& [name, bytes] : folder(dir)) EXPECT_FALSE(name.starts_with(".")) << name;
  }
  EXPECT_GT(steps_seen, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitEnded,
    ::testing::Values(CommitCase{"KilledThenAFailingRun", true, Ending::kKillThenFailingRun},
                      CommitCase{"KilledThenAnotherIdentifier", true, Ending::kKillThenAnotherId},
                      CommitCase{"KilledInAFreshFolder", false, Ending::kKillThenAnotherId},
                      CommitCase{"TermWaitsForTheCommit", true, Ending::kTermAndLetItFinish}),
    [](const ::testing::TestParamInfo<CommitCase>& test) { return std::string(test.param.name); });

// ---- the console -------------------------------------------------------------

// The pages of kSmall with the identifier ABCD, from a run on its own.
std::map<std::string, std::string> small_pages() {
  TempDir dir;
  if (convert_in(dir.path(), kSmall).status != 0)
    throw std::runtime_error("the plain run failed");
  return pages_in(dir.path());
}

// As `gedframes | head -c 10`: the reader of the console goes away after
// ten bytes, before the answers are typed.
TEST(Console, ReaderThatGoesAwayDoesNotStopTheRun) {
  TempDir dir;
  write_file(dir.file("in.ged"), kSmall);
  testing::StartedProgram p(kExe, dir.path());
  EXPECT_EQ(p.read_some(10), "Version 1.");
  p.close_output();
  p.type("in.ged\nABCD\n");
  p.close_input();
  testing::ProgramRun r = p.wait();
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pages_in(dir.path()), small_pages());
}

TEST(Console, ClosedStandardOutputDoesNotStopTheRun) {
  TempDir dir;
  testing::ProgramRun r = convert_in(dir.path(), kSmall, {.stdout_closed = true});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(pages_in(dir.path()), small_pages());
}

TEST(Console, ClosedStandardInputIsAnEmptyOne) {
  TempDir dir;
  testing::ProgramRun r = run_program(kExe, "", dir.path(), {.stdin_closed = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Version 1.0\nGedcom data file             : \nNo answer given\n");
  EXPECT_TRUE(folder(dir.path()).empty());
}

// ---- the run stops at the first failed write ---------------------------------

TEST(FailedWrite, EndsTheRunWithoutReadingTheRest) {
  EarlierRun earlier;
  Fifo fifo(earlier.dir.file("in.fifo"));
  testing::StartedProgram p(kExe, earlier.dir.path(), {.file_size_limit = 65536});
  p.type("in.fifo\nABCD\n");
  p.close_input();
  fifo.open_for_writing();
  // Up to 256 MiB; the program stops reading soon after 64 KiB of a page.
  constexpr std::size_t kOffered = 256u << 20;
  while (fifo.written() < kOffered && fifo.write_all(records_chunk())) {
  }
  fifo.close_writing();
  testing::ProgramRun r = p.wait();
  EXPECT_EQ(r.signal, 0);
  ASSERT_EQ(r.status, 1);
  EXPECT_TRUE(r.output.ends_with("Could not write ABCD_per.htm\n") ||
              r.output.ends_with("Could not write ABCD_nam.htm\n"))
      << r.output;
  EXPECT_LT(fifo.written(), kOffered / 16) << "read on after the failed write";
  EXPECT_EQ(folder(earlier.dir.path()), earlier.with({{"in.fifo", "<fifo>"}}));
}

// ---- bounded output ------------------------------------------------------------

// No input gives more than 1429 bytes of pages for every 6 bytes of it, on
// top of the pages of an empty file: a line "1NAME" writes a names entry
// that repeats the record's identifier (at most 255 bytes, an & of it
// taking 5 in the link) and an attribute line.
constexpr std::size_t kMostPageBytes = 1431;
constexpr std::size_t kPerInputBytes = 6;

std::size_t page_bytes(const std::string& directory) {
  std::size_t total = 0;
  for (const auto& [name, page] : pages_in(directory)) total += page.size();
  return total;
}

// The pages of a file without records with this identifier, and their size.
std::size_t empty_pages(const std::string& id) {
  TempDir dir;
  write_file(dir.file("empty.ged"), "0 TRLR\n");
  if (run_program(kExe, "empty.ged\n" + id + "\n", dir.path()).status != 0)
    throw std::runtime_error("the empty run failed");
  return page_bytes(dir.path());
}

std::size_t bound_for(const std::string& id, std::size_t input_bytes) {
  return empty_pages(id) + kMostPageBytes * input_bytes / kPerInputBytes;
}

// An identifier of a mebibyte followed by 200 names wrote a gigabyte.
TEST(BoundedOutput, MebibyteIdentifierWithTwoHundredNames) {
  TempDir dir;
  std::string gedcom = "0 @" + std::string(kLineCapacity - 16, '&') + "@ INDI\n";
  for (int i = 0; i < 200; ++i) gedcom += "1 NAME x\n";
  ASSERT_EQ(convert_in(dir.path(), gedcom).status, 0);
  EXPECT_LE(page_bytes(dir.path()), bound_for("ABCD", gedcom.size()));
}

// The input that comes closest to the bound: the longest identifier the
// names entries repeat, all of it escaped to five bytes a byte, then the
// shortest NAME lines, with a page name that escapes to its longest.
// In a record that is no individual the names entries open in the marriages
// frame, whose name (Huwelijken) is two bytes longer than Personen: that is
// the closest.
TEST(BoundedOutput, WorstCaseComesCloseToTheBound) {
  for (const char* record : {"0 @I1@ INDI\n", "0 @F1@ FAM\n"}) {
    TempDir dir;
    std::string gedcom = record + ("0" + std::string(255, '&') + "\n");
    for (int i = 0; i < 20000; ++i) gedcom += "1NAME\n";
    write_file(dir.file("in.ged"), gedcom);
    ASSERT_EQ(run_program(kExe, "in.ged\n&&&&\n", dir.path()).status, 0);
    const std::size_t bound = bound_for("&&&&", gedcom.size());
    const std::size_t written = page_bytes(dir.path());
    EXPECT_LE(written, bound) << record;
    EXPECT_GE(written, bound / 100 * 99) << record;
  }
}

// ---- page names ----------------------------------------------------------------

TEST(PageNames, SymlinkIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir.file("target.htm"), "untouched");
  fs::create_symlink("target.htm", dir.file("ABCD_huw.htm"));
  testing::ProgramRun r = convert_in(dir.path(), kSmall);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(fs::is_symlink(dir.file("ABCD_huw.htm")));
  EXPECT_EQ(read_file(dir.file("target.htm")), "untouched");
  std::map<std::string, std::string> pages = pages_in(dir.path());
  pages.erase("target.htm");
  EXPECT_EQ(pages, small_pages());
}

TEST(PageNames, DirectoryIsRefused) {
  EarlierRun earlier;
  write_file(earlier.dir.file("in.ged"), kSmall);
  fs::remove(earlier.dir.file("ABCD_nam.htm"));
  fs::create_directory(earlier.dir.file("ABCD_nam.htm"));
  std::map<std::string, std::string> before = folder(earlier.dir.path());
  testing::ProgramRun r = run_program(kExe, "in.ged\nABCD\n", earlier.dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kPrompts + "Working Could not open ABCD_nam.htm for write\n");
  EXPECT_EQ(folder(earlier.dir.path()), before);
}

// A symlink to a folder is a name like any other: it is replaced.
TEST(PageNames, SymlinkToADirectoryIsReplaced) {
  TempDir dir;
  fs::create_directory(dir.file("sub"));
  fs::create_directory_symlink("sub", dir.file("ABCD_mai.htm"));
  EXPECT_EQ(convert_in(dir.path(), kSmall).status, 0);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("ABCD_mai.htm"))));
  EXPECT_TRUE(fs::is_empty(dir.file("sub")));
}

TEST(PageNames, GedcomFileWithAPageNameIsReadWholeFirst) {
  TempDir dir;
  write_file(dir.file("ABCD_per.htm"), kSmall);
  testing::ProgramRun r = run_program(kExe, "ABCD_per.htm\nABCD\n", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(pages_in(dir.path()), small_pages());
}

TEST(PageNames, NewPagesHaveTheModeOfANewFile) {
  TempDir dir;
  write_file(dir.file("ABCD_per.htm"), "old");
  chmod(dir.file("ABCD_per.htm").c_str(), 0600);
  mode_t mask = umask(022);
  testing::ProgramRun r = convert_in(dir.path(), kSmall);
  umask(mask);
  ASSERT_EQ(r.status, 0);
  for (const auto& [name, page] : pages_in(dir.path())) {
    struct stat st {};
    ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
  }
}

// ---- permissions ------------------------------------------------------------

TEST(Permissions, ReadOnlyFolderCreatesNoPage) {
  if (!unprivileged_possible()) GTEST_SKIP() << "running as root without setpriv";
  TempDir dir;
  std::string folder = dir.file("ro");
  fs::create_directory(folder);
  write_file(folder + "/in.ged", kSmall);
  chmod((folder + "/in.ged").c_str(), 0644);
  chmod(folder.c_str(), 0555);
  testing::ProgramRun r = run_unprivileged(dir, "in.ged\nABCD\n", folder);
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kPrompts + "Working Could not open ABCD_per.htm for write\n");
  EXPECT_TRUE(pages_in(folder).empty());
}

// Old pages that could be written do not help: a new page is a new file.
TEST(Permissions, ReadOnlyFolderWithWritablePagesFails) {
  if (!unprivileged_possible()) GTEST_SKIP() << "running as root without setpriv";
  EarlierRun earlier;
  std::string folder_path = earlier.dir.file("ro");
  fs::create_directory(folder_path);
  for (const auto& [name, page] : pages_in(earlier.dir.path())) {
    fs::copy_file(earlier.dir.file(name), folder_path + "/" + name);
    chmod((folder_path + "/" + name).c_str(), 0666);
  }
  write_file(folder_path + "/in.ged", kSmall);
  chmod((folder_path + "/in.ged").c_str(), 0644);
  std::map<std::string, std::string> before = folder(folder_path);
  chmod(folder_path.c_str(), 0555);
  testing::ProgramRun r = run_unprivileged(earlier.dir, "in.ged\nABCD\n", folder_path);
  chmod(folder_path.c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, kPrompts + "Working Could not open ABCD_per.htm for write\n");
  EXPECT_EQ(folder(folder_path), before);
}

// The command's output folder where the user may not create it, or may not
// write into it.
struct OutputFolderCase {
  const char* name;
  bool folder_exists;  // read-only itself, else inside a read-only folder
  std::string error;
};
void PrintTo(const OutputFolderCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyOutput : public ::testing::TestWithParam<OutputFolderCase> {};

TEST_P(ReadOnlyOutput, FailsWithoutPages) {
  if (!unprivileged_possible()) GTEST_SKIP() << "running as root without setpriv";
  const OutputFolderCase& c = GetParam();
  TempDir dir;
  std::string folder = dir.file("ro");
  fs::create_directory(folder);
  write_file(folder + "/in.ged", kSmall);
  chmod((folder + "/in.ged").c_str(), 0644);
  if (c.folder_exists) fs::create_directory(folder + "/site");
  std::string locked = c.folder_exists ? folder + "/site" : folder;
  chmod(locked.c_str(), 0555);
  testing::ProgramRun r = run_unprivileged(dir, "", folder, {"-o", "site", "in.ged", "ABCD"});
  chmod(locked.c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(fs::exists(folder + "/site"), c.folder_exists);
  if (c.folder_exists) {
    EXPECT_TRUE(pages_in(folder + "/site").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadOnlyOutput,
    ::testing::Values(
        OutputFolderCase{"ParentReadOnly", false,
                         "gedframes: Could not create folder site (Permission denied)\n"},
        OutputFolderCase{"FolderReadOnly", true,
                         "gedframes: Could not open ABCD_per.htm for write\n"}),
    [](const ::testing::TestParamInfo<OutputFolderCase>& test) { return test.param.name; });

// A GEDCOM name that cannot be read, in a folder where pages could be
// created: nothing is.
class UnreadableInput : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreadableInput, CreatesNoPage) {
  if (!unprivileged_possible()) GTEST_SKIP() << "running as root without setpriv";
  TempDir dir;
  std::string folder = dir.file("rw");
  fs::create_directory(folder);
  chmod(folder.c_str(), 0777);
  if (std::string(GetParam()) == "directory") {
    fs::create_directory(folder + "/in.ged");
  } else {
    write_file(folder + "/in.ged", kSmall);
    chmod((folder + "/in.ged").c_str(), 0);
  }
  testing::ProgramRun r = run_unprivileged(dir, "in.ged\nABCD\n", folder);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Version 1.0\nGedcom data file             : "
                      "Could not open in.ged for reading\n");
  EXPECT_TRUE(pages_in(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadableInput, ::testing::Values("directory", "no_permission"));

// ---- the console ends -------------------------------------------------------

struct EndCase {
  const char* name;
  std::string answers;
  std::string output;  // before "\nNo answer given\n"
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ConsoleEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(ConsoleEnds, CreatesNoPage) {
  TempDir dir;
  write_file(dir.file("in.ged"), kSmall);
  testing::ProgramRun r = run_program(kExe, GetParam().answers, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, GetParam().output + "\nNo answer given\n");
  EXPECT_TRUE(pages_in(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    EachPoint, ConsoleEnds,
    ::testing::Values(
        EndCase{"BeforeTheFileName", "", "Version 1.0\nGedcom data file             : "},
        EndCase{"BeforeTheIdentifier", "in.ged\n", kPrompts},
        EndCase{"AfterAnEmptyIdentifier", "in.ged\n\n", kPrompts + kIdPrompt},
        EndCase{"AfterAShortIdentifier", "in.ged\r\nAB\r\n", kPrompts + kIdPrompt},
        EndCase{"AfterARefusedIdentifier", "in.ged\nAB\\C\n",
                kPrompts + "The identifier may not contain / or \\\n" + kIdPrompt},
        EndCase{"AfterACutRefusedIdentifier", "in.ged\nA/BCDE\n",
                kPrompts + "Truncated to A/BC\nThe identifier may not contain / or \\\n" +
                    kIdPrompt}),
    [](const ::testing::TestParamInfo<EndCase>& test) { return std::string(test.param.name); });

// ---- hostile files ----------------------------------------------------------

struct Converted {
  testing::ProgramRun run;
  std::map<std::string, std::string> pages;
};

Converted convert(const std::string& gedcom, std::size_t address_space = 0) {
  TempDir dir;
  Converted c;
  c.run = convert_in(dir.path(), gedcom, {.address_space = address_space});
  c.pages = pages_in(dir.path());
  return c;
}

// A complete run: exit 0, the summary last, and five pages whose content
// pages end with their feet.
void expect_complete(const Converted& c) {
  EXPECT_EQ(c.run.status, 0);
  EXPECT_TRUE(c.run.output.starts_with(kPrompts + "Working "));
  EXPECT_TRUE(c.run.output.ends_with(kSummary));
  ASSERT_EQ(c.pages.size(), 5u);
  for (const char* page : {"ABCD_per.htm", "ABCD_huw.htm", "ABCD_nam.htm"}) {
    EXPECT_TRUE(c.pages.at(page).ends_with(kFoot)) << page;
    EXPECT_EQ(count(c.pages.at(page), "</BODY>"), 1u) << page;
  }
}

std::string names_entry(const std::string& record, const std::string& name) {
  return "<A HREF=\"ABCD_per.htm#" + record + "\" TARGET=\"Personen\">" + name + "</A><br>\n";
}

TEST(HostileFiles, Utf16WithByteOrderMark) {
  // "0 @I1@ INDI / 1 NAME Катя /Ли/ / 0 TRLR" in UTF-16LE, which comes out
  // in UTF-8 (K, U+041A, holds a Ctrl-Z byte in UTF-16).
  std::u16string text = u"0 HEAD\r\n0 @I1@ INDI\r\n1 NAME \u041a\u0430\u0442\u044f /\u041b\u0438/"
                        u"\r\n0 TRLR\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  Converted c = convert(bytes);
  expect_complete(c);
  EXPECT_EQ(c.run.output, kPrompts + "Working " + kSummary);
  EXPECT_NE(c.pages["ABCD_per.htm"].find("<A NAME=\"@I1@\">"), std::string::npos);
  EXPECT_NE(c.pages["ABCD_nam.htm"].find(
                names_entry("@I1@", "\u041a\u0430\u0442\u044f /\u041b\u0438/")),
            std::string::npos);
}

TEST(HostileFiles, RandomBytes) {
  std::mt19937 random(1);
  std::string bytes(1 << 20, '\0');
  for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
  expect_complete(convert(bytes));
}

TEST(HostileFiles, LineOfThreeMebibytes) {
  // The first 1048576 characters of the long line are converted; the rest,
  // which looks like a record line of its own, is skipped.
  const std::size_t kKept = 1048576;
  std::string head = "1 NOTE ";
  std::string line = head + std::string(kKept - head.size(), 'x') + "0 @BOGUS@ INDI" +
                     std::string(2 * kKept, 'y');
  Converted c = convert("0 @I1@ INDI\n" + line + "\n1 NAME After /Long/\n0 TRLR\n");
  expect_complete(c);
  EXPECT_EQ(c.run.output,
            kPrompts + "Working Line to large (Above 1048576)\n" + kSummary);
  const std::string& persons = c.pages["ABCD_per.htm"];
  EXPECT_NE(persons.find(std::string(kKept - head.size(), 'x') + " <br>"), std::string::npos);
  EXPECT_EQ(persons.find('y', persons.find("<H6>")), std::string::npos);
  for (const auto& [name, page] : c.pages) EXPECT_EQ(page.find("BOGUS"), std::string::npos);
  EXPECT_NE(c.pages["ABCD_nam.htm"].find(names_entry("@I1@", "After /Long/")), std::string::npos);
}

TEST(HostileFiles, LongLinesAreCutInTheirDecodedText) {
  // The bound of 1048576 bytes holds for the UTF-8 text: the longest run of
  // whole characters that fits.
  const std::size_t kBound = 1048576;
  const std::string head = "1 NOTE ";
  auto times = [](const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  auto utf16 = [](const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
  };
  struct Case {
    const char* name;
    std::string gedcom;
    std::string kept;  // the note as the persons page shows it
  } cases[] = {
      // Each 0x80 is a euro sign, three bytes: 349523 of them fill the bound.
      {"windows-1252",
       "0 HEAD\n1 CHAR ANSI\n0 @I1@ INDI\n" + head + std::string(3000000, '\x80') +
           "\n1 NAME After /Long/\n0 TRLR\n",
       times("\xE2\x82\xAC", (kBound - head.size()) / 3)},
      {"UTF-16",
       utf16(u"0 HEAD\n0 @I1@ INDI\n1 NOTE " + std::u16string(3000000, u'\u0436') +
             u"\n1 NAME After /Long/\n0 TRLR\n"),
       times("\xD0\xB6", (kBound - head.size()) / 2)},
      {"ANSEL",
       "0 HEAD\n1 CHAR ANSEL\n0 @I1@ INDI\n" + head + times("\xE2" "e", 1000000) +
           "\n1 NAME After /Long/\n0 TRLR\n",
       times("\xC3\xA9", (kBound - head.size()) / 2)},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    Converted c = convert(t.gedcom);
    expect_complete(c);
    EXPECT_EQ(c.run.output, kPrompts + "Working Line to large (Above 1048576)\n" + kSummary);
    const std::string& persons = c.pages["ABCD_per.htm"];
    EXPECT_NE(persons.find(">\n" + t.kept + " <br>"), std::string::npos);
    EXPECT_NE(c.pages["ABCD_nam.htm"].find(names_entry("@I1@", "After /Long/")),
              std::string::npos);
  }
}

TEST(HostileFiles, HundredThousandLinesEndedByCrOnly) {
  std::string gedcom;
  for (int i = 0; i < 50000; ++i) {
    gedcom += "0 @I" + std::to_string(i) + "@ INDI\r1 NAME N" + std::to_string(i) + "\r";
  }
  Converted c = convert(gedcom);
  expect_complete(c);
  // 100000 lines and the pass that finds the end: a dot every 101 passes.
  EXPECT_EQ(c.run.output, kPrompts + "Working " + std::string(100001 / 101, '.') + kSummary);
  EXPECT_EQ(count(c.pages["ABCD_per.htm"], "<A NAME="), 50000u);
  EXPECT_EQ(count(c.pages["ABCD_nam.htm"], "<A HREF="), 50000u);
  EXPECT_EQ(c.pages["ABCD_per.htm"].find('\r'), std::string::npos);
  EXPECT_NE(c.pages["ABCD_nam.htm"].find(names_entry("@I49999@", "N49999")), std::string::npos);
}

TEST(HostileFiles, FileThatStopsInTheMiddleOfALine) {
  Converted c = convert("0 @I1@ INDI\n1 NAME Half /Wa");
  expect_complete(c);
  EXPECT_EQ(c.run.output, kPrompts + "Working " + kSummary);
  EXPECT_NE(c.pages["ABCD_nam.htm"].find(names_entry("@I1@", "Half /Wa")), std::string::npos);
}

// ---- memory and threads -----------------------------------------------------

std::string repeat(const std::string& s, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

// Records that fill the first batches, so that a worker may get what follows.
std::string records_before() {
  std::string out;
  for (int i = 0; out.size() < 160 * 1024; ++i) {
    out += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME Ann /Lee/\n1 BIRT\n2 DATE 1900\n";
  }
  return out;
}

// Every names entry repeats the identifier of its record (its first 255
// bytes), escaped to three times its size.
std::string names_of_a_long_identifier(std::size_t size) {
  return records_before() + "0 @" + std::string(size, '"') + "@ INDI\n" +
         repeat("1 NAME\n", 500) + "0 TRLR\n";
}

struct MemoryCase {
  const char* name;
  std::string (*gedcom)();
};
void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class Memory : public ::testing::TestWithParam<MemoryCase> {};

// Peak memory stays small whatever the input makes of the output. The
// address-space limit keeps a run that would grow from taking the machine's
// memory; a sanitizer needs far more than it, and far more memory.
TEST_P(Memory, StaysSmallWhateverTheShape) {
  Converted c = convert(GetParam().gedcom(), testing::kSanitized ? 0 : std::size_t{1} << 30);
  expect_complete(c);
  if (testing::kSanitized) GTEST_SKIP() << "the sanitizer's memory is not the program's";
  EXPECT_LT(c.run.peak_rss_kib, 16 * 1024);
}

std::string names_of_a_64_kib_identifier() { return names_of_a_long_identifier(65536); }
std::string names_of_a_40_kib_identifier() { return names_of_a_long_identifier(40960); }
std::string values_of_a_mebibyte() {
  return records_before() + repeat("0 @I@ INDI\n1 NOTE " + std::string(1 << 20, '"') + "\n", 8);
}
std::string one_record_of_short_lines() { return "0 @I1@ INDI\n" + repeat("1\n", 500000); }

INSTANTIATE_TEST_SUITE_P(
    Inputs, Memory,
    ::testing::Values(
        MemoryCase{"NamesOfA64KiBIdentifier", names_of_a_64_kib_identifier},
        MemoryCase{"NamesOfA40KiBIdentifier", names_of_a_40_kib_identifier},
        MemoryCase{"ValuesOfAMebibyte", values_of_a_mebibyte},
        MemoryCase{"OneRecordOfShortLines", one_record_of_short_lines}),
    [](const ::testing::TestParamInfo<MemoryCase>& test) { return std::string(test.param.name); });

// Under `ulimit -v 20000` the run writes the same pages as without a limit.
TEST(Limits, AnAddressSpaceLimitChangesNothing) {
  if (testing::kSanitized) GTEST_SKIP() << "a sanitizer needs more address space than the limit";
  std::string gedcom = records_before() + repeat(kSmall.substr(0, kSmall.size() - 7), 2000);
  Converted free = convert(gedcom);
  Converted limited = convert(gedcom, 20000 * 1024);
  expect_complete(limited);
  EXPECT_EQ(limited.run.output, free.run.output);
  EXPECT_TRUE(limited.pages == free.pages);
}

// ---- limits and odd inputs --------------------------------------------------

// Under any address-space limit the run either writes its pages or stops
// with "Out of memory", the pages of the earlier run intact; it never
// aborts. The steps cover the limits where the reading thread, a batch, the
// page buffers and the line buffer each fail to get their memory.
TEST(Limits, AnyAddressSpaceLimitEndsInPagesOrOutOfMemory) {
  if (testing::kSanitized) GTEST_SKIP() << "a sanitizer needs more address space than the limits";
  // Lines up to the line bound, so that every buffer is needed.
  const std::string gedcom = kSmall.substr(0, kSmall.size() - 7) +
                             "1 NOTE " + std::string(900000, 'n') + "\n" +
                             many(2000, [](int i) { return "0 @I" + std::to_string(i) + "@ INDI\n1 NAME A /B/\n"; }) +
                             "0 TRLR\n";
  const Converted free = convert(gedcom);
  expect_complete(free);
  int pages = 0, out_of_memory = 0, not_started = 0;
  for (std::size_t kib = 4000; kib <= 64000; kib += kib < 40000 ? 500 : 4000) {
    EarlierRun earlier;
    const testing::ProgramRun r = convert_in(earlier.dir.path(), gedcom, {.address_space = kib * 1024});
    ASSERT_NE(r.signal, SIGABRT) << kib << " KiB: " << r.error;
    // Under the smallest limits the system cannot load the C library.
    if (r.status == 127 && r.error.find("error while loading shared libraries") != std::string::npos) {
      ++not_started;
      EXPECT_EQ(folder(earlier.dir.path()), earlier.with({{"in.ged", gedcom}}));
      continue;
    }
    ASSERT_TRUE(r.status == 0 || r.status == 1) << kib << " KiB: " << r.output << r.error;
    std::map<std::string, std::string> now = folder(earlier.dir.path());
    now.erase("in.ged");
    if (r.status == 0) {
      ++pages;
      EXPECT_TRUE(pages_in(earlier.dir.path()) == free.pages) << kib << " KiB";
    } else {
      ++out_of_memory;
      // Under the least memory that starts it, the program says so before its
      // dialogue can begin.
      EXPECT_TRUE(r.output.ends_with("Out of memory\n") || r.error == "gedframes: out of memory\n")
          << kib << " KiB: " << r.output << r.error;
      EXPECT_EQ(now, earlier.before) << kib << " KiB";
    }
  }
  EXPECT_GT(pages, 0);
  EXPECT_GT(out_of_memory, 0);
  std::cout << pages << " limits wrote the pages, " << out_of_memory << " ran out of memory, "
            << not_started << " could not load the C library\n";
}

// The dialogue reads at most a bounded answer, whatever its input.
TEST(Limits, EndlessConsoleInputEndsInBoundedMemory) {
  TempDir dir;
  testing::ProgramSetup limited{.address_space = 64u << 20};
  if (testing::kSanitized) limited = {};
  const testing::ProgramRun zeros =
      run_program(kExe, std::string(8u << 20, '\0'), dir.path(), limited);
  EXPECT_EQ(zeros.status, 1);
  EXPECT_TRUE(zeros.output.ends_with("\nNo answer given\n")) << zeros.output;
  // A long answer line costs no more than a short one.
  write_file(dir.file("in.ged"), kSmall);
  const testing::ProgramRun long_answer =
      run_program(kExe, "in.ged\nABCD" + std::string(900000, 'x') + "\n", dir.path(), limited);
  EXPECT_EQ(long_answer.status, 0) << long_answer.output;
  // The sanitizer's memory is not the program's (its shadow grows with the
  // program's code), so the bound holds for the program alone.
  if (testing::kSanitized) return;
  EXPECT_LT(zeros.peak_rss_kib, 16 * 1024);
  EXPECT_LT(long_answer.peak_rss_kib, 16 * 1024);
}

// Empty input, a closed standard input, a file cut short while it is read:
// nothing is put in place, and the earlier pages stay.
TEST(OddInputs, NothingToConvertLeavesTheEarlierPages) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    testing::ProgramSetup setup;
    std::string message;
  } cases[] = {
      {"EmptyFile", {"-q", "empty.ged", "ABCD"}, "", {}, "gedframes: no GEDCOM lines in empty.ged\n"},
      {"BlankFile", {"-q", "blank.ged", "ABCD"}, "", {}, "gedframes: no GEDCOM lines in blank.ged\n"},
      {"ClosedStandardInput", {"-q", "-", "ABCD"}, "", {.stdin_closed = true},
       "gedframes: no GEDCOM lines in standard input\n"},
  };
  for (const Case& c : cases) {
    EarlierRun earlier;
    write_file(earlier.dir.file("empty.ged"), "");
    write_file(earlier.dir.file("blank.ged"), std::string(" \n\t\n\0\0", 7));
    const auto before = folder(earlier.dir.path());
    const testing::ProgramRun r = run_program(kExe, c.args, c.input, earlier.dir.path(), c.setup);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.error, c.message) << c.name;
    EXPECT_EQ(folder(earlier.dir.path()), before) << c.name;
  }
}

TEST(OddInputs, AFileWithoutTrailerIsConvertedWithAWord) {
  TempDir dir;
  write_file(dir.file("in.ged"), "0 @I1@ INDI\n1 NAME A /B/\n");
  const testing::ProgramRun r = run_program(kExe, {"-q", "in.ged", "ABCD"}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "gedframes: in.ged has no trailer: it may be incomplete\n");
}

}  // namespace
}  // namespace gedframes
