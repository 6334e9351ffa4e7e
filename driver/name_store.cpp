#include "driver/name_store.h"

#include <array>
#include <new>
#include <utility>

#include "driver/row_batch.h"

namespace gedframes {
namespace {

constexpr Sql kSchema =
    "CREATE TABLE name(seq INTEGER PRIMARY KEY, record INTEGER NOT NULL, letter TEXT NOT NULL,"
    " key BLOB NOT NULL, surname TEXT NOT NULL, given TEXT NOT NULL, id TEXT, part INTEGER,"
    " birth INTEGER, death INTEGER);"
    "BEGIN;";

// Built once the rows are in: one sort, instead of an index kept in order
// row by row (a name's place is anywhere). It holds every column that the
// names of a letter are read with, so that they are read from it alone, in
// its order.
constexpr Sql kIndex =
    "CREATE INDEX name_by_letter ON name(letter, key, seq, surname, given, id, part, birth,"
    " death, record);"
    "COMMIT;";

constexpr Sql kSortThreads = "PRAGMA threads = 3;";

constexpr char kInsertName[] =
    "INSERT INTO name(seq, record, letter, key, surname, given, id, part, birth, death) VALUES";
constexpr InsertText<1, 10, sizeof kInsertName> kInsertOneName(kInsertName);
constexpr InsertText<kBatchRows, 10, sizeof kInsertName> kInsertNames(kInsertName);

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

// What the load is told, in file order.
struct NameStore::Message {
  enum class What { name, record, end } what = What::name;
  long long record = 0;           // a name: the seq of its record
  std::string surname, given;     // a name
  std::string id;                           // a record
  int part = 1;
  std::optional<int> birth, death;

  std::size_t bytes() const {
    return surname.size() + given.size() + id.size();
  }
  // A text that grew for a long name gives its memory back once taken.
  void forget() { forget_long_texts({&surname, &given, &id}); }
};

// The rows on their way into the database.
class NameStore::Load {
 public:
  Load(Database& db, Collation& collation)
      : db_(db),
        collation_(collation),
        names_(db.prepare(kInsertOneName.text), db.prepare(kInsertNames.text)),
        complete_names_(db.prepare(
            "UPDATE name SET id = ?1, part = ?2, birth = ?3, death = ?4 WHERE seq >= ?5")) {}
  bool ok() const { return names_.ok() && complete_names_.ok(); }

  bool take(const Message& message) {
    switch (message.what) {
      case Message::What::name: return name(message);
      case Message::What::record: return record(message);
      // The index is sorted by worker threads of the database, in runs of
      // the size of its cache, while the second reading goes on: a small
      // cache keeps their memory low. Once the index is made the names are
      // read in its order, a page after the other: a few pages in memory do.
      case Message::What::end:
        return names_.flush() && db_.keep_pages(Database::Pages::sixteenth) &&
               db_.exec(kSortThreads) && db_.exec(kIndex);
    }
    return false;
  }

 private:
  // The most bytes of names that wait for their record.
  static constexpr std::size_t kWaitingBytes = 64 * 1024;

  bool name(const Message& message);
  bool record(const Message& message);

  Database& db_;
  Collation& collation_;
  RowBatch<NameRow> names_;
  Statement complete_names_;
  long long names_added_ = 0;
  // The names of the record being read: those that wait for it, and the seq
  // of the first one written without it (0 for none).
  std::vector<NameRow> waiting_;
  std::size_t waiting_bytes_ = 0;
  long long first_written_ = 0;
};

bool NameStore::Load::name(const Message& message) {
  NameRow row;
  row.seq = ++names_added_;
  row.record = message.record;
  row.letter = collation_.letter(message.surname);
  row.key = collation_.sort_key(message.surname, message.given);
  row.surname.assign(message.surname);
  row.given.assign(message.given);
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

bool NameStore::Load::record(const Message& message) {
  bool ok = true;
  if (first_written_ != 0) {
    complete_names_.bind(1, message.id).bind(2, static_cast<long long>(message.part));
    complete_names_.bind(3, message.birth).bind(4, message.death).bind(5, first_written_);
    ok = names_.flush() && complete_names_.run();
    first_written_ = 0;
  }
  for (NameRow& name : waiting_) {
    name.id.assign(message.id);
    name.part = message.part;
    name.birth = message.birth;
    name.death = message.death;
    ok = ok && names_.add(std::move(name));
  }
  waiting_.clear();
  waiting_bytes_ = 0;
  return ok;
}

std::unique_ptr<NameStore> NameStore::create(const std::string& path, Collation& collation,
                                             StartThread start_thread, std::string& error) {
  // Half the pages of the run's other databases: the names' load and sort,
  // on a thread beside the others, keep the peak memory that much lower.
  std::optional<Database> db = Database::open_for_run(path, error, Database::Pages::half);
  if (!db) return nullptr;
  if (!db->exec(kSchema)) {
    error = db->error();
    return nullptr;
  }
  std::unique_ptr<NameStore> store(new NameStore(std::move(*db), collation));
  if (!store->load_->ok()) {
    error = store->db_.error();
    return nullptr;
  }
  NameStore* made = store.get();
  store->messages_ = std::make_unique<Messages<Message, 256>>(
      [made](Message& message) {
        if (!made->failed_ && !made->load_->take(message)) {
          made->failed_ = true;
          made->error_ = made->db_.error();
        }
      },
      start_thread);
  return store;
}

NameStore::NameStore(Database db, Collation& collation)
    : db_(std::move(db)), load_(std::make_unique<Load>(db_, collation)) {}

// The thread goes before the load and the database it works on.
NameStore::~NameStore() { messages_.reset(); }

void NameStore::add_name(const NameFacts& name, long long record) {
  Message& message = messages_->next();
  message.what = Message::What::name;
  message.record = record;
  message.surname.assign(name.surname);
  message.given.assign(name.given);
  message.id.clear();
  messages_->add();
}

void NameStore::add_record(const NamedRecord& record) {
  Message& message = messages_->next();
  message.what = Message::What::record;
  message.id.assign(record.id);
  message.part = record.part;
  message.birth = record.birth;
  message.death = record.death;
  messages_->add();
}

void NameStore::end_load() {
  messages_->next().what = Message::What::end;
  messages_->add();
  messages_->hand_over();
}

bool NameStore::wait() {
  if (!ended_) {
    ended_ = true;
    messages_->drain();
  }
  return !failed_;
}

LetterCursor NameStore::letters() {
  wait();
  return LetterCursor(
      db_.prepare("SELECT letter, count(*) FROM name GROUP BY letter ORDER BY min(key)"));
}

NameCursor NameStore::names_of(std::string_view letter) {
  wait();
  Statement statement = db_.prepare(
      "SELECT surname, given, id, part, birth, death, record FROM name WHERE letter = ?1"
      " ORDER BY key, seq");
  statement.bind_copy(1, letter);
  return NameCursor(std::move(statement));
}

Database& NameStore::database() {
  wait();
  return db_;
}

std::string NameStore::error() const { return error_.empty() ? db_.error() : error_; }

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
