#include "driver/run.h"

#include <array>
#include <optional>
#include <string>

#include "driver/charset_notice.h"
#include "driver/identifier.h"
#include "driver/page_names.h"
#include "driver/pages.h"
#include "driver/record_stream.h"
#include "gedcom/reader.h"
#include "gedcom/text_reader.h"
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

int no_answer(Sink& console) {
  print<"\nNo answer given\n">(console);
  return kExitFailure;
}

// Asks until an identifier of four characters without a path separator is
// given; nothing when the console input ends first.
std::optional<std::string> ask_identifier(ConsoleInput& answers, Sink& console) {
  for (;;) {
    print<"HTML File Id string (4 char) : ">(console);
    console.flush();
    std::optional<std::string> answer = answers.read_line();
    if (!answer) return std::nullopt;
    Identifier id = check_identifier(*answer);
    if (id.verdict == Identifier::Verdict::too_short) continue;
    if (id.cut) print<"Truncated to %s\n">(console, raw(id.id_str));
    if (id.verdict == Identifier::Verdict::ok) return std::move(id.id_str);
    print<"The identifier may not contain / or \\\n">(console);
  }
}

// Creates one page; nothing, with the message, when it cannot be created.
std::unique_ptr<Sink> open_page(Files& files, const std::string& name, Report& report) {
  std::unique_ptr<Sink> page = files.open_write(name);
  if (!page) print<"Could not open %s for write\n">(report.message(), raw(name));
  return page;
}

int write_failed(const std::string& name, Report& report) {
  print<"Could not write %s\n">(report.message(), raw(name));
  return kExitFailure;
}

// Closes a page; false, with the message, when it could not be written
// completely.
bool close_page(Sink& page, const std::string& name, Report& report) {
  if (page.close()) return true;
  write_failed(name, report);
  return false;
}

// The three pages that the records are written to, open until the end of
// the run.
struct ContentPages {
  std::unique_ptr<Sink> pers_out, huw_out, namen_out;
};

// Opens the content pages and the main page, in that order, and writes the
// main page.
bool open_pages(const PageNames& names, Files& files, Report& report, ContentPages& pages) {
  std::unique_ptr<Sink> out;
  for (auto [page, name] : {std::pair{&pages.pers_out, &names.per_file_name},
                            std::pair{&pages.huw_out, &names.huw_file_name},
                            std::pair{&pages.namen_out, &names.nam_file_name},
                            std::pair{&out, &names.mai_file_name}}) {
    *page = open_page(files, *name, report);
    if (!*page) return false;
  }
  write_main_page(*out, names);
  return close_page(*out, names.mai_file_name, report);
}

// The explanation page, written whole.
bool write_explanation(const PageNames& names, Files& files, Report& report) {
  std::unique_ptr<Sink> out = open_page(files, names.exp_file_name, report);
  if (!out) return false;
  write_explanation_page(*out);
  return close_page(*out, names.exp_file_name, report);
}

// The record loop: every line of the GEDCOM file goes to the records, up
// to the trailer or the end of the file. False, with the message, when the
// file could not be read.
bool convert_records(Source& in, const std::string& in_file_name, ContentPages& pages,
                     const PageNames& names, Report& report, const RunOptions& options,
                     const TextOptions& text) {
  RecordStream records({pages.pers_out.get(), pages.huw_out.get(), pages.namen_out.get()}, names,
                       options);
  // The lines in UTF-8, whatever character set the file is written in.
  TextReader reader(in, text);
  int prog = 0;
  while (!reader.eof()) {
    // A page that could not be written ends the run: nothing more is read.
    if (records.write_failed()) break;
    if (++prog > 100) {
      report.dot();
      prog = 0;
    }
    std::string_view line = reader.get_line();
    if (reader.error()) {
      records.finish();
      print<"Could not read %s\n">(report.message(), raw(in_file_name));
      return false;
    }
    if (reader.to_tell()) {
      if (reader.fell_back_first()) tell_fallback(report, in_file_name, *reader.first_fallback());
      if (reader.too_long()) {
        print<"Line to large (Above %d)\n">(report.message(), static_cast<long>(kLineCapacity));
      }
    }
    if (!records.take(line)) break;
  }
  records.finish();
  return true;
}

// Ends and closes the content pages once the records are written; false,
// with the message, when one of them could not be written completely.
bool finish_pages(ContentPages& pages, const PageNames& names, Report& report) {
  const std::array<std::pair<Sink*, const std::string*>, 3> content{
      {{pages.pers_out.get(), &names.per_file_name},
       {pages.huw_out.get(), &names.huw_file_name},
       {pages.namen_out.get(), &names.nam_file_name}}};
  for (auto [page, name] : content) {
    if (!page->ok()) {
      write_failed(*name, report);
      return false;
    }
  }
  for (auto [page, name] : content) write_foot(*page);
  for (auto [page, name] : content) {
    if (!close_page(*page, *name, report)) return false;
  }
  return true;
}

// Puts the five complete pages in place, the main page last, so that no
// reader finds a frame set before its frames.
bool put_in_place(const PageNames& names, Files& files, Report& report) {
  for (const std::string* name : {&names.per_file_name, &names.huw_file_name,
                                  &names.nam_file_name, &names.exp_file_name,
                                  &names.mai_file_name}) {
    if (!files.put_in_place(*name)) {
      write_failed(*name, report);
      return false;
    }
  }
  return true;
}

}  // namespace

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

  ConsoleReport report(console);
  return convert(*in, *in_file_name, PageNames(*id_str), files, report, options);
}

int convert(Source& in, const std::string& in_file_name, const PageNames& names, Files& files,
            Report& report, const RunOptions& options, const TextOptions& text) {
  // Declared first, so that it goes last: the pages that were not put in
  // place are removed once their sinks are gone, whatever stopped the run.
  struct Discard {
    Files& files;
    ~Discard() { files.discard(); }
  } discard{files};

  ContentPages pages;
  if (!open_pages(names, files, report, pages) || !write_explanation(names, files, report)) {
    return kExitFailure;
  }
  write_persons_head(*pages.pers_out);
  write_marriages_head(*pages.huw_out);
  write_names_head(*pages.namen_out);

  if (!convert_records(in, in_file_name, pages, names, report, options, text) ||
      !finish_pages(pages, names, report) || !put_in_place(names, files, report)) {
    return kExitFailure;
  }
  report.summary(names);
  return kExitOk;
}

}  // namespace gedframes
