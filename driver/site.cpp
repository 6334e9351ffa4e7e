#include "driver/site.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/converter.h"
#include "driver/exit_status.h"
#include "driver/page_files.h"
#include "driver/page_set.h"
#include "driver/pages.h"
#include "driver/record_loop.h"
#include "driver/site_names.h"
#include "driver/site_parts.h"
#include "driver/xref.h"
#include "gedcom/tags.h"
#include "markup/escape.h"
#include "markup/format.h"

namespace gedframes {
namespace {

// ---- the links --------------------------------------------------------

// What a link to a record shows and where it goes, from the first reading.
class SiteLinks final : public RecordLinks {
 public:
  SiteLinks(SiteStore& store, std::string_view id_str) : store_(store), id_str_(id_str) {}

  std::optional<Target> find(std::string_view xref) override {
    const RecordInfo* info = store_.find(xref);
    if (info == nullptr) return std::nullopt;
    PageHref& page = pages_[static_cast<int>(info->kind)];
    if (page.part != info->part) {
      page.part = info->part;
      page.href = escaped_page_name(part_page_name(id_str_, info->kind, info->part));
    }
    if (info->label) return Target{page.href, *info->label};
    shown_ = xref_text(xref);
    return Target{page.href, shown_};
  }

 private:
  // The page of the part last linked to, of each kind, as a link has it.
  struct PageHref {
    int part = 0;
    std::string href;
  };

  SiteStore& store_;
  std::string id_str_;
  std::array<PageHref, 2> pages_;
  std::string shown_;
};

// ---- the parts ----------------------------------------------------------

// The parts of one kind of record, one open at a time.
class Parts {
 public:
  Parts(RecordKind kind, Page page, std::string_view id_str, int count, Files& files,
        Report& report)
      : kind_(kind), page_(page), id_str_(id_str), count_(count < 1 ? 1 : count), files_(files),
        report_(report) {}

  // Opens part `number` in place of the one open; false, with the message,
  // when a page could not be written or created.
  bool open(int number, RecordConverter& converter) {
    if (out_ && !close(converter)) return false;
    number_ = number;
    name_ = part_page_name(id_str_, kind_, number);
    out_ = create_page(files_, name_, report_);
    if (!out_) return false;
    names_.push_back(name_);
    write_head(*out_, page_);
    return true;
  }
  // Ends and closes the part open.
  bool close(RecordConverter& converter) {
    if (!out_) return false;
    converter.end_line_on(*out_);
    write_links(*out_);
    write_foot(*out_);
    const bool closed = gedframes::close_page(*out_, name_, report_);
    out_.reset();
    return closed;
  }

  Sink& out() { return *out_; }
  int number() const { return number_; }
  bool ok() const { return !out_ || out_->ok(); }
  const std::vector<std::string>& names() const { return names_; }

 private:
  // The links to the parts before and after this one.
  void write_links(Sink& out) {
    print<"<hr>\nPart %d of %d<br>\n">(out, static_cast<long>(number_), static_cast<long>(count_));
    if (number_ > 1) {
      print<"<A HREF=%c%s%c>Previous part</A><br>\n">(
          out, page_href(part_page_name(id_str_, kind_, number_ - 1)));
    }
    if (number_ < count_) {
      print<"<A HREF=%c%s%c>Next part</A><br>\n">(
          out, page_href(part_page_name(id_str_, kind_, number_ + 1)));
    }
  }

  const RecordKind kind_;
  const Page page_;
  const std::string id_str_;
  const int count_;
  Files& files_;
  Report& report_;
  int number_ = 0;
  std::string name_;
  std::unique_ptr<Sink> out_;
  std::vector<std::string> names_;
};

// The lines of the second reading: each record to the part the first
// reading gave it, through the filter of private records.
class SiteTaker final : public LineTaker {
 public:
  SiteTaker(FirstReading& first, const PageSet& pages, std::string_view id_str, Files& files,
            Report& report, PrivateFilter* filter)
      : links_(first.store(), id_str),
        converter_(links_, pages),
        persons_(RecordKind::individual, Page::persons, id_str,
                 first.store().parts(RecordKind::individual), files, report),
        others_(RecordKind::other, Page::marriages, id_str, first.store().parts(RecordKind::other),
                files, report),
        starts_(first.store().part_starts()),
        filter_(filter) {}

  // Opens the first part of each kind.
  bool start() {
    if (!persons_.open(1, converter_) || !others_.open(1, converter_)) return false;
    converter_.set_pages(persons_.out(), others_.out());
    next_part_start();
    return !failed_;
  }
  bool ok() const override { return !failed_ && persons_.ok() && others_.ok(); }
  void take(const Line& line) override {
    if (line.starts_record() && !next_record()) return;
    if (filter_ == nullptr) {
      converter_.convert(line);
    } else if (const std::optional<Line> shown = filter_->pass(line)) {
      converter_.convert(*shown);
    }
  }
  // Ends the last parts; false when one could not be written.
  bool finish() {
    const bool persons = persons_.close(converter_);
    return others_.close(converter_) && persons && !failed_;
  }
  const Parts& persons() const { return persons_; }
  const Parts& others() const { return others_; }

 private:
  // Moves on to the part of the record that begins, when the first reading
  // began a part with it (the records are counted as it counted them).
  bool next_record() {
    if (++records_ != next_start_) return true;
    Parts& parts = start_kind_ == RecordKind::individual ? persons_ : others_;
    const int part = start_part_;
    next_part_start();
    if (failed_ || !parts.open(part, converter_)) {
      failed_ = true;
      return false;
    }
    converter_.set_pages(persons_.out(), others_.out());
    return true;
  }
  // The next record that begins a part, from the first reading.
  void next_part_start() {
    next_start_ = 0;
    if (starts_.next()) {
      next_start_ = starts_.seq();
      start_kind_ = starts_.kind();
      start_part_ = starts_.part();
    }
    failed_ = failed_ || starts_.failed();
  }

  SiteLinks links_;
  RecordConverter converter_;
  Parts persons_, others_;
  PartStartCursor starts_;
  long long records_ = 0;     // the records begun
  long long next_start_ = 0;  // the record that begins the next part; 0 for none
  RecordKind start_kind_ = RecordKind::individual;
  int start_part_ = 0;
  PrivateFilter* filter_;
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
    if (part_ > 1) link(part_ - 1, "Previous part");
    return true;
  }
  bool close_page(bool last) {
    if (!last) link(part_ + 1, "Next part");
    write_foot(*out_);
    const bool closed = gedframes::close_page(*out_, name_, report_);
    out_.reset();
    return closed;
  }
  void link(int part, std::string_view label) {
    print<"<A HREF=%c%s%c>%s</A><br>\n">(*out_, page_href(letter_page_name(id_str_, code_, part)),
                                         raw(label));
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

// The main page and the explanation page, as the five pages have them.
bool write_fixed_pages(const PageSet& pages, Files& files, Report& report) {
  for (Page page : {Page::main, Page::explanation}) {
    const std::string& name = pages.name(page);
    std::unique_ptr<Sink> out = create_page(files, name, report);
    if (!out) return false;
    if (page == Page::main) {
      write_main_page(*out, pages);
    } else {
      write_explanation_page(*out);
    }
    if (!close_page(*out, name, report)) return false;
  }
  return true;
}

}  // namespace

bool make_names_private(FirstReading& first, Report& report) {
  Database& db = first.store().database();
  // The private persons' identifiers, from the rule's own database.
  bool ok = db.exec("CREATE TABLE private_person(id TEXT PRIMARY KEY) WITHOUT ROWID; BEGIN;");
  Statement add = db.prepare("INSERT INTO private_person(id) VALUES(?1)");
  Statement ids = first.rule()->private_persons();
  while (ok && ids.next()) ok = add.bind(1, ids.text(0)).run();
  ok = ok && !ids.failed();
  Statement names = db.prepare(
      "SELECT seq, surname FROM name WHERE id IN (SELECT id FROM private_person)");
  Statement update_name = db.prepare(
      "UPDATE name SET given = 'Living', key = ?2, birth = NULL, death = NULL WHERE seq = ?1");
  while (ok && names.next()) {
    const std::string surname(names.text(1));
    const std::string key = first.collation().sort_key(surname, "Living");
    ok = update_name.bind(1, names.number(0)).bind_blob(2, key).run();
  }
  ok = ok && !names.failed() &&
       db.exec("UPDATE record SET name = 'Living' || coalesce((SELECT ' ' || n.surname FROM name n"
               " WHERE n.record = record.seq AND n.surname <> '' ORDER BY n.seq LIMIT 1), '')"
               " WHERE id IN (SELECT id FROM private_person);"
               "UPDATE record SET label = name WHERE id IN (SELECT id FROM private_person);"
               "COMMIT;");
  if (ids.failed()) return run_file_not_written(kRunDatabase, first.rule()->database_error(), report);
  return ok || run_file_not_written(kRunDatabase, db.error(), report);
}

int write_site(Source& in, const std::string& in_file_name, std::string_view id_str,
               Files& files, Report& report, const RunOptions& options, FirstReading& first,
               PrivateFilter* filter) {
  const PageSet pages(id_str);
  if (!first.store().label_families()) {
    run_file_not_written(kRunDatabase, first.store().error(), report);
    return kExitFailed;
  }
  if (!write_fixed_pages(pages, files, report)) return kExitFailed;
  SiteTaker taker(first, pages, id_str, files, report, filter);
  if (!taker.start() || !read_records(in, in_file_name, taker, report, options)) return kExitFailed;
  // A part that could not be written tells so when it closes.
  if (!taker.finish()) return kExitFailed;

  std::vector<std::string> written = taker.persons().names();
  written.insert(written.end(), taker.others().names().begin(), taker.others().names().end());
  if (!write_names(first.store(), pages, id_str, files, report, written)) return kExitFailed;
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
