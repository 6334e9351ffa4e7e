#include "driver/living_facts.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "gedcom/dates.h"
#include "gedcom/utf8.h"

namespace gedframes {
namespace {

// One row per identifier; a second record of the same identifier is merged
// into it by the rule of the header (SQLite's max() of two values is NULL
// when either is). The rows of persons and families come mostly in the
// order of their keys.
constexpr Sql kTables =
    "DROP TABLE IF EXISTS living_person;"
    "DROP TABLE IF EXISTS living_family;"
    "CREATE TABLE living_person(id TEXT PRIMARY KEY, evidence INTEGER, year INTEGER,"
    " restricted INTEGER NOT NULL) WITHOUT ROWID;"
    // records: how many records of the file have the identifier.
    "CREATE TABLE living_family(id TEXT PRIMARY KEY, year INTEGER,"
    " restricted INTEGER NOT NULL, records INTEGER NOT NULL) WITHOUT ROWID;";

// The links in the order they were read, each as often as the file gives
// it: each is written at the end of the table, which costs far less than
// a place by key (the rule reads them all, in passes, driver/living_rule.cpp).
// So the links of one record follow each other, by rowid.
constexpr Sql kLinkTable =
    "DROP TABLE IF EXISTS living_link;"
    // child: 1 for a CHIL pointer, 0 for HUSB and WIFE.
    "CREATE TABLE living_link(family TEXT NOT NULL, child INTEGER NOT NULL,"
    " person TEXT NOT NULL);";

constexpr char kAddPerson[] = "INSERT INTO living_person(id, evidence, year, restricted) VALUES";
constexpr char kMergePerson[] =
    "ON CONFLICT(id) DO UPDATE SET evidence = max(evidence, excluded.evidence),"
    " year = max(year, excluded.year), restricted = max(restricted, excluded.restricted)";
constexpr InsertText<1, 4, sizeof kAddPerson, sizeof kMergePerson> kAddOnePerson(kAddPerson,
                                                                                 kMergePerson);
constexpr InsertText<kBatchRows, 4, sizeof kAddPerson, sizeof kMergePerson> kAddPersons(
    kAddPerson, kMergePerson);

constexpr char kAddFamily[] =
    "INSERT INTO living_family(id, year, restricted, records) VALUES";
constexpr char kMergeFamily[] =
    "ON CONFLICT(id) DO UPDATE SET year = max(year, excluded.year),"
    " restricted = max(restricted, excluded.restricted), records = records + 1";
constexpr InsertText<1, 4, sizeof kAddFamily, sizeof kMergeFamily> kAddOneFamily(kAddFamily,
                                                                                 kMergeFamily);
constexpr InsertText<kBatchRows, 4, sizeof kAddFamily, sizeof kMergeFamily> kAddFamilies(
    kAddFamily, kMergeFamily);

constexpr char kAddLink[] = "INSERT INTO living_link(family, child, person) VALUES";
constexpr InsertText<1, 3, sizeof kAddLink> kAddOneLink(kAddLink);
constexpr InsertText<kBatchRows, 3, sizeof kAddLink> kAddLinks(kAddLink);

// The evidence year of a record with a DEAT, BURI or CREM line: before
// every year.
constexpr int kDeadEvidence = std::numeric_limits<int>::min();

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view word) {
  const std::size_t start = word.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  return without_trailing_spaces(word.substr(start));
}

}  // namespace

std::string_view pointer_target(std::string_view value) {
  value = without_trailing_spaces(value);
  return value.substr(0, utf8_prefix(value, kTagCapacity));
}

bool restricts(const Line& line) {
  if (!equal_ignoring_case(line.tag, "RESN")) return false;
  std::string_view rest = line.value;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view word = trimmed(rest.substr(0, comma));
    if (equal_ignoring_case(word, "confidential") || equal_ignoring_case(word, "privacy")) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

LivingFacts::LivingFacts(Database& db, Links links) : db_(db) {
  if (!db.exec(kTables)) {
    error_ = db.error();
    return;
  }
  persons_.emplace(db.prepare(kAddOnePerson.text), db.prepare(kAddPersons.text));
  families_.emplace(db.prepare(kAddOneFamily.text), db.prepare(kAddFamilies.text));
  if (!persons_->ok() || !families_->ok()) error_ = db.error();
  if (links == Links::kept) links_.emplace(db);
}

void LivingFacts::PersonRow::bind(Statement& statement, int first) const {
  statement.bind(first, id).bind(first + 1, evidence).bind(first + 2, year);
  statement.bind(first + 3, restricted ? 1LL : 0LL);
}

void LivingFacts::FamilyRow::bind(Statement& statement, int first) const {
  statement.bind(first, id).bind(first + 1, year).bind(first + 2, restricted ? 1LL : 0LL);
  statement.bind(first + 3, 1LL);
}

void LinkFacts::LinkRow::bind(Statement& statement, int first) const {
  statement.bind(first, family).bind(first + 1, child ? 1LL : 0LL).bind(first + 2, person);
}

void LivingFacts::take(const Line& line) {
  if (links_) links_->take(line);
  if (line.level == 0) {
    end_record();
    if (line.starts_record()) begin_record(line);
  } else if (kind_ != Kind::none) {
    take_in_record(line);
  }
}

bool LivingFacts::reads(const Line& line) {
  return line.level <= 1 || (line.level == 2 && line.tag == "DATE") ||
         equal_ignoring_case(line.tag, "RESN");
}

bool LivingFacts::finish() {
  end_record();
  if (error_.empty()) check(persons_->flush() && families_->flush());
  if (error_.empty() && links_ && !links_->finish()) error_ = links_->error();
  return error_.empty();
}

void LivingFacts::begin_record(const Line& line) {
  const std::string_view kind = without_trailing_spaces(line.value);
  kind_ = kind == "INDI" ? Kind::individual : kind == "FAM" ? Kind::family : Kind::none;
  id_.assign(line.tag);
  dead_ = restricted_ = in_change_ = false;
  year_.reset();
}

void LivingFacts::end_record() {
  if (error_.empty() && kind_ == Kind::individual) {
    check(persons_->add({id_, dead_ ? std::optional<int>(kDeadEvidence) : year_, year_,
                         restricted_}));
  } else if (error_.empty() && kind_ == Kind::family) {
    check(families_->add({id_, year_, restricted_}));
  }
  kind_ = Kind::none;
}

void LivingFacts::take_in_record(const Line& line) {
  if (restricts(line)) restricted_ = true;
  if (line.level == 1) {
    in_change_ = line.tag == "CHAN";
    if (kind_ == Kind::individual) {
      if (line.tag == "DEAT" || line.tag == "BURI" || line.tag == "CREM") dead_ = true;
    }
  } else if (line.level == 2 && line.tag == "DATE" && !in_change_) {
    const std::optional<int> year = earliest_year(line.value);
    if (year && (!year_ || *year < *year_)) year_ = year;
  }
}

void LivingFacts::check(bool written) {
  if (!written && error_.empty()) error_ = db_.error();
}

LinkFacts::LinkFacts(Database& db) : db_(db) {
  if (!db.exec(kLinkTable)) {
    error_ = db.error();
    return;
  }
  links_.emplace(db.prepare(kAddOneLink.text), db.prepare(kAddLinks.text));
  if (!links_->ok()) error_ = db.error();
}

bool LinkFacts::reads(const Line& line) {
  return line.level == 0 ||
         (line.level == 1 && (line.tag == "HUSB" || line.tag == "WIFE" || line.tag == "CHIL"));
}

void LinkFacts::take(const Line& line) {
  if (line.level == 0) {
    family_ = line.starts_record() && without_trailing_spaces(line.value) == "FAM";
    if (family_) id_.assign(line.tag);
  } else if (family_ && line.level == 1 && line.value.starts_with('@') && error_.empty() &&
             links_) {
    const bool child = line.tag == "CHIL";
    if (!child && line.tag != "HUSB" && line.tag != "WIFE") return;
    if (!links_->add({id_, std::string(pointer_target(line.value)), child})) error_ = db_.error();
  }
}

// Its statements go with it, so that the connection can close.
bool LinkFacts::finish() {
  if (error_.empty() && !links_->flush()) error_ = db_.error();
  links_.reset();
  return error_.empty();
}

}  // namespace gedframes
