#include "driver/living_rule.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "driver/living_facts.h"

namespace gedframes {
namespace {

// In both scripts ?1 is Y-100, ?2 is Y-80, ?3 is Y-120. The tables are
// filled in the order of their keys.
//
// Only the candidates need their families: the individuals that are
// restricted or have no evidence of their own (rules 1 and 2), in most
// files a few. The links, kept as they were read (LinkFacts), are read in
// one pass for the candidates' own links, kept by person with the place
// of one of them (`at`, its rowid). All the links of their families are
// then read where they stand (gather_families()); every other look-up goes
// by key. So the links need no index, which would cost a sort of them all.
constexpr Sql kCandidates =
    "DROP TABLE IF EXISTS living_candidate;"
    "DROP TABLE IF EXISTS living_candidate_link;"
    "DROP TABLE IF EXISTS living_candidate_family;"
    "DROP TABLE IF EXISTS living_private;"
    "DROP TABLE IF EXISTS living_reduced;"
    "DROP TABLE IF EXISTS living_candidate_pass;"
    "CREATE TABLE living_candidate(id TEXT PRIMARY KEY, restricted INTEGER NOT NULL)"
    " WITHOUT ROWID;"
    "INSERT INTO living_candidate SELECT id, restricted FROM living_person"
    " WHERE restricted OR NOT ifnull(evidence <= ?1, 0);"
    "CREATE TABLE living_candidate_link(person TEXT NOT NULL, child INTEGER NOT NULL,"
    " family TEXT NOT NULL, at INTEGER NOT NULL, PRIMARY KEY(person, child, family))"
    " WITHOUT ROWID;"
    "INSERT OR IGNORE INTO living_candidate_link SELECT l.person, l.child, l.family, l.rowid"
    " FROM living_link l WHERE EXISTS (SELECT 1 FROM living_candidate)"
    " AND l.person IN (SELECT id FROM living_candidate);"
    "CREATE TABLE living_candidate_family(family TEXT NOT NULL, child INTEGER NOT NULL,"
    " person TEXT NOT NULL, PRIMARY KEY(family, child, person)) WITHOUT ROWID;";

// The candidates' families, each with the place of one of its links and
// how many records it has.
constexpr Sql kCandidateFamilies =
    "SELECT c.family, min(c.at), f.records FROM living_candidate_link c"
    " LEFT JOIN living_family f ON f.id = c.family GROUP BY c.family";
// A family of one record has its links side by side: those before and
// after the one found.
constexpr Sql kLinksFrom =
    "SELECT family, child, person FROM living_link WHERE rowid >= ?1 ORDER BY rowid";
constexpr Sql kLinksBefore =
    "SELECT family, child, person FROM living_link WHERE rowid < ?1 ORDER BY rowid DESC";
constexpr Sql kAddFamilyLink =
    "INSERT OR IGNORE INTO living_candidate_family(family, child, person) VALUES(?1, ?2, ?3)";
// The others, in a pass over all the links.
constexpr Sql kPassFamilies =
    "CREATE TABLE living_candidate_pass(family TEXT PRIMARY KEY) WITHOUT ROWID;";
constexpr Sql kAddPassFamily = "INSERT INTO living_candidate_pass(family) VALUES(?1)";
constexpr Sql kPass =
    "INSERT OR IGNORE INTO living_candidate_family SELECT l.family, l.child, l.person"
    " FROM living_link l WHERE EXISTS (SELECT 1 FROM living_candidate_pass)"
    " AND l.family IN (SELECT family FROM living_candidate_pass);"
    "DROP TABLE living_candidate_pass;";

constexpr Sql kDecision =
    "CREATE TABLE living_private(id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "INSERT INTO living_private SELECT p.id FROM living_candidate p WHERE p.restricted OR NOT ("
    " EXISTS (SELECT 1 FROM living_candidate_link s JOIN living_family f ON f.id = s.family"
    "  WHERE s.person = p.id AND s.child = 0 AND f.year <= ?2)"
    " OR EXISTS (SELECT 1 FROM living_candidate_link s"
    "  JOIN living_candidate_family c ON c.family = s.family AND c.child = 1"
    "  JOIN living_person k ON k.id = c.person"
    "  WHERE s.person = p.id AND s.child = 0 AND k.year <= ?2)"
    " OR EXISTS (SELECT 1 FROM living_candidate_link c"
    "  JOIN living_candidate_family s ON s.family = c.family AND s.child = 0"
    "  JOIN living_person k ON k.id = s.person"
    "  WHERE c.person = p.id AND c.child = 1 AND k.year <= ?3));"
    // A family with a private spouse is one of the candidates' families.
    "CREATE TABLE living_reduced(id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO living_reduced SELECT id FROM living_family WHERE restricted"
    " UNION ALL"
    " SELECT f.id FROM living_private q"
    "  JOIN living_candidate_link s ON s.person = q.id AND s.child = 0"
    "  JOIN living_family f ON f.id = s.family"
    "  WHERE NOT EXISTS (SELECT 1 FROM living_candidate_family o"
    "   JOIN living_person k ON k.id = o.person"
    "   WHERE o.family = f.id AND o.child = 0"
    "   AND NOT EXISTS (SELECT 1 FROM living_private x WHERE x.id = k.id));"
    "DROP TABLE living_candidate;"
    "DROP TABLE living_candidate_link;"
    "DROP TABLE living_candidate_family;";

// All the links of the candidates' families into living_candidate_family:
// read where they stand for families of one record, up to `in_place` of
// them, and in one pass over all the links for the others. False on an
// error.
bool gather_families(Database& db, std::size_t in_place) {
  if (!db.exec(kPassFamilies)) return false;
  std::vector<std::pair<std::string, long long>> here;
  {
    Statement families = db.prepare(kCandidateFamilies);
    Statement pass = db.prepare(kAddPassFamily);
    if (!pass.ok()) return false;
    while (families.next()) {
      if (!families.is_null(2) && families.number(2) == 1 && here.size() < in_place) {
        here.emplace_back(families.text(0), families.number(1));
      } else if (!pass.bind(1, families.text(0)).run()) {
        return false;
      }
    }
    if (families.failed()) return false;
  }
  Statement from = db.prepare(kLinksFrom), before = db.prepare(kLinksBefore);
  Statement add = db.prepare(kAddFamilyLink);
  if (!from.ok() || !before.ok() || !add.ok()) return false;
  for (const auto& [family, at] : here) {
    for (Statement* links : {&from, &before}) {
      links->bind(1, at);
      while (links->next() && links->text(0) == family) {
        add.bind(1, family).bind(2, links->number(1)).bind(3, links->text(2));
        if (!add.run()) return false;
      }
      if (links->failed()) return false;
      links->reset();
    }
  }
  return db.exec(kPass);
}

constexpr Sql kCounts =
    "SELECT (SELECT count(*) FROM living_private), (SELECT count(*) FROM living_person),"
    " (SELECT count(*) FROM living_reduced)";

}  // namespace

std::optional<LivingRule> LivingRule::decide(Database& db, int now_year, std::string& error,
                                             std::size_t held_ids, std::size_t in_place) {
  const std::initializer_list<long long> years = {now_year - 100, now_year - 80, now_year - 120};
  if (!db.exec(kCandidates, years) || !gather_families(db, in_place) ||
      !db.exec(kDecision, years)) {
    error = db.error();
    return std::nullopt;
  }
  LivingRule rule(db);
  if (!rule.private_lookup_.ok() || !rule.reduced_lookup_.ok() || !rule.count(error) ||
      !rule.hold(rule.private_ids_, "SELECT id FROM living_private", rule.counts_.private_persons,
                 held_ids, error) ||
      !rule.hold(rule.reduced_ids_, "SELECT id FROM living_reduced", rule.reduced_families_,
                 held_ids, error)) {
    if (error.empty()) error = db.error();
    return std::nullopt;
  }
  return rule;
}

// A table of few identifiers is read into memory whole, so that a look-up
// there asks no database; one of more stays where it is.
bool LivingRule::hold(std::shared_ptr<const HeldIds>& held, Sql select, std::int64_t count,
                      std::size_t most, std::string& error) {
  held.reset();
  if (count == 0 || count > static_cast<std::int64_t>(most)) return true;
  auto ids = std::make_shared<HeldIds>();
  ids->reserve(static_cast<std::size_t>(count));
  std::size_t bytes = 0;
  Statement rows = db_->prepare(select);
  while (rows.next()) {
    bytes += rows.text(0).size();
    if (bytes > kHeldBytes) return true;
    ids->emplace_back(rows.text(0));
  }
  if (rows.failed()) {
    error = db_->error();
    return false;
  }
  std::ranges::sort(*ids);
  held = std::move(ids);
  return true;
}

LivingRule::LivingRule(const Database& db)
    : db_(&db),
      private_lookup_(db.prepare("SELECT 1 FROM living_private WHERE id = ?1")),
      reduced_lookup_(db.prepare("SELECT 1 FROM living_reduced WHERE id = ?1")) {}

std::optional<LivingRule> LivingRule::through(const Database& db) const {
  LivingRule rule(db);
  if (!rule.private_lookup_.ok() || !rule.reduced_lookup_.ok()) return std::nullopt;
  rule.counts_ = counts_;
  rule.reduced_families_ = reduced_families_;
  rule.private_ids_ = private_ids_;
  rule.reduced_ids_ = reduced_ids_;
  return rule;
}

bool LivingRule::count(std::string& error) {
  Statement counts = db_->prepare(kCounts);
  if (!counts.next()) {
    error = db_->error();
    return false;
  }
  counts_.private_persons = counts.number(0);
  counts_.persons = counts.number(1);
  reduced_families_ = counts.number(2);
  counts.reset();
  return true;
}

bool LivingRule::is_private(std::string_view person) {
  return counts_.private_persons != 0 && holds(private_ids_.get(), private_lookup_, person);
}

bool LivingRule::is_reduced(std::string_view family) {
  return reduced_families_ != 0 && holds(reduced_ids_.get(), reduced_lookup_, family);
}

// A failed step is tried anew at the next lookup.
bool LivingRule::holds(const HeldIds* held, Statement& lookup, std::string_view id) {
  if (held != nullptr) return std::ranges::binary_search(*held, pointer_target(id), std::less<>());
  const bool found = lookup.bind(1, pointer_target(id)).next();
  if (!lookup.failed()) {
    lookup.reset();
    return found;
  }
  lookup.retry();
  if (error_.empty()) error_ = db_->error();
  return true;
}

}  // namespace gedframes
