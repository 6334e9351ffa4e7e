#include "driver/site.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/converter.h"
#include "driver/exit_status.h"
#include "driver/page_files.h"
#include "driver/page_set.h"
#include "driver/pages.h"
#include "driver/part_writers.h"
#include "driver/record_loop.h"
#include "driver/site_names.h"
#include "driver/site_answers.h"
#include "driver/site_parts.h"
#include "driver/xref.h"
#include "gedcom/tags.h"
#include "markup/escape.h"
#include "markup/format.h"

namespace gedframes {
namespace {

// ---- the links --------------------------------------------------------

// The answers of the line being taken, from its batch.
class CurrentLine {
 public:
  void begin_batch(const LineBatch& batch) {
    answers_ = dynamic_cast<const SiteAnswers*>(batch.annex());
    next_ = 0;
  }
  void next_line() {
    line_ = answer_at(answers_, next_++);
  }
  // Passes over the next line, whose answer is asked for by its index.
  void pass_line() { ++next_; }
  // The index of the next line's answer.
  std::size_t next() const { return next_; }
  // Nothing when the batch has no answer for the line (the batch ran out
  // of memory before): it is looked up then.
  const LineAnswer* line() const { return line_; }
  const SiteAnswers* answers() const { return answers_; }

 private:
  const SiteAnswers* answers_ = nullptr;
  std::size_t next_ = 0;
  const LineAnswer* line_ = nullptr;
};

// Which records the rule keeps private, from the answers of the lines.
class AnsweredPrivacy final : public RecordPrivacy {
 public:
  AnsweredPrivacy(SiteResolver& resolver, const CurrentLine& current)
      : resolver_(resolver), current_(current) {}
  bool is_private(std::string_view person) override {
    const LineAnswer* answer = current_.line();
    return answer != nullptr ? answer->private_person : resolver_.is_private(person);
  }
  bool is_reduced(std::string_view family) override {
    const LineAnswer* answer = current_.line();
    return answer != nullptr ? answer->reduced_family : resolver_.is_reduced(family);
  }

 private:
  SiteResolver& resolver_;
  const CurrentLine& current_;
};

// ---- the parts ----------------------------------------------------------

// The lines of the second reading: each record to the part the first
// reading gave it, through the filter of private records, converted by the
// writer of that part (driver/part_writers.h).
class SiteTaker final : public LineTaker {
 public:
  SiteTaker(FirstReading& first, const PageSet& pages, std::string_view id_str, Files& files,
            const RunOptions& options)
      : resolver_(first.store(), first.rule()),
        plan_{std::string(id_str),
              {std::max(first.store().parts(RecordKind::individual), 1),
               std::max(first.store().parts(RecordKind::other), 1)}},
        files_(files),
        privacy_(resolver_, current_) {
    if (first.rule() != nullptr) filter_.emplace(privacy_);
    const int count = options.reading_thread ? std::max(options.part_threads, 1) : 1;
    const StartThread starter = options.reading_thread ? options.start_thread : nullptr;
    for (int i = 0; i < count; ++i) {
      writers_.push_back(std::make_unique<PartWriter>(plan_, pages, resolver_, failures_, starter));
    }
  }

  // Opens the first part of each kind.
  bool start() {
    return open(persons_, RecordKind::individual, 1) && open(others_, RecordKind::other, 1);
  }
  // The look-ups, done on each batch before its lines come.
  BatchWork& work() { return resolver_; }

  bool ok() const override { return !failed_ && !failures_.any(); }
  void begin_batch(const LineBatch& batch) override {
    current_.begin_batch(batch);
    if (current_.answers() != nullptr && current_.answers()->failed) failed_ = true;
  }
  void take(const Line& line) override {
    current_.next_line();
    if (failed_ || (line.starts_record() && !next_record())) return;
    if (!filter_ || filter_->passes_unchanged(line)) {
      hand_on(line);
    } else if (const std::optional<Line> shown = filter_->pass(line)) {
      hand_on(*shown);
    }
  }
  // The lines shown as they are, on the page of the line before, go on to
  // its writer together, a run of them at once; the others as take() hands
  // them.
  void take_lines(const LineBatch& batch, std::size_t first, std::size_t last) override {
    const std::vector<LineBatch::Entry>& entries = batch.entries();
    std::size_t run = last, run_end = last, run_answer = 0;  // of the run gathered
    for (std::size_t i = first; i < last; ++i) {
      const LineBatch::Entry& e = entries[i];
      if (!e.split) continue;
      const Line line = batch.line(e);
      if (goes_as_it_is(line)) {
        if (run == last) {
          run = i;
          run_answer = current_.next();
        }
        run_end = i + 1;
        current_.pass_line();
        continue;
      }
      if (run != last) hand_on(batch, run, run_end, run_answer);
      run = last;
      take(line);
    }
    if (run != last) hand_on(batch, run, run_end, run_answer);
  }
  // Ends the last parts and waits for the writers; false, with the message
  // of the first failure, when a part could not be written.
  bool finish(Report& report) {
    close(persons_, RecordKind::individual);
    close(others_, RecordKind::other);
    for (const std::unique_ptr<PartWriter>& writer : writers_) writer->finish();
    return failures_.tell(report) && !failed_;
  }
  // The parts opened: the persons' in order, then the others'.
  std::vector<std::string> names() const {
    std::vector<std::string> names = names_[0];
    names.insert(names.end(), names_[1].begin(), names_[1].end());
    return names;
  }

 private:
  // The open part of one kind.
  struct Part {
    PartWriter* writer = nullptr;  // nullptr when none is open
    long long page = 0;            // which page it is, counted from 1
  };

  // Opens part `number` of `kind`, its page created here so that a page
  // that cannot be created stops the reading at once, on the writer with
  // the least to do.
  bool open(Part& part, RecordKind kind, int number) {
    const std::string name = part_page_name(plan_.id_str, kind, number);
    auto held = std::make_unique<HeldReport>();
    std::unique_ptr<Sink> page = create_page(files_, name, *held);
    if (!page) {
      failures_.add(sequence_, std::move(held));
      failed_ = true;
      return false;
    }
    names_[static_cast<int>(kind)].push_back(name);
    write_head(*page, kind == RecordKind::individual ? Page::persons : Page::marriages);
    PartWriter* writer = writers_.front().get();
    for (const std::unique_ptr<PartWriter>& w : writers_) {
      if (w->pending() < writer->pending()) writer = w.get();
    }
    writer->open(kind, number, std::move(page), sequence_++);
    part = {writer, ++pages_};
    return true;
  }
  // Closes the open part of `kind`, ending its open line when the line
  // before was on it.
  void close(Part& part, RecordKind kind) {
    if (part.writer == nullptr) return;
    const bool end_line = followed_kind() == kind && line_open_;
    if (end_line) line_open_ = false;
    part.writer->close(kind, end_line, sequence_++);
    part.writer = nullptr;
  }
  // Moves on to the part of the record that begins, when the first reading
  // began a part with it.
  bool next_record() {
    const std::optional<SiteResolver::Begun> begun = resolver_.next_record();
    if (!begun) {
      failed_ = true;
      return false;
    }
    if (begun->part == 0) return true;
    const RecordKind kind = begun->kind;
    Part& part = kind == RecordKind::individual ? persons_ : others_;
    close(part, kind);
    if (failures_.any() || !open(part, kind, begun->part)) {
      failed_ = true;
      return false;
    }
    return true;
  }
  // The kind and the open part of the record the converter follows.
  RecordKind followed_kind() const {
    return record_.in_individual ? RecordKind::individual : RecordKind::other;
  }
  const Part& followed_part() const { return record_.in_individual ? persons_ : others_; }
  // Whether `line` goes to the pages as it is, after a line of the same
  // page: inside a record shown whole, and no record switch.
  bool goes_as_it_is(const Line& line) const {
    const Part& part = followed_part();
    return !failed_ && record_.started && (!filter_ || filter_->passes_unchanged(line)) &&
           line.level != 0 && !line.tag.starts_with('@') && part.writer != nullptr &&
           part.page == last_page_;
  }
  // The lines of the entries [first, last) of `batch` that split, each one
  // that goes_as_it_is(), the first with the answer at index `answer`.
  void hand_on(const LineBatch& batch, std::size_t first, std::size_t last, std::size_t answer) {
    followed_part().writer->lines(followed_kind(), batch, first, last, current_.answers(), answer);
    sequence_ += static_cast<long long>(last - first);
    line_open_ = leaves_line_open(batch.line(batch.entries()[last - 1]));
  }
  // A line shown, to the writer of its record's part, whose record is the
  // one the converter follows.
  void hand_on(const Line& line) {
    if (!record_.take(line)) return;
    const Part& part = followed_part();
    std::optional<bool> line_open;
    if (part.page != last_page_) line_open = line_open_;
    last_page_ = part.page;
    const LineAnswer* answer = current_.line();
    std::string_view label;
    if (answer != nullptr && answer->labelled) label = current_.answers()->label(*answer);
    part.writer->line(followed_kind(), line, line_open, answer, label, sequence_++);
    line_open_ = leaves_line_open(line);
  }

  SiteResolver resolver_;
  CurrentLine current_;
  PartPlan plan_;
  Files& files_;
  PartFailures failures_;
  std::vector<std::unique_ptr<PartWriter>> writers_;
  AnsweredPrivacy privacy_;
  std::optional<PrivateFilter> filter_;
  Part persons_, others_;
  std::array<std::vector<std::string>, 2> names_;  // of the parts opened, by kind
  long long sequence_ = 0;          // of what was handed to the writers
  long long pages_ = 0;             // the parts opened
  long long last_page_ = 0;         // the part of the line before
  RecordSwitch record_;             // of the lines handed on
  bool line_open_ = false;          // the line before left its line open
  bool failed_ = false;
};

// ---- the names index ------------------------------------------------------

// The letter as the index shows it.
std::string letter_title(std::string_view code) {
  const std::string shown = letter_shown(code);
  return shown.empty() ? "(no surname)" : shown;
}

// The pages of the names of one letter, split as the parts are.
class LetterPages {
 public:
  LetterPages(std::string_view id_str, std::string_view code, Files& files, Report& report,
              std::vector<std::string>& names)
      : id_str_(id_str), code_(code), files_(files), report_(report), names_(names) {}

  bool write(NameCursor& cursor) {
    std::string surname;
    bool first = true;
    while (cursor.next()) {
      const NameEntry entry = cursor.entry();
      if (!out_ || bytes_ >= kPartBytes) {
        if (!next_page()) return false;
        first = true;
      }
      if (first || entry.surname != surname) {
        surname.assign(entry.surname);
        heading(surname);
        first = false;
      }
      name(entry);
    }
    if (cursor.failed()) return page_not_written(names_.back(), report_);
    return close_page(true);
  }

 private:
  bool next_page() {
    if (out_ && !close_page(false)) return false;
    ++part_;
    name_ = letter_page_name(id_str_, code_, part_);
    out_ = create_page(files_, name_, report_);
    if (!out_) return false;
    names_.push_back(name_);
    bytes_ = 0;
    write_head(*out_, Page::names);
    print<"<A HREF=%c%s%c>All letters</A><br>\n<br><FONT COLOR=%c#FF0000%c>%s</FONT><br>\n">(
        *out_, page_href(id_str_ + std::string(row_of(Page::names).suffix)),
        text(letter_title(code_)));
    if (part_ > 1) part_link(*out_, letter_page_name(id_str_, code_, part_ - 1), kPreviousPart);
    return true;
  }
  bool close_page(bool last) {
    if (!last) part_link(*out_, letter_page_name(id_str_, code_, part_ + 1), kNextPart);
    write_foot(*out_);
    const bool closed = gedframes::close_page(*out_, name_, report_);
    out_.reset();
    return closed;
  }
  void heading(const std::string& surname) {
    print<"<br><FONT COLOR=%c#FF0000%c>%s</FONT><br>\n">(
        *out_, text(surname.empty() ? "(no surname)" : surname));
    bytes_ += 24 + surname.size();
  }
  void name(const NameEntry& entry) {
    std::string shown(entry.given.empty() ? entry.surname : entry.given);
    const std::string years = shown_years(entry.birth, entry.death);
    if (!years.empty()) shown += " " + years;
    const std::string page = escaped_page_name(part_page_name(id_str_, RecordKind::individual, entry.part));
    print<"<A HREF=%c%s#%s%c TARGET=%c%s%c>%s</A><br>\n">(
        *out_, escaped(page), href(entry.id), raw(row_of(Page::persons).frame), text(shown));
    bytes_ += 40 + page.size() + entry.id.size() + shown.size();
  }

  const std::string id_str_;
  const std::string code_;
  Files& files_;
  Report& report_;
  std::vector<std::string>& names_;
  int part_ = 0;
  std::string name_;
  std::unique_ptr<Sink> out_;
  std::size_t bytes_ = 0;
};

// The index of letters, ID_nam.htm, and the pages of each letter.
bool write_names(SiteStore& store, const PageSet& pages, std::string_view id_str, Files& files,
                 Report& report, std::vector<std::string>& names) {
  const std::string& index_name = pages.name(Page::names);
  std::unique_ptr<Sink> index = create_page(files, index_name, report);
  if (!index) return false;
  write_head(*index, Page::names);
  print<"<FONT COLOR=%c#FF0000%c>Names</FONT><br>\n">(*index);
  // The letters in collation order, the names without a surname last.
  std::vector<std::pair<std::string, long long>> letters;
  LetterCursor cursor = store.letters();
  while (cursor.next()) letters.emplace_back(cursor.code(), cursor.names());
  if (cursor.failed()) return page_not_written(index_name, report);
  std::stable_partition(letters.begin(), letters.end(),
                        [](const auto& letter) { return letter.first != kNoLetter; });
  for (const auto& [code, count] : letters) {
    print<"<A HREF=%c%s%c>%s</A> %d<br>\n">(*index, page_href(letter_page_name(id_str, code, 1)),
                                             text(letter_title(code)), static_cast<long>(count));
    NameCursor names_of_letter = store.names_of(code);
    LetterPages letter(id_str, code, files, report, names);
    if (!letter.write(names_of_letter)) return false;
  }
  write_foot(*index);
  if (!close_page(*index, index_name, report)) return false;
  names.push_back(index_name);
  return true;
}

// The pages of the identifier that a site writes, by their names.
bool is_site_page(std::string_view name, std::string_view id_str) {
  if (!name.starts_with(id_str) || !name.ends_with(".htm")) return false;
  name.remove_prefix(id_str.size());
  name.remove_suffix(4);
  for (std::string_view kind : {"_per", "_huw", "_nam"}) {
    if (!name.starts_with(kind)) continue;
    for (char c : name.substr(kind.size())) {
      const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_';
      if (!plain) return false;
    }
    return true;
  }
  return false;
}

// The pages of an earlier site of the identifier that this one does not
// have: they go in the same commit.
std::vector<std::string> stale_pages(Files& files, std::string_view id_str,
                                     const std::vector<std::string>& written) {
  std::vector<std::string> stale;
  for (std::string_view kind : {"_per", "_huw", "_nam"}) {
    for (const std::string& name : files.existing_pages(std::string(id_str) + std::string(kind))) {
      if (!is_site_page(name, id_str)) continue;
      bool kept = false;
      for (const std::string& w : written) kept = kept || w == name;
      if (!kept) stale.push_back(name);
    }
  }
  return stale;
}

}  // namespace

bool make_names_private(FirstReading& first, Report& report) {
  Database& db = first.store().database();
  // The private persons' identifiers, from the rule's own database.
  bool ok = db.exec("BEGIN;");
  Statement add = db.prepare("INSERT INTO private_person(id) VALUES(?1)");
  Statement ids = first.rule()->private_persons();
  while (ok && ids.next()) ok = add.bind(1, ids.text(0)).run();
  ok = ok && !ids.failed() &&
       db.exec("UPDATE record SET name = 'Living' || coalesce(' ' || surname, '')"
               " WHERE id IN (SELECT id FROM private_person);"
               "UPDATE record SET label = name WHERE id IN (SELECT id FROM private_person);"
               "COMMIT;");
  if (ids.failed()) return run_file_not_written(kRunDatabase, first.rule()->database_error(), report);
  if (!ok) return run_file_not_written(kRunDatabase, db.error(), report);
  first.store().names_changed();
  return true;
}

namespace {

// The names index once its load has ended, with the names of the private
// persons as their pages show them: "Living" for the given names, no years.
// Their identifiers are read from the site's database through `site`.
bool finish_names(FirstReading& first, Database& site, Report& report) {
  NameStore& names = first.store().names();
  if (!names.wait()) return run_file_not_written(kRunDatabase, names.error(), report);
  if (first.rule() == nullptr) return true;
  Database& db = names.database();
  bool ok = db.exec("CREATE TABLE private_person(id TEXT PRIMARY KEY) WITHOUT ROWID; BEGIN;");
  Statement add = db.prepare("INSERT INTO private_person(id) VALUES(?1)");
  Statement ids = site.prepare("SELECT id FROM private_person");
  while (ok && ids.next()) ok = add.bind(1, ids.text(0)).run();
  if (ids.failed()) return run_file_not_written(kRunDatabase, site.error(), report);
  Statement private_names = db.prepare(
      "SELECT seq, surname FROM name WHERE id IN (SELECT id FROM private_person)");
  Statement update_name = db.prepare(
      "UPDATE name SET given = 'Living', key = ?2, birth = NULL, death = NULL WHERE seq = ?1");
  while (ok && private_names.next()) {
    const std::string surname(private_names.text(1));
    const std::string key = first.collation().sort_key(surname, "Living");
    ok = update_name.bind(1, private_names.number(0)).bind_blob(2, key).run();
  }
  ok = ok && !private_names.failed() && db.exec("COMMIT;");
  return ok || run_file_not_written(kRunDatabase, db.error(), report);
}

// The names index and its letter pages, made on a thread of their own
// while the second reading writes the parts, where there may be one; else
// after it. Their messages wait for those of the second reading, which come
// first. The thread reads the site's database through a connection of its
// own, beside the second reading's (which must have let readers in).
class LetterWriting {
 public:
  LetterWriting(FirstReading& first, const PageSet& pages, std::string_view id_str, Files& files,
                const RunOptions& options)
      : first_(first), pages_(pages), id_str_(id_str), files_(files),
        site_path_(first.store().database().path()) {
    if (!options.reading_thread) return;
    try {
      thread_ = options.start_thread([this] { write(held_, true); });
    } catch (const std::system_error&) {
    }
  }
  ~LetterWriting() {
    if (thread_.joinable()) thread_.join();
  }
  LetterWriting(const LetterWriting&) = delete;
  LetterWriting& operator=(const LetterWriting&) = delete;

  // The pages written, with the messages of any that could not be told to
  // `report`; false then.
  bool finish(Report& report) {
    if (!thread_.joinable()) {
      write(report, false);
    } else {
      thread_.join();
      held_.tell(report);
    }
    if (out_of_memory_) throw std::bad_alloc();
    return written_;
  }
  const std::vector<std::string>& names() const { return names_; }

 private:
  void write(Report& report, bool own_connection) {
    try {
      std::optional<Database> reader;
      if (own_connection && first_.rule() != nullptr) {
        std::string error;
        reader = Database::open_to_read(site_path_, error);
        if (!reader) {
          run_file_not_written(kRunDatabase, error, report);
          return;
        }
      }
      written_ = finish_names(first_, reader ? *reader : first_.store().database(), report) &&
                 write_names(first_.store(), pages_, id_str_, files_, report, names_);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
    }
  }

  FirstReading& first_;
  const PageSet& pages_;
  const std::string id_str_;
  Files& files_;
  const std::string site_path_;
  HeldReport held_;
  std::vector<std::string> names_;
  bool written_ = false;
  bool out_of_memory_ = false;
  std::thread thread_;
};

}  // namespace

int write_site(Source& in, const std::string& in_file_name, std::string_view id_str,
               Files& disk, Report& report, const RunOptions& options, FirstReading& first) {
  const PageSet pages(id_str);
  if (!write_fixed_page(pages, Page::main, disk, report) ||
      !write_fixed_page(pages, Page::explanation, disk, report)) {
    return kExitFailed;
  }
  // The second reading asks the databases through connections of its own
  // (driver/site_answers.h): these keep few pages from now on, so that the
  // memory of all stays bounded.
  std::string error;
  if (!first.keep_few_pages(error)) return run_file_not_written(kRunDatabase, error, report), kExitFailed;
  SharedFiles files(disk);
  std::vector<std::string> written;
  {
    SiteTaker taker(first, pages, id_str, files, options);
    LetterWriting letters(first, pages, id_str, files, options);
    if (!taker.start()) {
      taker.finish(report);
      return kExitFailed;
    }
    if (!read_records(in, in_file_name, taker, report, options, {}, &taker.work())) {
      return kExitFailed;
    }
    // A part that could not be written tells so when it closes.
    if (!taker.finish(report) || !letters.finish(report)) return kExitFailed;
    written = taker.names();
    written.insert(written.end(), letters.names().begin(), letters.names().end());
  }
  // The databases are of no more use: removed before the pages are synced,
  // they are never written to the disk.
  first.close();
  disk.remove_scratch();
  written.push_back(pages.name(Page::explanation));
  written.push_back(pages.name(Page::main));
  const std::vector<std::string> stale = stale_pages(files, id_str, written);
  std::string failed_name;
  if (!files.commit(written, stale, failed_name)) {
    page_not_written(failed_name, report);
    return kExitFailed;
  }
  report.summary(pages);
  return kExitDone;
}

}  // namespace gedframes
