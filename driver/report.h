// Where a conversion tells its user how it goes: the dialogue's console, or
// the streams of a command.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/page_set.h"
#include "markup/sink.h"

namespace gedframes {

class Report {
 public:
  virtual ~Report() = default;
  // The sink for one message line (a failure, or a line that was too
  // long); the caller writes the message with its line end.
  virtual Sink& message() = 0;
  // The sink for one warning line, which reads the same in the dialogue and
  // the command: a line of its own that begins with kMessageStart. The
  // caller writes the rest of it with its line end.
  virtual Sink& warning() = 0;
  // Another 101 lines were read.
  virtual void dot() = 0;
  // The pages are complete.
  virtual void summary(const PageSet& pages) = 0;

  // The messages whose words differ between the dialogue and the command.
  // The run could not get the memory it needed.
  virtual void out_of_memory() = 0;
  // The file has no line with a level: nothing to convert.
  virtual void no_gedcom_lines(std::string_view in_file_name) = 0;
  // The file ended without its trailer; the pages are written all the same.
  virtual void no_trailer(std::string_view in_file_name) = 0;
  // How many of the persons the rule on living persons keeps private.
  virtual void private_persons(long long private_count, long long persons) = 0;
};

// Writes a dot, and lets the dots reach the screen promptly without a
// system call for each: at most one flush a tenth of a second.
class DotWriter {
 public:
  void dot(Sink& out);

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_flush_ = Clock::now();
};

// The dialogue's report: everything on the console, as the user has always
// seen it.
class ConsoleReport final : public Report {
 public:
  explicit ConsoleReport(Sink& console) : console_(console) {}
  Sink& message() override { return console_; }
  Sink& warning() override;
  void dot() override { dots_.dot(console_); }
  void summary(const PageSet& pages) override;
  void out_of_memory() override;
  void no_gedcom_lines(std::string_view in_file_name) override;
  // The dialogue's console has always shown only what its user asked for
  // (and its pages keep no one private).
  void no_trailer(std::string_view) override {}
  void private_persons(long long, long long) override {}

 private:
  Sink& console_;
  DotWriter dots_;
};

// The messages of work on another thread, held until the run tells them
// in their turn (tell()); nothing else is told there.
class HeldReport final : public Report {
 public:
  Sink& message() override;
  Sink& warning() override { return message(); }
  void dot() override {}
  void summary(const PageSet&) override {}
  void out_of_memory() override {}
  void no_gedcom_lines(std::string_view) override {}
  void no_trailer(std::string_view) override {}
  void private_persons(long long, long long) override {}

  // Tells the messages held to `report`, each as one of its messages.
  void tell(Report& report);

 private:
  std::vector<std::string> messages_;
  std::unique_ptr<StringSink> sink_;
};

// What a command's messages begin with.
inline constexpr std::string_view kMessageStart = "gedframes: ";

// The command's report: messages and dots on standard error, each message a
// line of its own that begins with kMessageStart; the list of pages on
// standard output, each named with `folder` (empty for the current
// directory, else ending in '/'). Quiet: no dots and no list.
class CommandReport final : public Report {
 public:
  CommandReport(Sink& std_out, Sink& std_err, std::string folder, bool quiet)
      : out_(std_out), err_(std_err), folder_(std::move(folder)), quiet_(quiet) {}
  Sink& message() override;
  Sink& warning() override { return message(); }
  void dot() override;
  void summary(const PageSet& pages) override;
  void out_of_memory() override;
  void no_gedcom_lines(std::string_view in_file_name) override;
  void no_trailer(std::string_view in_file_name) override;
  void private_persons(long long private_count, long long persons) override;

 private:
  // Ends a line of dots, so that what follows starts a line of its own.
  void end_dots();

  Sink& out_;
  Sink& err_;
  std::string folder_;
  bool quiet_;
  bool dots_open_ = false;
  DotWriter dots_;
};

}  // namespace gedframes
