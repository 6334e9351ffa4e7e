#include "driver/run.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "driver/converter.h"
#include "driver/exit_status.h"
#include "driver/identifier.h"
#include "driver/first_reading.h"
#include "driver/private_lines.h"
#include "driver/record_loop.h"
#include "driver/site.h"
#include "driver/page_files.h"
#include "driver/pages.h"
#include "gedcom/reader.h"
#include "gedcom/text_reader.h"
#include "gedframes_config.h"
#include "markup/format.h"
#include "markup/page_writer.h"

namespace gedframes {
namespace {

// Answer lines from the console. A CR is dropped wherever it stands; an
// answer ends at a NUL byte, as a C string does, so that no name handed to
// the file system can be cut short there. An answer keeps its first
// kAnswerBytes bytes, the rest of its line is read and dropped; a line that
// goes on for kLongestLine bytes without its newline is no answer.
class ConsoleInput {
 public:
  static constexpr std::size_t kAnswerBytes = 4096;
  static constexpr std::size_t kLongestLine = 1024 * 1024;

  explicit ConsoleInput(Source& in) : in_(in) {}

  // The next answer, or nothing when the input ended before one was given.
  // A last line without its newline still counts as an answer.
  std::optional<std::string> read_line() {
    std::string answer;
    bool any = false;
    for (std::size_t length = 0;; ++length) {
      if (length == kLongestLine) return std::nullopt;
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
      if (c != '\r' && answer.size() < kAnswerBytes) answer.push_back(c);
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
  return kExitFailed;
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

// Creates one page of the set; false, with the message, when it cannot be.
bool open_page(PageSet& pages, Page page, Files& files, Report& report) {
  pages.open(page, create_page(files, pages.name(page), report));
  return pages.is_open(page);
}

// Closes a page of the set; false, with the message, when it could not be
// written completely.
bool close_page(PageSet& pages, Page page, Report& report) {
  const bool closed = close_page(pages.out(page), pages.name(page), report);
  pages.release(page);
  return closed;
}

// Opens the content pages and then the main page, and writes the main page.
bool open_pages(PageSet& pages, Files& files, Report& report) {
  for (const PageRow& row : kPageRows) {
    if (row.content && !open_page(pages, row.page, files, report)) return false;
  }
  return write_fixed_page(pages, Page::main, files, report);
}

// The lines to the converter, through the filter of private records when
// there is one.
class ConvertingTaker final : public LineTaker {
 public:
  ConvertingTaker(const PageSet& pages, PrivateFilter* filter)
      : pages_(pages), converter_(pages), filter_(filter) {}

  bool ok() const override { return pages_.ok(); }
  void take(const Line& line) override {
    if (filter_ == nullptr || filter_->passes_unchanged(line)) {
      converter_.convert(line);
    } else if (const std::optional<Line> shown = filter_->pass(line)) {
      converter_.convert(*shown);
    }
  }

 private:
  const PageSet& pages_;
  RecordConverter converter_;
  PrivateFilter* filter_;
};

// Ends and closes the content pages once the records are written; false,
// with the message, when one of them could not be written completely.
bool finish_pages(PageSet& pages, Report& report) {
  for (const PageRow& row : kPageRows) {
    if (row.content && !pages.out(row.page).ok()) return page_not_written(pages.name(row.page), report);
  }
  for (const PageRow& row : kPageRows) {
    if (row.content) write_foot(pages.out(row.page));
  }
  for (const PageRow& row : kPageRows) {
    if (row.content && !close_page(pages, row.page, report)) return false;
  }
  return true;
}

// Puts the five complete pages in place as one commit, the main page last,
// so that no reader finds a frame set before its frames.
bool put_in_place(const PageSet& pages, Files& files, Report& report) {
  std::vector<std::string> names;
  for (const PageRow& row : kPageRows) {
    if (row.page != Page::main) names.push_back(pages.name(row.page));
  }
  names.push_back(pages.name(Page::main));
  std::string failed;
  return files.commit(names, {}, failed) || page_not_written(failed, report);
}

}  // namespace

std::unique_ptr<Source> open_gedcom(Files& files, const std::string& in_file_name,
                                    Report& report) {
  std::unique_ptr<Source> in = files.open_read(in_file_name);
  if (!in) print<"Could not open %s for reading\n">(report.message(), raw(in_file_name));
  return in;
}

int run(Source& console_in, Sink& console, Files& files, const RunOptions& options) {
  ConsoleInput answers(console_in);
  ConsoleReport report(console);

  print<"Version %s\n">(console, raw(kVersion));
  print<"Gedcom data file             : ">(console);
  console.flush();
  std::optional<std::string> in_file_name = answers.read_line();
  if (!in_file_name) return no_answer(console);

  std::unique_ptr<Source> in = open_gedcom(files, *in_file_name, report);
  if (!in) return kExitFailed;

  std::optional<std::string> id_str = ask_identifier(answers, console);
  if (!id_str) return no_answer(console);
  print<"Working ">(console);

  return convert(*in, *in_file_name, *id_str, files, report, options);
}

namespace {

// The pages opened while it lives write their files on the writer's thread,
// where `options` ask for one and it can be started.
class PageWriting {
 public:
  PageWriting(Files& files, const RunOptions& options) : files_(files) {
    if (options.writing_thread) writer_ = PageWriter::start(options.start_thread);
    files_.write_pages_on(writer_.get());
  }
  ~PageWriting() { files_.write_pages_on(nullptr); }
  PageWriting(const PageWriting&) = delete;
  PageWriting& operator=(const PageWriting&) = delete;

 private:
  Files& files_;
  std::unique_ptr<PageWriter> writer_;
};

// The conversion, from the first page opened to the summary.
int write_pages(Source& in, const std::string& in_file_name, std::string_view id_str,
                Files& files, Report& report, const RunOptions& options,
                PrivateFilter* filter = nullptr) {
  // Declared before the pages, so that it outlives them.
  PageWriting writing(files, options);
  PageSet pages(id_str);
  if (!open_pages(pages, files, report) ||
      !write_fixed_page(pages, Page::explanation, files, report)) {
    return kExitFailed;
  }
  for (const PageRow& row : kPageRows) {
    if (row.content) write_head(pages.out(row.page), row.page);
  }

  ConvertingTaker taker(pages, filter);
  if (!read_records(in, in_file_name, taker, report, options) || !finish_pages(pages, report) ||
      !put_in_place(pages, files, report)) {
    return kExitFailed;
  }
  report.summary(pages);
  return kExitDone;
}

// A run that reads the file twice: first into the database of the site or
// of the rule on living persons, then to write the pages.
int convert_twice(Source& in, const std::string& in_file_name, std::string_view id_str,
                  Files& files, Report& report, const RunOptions& options) {
  // Standard input, a pipe or a terminal is read once: the first reading
  // keeps a copy for the second.
  const bool copied = options.from_standard_input || !in.reopens();
  const bool keep_private = options.living == RunOptions::Living::private_persons;
  FirstReadingFiles scratch;
  if (options.site) {
    scratch.site = files.open_scratch(std::string(id_str) + "_db");
    scratch.names = files.open_scratch(std::string(id_str) + "_nm");
  }
  if (keep_private) {
    scratch.living = files.open_scratch(std::string(id_str) + "_lv");
    // The links of the families go beside the other facts where there may be
    // a thread for each; without one, the facts keep them.
    if (options.reading_thread) scratch.links = files.open_scratch(std::string(id_str) + "_lk");
  }
  if (copied) scratch.copy = files.open_scratch(std::string(id_str) + "_in");
  if ((options.site && (scratch.site.empty() || scratch.names.empty())) ||
      (keep_private && scratch.living.empty()) || (copied && scratch.copy.empty())) {
    page_not_written(std::string(kRunDatabase), report);
    return kExitFailed;
  }
  std::unique_ptr<FirstReading> first =
      FirstReading::read(in, in_file_name, scratch, report, options);
  if (!first) return kExitFailed;
  if (options.site && first->rule() != nullptr && !make_names_private(*first, report)) {
    return kExitFailed;
  }

  std::unique_ptr<Source> again =
      open_gedcom(files, scratch.copy.empty() ? in_file_name : scratch.copy, report);
  if (!again) return kExitFailed;
  if (options.site) return write_site(*again, in_file_name, id_str, files, report, options, *first);
  std::optional<PrivateFilter> filter;
  if (first->rule() != nullptr) filter.emplace(*first->rule());
  return write_pages(*again, in_file_name, id_str, files, report, options, filter ? &*filter : nullptr);
}

}  // namespace

int convert(Source& in, const std::string& in_file_name, std::string_view id_str, Files& files,
            Report& report, const RunOptions& options) {
  // Declared first, so that it goes last: the pages that were not put in
  // place are removed once their sinks are gone, whatever stopped the run.
  struct Discard {
    Files& files;
    ~Discard() { files.discard(); }
  } discard{files};
  try {
    if (options.site || options.living == RunOptions::Living::private_persons) {
      return convert_twice(in, in_file_name, id_str, files, report, options);
    }
    return write_pages(in, in_file_name, id_str, files, report, options);
  } catch (const std::bad_alloc&) {
    report.out_of_memory();
    return kExitFailed;
  }
}

}  // namespace gedframes
