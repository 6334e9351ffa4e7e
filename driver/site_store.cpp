#include "driver/site_store.h"

#include <functional>

namespace gedframes {
namespace {

// The memory the database may take is bounded: 8 MiB of pages in memory
// (cache_size in KiB when negative), temporary tables and the sorts of the
// index builds in files, no file mapped into memory. Nothing of the file
// needs to survive a crash, so it keeps no journal and is never synced.
constexpr Sql kSettings =
    "PRAGMA cache_size = -8192;"
    "PRAGMA temp_store = FILE;"
    "PRAGMA mmap_size = 0;"
    "PRAGMA journal_mode = OFF;"
    "PRAGMA synchronous = OFF;"
    "PRAGMA locking_mode = EXCLUSIVE;";

constexpr Sql kSchema =
    "CREATE TABLE record(seq INTEGER PRIMARY KEY, id TEXT NOT NULL, kind INTEGER NOT NULL,"
    " part INTEGER NOT NULL, name TEXT, birth INTEGER, death INTEGER, husband TEXT, wife TEXT);"
    "CREATE TABLE name(seq INTEGER PRIMARY KEY, record INTEGER NOT NULL, letter TEXT NOT NULL,"
    " key BLOB NOT NULL, surname TEXT NOT NULL, given TEXT NOT NULL, id TEXT, part INTEGER,"
    " birth INTEGER, death INTEGER);"
    "CREATE TABLE parts(kind INTEGER PRIMARY KEY, count INTEGER NOT NULL);"
    "BEGIN;";

// Built once the rows are in: one sort each, instead of an index kept in
// order row by row. Both hold every column their look-ups read, so that a
// look-up reads the index alone.
constexpr Sql kIndexes =
    "CREATE INDEX record_by_id ON record(id, seq, kind, part, name, birth, death, husband, wife);"
    "CREATE INDEX name_by_letter ON name(letter, key, seq, surname, given, id, part, birth,"
    " death, record);"
    "COMMIT;";

// Text that is NULL when it is empty.
void bind_text_or_null(Statement& statement, int index, std::string_view text) {
  if (text.empty()) {
    statement.bind_null(index);
  } else {
    statement.bind(index, text);
  }
}

}  // namespace

SiteStore::SiteStore(Database db)
    : db_(std::move(db)), cache_(std::make_unique<CacheSlot[]>(kCacheSlots)) {}

std::optional<SiteStore> SiteStore::create(const std::string& path, std::string& error) {
  std::optional<Database> db = Database::open(path, error);
  if (!db) return std::nullopt;
  if (!db->exec(kSettings) || !db->exec(kSchema)) {
    error = db->error();
    return std::nullopt;
  }
  SiteStore store(std::move(*db));
  if (!store.prepare_load()) {
    error = store.error();
    return std::nullopt;
  }
  return store;
}

bool SiteStore::prepare_load() {
  insert_record_ = db_.prepare(
      "INSERT INTO record(seq, id, kind, part, name, birth, death, husband, wife)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  insert_name_ = db_.prepare(
      "INSERT INTO name(seq, record, letter, key, surname, given, id, part, birth, death)"
      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  complete_names_ =
      db_.prepare("UPDATE name SET id = ?1, part = ?2, birth = ?3, death = ?4 WHERE seq >= ?5");
  return insert_record_.ok() && insert_name_.ok() && complete_names_.ok();
}

bool SiteStore::add_name(const NameFacts& name) {
  if (failed_) return false;
  const std::size_t bytes =
      name.letter.size() + name.key.size() + name.surname.size() + name.given.size();
  if (pending_bytes_ + bytes <= kPendingBytes) {
    pending_.push_back({std::string(name.letter), std::string(name.key),
                        std::string(name.surname), std::string(name.given)});
    pending_bytes_ += bytes;
    return true;
  }
  // Too many to wait: the ones waiting and this one go now, and the record
  // completes them.
  for (const PendingName& waiting : pending_) {
    if (!insert_name({waiting.letter, waiting.key, waiting.surname, waiting.given}, nullptr)) {
      return false;
    }
  }
  pending_.clear();
  pending_bytes_ = 0;
  return insert_name(name, nullptr);
}

bool SiteStore::insert_name(const NameFacts& name, const RecordFacts* record) {
  ++names_;
  if (!record && first_name_ == 0) first_name_ = names_;
  Statement& insert = insert_name_;
  insert.bind(1, names_).bind(2, records_ + 1).bind(3, name.letter).bind_blob(4, name.key);
  insert.bind(5, name.surname).bind(6, name.given);
  if (record) {
    insert.bind(7, record->id).bind(8, static_cast<long long>(record->part));
    insert.bind(9, record->birth).bind(10, record->death);
  } else {
    for (int column = 7; column <= 10; ++column) insert.bind_null(column);
  }
  failed_ = !insert.run();
  return !failed_;
}

bool SiteStore::insert_pending(const RecordFacts& record) {
  for (const PendingName& name : pending_) {
    if (!insert_name({name.letter, name.key, name.surname, name.given}, &record)) return false;
  }
  pending_.clear();
  pending_bytes_ = 0;
  return true;
}

bool SiteStore::add_record(const RecordFacts& record) {
  if (failed_) return false;
  if (first_name_ != 0) {
    Statement& complete = complete_names_;
    complete.bind(1, record.id).bind(2, static_cast<long long>(record.part));
    complete.bind(3, record.birth).bind(4, record.death).bind(5, first_name_);
    failed_ = !complete.run();
    first_name_ = 0;
  }
  if (failed_ || !insert_pending(record)) return false;
  ++records_;
  Statement& insert = insert_record_;
  insert.bind(1, records_).bind(2, record.id).bind(3, static_cast<long long>(record.kind));
  insert.bind(4, static_cast<long long>(record.part));
  if (record.name) {
    insert.bind(5, *record.name);
  } else {
    insert.bind_null(5);
  }
  insert.bind(6, record.birth).bind(7, record.death);
  bind_text_or_null(insert, 8, record.husband);
  bind_text_or_null(insert, 9, record.wife);
  failed_ = !insert.run();
  return !failed_;
}

bool SiteStore::end_load(int individual_parts, int other_parts) {
  if (failed_) return false;
  parts_ = {individual_parts, other_parts};
  Statement insert = db_.prepare("INSERT INTO parts(kind, count) VALUES(?1, ?2)");
  for (int kind = 0; kind < 2; ++kind) {
    insert.bind(1, static_cast<long long>(kind)).bind(2, static_cast<long long>(parts_[kind]));
    if (!insert.run()) failed_ = true;
  }
  insert_record_ = Statement();
  insert_name_ = Statement();
  complete_names_ = Statement();
  if (!failed_) failed_ = !db_.exec(kIndexes);
  if (!failed_) {
    find_ = db_.prepare(
        "SELECT kind, part, name, birth, death, husband, wife FROM record WHERE id = ?1"
        " ORDER BY seq LIMIT 1");
    failed_ = !find_.ok();
  }
  return !failed_;
}

const RecordInfo* SiteStore::find(std::string_view id) {
  CacheSlot& slot = cache_[std::hash<std::string_view>{}(id) % kCacheSlots];
  if (slot.used && slot.id == id) return slot.info ? &*slot.info : nullptr;
  const RecordInfo* found = look_up(id);
  if (failed_) return nullptr;
  const std::size_t bytes = id.size() + (found && found->name ? found->name->size() : 0) +
                            (found ? found->husband.size() + found->wife.size() : 0);
  if (bytes > kCachedBytes) return found;
  slot.used = true;
  slot.id.assign(id);
  slot.info = std::move(uncached_);
  return slot.info ? &*slot.info : nullptr;
}

// The look-up itself, into uncached_.
const RecordInfo* SiteStore::look_up(std::string_view id) {
  uncached_.reset();
  if (failed_) return nullptr;
  find_.bind(1, id);
  if (find_.next()) {
    RecordInfo& info = uncached_.emplace();
    info.kind = find_.number(0) == 0 ? RecordKind::individual : RecordKind::other;
    info.part = static_cast<int>(find_.number(1));
    if (!find_.is_null(2)) info.name.emplace(find_.text(2));
    info.birth = find_.optional_int(3);
    info.death = find_.optional_int(4);
    info.husband.assign(find_.text(5));
    info.wife.assign(find_.text(6));
  }
  failed_ = find_.failed();
  find_.reset();
  return uncached_ ? &*uncached_ : nullptr;
}

LetterCursor SiteStore::letters() const {
  return LetterCursor(
      db_.prepare("SELECT letter, count(*) FROM name GROUP BY letter ORDER BY min(key)"));
}

NameCursor SiteStore::names_of(std::string_view letter) const {
  Statement statement = db_.prepare(
      "SELECT surname, given, id, part, birth, death, record FROM name WHERE letter = ?1"
      " ORDER BY key, seq");
  statement.bind(1, letter);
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
