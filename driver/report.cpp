#include "driver/report.h"

#include <utility>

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

void ConsoleReport::summary(const PageNames& names) {
  print<"\n\n\nThe following files where created\n">(console_);
  print<"Copy all the files to the same directory\n">(console_);
  print<"and load the main file in the browser\n">(console_);
  print<"Main         :%s\n">(console_, raw(names.mai_file_name));
  print<"Persons      :%s\n">(console_, raw(names.per_file_name));
  print<"Marriages    :%s\n">(console_, raw(names.huw_file_name));
  print<"Names        :%s\n">(console_, raw(names.nam_file_name));
  print<"Explaination :%s\n">(console_, raw(names.exp_file_name));
}

// The dialogue's console is in the middle of its line of dots.
Sink& ConsoleReport::warning() {
  console_.put('\n');
  console_.write(kMessageStart);
  return console_;
}

Sink& CommandReport::message() {
  end_dots();
  // The message before this one reaches standard error now, not at the end.
  err_.flush();
  err_.write(kMessageStart);
  return err_;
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

void CommandReport::summary(const PageNames& names) {
  end_dots();
  // Standard error and standard output are often the same screen: the dots
  // come first.
  err_.flush();
  if (quiet_) return;
  for (auto [label, name] : {std::pair{"Main        : ", &names.mai_file_name},
                             std::pair{"Persons     : ", &names.per_file_name},
                             std::pair{"Marriages   : ", &names.huw_file_name},
                             std::pair{"Names       : ", &names.nam_file_name},
                             std::pair{"Explanation : ", &names.exp_file_name}}) {
    print<"%s%s%s\n">(out_, raw(label), raw(folder_), raw(*name));
  }
  out_.flush();
}

}  // namespace gedframes
