// The names index of a site in a database of its own, beside the records'
// (driver/site_store.h): loaded, and sorted once the file is read, on a
// thread of its own where there may be one, so that neither the first
// reading nor what follows it waits for the names.
//
// Its table:
//   name(seq, record, letter, key, surname, given, id, part, birth, death)
//     one row for each NAME line of an individual, in file order: record is
//     its record's seq, letter the code of its letter page, key its sort
//     key (a BLOB compared byte by byte), id, part, birth and death those of
//     its record.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/collation.h"
#include "driver/database.h"
#include "driver/handoff.h"
#include "driver/run_options.h"
#include "driver/site_names.h"

namespace gedframes {

// A NAME line of an individual as the load takes it (split_name).
struct NameFacts {
  std::string_view surname, given;
};

// What the names of a record take from it.
struct NamedRecord {
  std::string_view id;
  int part = 1;
  std::optional<int> birth, death;
};

// One entry of a letter page; the text stays valid until the next row.
struct NameEntry {
  std::string_view surname, given, id;
  int part = 1;
  std::optional<int> birth, death;
  long long record = 0;
};

// The names of one letter, in collation order, a row at a time.
class NameCursor {
 public:
  explicit NameCursor(Statement statement) : statement_(std::move(statement)) {}
  bool next() { return statement_.next(); }
  NameEntry entry() const;
  bool failed() const { return statement_.failed(); }

 private:
  Statement statement_;
};

// The letters that names are listed under, in collation order, each with
// the number of its names.
class LetterCursor {
 public:
  explicit LetterCursor(Statement statement) : statement_(std::move(statement)) {}
  bool next() { return statement_.next(); }
  std::string_view code() const { return statement_.text(0); }
  long long names() const { return statement_.number(1); }
  bool failed() const { return statement_.failed(); }

 private:
  Statement statement_;
};

class NameStore {
 public:
  // Creates the table in a new database at `path` (a new or empty file)
  // and begins the load, on a thread started with `start_thread` unless it
  // is nullptr or the thread cannot be had; each name's letter and sort key
  // are made there by `collation`, which must outlive the load. Nothing,
  // with `error` set, when the database cannot be made.
  static std::unique_ptr<NameStore> create(const std::string& path, Collation& collation,
                                           StartThread start_thread, std::string& error);
  // Stops the thread, whatever it was doing.
  ~NameStore();
  NameStore(const NameStore&) = delete;
  NameStore& operator=(const NameStore&) = delete;

  // The load, in file order: the names of the record whose seq is `record`
  // as they are read, then that record. The names of a record wait for it
  // up to 64 KiB of them, beyond which they are written at once and
  // completed when the record comes.
  void add_name(const NameFacts& name, long long record);
  void add_record(const NamedRecord& record);
  // Ends the load: the rest of the rows, the index, the commit, without
  // waiting for them.
  void end_load();
  // Waits until the load has ended; false when the database failed, then
  // or before (error() says why). Throws std::bad_alloc when the load ran
  // out of memory.
  bool wait();

  LetterCursor letters();
  NameCursor names_of(std::string_view letter);
  // The database itself, once the load has ended.
  Database& database();
  std::string error() const;

 private:
  class Load;
  struct Message;

  NameStore(Database db, Collation& collation);

  Database db_;
  std::unique_ptr<Load> load_;
  // Written by the load, read once it has ended.
  bool failed_ = false;
  std::string error_;
  bool ended_ = false;  // the load was waited for
  std::unique_ptr<Messages<Message, 256>> messages_;
};

}  // namespace gedframes
