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
// when either is). The rows of a family's links come in the order of its
// key, those of persons and families mostly so.
constexpr Sql kTables =
    "DROP TABLE IF EXISTS living_person;"
    "DROP TABLE IF EXISTS living_family;"
    "DROP TABLE IF EXISTS living_link;"
    "CREATE TABLE living_person(id TEXT PRIMARY KEY, evidence INTEGER, year INTEGER,"
    " restricted INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE living_family(id TEXT PRIMARY KEY, year INTEGER,"
    " restricted INTEGER NOT NULL) WITHOUT ROWID;"
    // child: 1 for a CHIL pointer, 0 for HUSB and WIFE.
    "CREATE TABLE living_link(family TEXT NOT NULL, child INTEGER NOT NULL, person TEXT NOT NULL,"
    " PRIMARY KEY(family, child, person)) WITHOUT ROWID;";

constexpr Sql kAddPerson =
    "INSERT INTO living_person(id, evidence, year, restricted) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(id) DO UPDATE SET evidence = max(evidence, excluded.evidence),"
    " year = max(year, excluded.year), restricted = max(restricted, excluded.restricted)";

constexpr Sql kAddFamily =
    "INSERT INTO living_family(id, year, restricted) VALUES(?1, ?2, ?3)"
    " ON CONFLICT(id) DO UPDATE SET year = max(year, excluded.year),"
    " restricted = max(restricted, excluded.restricted)";

constexpr Sql kAddLink =
    "INSERT OR IGNORE INTO living_link(family, child, person) VALUES(?1, ?2, ?3)";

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

LivingFacts::LivingFacts(Database& db) : db_(db) {
  if (!db.exec(kTables)) {
    error_ = db.error();
    return;
  }
  add_individual_ = db.prepare(kAddPerson);
  add_family_ = db.prepare(kAddFamily);
  add_link_ = db.prepare(kAddLink);
  if (!add_individual_.ok() || !add_family_.ok() || !add_link_.ok()) error_ = db.error();
}

void LivingFacts::take(const Line& line) {
  if (line.level == 0) {
    end_record();
    if (line.starts_record()) begin_record(line);
  } else if (kind_ != Kind::none) {
    take_in_record(line);
  }
}

bool LivingFacts::finish() {
  end_record();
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
  if (kind_ == Kind::individual) {
    add_individual_.bind(1, id_)
        .bind(2, dead_ ? kDeadEvidence : year_)
        .bind(3, year_)
        .bind(4, restricted_ ? 1LL : 0LL);
    write(add_individual_);
  } else if (kind_ == Kind::family) {
    add_family_.bind(1, id_).bind(2, year_).bind(3, restricted_ ? 1LL : 0LL);
    write(add_family_);
  }
  kind_ = Kind::none;
}

void LivingFacts::take_in_record(const Line& line) {
  if (restricts(line)) restricted_ = true;
  if (line.level == 1) {
    in_change_ = line.tag == "CHAN";
    if (kind_ == Kind::individual) {
      if (line.tag == "DEAT" || line.tag == "BURI" || line.tag == "CREM") dead_ = true;
    } else if (line.value.starts_with('@')) {
      if (line.tag == "HUSB" || line.tag == "WIFE") add_link(line.value, false);
      if (line.tag == "CHIL") add_link(line.value, true);
    }
  } else if (line.level == 2 && line.tag == "DATE" && !in_change_) {
    const std::optional<int> year = earliest_year(line.value);
    if (year && (!year_ || *year < *year_)) year_ = year;
  }
}

void LivingFacts::add_link(std::string_view pointer, bool child) {
  add_link_.bind(1, id_).bind(2, child ? 1LL : 0LL).bind(3, pointer_target(pointer));
  write(add_link_);
}

// Runs a bound statement; after the first failure nothing more is written,
// and its message is kept.
void LivingFacts::write(Statement& statement) {
  if (error_.empty() && !statement.run()) error_ = db_.error();
}

}  // namespace gedframes
