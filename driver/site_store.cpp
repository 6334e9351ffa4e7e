#include "driver/site_store.h"

#include <algorithm>
#include <vector>

#include "driver/row_batch.h"

namespace gedframes {
namespace {

constexpr Sql kSchema =
    "CREATE TABLE record(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, kind INTEGER NOT NULL,"
    " part INTEGER NOT NULL, name TEXT, label TEXT, husband TEXT, wife TEXT) WITHOUT ROWID;"
    "CREATE TABLE part_start(seq INTEGER PRIMARY KEY, kind INTEGER NOT NULL,"
    " part INTEGER NOT NULL);"
    "CREATE TABLE name(seq INTEGER PRIMARY KEY, record INTEGER NOT NULL, letter TEXT NOT NULL,"
    " key BLOB NOT NULL, surname TEXT NOT NULL, given TEXT NOT NULL, id TEXT, part INTEGER,"
    " birth INTEGER, death INTEGER);"
    "BEGIN;";

// Built once the rows are in: one sort, instead of an index kept in order
// row by row (a name's place is anywhere). It holds every column that the
// names of a letter are read with, so that they are read from it alone, in
// its order. The records are kept in the order of their identifiers from the
// start: a file's identifiers mostly come in order.
constexpr Sql kIndexes =
    "CREATE INDEX name_by_letter ON name(letter, key, seq, surname, given, id, part, birth,"
    " death, record);"
    "COMMIT;";

constexpr char kInsertRecord[] =
    "INSERT OR IGNORE INTO record(id, seq, kind, part, name, label, husband, wife) VALUES";
constexpr char kInsertName[] =
    "INSERT INTO name(seq, record, letter, key, surname, given, id, part, birth, death) VALUES";
constexpr InsertText<1, 8, sizeof kInsertRecord> kInsertOneRecord(kInsertRecord);
constexpr InsertText<kBatchRows, 8, sizeof kInsertRecord> kInsertRecords(kInsertRecord);
constexpr InsertText<1, 10, sizeof kInsertName> kInsertOneName(kInsertName);
constexpr InsertText<kBatchRows, 10, sizeof kInsertName> kInsertNames(kInsertName);

// Text that is NULL when it is empty.
void bind_text_or_null(Statement& statement, int index, std::string_view text) {
  if (text.empty()) {
    statement.bind_null(index);
  } else {
    statement.bind(index, text);
  }
}

// A row of the record table, held until its batch is written.
struct RecordRow {
  static constexpr int kColumns = 8;
  std::string id;
  long long seq = 0;
  RecordKind kind = RecordKind::other;
  int part = 1;
  std::optional<std::string> name;
  std::string label;  // NULL when empty
  std::string husband, wife;

  std::size_t bytes() const {
    return id.size() + (name ? name->size() : 0) + label.size() + husband.size() + wife.size();
  }
  void bind(Statement& statement, int first) const {
    statement.bind(first, id).bind(first + 1, seq);
    statement.bind(first + 2, static_cast<long long>(kind));
    statement.bind(first + 3, static_cast<long long>(part));
    if (name) {
      statement.bind(first + 4, *name);
    } else {
      statement.bind_null(first + 4);
    }
    bind_text_or_null(statement, first + 5, label);
    bind_text_or_null(statement, first + 6, husband);
    bind_text_or_null(statement, first + 7, wife);
  }
};

// What a link to a person shows: its name and years; nothing (its
// identifier) when it has no name.
std::string person_label(const RecordFacts& facts) {
  if (!facts.name || facts.name->empty()) return {};
  const std::string years = shown_years(facts.birth, facts.death);
  std::string label(*facts.name);
  if (!years.empty()) label.append(" ").append(years);
  return label;
}

// A row of the name table; its record's facts are missing (no part) while
// the record has not come.
struct NameRow {
  static constexpr int kColumns = 10;
  long long seq = 0, record = 0;
  std::string letter, key, surname, given, id;
  std::optional<int> part, birth, death;

  std::size_t bytes() const {
    return letter.size() + key.size() + surname.size() + given.size() + id.size();
  }
  void bind(Statement& statement, int first) const {
    statement.bind(first, seq).bind(first + 1, record).bind(first + 2, letter);
    statement.bind_blob(first + 3, key).bind(first + 4, surname).bind(first + 5, given);
    if (part) {
      statement.bind(first + 6, id);
    } else {
      statement.bind_null(first + 6);
    }
    statement.bind(first + 7, part).bind(first + 8, birth).bind(first + 9, death);
  }
};

}  // namespace

class SiteStore::Load {
 public:
  explicit Load(const Database& db)
      : records_(db.prepare(kInsertOneRecord.text), db.prepare(kInsertRecords.text)),
        names_(db.prepare(kInsertOneName.text), db.prepare(kInsertNames.text)),
        complete_names_(db.prepare(
            "UPDATE name SET id = ?1, part = ?2, birth = ?3, death = ?4 WHERE seq >= ?5")),
        part_start_(db.prepare("INSERT INTO part_start(seq, kind, part) VALUES(?1, ?2, ?3)")) {}
  bool ok() const {
    return records_.ok() && names_.ok() && complete_names_.ok() && part_start_.ok();
  }

  bool add_name(const NameFacts& facts);
  bool add_record(const RecordFacts& facts);
  bool finish() { return records_.flush() && names_.flush(); }

 private:
  // The most bytes of names that wait for their record.
  static constexpr std::size_t kWaitingBytes = 64 * 1024;

  RowBatch<RecordRow> records_;
  RowBatch<NameRow> names_;
  Statement complete_names_;
  Statement part_start_;
  std::array<int, 2> last_part_{};  // of each kind, 0 before its first record
  long long records_added_ = 0;
  long long names_added_ = 0;
  // The names of the record being read: those that wait for it, and the seq
  // of the first one written without it (0 for none).
  std::vector<NameRow> waiting_;
  std::size_t waiting_bytes_ = 0;
  long long first_written_ = 0;
};

void SiteStore::EndLoad::operator()(Load* load) const { delete load; }

bool SiteStore::Load::add_name(const NameFacts& facts) {
  NameRow row;
  row.seq = ++names_added_;
  row.record = records_added_ + 1;
  row.letter.assign(facts.letter);
  row.key.assign(facts.key);
  row.surname.assign(facts.surname);
  row.given.assign(facts.given);
  if (waiting_bytes_ + row.bytes() <= kWaitingBytes) {
    waiting_bytes_ += row.bytes();
    waiting_.push_back(std::move(row));
    return true;
  }
  // Too many to wait: they go now, and the record completes them.
  if (first_written_ == 0) first_written_ = waiting_.empty() ? row.seq : waiting_.front().seq;
  bool ok = true;
  for (NameRow& waiting : waiting_) ok = ok && names_.add(std::move(waiting));
  waiting_.clear();
  waiting_bytes_ = 0;
  return ok && names_.add(std::move(row));
}

bool SiteStore::Load::add_record(const RecordFacts& facts) {
  ++records_added_;
  bool ok = true;
  if (first_written_ != 0) {
    complete_names_.bind(1, facts.id).bind(2, static_cast<long long>(facts.part));
    complete_names_.bind(3, facts.birth).bind(4, facts.death).bind(5, first_written_);
    ok = names_.flush() && complete_names_.run();
    first_written_ = 0;
  }
  for (NameRow& name : waiting_) {
    name.id.assign(facts.id);
    name.part = facts.part;
    name.birth = facts.birth;
    name.death = facts.death;
    ok = ok && names_.add(std::move(name));
  }
  waiting_.clear();
  waiting_bytes_ = 0;
  int& last_part = last_part_[static_cast<int>(facts.kind)];
  if (facts.part > last_part && last_part > 0) {
    part_start_.bind(1, records_added_).bind(2, static_cast<long long>(facts.kind));
    ok = ok && part_start_.bind(3, static_cast<long long>(facts.part)).run();
  }
  last_part = std::max(last_part, facts.part);
  RecordRow row;
  row.id.assign(facts.id);
  row.seq = records_added_;
  row.kind = facts.kind;
  row.part = facts.part;
  if (facts.name) row.name.emplace(*facts.name);
  if (facts.kind == RecordKind::individual) row.label = person_label(facts);
  row.husband.assign(facts.husband);
  row.wife.assign(facts.wife);
  return ok && records_.add(std::move(row));
}

SiteStore::SiteStore(Database db) : db_(std::move(db)), load_(new Load(db_)) {}

std::optional<SiteStore> SiteStore::create(const std::string& path, std::string& error) {
  std::optional<Database> db = Database::open_for_run(path, error);
  if (!db) return std::nullopt;
  if (!db->exec(kSchema)) {
    error = db->error();
    return std::nullopt;
  }
  SiteStore store(std::move(*db));
  if (!store.load_->ok()) {
    error = store.error();
    return std::nullopt;
  }
  return store;
}

bool SiteStore::add_name(const NameFacts& name) {
  if (!failed_ && load_) failed_ = !load_->add_name(name);
  return !failed_;
}

bool SiteStore::add_record(const RecordFacts& record) {
  if (!failed_ && load_) failed_ = !load_->add_record(record);
  return !failed_;
}

bool SiteStore::end_load(int individual_parts, int other_parts) {
  if (failed_ || !load_) return false;
  failed_ = !load_->finish();
  load_.reset();
  parts_ = {individual_parts, other_parts};
  if (!failed_) failed_ = !db_.exec(kIndexes);
  if (!failed_) failed_ = !lookup_.emplace(db_).ok();
  return !failed_;
}

const RecordInfo* SiteStore::find(std::string_view id) {
  if (!lookup_) return nullptr;
  const RecordInfo* found = lookup_->find(id);
  failed_ = failed_ || lookup_->failed();
  return found;
}

// A family's label: "Edward Hanover & Victoria Saxe-Coburg", or the one
// spouse known by a name; nothing when neither is.
constexpr Sql kLabelFamilies =
    "BEGIN;"
    "UPDATE record SET label = (SELECT nullif(CASE WHEN husband <> '' AND wife <> ''"
    " THEN husband || ' & ' || wife ELSE husband || wife END, '') FROM (SELECT"
    " coalesce((SELECT name FROM record h WHERE h.id = record.husband AND h.kind = 0), '')"
    " AS husband,"
    " coalesce((SELECT name FROM record w WHERE w.id = record.wife AND w.kind = 0), '') AS wife))"
    " WHERE kind = 1 AND (husband IS NOT NULL OR wife IS NOT NULL);"
    "COMMIT;";

bool SiteStore::label_families() {
  if (!failed_) failed_ = !db_.exec(kLabelFamilies);
  // The answers kept have the labels of before.
  if (lookup_) lookup_->forget();
  return !failed_;
}

PartStartCursor SiteStore::part_starts() const {
  return PartStartCursor(db_.prepare("SELECT seq, kind, part FROM part_start ORDER BY seq"));
}

LetterCursor SiteStore::letters() const {
  return LetterCursor(
      db_.prepare("SELECT letter, count(*) FROM name GROUP BY letter ORDER BY min(key)"));
}

NameCursor SiteStore::names_of(std::string_view letter) const {
  Statement statement = db_.prepare(
      "SELECT surname, given, id, part, birth, death, record FROM name WHERE letter = ?1"
      " ORDER BY key, seq");
  statement.bind_copy(1, letter);
  return NameCursor(std::move(statement));
}

NameEntry NameCursor::entry() const {
  NameEntry entry;
  entry.surname = statement_.text(0);
  entry.given = statement_.text(1);
  entry.id = statement_.text(2);
  entry.part = static_cast<int>(statement_.number(3));
  entry.birth = statement_.optional_int(4);
  entry.death = statement_.optional_int(5);
  entry.record = statement_.number(6);
  return entry;
}

}  // namespace gedframes
