#include "driver/site_store.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "driver/row_batch.h"

namespace gedframes {
namespace {

constexpr Sql kSchema =
    "CREATE TABLE record(id TEXT PRIMARY KEY, seq INTEGER NOT NULL, kind INTEGER NOT NULL,"
    " part INTEGER NOT NULL, name TEXT, label TEXT, husband TEXT, wife TEXT, surname TEXT)"
    " WITHOUT ROWID;"
    "CREATE TABLE part_start(seq INTEGER PRIMARY KEY, kind INTEGER NOT NULL,"
    " part INTEGER NOT NULL);"
    "CREATE TABLE private_person(id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "BEGIN;";

constexpr char kInsertRecord[] =
    "INSERT OR IGNORE INTO record(id, seq, kind, part, name, label, husband, wife, surname)"
    " VALUES";
constexpr InsertText<1, 9, sizeof kInsertRecord> kInsertOneRecord(kInsertRecord);
constexpr InsertText<kBatchRows, 9, sizeof kInsertRecord> kInsertRecords(kInsertRecord);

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
  static constexpr int kColumns = 9;
  std::string id;
  long long seq = 0;
  RecordKind kind = RecordKind::other;
  int part = 1;
  std::optional<std::string> name;
  std::string label;  // NULL when empty
  std::string husband, wife, surname;

  std::size_t bytes() const {
    return id.size() + (name ? name->size() : 0) + label.size() + husband.size() + wife.size() +
           surname.size();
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
    bind_text_or_null(statement, first + 8, surname);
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

}  // namespace

class SiteStore::Load {
 public:
  explicit Load(const Database& db)
      : records_(db.prepare(kInsertOneRecord.text), db.prepare(kInsertRecords.text)),
        part_start_(db.prepare("INSERT INTO part_start(seq, kind, part) VALUES(?1, ?2, ?3)")) {}
  bool ok() const { return records_.ok() && part_start_.ok(); }

  // `label` is what a link to the record shows (person_label()).
  bool add_record(const RecordFacts& facts, std::string_view label);
  bool finish() { return records_.flush(); }

  // Set where the rows are written; then nothing more is.
  std::atomic<bool> failed{false};

 private:
  RowBatch<RecordRow> records_;
  Statement part_start_;
  std::array<int, 2> last_part_{};  // of each kind, 0 before its first record
  long long records_added_ = 0;
};

// A record on its way to the load.
struct SiteStore::RecordMessage {
  std::string id;
  RecordKind kind = RecordKind::other;
  int part = 1;
  bool named = false;
  std::string name;
  std::optional<int> birth, death;
  std::string husband, wife, surname;
  std::string label;  // made where the records are read, beside the load

  void assign(const RecordFacts& facts) {
    id.assign(facts.id);
    kind = facts.kind;
    part = facts.part;
    named = facts.name.has_value();
    name.assign(facts.name.value_or(std::string_view()));
    birth = facts.birth;
    death = facts.death;
    husband.assign(facts.husband);
    wife.assign(facts.wife);
    surname.assign(facts.surname);
    if (facts.kind == RecordKind::individual) {
      label = person_label(facts);
    } else {
      label.clear();
    }
  }
  RecordFacts facts() const {
    RecordFacts facts{id, kind, part, std::nullopt, birth, death, husband, wife, surname};
    if (named) facts.name = name;
    return facts;
  }
  std::size_t bytes() const {
    return id.size() + name.size() + husband.size() + wife.size() + surname.size() + label.size();
  }
  void forget() { forget_long_texts({&id, &name, &husband, &wife, &surname, &label}); }
};

void SiteStore::EndLoad::operator()(Load* load) const { delete load; }
void SiteStore::EndMessages::operator()(Messages<RecordMessage, 256>* messages) const {
  delete messages;
}

bool SiteStore::Load::add_record(const RecordFacts& facts, std::string_view label) {
  ++records_added_;
  bool ok = true;
  int& last_part = last_part_[static_cast<int>(facts.kind)];
  if (facts.part > last_part && last_part > 0) {
    part_start_.bind(1, records_added_).bind(2, static_cast<long long>(facts.kind));
    ok = part_start_.bind(3, static_cast<long long>(facts.part)).run();
  }
  last_part = std::max(last_part, facts.part);
  RecordRow row;
  row.id.assign(facts.id);
  row.seq = records_added_;
  row.kind = facts.kind;
  row.part = facts.part;
  if (facts.name) row.name.emplace(*facts.name);
  row.label.assign(label);
  row.husband.assign(facts.husband);
  row.wife.assign(facts.wife);
  row.surname.assign(facts.surname);
  return ok && records_.add(std::move(row));
}

SiteStore::SiteStore(Database db, std::unique_ptr<NameStore> names)
    : db_(std::move(db)), names_(std::move(names)), load_(new Load(db_)) {}

std::optional<SiteStore> SiteStore::create(const std::string& path, const std::string& names_path,
                                           Collation& collation, std::string& error,
                                           StartThread start_thread) {
  std::optional<Database> db = Database::open_for_run(path, error);
  if (!db) return std::nullopt;
  if (!db->exec(kSchema)) {
    error = db->error();
    return std::nullopt;
  }
  std::unique_ptr<NameStore> names = NameStore::create(names_path, collation, start_thread, error);
  if (!names) return std::nullopt;
  SiteStore store(std::move(*db), std::move(names));
  if (!store.load_->ok()) {
    error = store.error();
    return std::nullopt;
  }
  // The records are written where the messages are taken.
  Load* load = store.load_.get();
  store.messages_.reset(new Messages<RecordMessage, 256>(
      [load](RecordMessage& message) {
        if (!load->failed && !load->add_record(message.facts(), message.label)) {
          load->failed = true;
        }
      },
      start_thread));
  return store;
}

bool SiteStore::failed() const { return failed_ || (load_ && load_->failed); }

bool SiteStore::add_name(const NameFacts& name) {
  if (!failed() && load_) {
    names_->add_name(name, records_ + 1);
    named_ = true;
  }
  return !failed();
}

bool SiteStore::add_record(const RecordFacts& record) {
  if (failed() || !load_) return !failed();
  ++records_;
  if (named_) names_->add_record({record.id, record.part, record.birth, record.death});
  named_ = false;
  messages_->next().assign(record);
  messages_->add();
  return !failed();
}

bool SiteStore::end_load(int individual_parts, int other_parts) {
  if (!load_) return false;
  messages_->hand_over();
  messages_->drain();
  messages_.reset();
  failed_ = failed() || !load_->finish();
  load_.reset();
  parts_ = {individual_parts, other_parts};
  names_->end_load();
  if (!failed_) failed_ = !db_.exec("COMMIT;");
  if (!failed_) failed_ = !lookup_.emplace(db_).ok();
  return !failed_;
}

const RecordInfo* SiteStore::find(std::string_view id) {
  if (!lookup_) return nullptr;
  const RecordInfo* found = lookup_->find(id);
  failed_ = failed_ || lookup_->failed();
  return found;
}

void SiteStore::names_changed() {
  if (lookup_) lookup_->forget();
}

PartStartCursor SiteStore::part_starts() const {
  return PartStartCursor(db_.prepare("SELECT seq, kind, part FROM part_start ORDER BY seq"));
}

}  // namespace gedframes
