// What the first reading of the file keeps of every record for the second,
// in an SQLite database on disk, so that the memory a site needs stays the
// same whatever the size of the file.
//
// The database is loaded in one transaction (add_name, add_record, then
// end_load) and queried afterwards; the names go into a database of their
// own (driver/name_store.h). Its tables:
//
//   record(id, seq, kind, part, name, label, husband, wife, surname)
//     one row for each identifier, of the first record that has it: id the
//     identifier with its @ characters (the key, WITHOUT ROWID); seq the
//     record's place in the file from 1; kind a RecordKind; part the part of
//     its kind that holds it; name the shown name of its first level-1 NAME
//     line; label what a link to a person shows (its name and years; a
//     link to a family shows its spouses' names, RecordLookup); husband and
//     wife the first HUSB
//     and WIFE pointers of a family; surname the first surname that its
//     NAME lines give (for the name of a private person). NULL where the
//     record has none.
//   part_start(seq, kind, part)
//     the record (by seq) that begins each part after the first of a kind.
//   private_person(id)
//     the individuals that the rule on living persons keeps private, once
//     it has decided (make_names_private, driver/site.h).
// Other parts of the program may add tables of their own (database()).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/database.h"
#include "driver/handoff.h"
#include "driver/name_store.h"
#include "driver/record_lookup.h"
#include "driver/run_options.h"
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
  std::string_view surname;        // of its first NAME line that has one; empty when none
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

class SiteStore {
 public:
  // Creates the tables in a new database at `path`, and the names' in one
  // at `names_path` (new or empty files), and begins the load, the names'
  // on a thread started with `start_thread` unless it is nullptr, with
  // `collation` (NameStore::create); nothing, with `error` set, when it
  // cannot.
  static std::optional<SiteStore> create(const std::string& path, const std::string& names_path,
                                         Collation& collation, std::string& error,
                                         StartThread start_thread = nullptr);

  // The load: the NAME lines of a record first, as they are read, then the
  // record itself, which gives them its identifier, part and years. The rows
  // are written a batch at a time; the names of a record wait in memory for
  // it, up to 64 KiB of them, beyond which they are written at once and
  // completed when the record comes. False on an error (error() says which).
  bool add_name(const NameFacts& name);
  bool add_record(const RecordFacts& record);
  // Ends the load: the number of parts of each kind (kept for parts()),
  // the commit. The names' load ends on its own (names().wait()).
  bool end_load(int individual_parts, int other_parts);

  // The first record of the file with the identifier `id`, exactly as its
  // record line's tag has it; nullptr when there is none (or on an error).
  // The answer stays valid until the next call.
  const RecordInfo* find(std::string_view id);
  int parts(RecordKind kind) const { return parts_[static_cast<int>(kind)]; }
  // The answers of find() kept so far go, once names have changed (a
  // family's label is made of its spouses' names at each look-up).
  void names_changed();
  PartStartCursor part_starts() const;
  // The names index, once its load has ended (they wait for it).
  NameStore& names() { return *names_; }
  LetterCursor letters() { return names_->letters(); }
  NameCursor names_of(std::string_view letter) { return names_->names_of(letter); }

  // The database itself, for tables of other parts of the program.
  Database& database() { return db_; }
  std::string error() const { return db_.error(); }
  bool failed() const;

 private:
  SiteStore(Database db, std::unique_ptr<NameStore> names);

  // The rows on their way into the database, during the load, and the
  // records as they are handed to it (on a thread of its own).
  class Load;
  struct EndLoad {
    void operator()(Load* load) const;
  };
  struct RecordMessage;
  struct EndMessages {
    void operator()(Messages<RecordMessage, 256>* messages) const;
  };

  Database db_;
  std::unique_ptr<NameStore> names_;
  std::unique_ptr<Load, EndLoad> load_;
  std::unique_ptr<Messages<RecordMessage, 256>, EndMessages> messages_;  // goes before load_
  long long records_ = 0;  // the records added
  bool named_ = false;     // the record being read has names
  std::optional<RecordLookup> lookup_;  // once the load is ended
  std::array<int, 2> parts_{};
  bool failed_ = false;
};

}  // namespace gedframes
