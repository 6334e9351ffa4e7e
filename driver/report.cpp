#include "driver/report.h"


#include "markup/format.h"

namespace gedframes {

void DotWriter::dot(Sink& out) {
  out.put('.');
  const Clock::time_point now = Clock::now();
  if (now - last_flush_ >= std::chrono::milliseconds(100)) {
    out.flush();
    last_flush_ = now;
  }
}

void ConsoleReport::summary(const PageSet& pages) {
  print<"\n\n\nThe following files where created\n">(console_);
  print<"Copy all the files to the same directory\n">(console_);
  print<"and load the main file in the browser\n">(console_);
  for (const PageRow& row : kPageRows) {
    print<"%s%s\n">(console_, raw(row.console_label), raw(pages.name(row.page)));
  }
}

void ConsoleReport::out_of_memory() { print<"Out of memory\n">(console_); }

void ConsoleReport::no_gedcom_lines(std::string_view in_file_name) {
  print<"No GEDCOM lines in %s\n">(console_, raw(in_file_name));
}

// The dialogue's console is in the middle of its line of dots.
Sink& ConsoleReport::warning() {
  console_.put('\n');
  console_.write(kMessageStart);
  return console_;
}

Sink& HeldReport::message() {
  if (sink_) sink_->flush();
  sink_.reset();
  messages_.emplace_back();
  sink_ = std::make_unique<StringSink>(messages_.back());
  return *sink_;
}

void HeldReport::tell(Report& report) {
  if (sink_) sink_->flush();
  sink_.reset();
  for (const std::string& text : messages_) {
    Sink& out = report.message();
    out.write(text);
  }
  messages_.clear();
}

Sink& CommandReport::message() {
  end_dots();
  // The message before this one reaches standard error now, not at the end.
  err_.flush();
  err_.write(kMessageStart);
  return err_;
}

void CommandReport::out_of_memory() { print<"out of memory\n">(message()); }

void CommandReport::no_gedcom_lines(std::string_view in_file_name) {
  print<"no GEDCOM lines in %s\n">(message(), raw(in_file_name));
}

void CommandReport::no_trailer(std::string_view in_file_name) {
  print<"%s has no trailer: it may be incomplete\n">(message(), raw(in_file_name));
}

void CommandReport::private_persons(long long private_count, long long persons) {
  if (quiet_) return;
  print<"%d of %d persons are private\n">(message(), static_cast<long>(private_count),
                                              static_cast<long>(persons));
}

void CommandReport::dot() {
  if (quiet_) return;
  dots_open_ = true;
  dots_.dot(err_);
}

void CommandReport::end_dots() {
  if (!dots_open_) return;
  err_.put('\n');
  dots_open_ = false;
}

void CommandReport::summary(const PageSet& pages) {
  end_dots();
  // Standard error and standard output are often the same screen: the dots
  // come first.
  err_.flush();
  if (quiet_) return;
  for (const PageRow& row : kPageRows) {
    print<"%s%s%s\n">(out_, raw(row.command_label), raw(folder_), raw(pages.name(row.page)));
  }
  out_.flush();
}

}  // namespace gedframes
