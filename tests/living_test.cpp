// The rule on living persons: the facts of the first pass, the decision,
// and what a private record shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "driver/database.h"
#include "driver/living_facts.h"
#include "driver/living_rule.h"
#include "driver/private_lines.h"
#include "gedcom/line.h"
#include "gedcom/source.h"
#include "gedcom/text_reader.h"
#include "tests/support/memory_files.h"
#include "tests/support/real_files.h"

namespace gedframes {
namespace {

namespace fs = std::filesystem;
using testing::MemorySource;

constexpr int kNowYear = 2026;

// A database in memory (bad_optional_access should it not open).
Database memory_database() {
  std::string error;
  return Database::open(":memory:", error).value();
}

// Hands every line of the source that splits, up to the trailer, to
// `take`, as the record loop reads them.
template <typename Take>
void for_each_line(Source& source, Take take) {
  TextReader reader(source);
  while (!reader.eof()) {
    const std::optional<Line> line = split_line(reader.get_line());
    if (!line) continue;
    if (line->is_trailer()) break;
    take(*line);
  }
}

// The facts of a whole source, gathered inside one transaction; the
// collector's error, empty when it had none.
std::string collect(Database& db, Source& source) {
  db.exec("BEGIN");
  LivingFacts facts(db);
  for_each_line(source, [&](const Line& line) { facts.take(line); });
  facts.finish();
  db.exec("COMMIT");
  return facts.error();
}

std::optional<LivingRule> decide_file(Database& db, const std::string& path,
                                      std::size_t held_ids = LivingRule::kHeldIds,
                                      std::size_t in_place = LivingRule::kFamiliesInPlace) {
  std::unique_ptr<FileSource> source = FileSource::open(path);
  if (!source) {
    ADD_FAILURE() << "cannot open " << path;
    return std::nullopt;
  }
  const std::string collected = collect(db, *source);
  EXPECT_EQ(collected, "");
  std::string error;
  std::optional<LivingRule> rule = LivingRule::decide(db, kNowYear, error, held_ids, in_place);
  EXPECT_TRUE(rule) << error;
  return rule;
}

// ---- the rule, on the fixture ---------------------------------------------

const std::string kFixture = std::string(GEDFRAMES_FIXTURES_DIR) + "/living.ged";

// An identifier, whether the rule holds of it (private, reduced), and why.
struct RuleCase {
  const char* id;
  bool holds;
  const char* why;
};

// With Y = 2026: Y-100 = 1926, Y-80 = 1946, Y-120 = 1906.
const RuleCase kPersons[] = {
    {"@DEAT@", false, "1: DEAT without a date"},
    {"@DEATY@", false, "1: DEAT Y"},
    {"@BURI@", false, "1: BURI"},
    {"@CREM@", false, "1: CREM"},
    {"@DEAT2@", true, "a DEAT at level 2 is no evidence"},
    {"@LOWER@", true, "a tag in lower case is no evidence"},
    {"@DEATRESN@", true, "1 with RESN confidential"},
    {"@B1926@", false, "2: born Y-100"},
    {"@B1927@", true, "born Y-99"},
    {"@RESI1850@", false, "2: any level-2 DATE, ABT"},
    {"@BET@", false, "2: the earliest year of BET ... AND"},
    {"@DEEP@", true, "a DATE at level 3 is no evidence"},
    {"@CHAN@", true, "the change date is no evidence"},
    {"@BC@", false, "2: a B.C. date"},
    {"@B1926RESN@", true, "2 with RESN PRIVACY at level 2"},
    {"@LOCKED@", false, "RESN locked restricts nothing"},
    {"@LIST@", true, "RESN with a list that holds Confidential"},
    {"@TRAIL@", false, "a record value INDI with trailing spaces"},
    {"@H1946@", false, "3: HUSB of a family of Y-80 (pointer with trailing spaces)"},
    {"@W1946@", false, "3: WIFE of a family of Y-80"},
    {"@H1947@", true, "HUSB of a family of Y-79"},
    {"@W1947@", true, "WIFE of a family of Y-79"},
    {"@H1946RESN@", true, "3 with RESN"},
    {"@P1946@", false, "4: a child born Y-80"},
    {"@C1946@", true, "born Y-80, parents without dates"},
    {"@P1947@", true, "a child born Y-79"},
    {"@C1947@", true, "born Y-79"},
    {"@P1946RESN@", true, "4 with RESN"},
    {"@G1906@", false, "2: born Y-120"},
    {"@K1906@", false, "5: a parent born Y-120"},
    {"@K1906RESN@", true, "5 with RESN"},
    {"@G1907@", false, "2: born Y-119"},
    {"@K1907@", true, "a parent born Y-119"},
    {"@NODATES@", true, "no dates at all"},
    {"@TWO@", false, "3: the second of its two families"},
    {"@NOFAM@", true, "FAMS and FAMC to families that do not exist"},
    {"@DUP@", true, "two records, one without evidence"},
    {"@DUPOLD@", false, "two records, each with evidence"},
    {"@HDUP@", true, "HUSB of a family of two records, one of Y-79 or later"},
    {"@ENDED@", true, "a DEAT after a level-0 line that ends the record"},
};

const RuleCase kFamilies[] = {
    {"@F1946@", false, "both spouses shown"},
    {"@F1947@", true, "both spouses private"},
    {"@F1946B@", true, "one private spouse and no other"},
    {"@FC1946@", false, "one spouse, shown"},
    {"@FC1947@", true, "one spouse, private"},
    {"@FMISSING@", true, "one private, the other a pointer to no record"},
    {"@FNOTINDI@", true, "one private, the other a pointer to a source"},
    {"@FMIXED@", false, "one private, the other shown"},
    {"@FNONE@", false, "no spouse"},
    {"@FRESN@", true, "RESN confidential"},
    {"@FDUP@", true, "two records, one private spouse"},
};

// How the rule is decided and looked up: the identifiers held in memory or
// each looked up in the database; the links of the candidates' families
// read where they stand or all in a pass.
struct Decision {
  std::size_t held_ids;
  std::size_t in_place;
};
void PrintTo(const Decision& d, std::ostream* os) {
  *os << "held " << d.held_ids << ", in place " << d.in_place;
}

// The rule with its few identifiers held in memory and its families read
// where they stand (but those of two records), and with nothing held and
// every family found in the pass.
class LivingFixture : public ::testing::TestWithParam<Decision> {
 protected:
  void SetUp() override {
    rule_ = decide_file(db_, kFixture, GetParam().held_ids, GetParam().in_place);
    ASSERT_TRUE(rule_);
  }

  Database db_ = memory_database();
  std::optional<LivingRule> rule_;
};

TEST_P(LivingFixture, DecidesEachPersonByTheRule) {
  std::int64_t expected_private = 0;
  for (const RuleCase& c : kPersons) {
    EXPECT_EQ(rule_->is_private(c.id), c.holds) << c.id << ": " << c.why;
    expected_private += c.holds ? 1 : 0;
  }
  EXPECT_EQ(rule_->counts().private_persons, expected_private);
  EXPECT_EQ(rule_->counts().persons, static_cast<std::int64_t>(std::size(kPersons)));
  EXPECT_EQ(rule_->error(), "");
}

TEST_P(LivingFixture, ReducesTheFamiliesOfPrivateSpouses) {
  for (const RuleCase& c : kFamilies) {
    EXPECT_EQ(rule_->is_reduced(c.id), c.holds) << c.id << ": " << c.why;
  }
}

TEST_P(LivingFixture, LooksUpIdentifiersAsRecordsAndPointersHoldThem) {
  EXPECT_TRUE(rule_->is_private("@B1927@  "));  // a pointer's trailing spaces
  EXPECT_FALSE(rule_->is_private("@b1927@"));   // identifiers keep their case
  EXPECT_FALSE(rule_->is_private("@I404@"));    // no such record
  EXPECT_FALSE(rule_->is_private("@F1947@"));   // a family is no person
  EXPECT_FALSE(rule_->is_reduced("@H1947@"));   // nor a person a family
  EXPECT_FALSE(rule_->is_reduced("@S1@"));      // a source's RESN reduces nothing
}

TEST_P(LivingFixture, DecidesAnewForAnotherYear) {
  std::string error;
  std::optional<LivingRule> later =
      LivingRule::decide(db_, kNowYear + 1, error, GetParam().held_ids, GetParam().in_place);
  ASSERT_TRUE(later) << error;
  EXPECT_FALSE(later->is_private("@B1927@"));
  EXPECT_FALSE(later->is_private("@W1947@"));
  EXPECT_TRUE(later->is_private("@NODATES@"));
}

INSTANTIATE_TEST_SUITE_P(
    HeldAndLookedUp, LivingFixture,
    ::testing::Values(Decision{LivingRule::kHeldIds, LivingRule::kFamiliesInPlace},
                      Decision{0, 0}),
    [](const ::testing::TestParamInfo<Decision>& test) {
      return test.param.held_ids == 0 ? std::string("LookedUpInAPass") : "HeldInPlace";
    });

TEST(LivingFacts, KeepsTheFirstFailure) {
  Database db = memory_database();
  LivingFacts facts(db);
  ASSERT_EQ(facts.error(), "");
  db.exec("DROP TABLE living_link");
  MemorySource source("0 @F1@ FAM\n1 HUSB @I1@\n0 @I1@ INDI\n0 TRLR\n");
  for_each_line(source, [&](const Line& line) { facts.take(line); });
  EXPECT_FALSE(facts.finish());
  EXPECT_NE(facts.error().find("living_link"), std::string::npos) << facts.error();
}

TEST(LivingRule, FailsWithoutTheFacts) {
  Database db = memory_database();
  std::string error;
  EXPECT_FALSE(LivingRule::decide(db, kNowYear, error));
  EXPECT_NE(error, "");
}

// ---- the real-world files -------------------------------------------------

// The distinct identifiers of the individual records, counted apart from
// the collector.
std::int64_t individuals_in(const std::string& path) {
  std::unique_ptr<FileSource> source = FileSource::open(path);
  std::set<std::string> ids;
  for_each_line(*source, [&](const Line& line) {
    if (line.starts_record() && without_trailing_spaces(line.value) == "INDI") {
      ids.emplace(line.tag);
    }
  });
  return static_cast<std::int64_t>(ids.size());
}

TEST(LivingRule, CountsThePersonsOfEveryRealFile) {
  testing::for_each_real_gedcom(GEDFRAMES_SHARED_GEDCOM, [](const std::string& path) {
    Database db = memory_database();
    std::optional<LivingRule> rule = decide_file(db, path);
    ASSERT_TRUE(rule);
    const LivingCounts counts = rule->counts();
    std::cout << fs::path(path).filename().string() << ": " << counts.private_persons
              << " of " << counts.persons << " persons are private\n";
    EXPECT_EQ(counts.persons, individuals_in(path));
    EXPECT_LE(counts.private_persons, counts.persons);
  });
}

// ---- what a private record shows ------------------------------------------

TEST(PrivateName, KeepsTheSurnameOnly) {
  const struct {
    const char* name;
    const char* shown;
  } cases[] = {
      {"John /Smith/", "Living /Smith/"},
      {"John Fitzgerald /Kennedy/ Jr.", "Living /Kennedy/"},
      {"/Smith/ John", "Living /Smith/"},
      {"/van der Berg/", "Living /van der Berg/"},
      {"John /Smith  ", "Living /Smith/"},
      {"John //", "Living //"},
      {"John", "Living"},
      {"", "Living"},
  };
  std::string storage;
  for (const auto& c : cases) EXPECT_EQ(private_name(c.name, storage), c.shown) << c.name;
}

// A record privacy from two sets of identifiers.
class FixedPrivacy final : public RecordPrivacy {
 public:
  bool is_private(std::string_view person) override { return persons.contains(std::string(person)); }
  bool is_reduced(std::string_view family) override { return families.contains(std::string(family)); }

  std::set<std::string> persons{"@P@"};
  std::set<std::string> families{"@R@"};
};

// The lines that pass the filter, each as "level tag value".
std::string filtered(const char* lines) {
  FixedPrivacy privacy;
  PrivateFilter filter(privacy);
  std::string out;
  MemorySource source(lines);
  for_each_line(source, [&](const Line& line) {
    if (std::optional<Line> shown = filter.pass(line)) {
      out += std::to_string(shown->level) + " " + std::string(shown->tag) + " " +
             std::string(shown->value) + "\n";
    }
  });
  return out;
}

TEST(PrivateFilter, ShowsTheNameSexAndLinksOfAPrivatePerson) {
  const struct {
    const char* record;
    const char* shown;
  } cases[] = {
      {"0 @P@ INDI\n1 NAME John /Smith/\n2 GIVN John\n2 SURN Smith\n1 SEX M\n"
       "1 BIRT\n2 DATE 1990\n2 PLAC Town\n1 FAMS @F1@\n1 FAMC @F2@\n2 PEDI birth\n"
       "1 NOTE Lives in Town\n2 CONT at home\n1 RESI\n2 ADDR 1 Street\n3 CITY Town\n"
       "1 NAME Johnny\n1 OBJE @O1@\n",
       "0 @P@ INDI\n1 NAME Living /Smith/\n1 SEX M\n1 FAMS @F1@\n1 FAMC @F2@\n"
       "1 NAME Living\n"},
      // A level skipped below the record line, and tags in another case.
      {"0 @P@ INDI  \n2 DATE 1990\n1 name John\n1 Sex M\n",
       "0 @P@ INDI  \n"},
      {"0 @R@ FAM\n1 HUSB @P@\n1 MARR\n2 DATE 2000\n2 PLAC Town\n1 WIFE @Q@\n"
       "1 CHIL @C@\n2 _FREL Natural\n1 NOTE Wed at home\n",
       "0 @R@ FAM\n1 HUSB @P@\n1 WIFE @Q@\n1 CHIL @C@\n"},
      // A person shown, a family shown, a note: unchanged.
      {"0 @Q@ INDI\n1 NAME Ann /Smith/\n1 BIRT\n2 DATE 1990\n0 @F1@ FAM\n1 MARR\n"
       "2 DATE 2000\n0 @N@ NOTE A note\n1 CONT of @P@\n",
       "0 @Q@ INDI\n1 NAME Ann /Smith/\n1 BIRT \n2 DATE 1990\n0 @F1@ FAM\n1 MARR \n"
       "2 DATE 2000\n0 @N@ NOTE A note\n1 CONT of @P@\n"},
      // The record of the family ends at the next level-0 line; a family
      // and a note that share a private person's identifier are shown.
      {"0 @R@ FAM\n1 MARR\n0 HEAD\n1 DATE 2000\n0 @P@ FAM\n1 MARR\n0 @R@ NOTE x\n1 CONT y\n",
       "0 @R@ FAM\n0 HEAD \n1 DATE 2000\n0 @P@ FAM\n1 MARR \n0 @R@ NOTE x\n1 CONT y\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(filtered(c.record), c.shown) << c.record;
}

TEST(PrivateFilter, KeepsEachRewrittenNameUntilTheNextLine) {
  FixedPrivacy privacy;
  PrivateFilter filter(privacy);
  ASSERT_TRUE(filter.pass(*split_line("0 @P@ INDI")));
  const std::optional<Line> first = filter.pass(*split_line("1 NAME Ann /Smith/"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value, "Living /Smith/");
  EXPECT_EQ(first->tag, "NAME");
  const std::optional<Line> second = filter.pass(*split_line("1 NAME Bo /Jones/"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value, "Living /Jones/");
}

}  // namespace
}  // namespace gedframes
