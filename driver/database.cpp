#include "driver/database.h"

#include <sqlite3.h>

namespace gedframes {
namespace {

// Steps one statement of a script through to its end, each of `values`
// bound to the parameter of its position where the statement has it.
bool run_bound(sqlite3_stmt* statement, std::initializer_list<long long> values) {
  int index = 1;
  for (const long long value : values) {
    if (index > sqlite3_bind_parameter_count(statement)) break;
    if (sqlite3_bind_int64(statement, index++, value) != SQLITE_OK) return false;
  }
  int result = SQLITE_ROW;
  while (result == SQLITE_ROW) result = sqlite3_step(statement);
  return result == SQLITE_DONE;
}

}  // namespace

// ---- Statement ------------------------------------------------------------

void Statement::Finalize::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

Statement::Statement(sqlite3* db, Sql sql) {
  sqlite3_stmt* statement = nullptr;
  if (db != nullptr &&
      sqlite3_prepare_v3(db, sql.text(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) ==
          SQLITE_OK) {
    statement_.reset(statement);
  }
  failed_ = statement_ == nullptr;
}

Statement& Statement::bind_text(int index, std::string_view text, void (*keep)(void*)) {
  if (statement_ && sqlite3_bind_text64(statement_.get(), index, text.data(), text.size(), keep,
                                        SQLITE_UTF8) != SQLITE_OK) {
    failed_ = true;
  }
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  return bind_text(index, text, SQLITE_STATIC);
}

Statement& Statement::bind_copy(int index, std::string_view text) {
  return bind_text(index, text, SQLITE_TRANSIENT);
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  if (statement_ && sqlite3_bind_blob64(statement_.get(), index, bytes.data(), bytes.size(),
                                        SQLITE_STATIC) != SQLITE_OK) {
    failed_ = true;
  }
  return *this;
}

Statement& Statement::bind(int index, long long number) {
  if (statement_ && sqlite3_bind_int64(statement_.get(), index, number) != SQLITE_OK) {
    failed_ = true;
  }
  return *this;
}

Statement& Statement::bind(int index, std::optional<int> number) {
  return number ? bind(index, static_cast<long long>(*number)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  if (statement_ && sqlite3_bind_null(statement_.get(), index) != SQLITE_OK) failed_ = true;
  return *this;
}

bool Statement::next() {
  if (!statement_ || failed_) return false;
  const int result = sqlite3_step(statement_.get());
  if (result == SQLITE_ROW) return true;
  if (result != SQLITE_DONE) failed_ = true;
  return false;
}

bool Statement::run() {
  while (next()) {
  }
  reset();
  return !failed_;
}

void Statement::reset() {
  if (statement_) sqlite3_reset(statement_.get());
}

void Statement::retry() {
  reset();
  failed_ = statement_ == nullptr;
}

std::string_view Statement::text(int column) const {
  const auto* text = sqlite3_column_text(statement_.get(), column);
  const int size = sqlite3_column_bytes(statement_.get(), column);
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

long long Statement::number(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

std::optional<int> Statement::optional_int(int column) const {
  if (is_null(column)) return std::nullopt;
  return sqlite3_column_int(statement_.get(), column);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_.get(), column) == SQLITE_NULL;
}

// ---- Database -------------------------------------------------------------

void Database::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

std::optional<Database> Database::connect(const std::string& path, int flags,
                                           std::string& error) {
  // SQLite counts its memory for sqlite3_memory_used() under a lock on every
  // allocation unless told before its first use; nothing here reads it.
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)configured;
  sqlite3* db = nullptr;
  const int result = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  Database database(db);
  if (result != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result);
    return std::nullopt;
  }
  sqlite3_extended_result_codes(db, 1);
  return database;
}

std::optional<Database> Database::open(const std::string& path, std::string& error) {
  return connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, error);
}

// The memory a database of the run takes is bounded: 4 MiB of pages in
// memory at most (a sort takes as much again before it goes to a file),
// temporary tables and sorts in files, no file mapped into memory. More
// pages made the first and second readings of the 100 MB benchmark input no
// faster, and 8 MiB of them the peak memory 9 MiB larger. Nothing of the
// file needs to survive a crash, so it keeps no journal and is never synced.
// The connection holds the file alone, so that a look-up does not lock and
// check the file each time.
std::optional<Database> Database::open_for_run(const std::string& path, std::string& error,
                                               Pages pages) {
  return with_settings(open(path, error),
                       "PRAGMA temp_store = FILE;"
                       "PRAGMA mmap_size = 0;"
                       "PRAGMA journal_mode = OFF;"
                       "PRAGMA synchronous = OFF;"
                       "PRAGMA locking_mode = EXCLUSIVE;",
                       pages, error);
}

// A reader keeps a quarter of the pages unless told, as there may be
// several. Its first read takes the shared lock, which the exclusive
// locking mode keeps, and begins the one transaction it reads in until it
// closes: a look-up then begins and ends none of its own, which costs as
// much again as a short one, under a lock that all connections of the
// process share.
std::optional<Database> Database::open_to_read(const std::string& path, std::string& error,
                                               Pages pages) {
  return with_settings(connect(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, error),
                       "PRAGMA temp_store = FILE;"
                       "PRAGMA mmap_size = 0;"
                       "PRAGMA locking_mode = EXCLUSIVE;"
                       "BEGIN;"
                       "SELECT count(*) FROM sqlite_schema;",
                       pages, error);
}

std::optional<Database> Database::with_settings(std::optional<Database> db, Sql settings,
                                                Pages pages, std::string& error) {
  if (!db) return std::nullopt;
  if (!db->keep_pages(pages) || !db->exec(settings)) {
    error = db->error();
    return std::nullopt;
  }
  return db;
}

// cache_size in KiB when negative.
bool Database::keep_pages(Pages pages) {
  switch (pages) {
    case Pages::full: return exec("PRAGMA cache_size = -4096; PRAGMA shrink_memory;");
    case Pages::half: return exec("PRAGMA cache_size = -2048; PRAGMA shrink_memory;");
    case Pages::quarter: return exec("PRAGMA cache_size = -1024; PRAGMA shrink_memory;");
    case Pages::eighth: return exec("PRAGMA cache_size = -512; PRAGMA shrink_memory;");
    case Pages::sixteenth: return exec("PRAGMA cache_size = -256; PRAGMA shrink_memory;");
  }
  return false;
}

std::string Database::path() const {
  const char* name = db_ ? sqlite3_db_filename(db_.get(), "main") : nullptr;
  return name != nullptr ? name : "";
}

// A connection in the exclusive locking mode lets its lock go at its next
// read in the normal mode, and takes a shared one at its first read in the
// exclusive mode again.
bool Database::let_readers_in() const {
  return sqlite3_exec(db_.get(),
                      "PRAGMA locking_mode = NORMAL;"
                      "SELECT count(*) FROM sqlite_schema;"
                      "PRAGMA locking_mode = EXCLUSIVE;"
                      "SELECT count(*) FROM sqlite_schema;",
                      nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool Database::exec(Sql script, std::initializer_list<long long> values) {
  const char* rest = script.text();
  while (*rest != '\0') {
    sqlite3_stmt* statement = nullptr;
    // Nothing is prepared, and nothing run, from a rest of spaces alone.
    if (sqlite3_prepare_v2(db_.get(), rest, -1, &statement, &rest) != SQLITE_OK) return false;
    const bool ok = statement == nullptr || run_bound(statement, values);
    sqlite3_finalize(statement);
    if (!ok) return false;
  }
  return true;
}

std::string Database::error() const {
  return db_ ? sqlite3_errmsg(db_.get()) : "no database";
}

}  // namespace gedframes
