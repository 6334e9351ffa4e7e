#include "driver/living_rule.h"

#include "driver/living_facts.h"

namespace gedframes {
namespace {

// ?1 is Y-100, ?2 is Y-80, ?3 is Y-120. The tables are filled in the order
// of their keys. The links are read by person through the index that their
// load built (LinkFacts), in the facts' database or one attached to it.
constexpr Sql kDecision =
    "DROP TABLE IF EXISTS living_private;"
    "DROP TABLE IF EXISTS living_reduced;"
    "CREATE TABLE living_private(id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "INSERT INTO living_private SELECT p.id FROM living_person p WHERE p.restricted OR NOT ("
    " ifnull(p.evidence <= ?1, 0)"
    " OR EXISTS (SELECT 1 FROM living_link s JOIN living_family f ON f.id = s.family"
    "  WHERE s.person = p.id AND s.child = 0 AND f.year <= ?2)"
    " OR EXISTS (SELECT 1 FROM living_link s"
    "  JOIN living_link c ON c.family = s.family AND c.child = 1"
    "  JOIN living_person k ON k.id = c.person"
    "  WHERE s.person = p.id AND s.child = 0 AND k.year <= ?2)"
    " OR EXISTS (SELECT 1 FROM living_link c"
    "  JOIN living_link s ON s.family = c.family AND s.child = 0"
    "  JOIN living_person k ON k.id = s.person"
    "  WHERE c.person = p.id AND c.child = 1 AND k.year <= ?3));"
    "CREATE TABLE living_reduced(id TEXT PRIMARY KEY) WITHOUT ROWID;"
    "INSERT INTO living_reduced SELECT f.id FROM living_family f WHERE f.restricted OR ("
    " EXISTS (SELECT 1 FROM living_link s JOIN living_private q ON q.id = s.person"
    "  WHERE s.family = f.id AND s.child = 0)"
    " AND NOT EXISTS (SELECT 1 FROM living_link s JOIN living_person k ON k.id = s.person"
    "  WHERE s.family = f.id AND s.child = 0"
    "  AND NOT EXISTS (SELECT 1 FROM living_private q WHERE q.id = k.id)));";

constexpr Sql kCounts =
    "SELECT (SELECT count(*) FROM living_private), (SELECT count(*) FROM living_person),"
    " (SELECT count(*) FROM living_reduced)";

}  // namespace

std::optional<LivingRule> LivingRule::decide(Database& db, int now_year, std::string& error) {
  if (!db.exec(kDecision, {now_year - 100, now_year - 80, now_year - 120})) {
    error = db.error();
    return std::nullopt;
  }
  LivingRule rule(db);
  if (!rule.private_lookup_.ok() || !rule.reduced_lookup_.ok() || !rule.count(error)) {
    if (error.empty()) error = db.error();
    return std::nullopt;
  }
  return rule;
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
  return counts_.private_persons != 0 && holds(private_lookup_, person);
}

bool LivingRule::is_reduced(std::string_view family) {
  return reduced_families_ != 0 && holds(reduced_lookup_, family);
}

// A failed step is tried anew at the next lookup.
bool LivingRule::holds(Statement& lookup, std::string_view id) {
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
