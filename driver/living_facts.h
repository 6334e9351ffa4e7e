// The facts of each record that the rule on living persons decides on,
// gathered in a first pass over the file and kept in tables of an SQLite
// database, so that memory stays small for a file of any size.
//
// An individual record is a level-0 line whose tag begins with @ and whose
// value, trailing spaces aside, is INDI; a family record one whose value is
// FAM. A record runs to the next level-0 line. Its year is the earliest year
// (gedcom/dates.h) of its level-2 DATE lines, but for the change date (the
// DATE under a level-1 CHAN); it is restricted when a RESN line at any
// level restricts it (restricts()).
//
// The tables, one row per identifier:
//   living_person(id, evidence, year, restricted): evidence is the record's
//     year, or a year before every other when it has a level-1 DEAT, BURI
//     or CREM line (so the rule's own evidence is `evidence <= Y-100`);
//   living_family(id, year, restricted);
// and one row per pointer, in the order of the file, as often as it comes:
//   living_link(family, child, person): the level-1 HUSB and WIFE (child 0)
//     and CHIL (child 1) pointers of the family records.
// An identifier that two records hold is one person or family whose
// evidence and year are the latest of its records', or none when one of
// them has none, and which is restricted when one of them is: so a
// duplicate errs towards private. Its links are those of all its records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/database.h"
#include "driver/row_batch.h"
#include "gedcom/line.h"

namespace gedframes {

// A record's identifier as a pointer to it names it: the value without its
// trailing spaces, cut as a record line's tag is (kTagCapacity), so that a
// pointer and the tag of its record are the same text.
std::string_view pointer_target(std::string_view value);

// True for a RESN line that makes a record private: the tag RESN and the
// value confidential or privacy, in any case, alone or in a list with
// commas (GEDCOM 7 writes "CONFIDENTIAL, LOCKED").
bool restricts(const Line& line);

// The links of the families (living_link), in the order of the file;
// in the database of the other facts, or in one of their own (then attached
// to it before the rule is decided, so that it reads them there), taken on
// a thread of their own.
class LinkFacts {
 public:
  // Makes the table on `db` anew; `db` must outlive the collector. It
  // begins no transaction.
  explicit LinkFacts(Database& db);
  LinkFacts(const LinkFacts&) = delete;
  LinkFacts& operator=(const LinkFacts&) = delete;

  // Takes the next line of the file, in the order of the file.
  void take(const Line& line);
  // Whether take() learns anything from `line`.
  static bool reads(const Line& line);
  // Writes the rest; it takes no more lines then.
  // False when any write failed.
  bool finish();
  const std::string& error() const { return error_; }

 private:
  struct LinkRow {
    static constexpr int kColumns = 3;
    std::string family, person;
    bool child = false;
    std::size_t bytes() const { return family.size() + person.size(); }
    void bind(Statement& statement, int first) const;
  };

  Database& db_;
  std::optional<RowBatch<LinkRow>> links_;
  std::string error_;
  bool family_ = false;  // the record open is a family
  std::string id_;
};

class LivingFacts {
 public:
  // Where the links of the families go: into `db` with the other facts, or
  // to a LinkFacts of the caller's own.
  enum class Links { kept, elsewhere };

  // Makes its tables on `db` (anew, should a collector have made them
  // before); `db` must outlive the collector. It begins no transaction: a
  // first pass runs far faster inside one of the caller's.
  explicit LivingFacts(Database& db, Links links = Links::kept);
  LivingFacts(const LivingFacts&) = delete;
  LivingFacts& operator=(const LivingFacts&) = delete;

  // Takes the next line of the file, in the order of the file.
  void take(const Line& line);
  // Whether take() learns anything from `line`, the links aside: the lines
  // for which this is false may be left out.
  static bool reads(const Line& line);
  // Writes the facts of the record still open. False when any write failed
  // (error() says why): the tables are then incomplete.
  bool finish();
  // SQLite's message for the first failure; empty while all went well.
  const std::string& error() const { return error_; }

 private:
  enum class Kind { none, individual, family };

  void begin_record(const Line& line);
  void end_record();
  void take_in_record(const Line& line);
  // Keeps the message of the first failure; after it nothing more is written.
  void check(bool written);

  // The rows of the two tables, on their way into the database.
  struct PersonRow {
    static constexpr int kColumns = 4;
    std::string id;
    std::optional<int> evidence, year;
    bool restricted = false;
    std::size_t bytes() const { return id.size(); }
    void bind(Statement& statement, int first) const;
  };
  struct FamilyRow {
    static constexpr int kColumns = 4;
    std::string id;
    std::optional<int> year;
    bool restricted = false;
    std::size_t bytes() const { return id.size(); }
    void bind(Statement& statement, int first) const;
  };

  const Database& db_;
  std::optional<RowBatch<PersonRow>> persons_;
  std::optional<RowBatch<FamilyRow>> families_;
  std::optional<LinkFacts> links_;  // when they are kept here
  std::string error_;

  // The record open.
  Kind kind_ = Kind::none;
  std::string id_;
  bool dead_ = false;
  bool restricted_ = false;
  bool in_change_ = false;  // below a level-1 CHAN line
  std::optional<int> year_;
};

}  // namespace gedframes
