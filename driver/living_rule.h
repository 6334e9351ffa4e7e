// The rule on living persons, decided in SQL over the facts of the first
// pass (driver/living_facts.h), with Y the current year.
//
// An individual is living unless the file gives evidence that it is not:
//   1. it has a level-1 DEAT, BURI or CREM line;
//   2. a year of Y-100 or earlier in a level-2 DATE of its own record;
//   3. a year of Y-80 or earlier in a level-2 DATE of a family where it is
//      HUSB or WIFE;
//   4. a CHIL of such a family has a year of Y-80 or earlier in a level-2
//      DATE of the child's own record;
//   5. a HUSB or WIFE of a family where it is CHIL has a year of Y-120 or
//      earlier in a level-2 DATE of that parent's own record.
// A year is the earliest of a record's level-2 DATE lines, the change date
// aside (a B.C. year counts as before every other). The links are the family records' own
// HUSB, WIFE and CHIL pointers; an individual's FAMS and FAMC lines are not
// read. A living individual is private, and so is one whose record holds a
// restricting RESN line, whatever the evidence.
//
// An identifier that two or more records hold counts as one person, or
// one family, as driver/living_facts.h merges it: so a duplicate errs
// towards private.
//
// A family is reduced (it shows its members and nothing else) when a RESN
// line restricts it, or when at least one of its spouses (HUSB, WIFE) is
// private and none is a person who is shown: a spouse pointer that names no
// individual record counts as missing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/database.h"
#include "driver/private_lines.h"

namespace gedframes {

struct LivingCounts {
  std::int64_t private_persons = 0;
  std::int64_t persons = 0;  // individual identifiers
};

class LivingRule final : public RecordPrivacy {
 public:
  // Decides on the tables that a LivingFacts has finished on `db`, which
  // must outlive the rule, for the year `now_year`, into tables of the
  // private individuals and the reduced families (made anew each time).
  // Nothing when SQLite failed, with its message in `error`. A table of at
  // most `held_ids` identifiers is held in memory (see is_private()). Up to
  // `in_place` of the candidates' families of one record each have their
  // links read where they stand; the others' are found in a pass over all
  // the links.
  static constexpr std::size_t kHeldIds = 16384;
  static constexpr std::size_t kFamiliesInPlace = 4096;
  static std::optional<LivingRule> decide(Database& db, int now_year, std::string& error,
                                          std::size_t held_ids = kHeldIds,
                                          std::size_t in_place = kFamiliesInPlace);

  LivingCounts counts() const { return counts_; }
  // The same rule, looked up through `db`, another connection to its
  // database, which must outlive it; nothing when it cannot look up there.
  std::optional<LivingRule> through(const Database& db) const;
  // The connection it looks up through.
  const Database& database() const { return *db_; }

  // Looked up by identifier, as the tag of a record line holds it or a
  // pointer to it (pointer_target). A lookup that fails answers true, so
  // that nothing is shown by mistake, and leaves its message in error().
  // When the rule keeps few identifiers (decide()), they are looked up in
  // memory. Else each is one query: on a database that the run holds alone,
  // take it with PRAGMA locking_mode = EXCLUSIVE (or look up inside a
  // transaction), else SQLite locks and checks the file for each, several
  // times the cost of the look-up itself.
  bool is_private(std::string_view person) override;
  bool is_reduced(std::string_view family) override;
  // The private individuals' identifiers, a row at a time (column 0).
  Statement private_persons() const { return db_->prepare("SELECT id FROM living_private"); }
  // SQLite's message for the last failure on the rule's database.
  std::string database_error() const { return db_->error(); }
  // SQLite's message for the first failed lookup; empty while none failed.
  const std::string& error() const { return error_; }

 private:
  // The identifiers of a table, sorted, when it holds few of them, of at
  // most kHeldBytes in all: shared by the rule's copies on every
  // connection, which only read them.
  using HeldIds = std::vector<std::string>;
  static constexpr std::size_t kHeldBytes = 256 * 1024;

  explicit LivingRule(const Database& db);
  bool count(std::string& error);
  bool hold(std::shared_ptr<const HeldIds>& held, Sql select, std::int64_t count, std::size_t most,
            std::string& error);
  bool holds(const HeldIds* held, Statement& lookup, std::string_view id);

  const Database* db_;
  Statement private_lookup_;
  Statement reduced_lookup_;
  LivingCounts counts_;
  std::int64_t reduced_families_ = 0;
  std::shared_ptr<const HeldIds> private_ids_, reduced_ids_;  // nullptr when not held
  std::string error_;
};

}  // namespace gedframes
