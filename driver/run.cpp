#include "driver/run.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "driver/converter.h"
#include "driver/parallel.h"
#include "driver/page_names.h"
#include "driver/pages.h"
#include "gedcom/interp.h"
#include "gedcom/reader.h"
#include "gedcom/tags.h"
#include "gedframes_config.h"
#include "markup/format.h"

namespace gedframes {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

// Whole answer lines from the console. A CR is dropped wherever it stands; an
// answer ends at a NUL byte, as a C string does, so that no name handed to
// the file system can be cut short there.
class ConsoleInput {
 public:
  explicit ConsoleInput(Source& in) : in_(in) {}

  // The next answer, or nothing when the input ended before one was given.
  // A last line without its newline still counts as an answer.
  std::optional<std::string> read_line() {
    std::string answer;
    bool any = false;
    for (;;) {
      if (pos_ == end_) {
        std::ptrdiff_t n = ended_ ? 0 : in_.read(buffer_, sizeof buffer_);
        if (n <= 0) {
          ended_ = true;
          if (!any) return std::nullopt;
          return answer.substr(0, answer.find('\0'));
        }
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
      char c = buffer_[pos_++];
      any = true;
      if (c == '\n') return answer.substr(0, answer.find('\0'));
      if (c != '\r') answer.push_back(c);
    }
  }

 private:
  Source& in_;
  char buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

// Progress dots reach the console promptly without a system call per dot:
// the console is flushed when a tenth of a second has passed since it last
// was, and before the GEDCOM file is read on (which may wait for the disk).
class DotFlusher final : public Source {
 public:
  DotFlusher(Source& in, Sink& console) : in_(in), console_(console) {}

  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    flush();
    return in_.read(buffer, size);
  }
  void dot_printed() {
    pending_ = true;
    if (Clock::now() - last_ >= std::chrono::milliseconds(100)) flush();
  }

 private:
  using Clock = std::chrono::steady_clock;
  void flush() {
    if (!pending_) return;
    console_.flush();
    pending_ = false;
    last_ = Clock::now();
  }

  Source& in_;
  Sink& console_;
  bool pending_ = false;
  Clock::time_point last_ = Clock::now();
};

int no_answer(Sink& console) {
  print<"\nNo answer given\n">(console);
  return kExitFailure;
}

// Asks until an identifier of four characters without a path separator is
// given; nothing when the console input ends first.
std::optional<std::string> ask_identifier(ConsoleInput& answers, Sink& console) {
  for (;;) {
    std::string id_str;
    while (id_str.size() < 4) {
      print<"HTML File Id string (4 char) : ">(console);
      console.flush();
      std::optional<std::string> answer = answers.read_line();
      if (!answer) return std::nullopt;
      id_str = std::move(*answer);
    }
    if (id_str.size() > 4) {
      id_str.resize(4);
      print<"Truncated to %s\n">(console, raw(id_str));
    }
    if (id_str.find_first_of("/\\") == std::string::npos) return id_str;
    print<"The identifier may not contain / or \\\n">(console);
  }
}

// Closes a page; false, with the message, when it could not be written
// completely.
bool close_page(Sink& page, const std::string& name, Sink& console) {
  if (page.close()) return true;
  print<"Could not write %s\n">(console, raw(name));
  return false;
}

}  // namespace

RunOptions RunOptions::for_this_machine() {
  RunOptions options;
  unsigned processors = std::thread::hardware_concurrency();
  options.workers = processors > 1 ? std::min(processors - 1, 3u) : 0;
  return options;
}

int run(Source& console_in, Sink& console, Files& files) {
  return run(console_in, console, files, RunOptions::for_this_machine());
}

int run(Source& console_in, Sink& console, Files& files, const RunOptions& options) {
  ConsoleInput answers(console_in);

  print<"Version %s\n">(console, raw(kVersion));
  print<"Gedcom data file             : ">(console);
  console.flush();
  std::optional<std::string> in_file_name = answers.read_line();
  if (!in_file_name) return no_answer(console);

  std::unique_ptr<Source> in = files.open_read(*in_file_name);
  if (!in) {
    print<"Could not open %s for reading\n">(console, raw(*in_file_name));
    return kExitFailure;
  }

  std::optional<std::string> id_str = ask_identifier(answers, console);
  if (!id_str) return no_answer(console);
  print<"Working ">(console);

  const PageNames names(*id_str);
  std::unique_ptr<Sink> pers_out, huw_out, namen_out, out;
  for (auto [page, name] : {std::pair{&pers_out, &names.per_file_name},
                            std::pair{&huw_out, &names.huw_file_name},
                            std::pair{&namen_out, &names.nam_file_name},
                            std::pair{&out, &names.mai_file_name}}) {
    *page = files.open_write(*name);
    if (!*page) {
      print<"Could not open %s for write\n">(console, raw(*name));
      return kExitFailure;
    }
  }

  write_main_page(*out, names);
  if (!close_page(*out, names.mai_file_name, console)) return kExitFailure;
  out = files.open_write(names.exp_file_name);
  if (!out) {
    print<"Could not open %s for write\n">(console, raw(names.exp_file_name));
    return kExitFailure;
  }
  write_explanation_page(*out);
  if (!close_page(*out, names.exp_file_name, console)) return kExitFailure;
  write_persons_head(*pers_out);
  write_marriages_head(*huw_out);
  write_names_head(*namen_out);

  // The record loop.
  RecordConverter converter(*pers_out, *huw_out, *namen_out, names.per_file_name,
                            names.huw_file_name);
  // Large files are converted on worker threads once the first batch is
  // read; the lines before go straight through `converter`.
  std::optional<ParallelConverter> parallel;
  std::size_t converted_bytes = 0;
  DotFlusher gedcom(*in, console);
  LineReader reader(gedcom);
  int cont = 1;
  int prog = 0;
  while (!reader.eof() && cont == 1) {
    if (++prog > 100) {
      print<".">(console);
      prog = 0;
      gedcom.dot_printed();
    }
    std::string_view line = reader.get_line();
    if (reader.error()) {
      if (parallel) parallel->finish();
      print<"Could not read %s\n">(console, raw(*in_file_name));
      return kExitFailure;
    }
    if (reader.too_long()) print<"Line to large (Above %d)\n">(console, static_cast<long>(kLineCapacity));

    if (parallel) {
      // The workers split the line again; the trailer writes nothing.
      const LineClass c = classify(line);
      if (!c.split) continue;
      cont = c.trailer ? 0 : 1;
      if (cont == 1) parallel->add(line, c.record_start);
      continue;
    }
    int type = -1;
    std::string_view req_str, data_str;
    if (interp(line, type, req_str, data_str) != 1) continue;
    // compare_str(req_str, "TRLR", 4), for a tag without NUL bytes.
    cont = req_str == "TRLR" ? 0 : 1;
    converter.convert(type, req_str, data_str, cont);
    converted_bytes += line.size();
    if (options.workers > 0 && converted_bytes >= options.batch_bytes) {
      parallel.emplace(converter, *pers_out, *huw_out, *namen_out, names.per_file_name,
                       names.huw_file_name, options.workers, options.batch_bytes);
    }
  }
  if (parallel) parallel->finish();

  write_foot(*pers_out);
  write_foot(*huw_out);
  write_foot(*namen_out);
  if (!close_page(*pers_out, names.per_file_name, console) ||
      !close_page(*huw_out, names.huw_file_name, console) ||
      !close_page(*namen_out, names.nam_file_name, console)) {
    return kExitFailure;
  }

  print<"\n\n\nThe following files where created\n">(console);
  print<"Copy all the files to the same directory\n">(console);
  print<"and load the main file in the browser\n">(console);
  print<"Main         :%s\n">(console, raw(names.mai_file_name));
  print<"Persons      :%s\n">(console, raw(names.per_file_name));
  print<"Marriages    :%s\n">(console, raw(names.huw_file_name));
  print<"Names        :%s\n">(console, raw(names.nam_file_name));
  print<"Explaination :%s\n">(console, raw(names.exp_file_name));
  return kExitOk;
}

}  // namespace gedframes
