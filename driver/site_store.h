// What the first reading of the file keeps of every record for the second,
// in an SQLite database on disk, so that the memory a site needs stays the
// same whatever the size of the file.
//
// The database is loaded in one transaction (add_name, add_record, then
// end_load, which builds the indexes) and queried afterwards. Its tables:
//
//   record(id, seq, kind, part, name, label, husband, wife)
//     one row for each identifier, of the first record that has it: id the
//     identifier with its @ characters (the key, WITHOUT ROWID); seq the
//     record's place in the file from 1; kind a RecordKind; part the part of
//     its kind that holds it; name the shown name of its first level-1 NAME
//     line; label what a link to it shows (a person's name and years, a
//     family's spouses: label_families()); husband and wife the first HUSB
//     and WIFE pointers of a family. NULL where the record has none.
//   part_start(seq, kind, part)
//     the record (by seq) that begins each part after the first of a kind.
//   name(seq, record, letter, key, surname, given, id, part, birth, death)
//     one row for each NAME line of an individual, in file order: record is
//     its record's seq, letter the code of its letter page, key its sort
//     key (a BLOB compared byte by byte), id, part, birth and death those of
//     its record.
//
// Other parts of the program may add tables of their own (database()).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/database.h"
#include "driver/record_lookup.h"
#include "driver/site_names.h"

namespace gedframes {

// A record as the load takes it.
struct RecordFacts {
  std::string_view id;
  RecordKind kind = RecordKind::other;
  int part = 1;
  std::optional<std::string_view> name;
  std::optional<int> birth, death;
  std::string_view husband, wife;  // empty when none
};

// A NAME line of an individual as the load takes it.
struct NameFacts {
  std::string_view letter;  // its letter code
  std::string_view key;     // Collation::sort_key
  std::string_view surname, given;
};

// The records that begin a part, in file order, a row at a time.
class PartStartCursor {
 public:
  explicit PartStartCursor(Statement statement) : statement_(std::move(statement)) {}
  bool next() { return statement_.next(); }
  long long seq() const { return statement_.number(0); }
  RecordKind kind() const {
    return statement_.number(1) == 0 ? RecordKind::individual : RecordKind::other;
  }
  int part() const { return static_cast<int>(statement_.number(2)); }
  bool failed() const { return statement_.failed(); }

 private:
  Statement statement_;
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

class SiteStore {
 public:
  // Creates the tables in a new database at `path` (a new or empty file)
  // and begins the load; nothing, with `error` set, when it cannot.
  static std::optional<SiteStore> create(const std::string& path, std::string& error);

  // The load: the NAME lines of a record first, as they are read, then the
  // record itself, which gives them its identifier, part and years. The rows
  // are written a batch at a time; the names of a record wait in memory for
  // it, up to 64 KiB of them, beyond which they are written at once and
  // completed when the record comes. False on an error (error() says which).
  bool add_name(const NameFacts& name);
  bool add_record(const RecordFacts& record);
  // Ends the load: the number of parts of each kind (kept for parts()),
  // the indexes, the commit.
  bool end_load(int individual_parts, int other_parts);

  // The first record of the file with the identifier `id`, exactly as its
  // record line's tag has it; nullptr when there is none (or on an error).
  // The answer stays valid until the next call.
  const RecordInfo* find(std::string_view id);
  int parts(RecordKind kind) const { return parts_[static_cast<int>(kind)]; }
  // Gives every family the names of its spouses as its label, once the
  // names are what the pages show of them.
  bool label_families();
  PartStartCursor part_starts() const;
  LetterCursor letters() const;
  NameCursor names_of(std::string_view letter) const;

  // The database itself, for tables of other parts of the program.
  Database& database() { return db_; }
  std::string error() const { return db_.error(); }
  bool failed() const { return failed_; }

 private:
  explicit SiteStore(Database db);

  // The rows on their way into the database, during the load.
  class Load;
  struct EndLoad {
    void operator()(Load* load) const;
  };

  Database db_;
  std::unique_ptr<Load, EndLoad> load_;
  std::optional<RecordLookup> lookup_;  // once the load is ended
  std::array<int, 2> parts_{};
  bool failed_ = false;
};

}  // namespace gedframes
