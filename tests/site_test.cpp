// The building blocks of a site: names, years and page names, the
// collation, the parts, the store and the first reading that fills it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "driver/collation.h"
#include "driver/converter.h"
#include "driver/files.h"
#include "driver/pages.h"
#include "driver/part_writers.h"
#include "driver/report.h"
#include "driver/run.h"
#include "driver/run_options.h"
#include "driver/site_collector.h"
#include "driver/site_names.h"
#include "driver/site_parts.h"
#include "driver/site_store.h"
#include "gedcom/dates.h"
#include "gedcom/line.h"
#include "gedcom/source.h"
#include "gedcom/text_reader.h"
#include "markup/sink.h"
#include "tests/support/program.h"

namespace gedframes {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// ---- names ----------------------------------------------------------------

struct NameCase {
  const char* value;
  const char* surname;
  const char* given;
  const char* shown;
  const char* sort_form;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

class NameSplitTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameSplitTest, TakesTheNameApart) {
  const NameCase& c = GetParam();
  const NameParts name = split_name(c.value);
  EXPECT_EQ(name.surname, c.surname);
  EXPECT_EQ(name.given, c.given);
  EXPECT_EQ(name.shown, c.shown);
  EXPECT_EQ(sort_form(name), c.sort_form);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameSplitTest,
    ::testing::Values(
        NameCase{"John /Smith/", "Smith", "John", "John Smith", "Smith, John"},
        NameCase{"Victoria  /Hanover/ ", "Hanover", "Victoria", "Victoria Hanover",
                 "Hanover, Victoria"},
        // Slashes in the middle: the words after the surname are given names.
        NameCase{"John /Smith/ Jr", "Smith", "John Jr", "John Smith Jr", "Smith, John Jr"},
        NameCase{"A /B/ C /D/", "B", "A C D", "A B C D", "B, A C D"},
        NameCase{"/van  der Berg/ Anna", "van der Berg", "Anna", "van der Berg Anna",
                 "van der Berg, Anna"},
        NameCase{"\tAnn\t/Lee/", "Lee", "Ann", "Ann Lee", "Lee, Ann"},
        NameCase{"Mary /Smith", "Smith", "Mary", "Mary Smith", "Smith, Mary"},
        // No slashes: the first word is what the name sorts by.
        NameCase{"John Smith", "John", "Smith", "John Smith", "John, Smith"},
        NameCase{"Pocahontas", "Pocahontas", "", "Pocahontas", "Pocahontas"},
        // An empty surname.
        NameCase{"John //", "", "John", "John", "John"},
        NameCase{"//", "", "", "", ""},
        NameCase{"", "", "", "", ""}));

struct YearsCase {
  const char* birth_date;
  const char* death_date;
  const char* shown;
};

class YearsTest : public ::testing::TestWithParam<YearsCase> {};

TEST_P(YearsTest, ShowsTheEarliestYearOfEachDate) {
  const YearsCase& c = GetParam();
  EXPECT_EQ(shown_years(earliest_year(c.birth_date), earliest_year(c.death_date)), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Years, YearsTest,
                         ::testing::Values(YearsCase{"15 AUG 1767", "23 JAN 1820",
                                                     "(1767\u20131820)"},
                                           YearsCase{"ABT 1890", "", "(1890\u2013)"},
                                           YearsCase{"", "BET 1850 AND 1860", "(\u20131850)"},
                                           YearsCase{"1699/00", "1750", "(1699\u20131750)"},
                                           YearsCase{"500 B.C.", "450 BC",
                                                     "(500 B.C.\u2013450 B.C.)"},
                                           YearsCase{"12 MAR", "", ""},
                                           YearsCase{"", "", ""}));

// ---- page names -----------------------------------------------------------

TEST(PageNames, NumberThePartsOfEachKind) {
  EXPECT_EQ(part_page_name("ID", RecordKind::individual, 1), "ID_per.htm");
  EXPECT_EQ(part_page_name("ID", RecordKind::individual, 2), "ID_per2.htm");
  EXPECT_EQ(part_page_name("ID", RecordKind::individual, 13), "ID_per13.htm");
  EXPECT_EQ(part_page_name("ID", RecordKind::other, 1), "ID_huw.htm");
  EXPECT_EQ(part_page_name("ID", RecordKind::other, 2), "ID_huw2.htm");
}

TEST(PageNames, NameEveryLetterAndPartApart) {
  EXPECT_EQ(letter_page_name("ID", "A", 1), "ID_namA.htm");
  EXPECT_EQ(letter_page_name("ID", "A", 2), "ID_namA_2.htm");
  EXPECT_EQ(letter_page_name("ID", "U00D8", 1), "ID_namU00D8.htm");
  EXPECT_EQ(letter_page_name("ID", kNoLetter, 1), "ID_nam_.htm");

  // Letters whose names could run together: U and the code points after it,
  // digits, the underscore; each in a few parts. No two pages are alike,
  // even where a file system ignores case, and every one is portable.
  std::set<std::string> pages;
  int made = 0;
  for (char32_t letter :
       {U'A', U'U', U'Z', U'1', U'_', U'\u00D8', U'\u4E2D', U'\U0001D400', U'\u0002'}) {
    for (int part : {1, 2, 3, 10, 11}) {
      std::string name = letter_page_name("ID", letter_code(letter), part);
      ++made;
      const std::string_view rest = std::string_view(name).substr(6, name.size() - 10);
      EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      })) << name;
      std::transform(name.begin(), name.end(), name.begin(),
                     [](char c) { return static_cast<char>(std::tolower(c)); });
      pages.insert(name);
    }
  }
  for (int part : {1, 2, 3}) pages.insert(letter_page_name("id", kNoLetter, part));
  pages.insert("id_nam.htm");  // the index of the letters
  EXPECT_EQ(pages.size(), static_cast<std::size_t>(made + 4)) << "two pages are alike";
}

TEST(PageNames, ShowTheLetterOfACode) {
  for (char32_t letter : {U'A', U'Z', U'\u00D8', U'\u0141', U'1', U'\u4E2D', U'\U0001D400'}) {
    char utf8[4];
    const std::string expected(utf8, encode_utf8(letter, utf8));
    EXPECT_EQ(letter_shown(letter_code(letter)), expected) << letter_code(letter);
  }
  EXPECT_EQ(letter_shown(kNoLetter), "");
  EXPECT_EQ(letter_shown("U00G8"), "");
  EXPECT_EQ(letter_shown("UD800"), "");
}

// ---- collation ------------------------------------------------------------

Collation& collation() {
  static std::optional<Collation> root = Collation::open();
  if (!root) throw std::runtime_error("ICU has no root collator");
  return *root;
}

struct LetterCase {
  const char* surname;
  const char* code;
};

class LetterTest : public ::testing::TestWithParam<LetterCase> {};

TEST_P(LetterTest, ListsTheSurnameUnderItsLetter) {
  EXPECT_EQ(collation().letter(GetParam().surname), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Letters, LetterTest,
    ::testing::Values(LetterCase{"Smith", "S"}, LetterCase{"de Vries", "D"},
                      // Accented Latin letters go with their base letter.
                      LetterCase{"\u00C9mond", "E"}, LetterCase{"\u00E9mond", "E"},
                      LetterCase{"e\u0301mond", "E"}, LetterCase{"\u00C5lund", "A"},
                      LetterCase{"\u00D1u\u00F1ez", "N"},
                      // No decomposition to a base letter: pages of their own,
                      // though the collation sorts Ø as O and Ł as L.
                      LetterCase{"\u00D8rsted", "U00D8"}, LetterCase{"\u00F8rsted", "U00D8"},
                      LetterCase{"\u00C6belt", "U00C6"}, LetterCase{"\u0141aski", "U0141"},
                      LetterCase{"\u0142aski", "U0141"}, LetterCase{"\u00DFa", "U00DF"},
                      LetterCase{"\uFF21be", "A"},  // a fullwidth A: a compatibility form
                      // Other scripts, in upper case, accents dropped where the
                      // collation drops them.
                      LetterCase{"\u03C9mega", "U03A9"}, LetterCase{"\u03AC\u03BD\u03BD\u03B1",
                                                                    "U0391"},
                      LetterCase{"\u0436\u0443\u043A", "U0416"}, LetterCase{"\u4E2D\u6751", "U4E2D"},
                      // Digits, punctuation, no surname at all.
                      LetterCase{"1st", "U0031"}, LetterCase{"'t Hooft", "U0027"},
                      LetterCase{"", "_"}));

struct OrderCase {
  const char* first_surname;
  const char* first_given;
  const char* then_surname;
  const char* then_given;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.first_surname << ", " << c.first_given << " < " << c.then_surname << ", "
      << c.then_given;
}

class OrderTest : public ::testing::TestWithParam<OrderCase> {};

// Each pair is one that byte order gets wrong: sorted as bytes, the second
// name would come first.
TEST_P(OrderTest, SortsAsAReaderExpects) {
  const OrderCase& c = GetParam();
  const std::string first = collation().sort_key(c.first_surname, c.first_given);
  const std::string then = collation().sort_key(c.then_surname, c.then_given);
  EXPECT_LT(first, then);
  const std::string first_bytes = std::string(c.first_surname) + "," + c.first_given;
  const std::string then_bytes = std::string(c.then_surname) + "," + c.then_given;
  EXPECT_GT(first_bytes, then_bytes) << "not a case that byte order gets wrong";
}

INSTANTIATE_TEST_SUITE_P(
    Names, OrderTest,
    ::testing::Values(
        OrderCase{"\u00C5lund", "Eva", "Zeller", "Eva"},       // Å among the A
        OrderCase{"\u00D8rsted", "Hans", "Pedersen", "Hans"},  // Ø as O with an accent
        OrderCase{"\u00D8rsted", "Hans", "Oster", "Anna"},
        OrderCase{"\u0141aski", "Jan", "Lutz", "Karl"},        // Ł as L with an accent
        OrderCase{"\u0141aski", "Jan", "Mazur", "Jan"},
        OrderCase{"\u00C6belt", "Jens", "Berg", "Jens"},       // Æ as AE
        OrderCase{"Stra\u00DFe", "Karl", "Strasser", "Karl"},  // ß as ss
        OrderCase{"\u0152hlen", "Ida", "Pauli", "Ida"},        // Œ as OE
        OrderCase{"\u00C9mond", "Paul", "Evans", "Paul"},      // accents second
        OrderCase{"de Vries", "Piet", "Dekker", "Piet"},       // case second
        OrderCase{"van Gogh", "Vincent", "Visser", "Anna"},
        OrderCase{"smith", "John", "Smith", "Adam"},           // lower case first
        OrderCase{"Smith", "\u00E9mile", "Smith", "Frank"}));  // the given names alike

TEST(Collation, KeepsTheNamesOfASurnameTogether) {
  // Muller and Müller are told apart by their accent before the given names
  // count, so that each surname as written is one run of the index; the
  // surname comes before the given names.
  std::vector<std::pair<std::string, std::string>> names = {
      {"Mullers", "Aaron"}, {"M\u00FCller", "Anna"}, {"Muller", "Bert"},
      {"M\u00FCller", "Carl"}, {"Muller", "Dora"}};
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    return collation().sort_key(a.first, a.second) < collation().sort_key(b.first, b.second);
  });
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Muller", "Bert"}, {"Muller", "Dora"}, {"M\u00FCller", "Anna"}, {"M\u00FCller", "Carl"},
      {"Mullers", "Aaron"}};
  EXPECT_EQ(names, expected);
}

TEST(Collation, TakesAnyBytes) {
  // Not valid UTF-8, and a name far over the bound that counts: still a key.
  EXPECT_LT(collation().sort_key("Ab\xC3", "x"), collation().sort_key("Ac", "x"));
  const std::string long_name(3 * Collation::kSortedBytes, 'a');
  EXPECT_EQ(collation().sort_key(long_name, ""),
            collation().sort_key(long_name + "b", ""));
  EXPECT_EQ(collation().letter("\xFF"), "UFFFD");
}

// The keys of short names are kept and given again: far more names than
// are kept, each asked twice in two orders by two collations, have the same
// key each time, as long names, which are not kept, do.
TEST(Collation, GivesAKeptKeyOnlyToItsOwnText) {
  std::optional<Collation> other = Collation::open();
  ASSERT_TRUE(other);
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) {
    texts.push_back((i % 3 == 0 ? "\u00D8ster" : "Name") + std::to_string(i * 7919 % 5000));
  }
  texts.push_back(std::string(60, 'z'));
  texts.push_back(std::string(60, 'z') + "y");
  std::vector<std::string> keys;
  for (const std::string& text : texts) keys.push_back(collation().sort_key(text, text));
  for (std::size_t i = texts.size(); i-- > 0;) {
    EXPECT_EQ(other->sort_key(texts[i], texts[i]), keys[i]) << texts[i];
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(collation().sort_key(texts[i], texts[i]), keys[i]) << texts[i];
    EXPECT_EQ(other->sort_key(texts[i], texts[i]), keys[i]) << texts[i];
  }
  EXPECT_LT(keys[texts.size() - 2], keys[texts.size() - 1]);
}

// ---- parts ----------------------------------------------------------------

struct PartsCase {
  const char* name;
  std::vector<std::size_t> records;
  std::vector<int> parts;
};

void PrintTo(const PartsCase& c, std::ostream* os) { *os << c.name; }

class PartsTest : public ::testing::TestWithParam<PartsCase> {};

TEST_P(PartsTest, AssignsWholeRecordsInFileOrder) {
  PartAssigner assigner(100);
  std::vector<int> parts;
  for (std::size_t bytes : GetParam().records) parts.push_back(assigner.add(bytes));
  EXPECT_EQ(parts, GetParam().parts);
  EXPECT_EQ(assigner.parts(), parts.empty() ? 0 : parts.back());
}

INSTANTIATE_TEST_SUITE_P(
    Bound100, PartsTest,
    ::testing::Values(PartsCase{"none", {}, {}},
                      PartsCase{"exactly_at_the_bound", {60, 40, 1}, {1, 1, 2}},
                      PartsCase{"one_record_at_the_bound", {100, 1}, {1, 2}},
                      PartsCase{"larger_than_a_part", {30, 250, 10}, {1, 2, 3}},
                      PartsCase{"larger_first", {250, 250}, {1, 2}},
                      PartsCase{"the_last_part", {50, 50, 50, 20}, {1, 1, 2, 2}}));

TEST(Parts, EstimateALineByItsValue) {
  EXPECT_EQ(estimated_page_bytes(*split_line("1 SEX F")), kLineMarkupBytes + 1);
  EXPECT_EQ(estimated_page_bytes(*split_line("1 FAMS @F12@")),
            kLineMarkupBytes + kPointerBytes + 5);
}

// ---- the store ------------------------------------------------------------

struct StoredName {
  std::string surname, given, id;
  int part;
  std::optional<int> birth, death;
};

std::vector<StoredName> names_of(SiteStore& store, std::string_view letter) {
  std::vector<StoredName> names;
  NameCursor cursor = store.names_of(letter);
  while (cursor.next()) {
    const NameEntry e = cursor.entry();
    names.push_back({std::string(e.surname), std::string(e.given), std::string(e.id), e.part,
                     e.birth, e.death});
  }
  EXPECT_FALSE(cursor.failed());
  return names;
}

std::vector<std::pair<std::string, long long>> letters_of(SiteStore& store) {
  std::vector<std::pair<std::string, long long>> letters;
  LetterCursor cursor = store.letters();
  while (cursor.next()) letters.emplace_back(cursor.code(), cursor.names());
  EXPECT_FALSE(cursor.failed());
  return letters;
}

bool operator==(const StoredName& a, const StoredName& b) {
  return a.surname == b.surname && a.given == b.given && a.id == b.id && a.part == b.part &&
         a.birth == b.birth && a.death == b.death;
}

void PrintTo(const StoredName& n, std::ostream* os) {
  *os << n.surname << ", " << n.given << " " << n.id << " part " << n.part;
}

// The names are loaded on a thread of their own when `start_thread` is one.
SiteStore create_store(const TempDir& dir, StartThread start_thread = nullptr) {
  std::string error;
  std::optional<SiteStore> store =
      SiteStore::create(dir.file("site.db"), dir.file("names.db"), collation(), error, start_thread);
  if (!store) throw std::runtime_error("no store: " + error);
  return std::move(*store);
}

void add_name(SiteStore& store, std::string_view value) {
  const NameParts name = split_name(value);
  ASSERT_TRUE(store.add_name({name.surname, name.given})) << store.error();
}

// The names' load on the caller's thread, and on a thread of its own.
class StoreTest : public ::testing::TestWithParam<StartThread> {};
INSTANTIATE_TEST_SUITE_P(Threads, StoreTest, ::testing::Values(nullptr, start_system_thread),
                         [](const auto& param) { return param.param ? "thread" : "inline"; });

TEST_P(StoreTest, AnswersWhatTheLoadGave) {
  TempDir dir;
  SiteStore store = create_store(dir, GetParam());
  add_name(store, "Jan /\u00D8rsted/");
  add_name(store, "Jens /Olsen/");
  ASSERT_TRUE(store.add_record({"@I1@", RecordKind::individual, 1, "Jan \u00D8rsted", 1801,
                                std::nullopt, "", "", ""}));
  ASSERT_TRUE(store.add_record({"@F1@", RecordKind::other, 1, std::nullopt, std::nullopt,
                                std::nullopt, "@I1@", "@I9@", ""}));
  add_name(store, "Anna /\u00F8rsted/");
  add_name(store, "//");
  // Text that would be SQL, were SQL made of it.
  ASSERT_TRUE(store.add_record({"@I'2\"@", RecordKind::individual, 2, "Anna \u00F8rsted",
                                std::nullopt, -50, "", "", ""}));
  // A second record of the same identifier: a look-up finds the first.
  ASSERT_TRUE(store.add_record({"@I1@", RecordKind::individual, 3, "Other", std::nullopt,
                                std::nullopt, "", "", ""}));
  ASSERT_TRUE(store.end_load(3, 1)) << store.error();

  const RecordInfo* info = store.find("@I1@");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->kind, RecordKind::individual);
  EXPECT_EQ(info->part, 1);
  EXPECT_EQ(info->label, "Jan \u00D8rsted (1801\u2013)");
  ASSERT_NE(store.find("@I1@"), nullptr);  // from the cache, the same
  EXPECT_EQ(store.find("@I1@")->part, 1);
  info = store.find("@F1@");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->kind, RecordKind::other);
  EXPECT_EQ(info->label, "Jan \u00D8rsted");  // the wife is no record of the file
  ASSERT_NE(store.find("@I'2\"@"), nullptr);
  EXPECT_EQ(store.find("@I'2\"@")->label, "Anna \u00F8rsted (\u201350 B.C.)");
  EXPECT_EQ(store.find("@I9@"), nullptr);
  EXPECT_EQ(store.find("@i1@"), nullptr);
  EXPECT_EQ(store.parts(RecordKind::individual), 3);
  EXPECT_EQ(store.parts(RecordKind::other), 1);

  const std::vector<std::pair<std::string, long long>> letters = {
      {"_", 1}, {"O", 1}, {"U00D8", 2}};
  EXPECT_EQ(letters_of(store), letters);
  const std::vector<StoredName> o = {{"\u00F8rsted", "Anna", "@I'2\"@", 2, std::nullopt, -50},
                                     {"\u00D8rsted", "Jan", "@I1@", 1, 1801, std::nullopt}};
  EXPECT_EQ(names_of(store, "U00D8"), o);
  EXPECT_EQ(names_of(store, "'); DROP TABLE name; --").size(), 0u);
  EXPECT_EQ(names_of(store, "O").size(), 1u);
  EXPECT_FALSE(store.failed());
}

TEST(Store, LabelsAFamilyByTheSpousesItKnows) {
  TempDir dir;
  SiteStore store = create_store(dir);
  const auto person = [&](std::string_view id, std::optional<std::string_view> name) {
    ASSERT_TRUE(store.add_record({id, RecordKind::individual, 1, name, std::nullopt, std::nullopt,
                                  "", "", ""}));
  };
  person("@H@", "Hans Berg");
  person("@W@", "Wilma Dahl");
  person("@E@", "");           // a name with nothing in it
  person("@U@", std::nullopt);  // no name
  ASSERT_TRUE(store.add_record({"@S@", RecordKind::other, 1, "A source", std::nullopt,
                                std::nullopt, "", "", ""}));
  struct Case {
    std::string_view id, husband, wife;
    std::optional<std::string> label;
  };
  const Case cases[] = {
      {"@F1@", "@H@", "@W@", "Hans Berg & Wilma Dahl"},
      {"@F2@", "@H@", "", "Hans Berg"},
      {"@F3@", "", "@W@", "Wilma Dahl"},
      {"@F4@", "@H@", "@X@", "Hans Berg"},  // a wife the file lacks
      {"@F5@", "@S@", "@W@", "Wilma Dahl"},  // a husband that is no individual
      {"@F6@", "@E@", "@U@", std::nullopt},
      {"@F7@", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store.add_record({c.id, RecordKind::other, 1, std::nullopt, std::nullopt,
                                  std::nullopt, c.husband, c.wife, ""}));
  }
  ASSERT_TRUE(store.end_load(1, 1)) << store.error();
  for (const Case& c : cases) {
    const RecordInfo* info = store.find(c.id);
    ASSERT_NE(info, nullptr) << c.id;
    EXPECT_EQ(info->label, c.label) << c.id;
  }
  EXPECT_EQ(store.find("@S@")->label, std::nullopt);

  // A family shows the names its spouses have now (a private person's), once
  // the answers kept before are forgotten.
  ASSERT_TRUE(store.database().exec("UPDATE record SET name = 'Living Berg' WHERE id = '@H@';"));
  EXPECT_EQ(store.find("@F1@")->label, "Hans Berg & Wilma Dahl");
  store.names_changed();
  EXPECT_EQ(store.find("@F1@")->label, "Living Berg & Wilma Dahl");
  EXPECT_EQ(store.find("@F2@")->label, "Living Berg");
  EXPECT_EQ(store.find("@F3@")->label, "Wilma Dahl");
}

TEST_P(StoreTest, CompletesNamesThatCouldNotWait) {
  // More bytes of names than wait in memory for their record, and a record
  // with a name larger than a batch: all are written, and complete.
  TempDir dir;
  SiteStore store = create_store(dir, GetParam());
  const std::string given(3000, 'g');
  for (int i = 0; i < 40; ++i) add_name(store, given + " /Long/");
  add_name(store, "Short /Long/");
  const std::string huge(100000, 'h');
  ASSERT_TRUE(store.add_record({"@I1@", RecordKind::individual, 2, huge, 1900, 1950, "", "", ""}));
  add_name(store, "Next /Long/");
  ASSERT_TRUE(store.add_record({"@I2@", RecordKind::individual, 3, "Next Long", std::nullopt,
                                std::nullopt, "", "", ""}));
  ASSERT_TRUE(store.end_load(3, 0)) << store.error();

  const std::vector<StoredName> names = names_of(store, "L");
  ASSERT_EQ(names.size(), 42u);
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(names[i].id, "@I1@") << i;
    EXPECT_EQ(names[i].part, 2) << i;
    EXPECT_EQ(names[i].birth, 1900) << i;
    EXPECT_EQ(names[i].death, 1950) << i;
  }
  EXPECT_EQ(names[40], (StoredName{"Long", "Next", "@I2@", 3, std::nullopt, std::nullopt}));
  EXPECT_EQ(names[41], (StoredName{"Long", "Short", "@I1@", 2, 1900, 1950}));
  ASSERT_NE(store.find("@I1@"), nullptr);
  EXPECT_EQ(store.find("@I1@")->label, huge + " (1900\u20131950)");
  EXPECT_EQ(store.find("@I2@")->part, 3);
}

TEST(Store, KeepsItsMemorySmall) {
  TempDir dir;
  SiteStore store = create_store(dir);
  EXPECT_TRUE(fs::exists(dir.file("site.db")));
  struct Setting {
    Sql query;
    long long value;
  };
  // 4 MiB of pages (2 for the names), temporary data in files, nothing
  // mapped, no syncs.
  for (Database* db : {&store.database(), &store.names().database()}) {
    const long long cache = db == &store.database() ? -4096 : -2048;
    for (const Setting& setting :
         {Setting{"PRAGMA cache_size", cache}, Setting{"PRAGMA temp_store", 1},
          Setting{"PRAGMA mmap_size", 0}, Setting{"PRAGMA synchronous", 0}}) {
      Statement statement = db->prepare(setting.query);
      ASSERT_TRUE(statement.next()) << setting.query.text();
      EXPECT_EQ(statement.number(0), setting.value) << setting.query.text();
    }
    Statement journal = db->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(journal.next());
    EXPECT_EQ(journal.text(0), "off");
  }
}

TEST(Store, SaysWhyItCannotBeCreated) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(SiteStore::create(dir.file("no/such/folder/site.db"), dir.file("names.db"),
                                 collation(), error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(SiteStore::create(dir.file("site.db"), dir.file("no/such/folder/names.db"),
                                 collation(), error));
  EXPECT_FALSE(error.empty());
  // A link at the path is not followed.
  fs::create_symlink(dir.file("elsewhere.db"), dir.file("link.db"));
  error.clear();
  EXPECT_FALSE(SiteStore::create(dir.file("link.db"), dir.file("names2.db"), collation(), error));
  EXPECT_FALSE(fs::exists(dir.file("elsewhere.db")));
}

// ---- the first reading ----------------------------------------------------

// Feeds the lines of a GEDCOM text to a collector; true when it finished.
bool collect(SiteStore& store, std::string_view text, std::size_t part_bytes = kPartBytes) {
  SiteCollector collector(store, part_bytes);
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (std::optional<Line> split = split_line(line)) collector.take(*split);
  }
  return collector.finish();
}

long long count(SiteStore& store, Sql sql) {
  Statement statement = store.database().prepare(sql);
  return statement.next() ? statement.number(0) : -1;
}

constexpr std::string_view kFixture =
    "0 HEAD\n"
    "1 SOUR X\n"
    "2 NAME Not a person\n"
    "0 @I1@ INDI  \n"
    "1 NAME Edward Augustus /Hanover/\n"
    "1 BIRT\n"
    "2 PLAC Kensington\n"
    "1 BIRT\n"
    "2 DATE 2 NOV\n"
    "2 DATE ABT 1767\n"
    "2 DATE 1766\n"
    "1 CHR\n"
    "2 DATE 1700\n"
    "1 DEAT Y\n"
    "2 DATE BET 1820 AND 1821\n"
    "1 NAME Eddie /Hanover/\n"
    "0 @I2@ INDI\n"
    "1 ASSO @I1@\n"
    "2 NAME Friend\n"
    "1 NAME Victoria /Saxe-Coburg/\n"
    "1 DEAT\n"
    "2 DATE 500 B.C.\n"
    "0 @F1@ FAM\n"
    "1 HUSB @I1@ \n"
    "1 WIFE @I2@\n"
    "1 HUSB @I3@\n"
    "1 MARR\n"
    "2 DATE 1818\n"
    "1 NAME Not an individual\n"
    "0 @N1@ NOTE A note\n"
    "0 @I3@ INDI\n"
    "0 TRLR\n"
    "0 @I4@ INDI\n"
    "1 NAME After /Trailer/\n";

TEST(Collector, KeepsWhatTheSecondReadingNeeds) {
  TempDir dir;
  SiteStore store = create_store(dir);
  ASSERT_TRUE(collect(store, kFixture)) << store.error();

  EXPECT_EQ(count(store, "SELECT count(*) FROM record"), 5);
  const RecordInfo* edward = store.find("@I1@");
  ASSERT_NE(edward, nullptr);
  EXPECT_EQ(edward->kind, RecordKind::individual);
  // The first DATE with a year, under the second BIRT.
  EXPECT_EQ(edward->label, "Edward Augustus Hanover (1767\u20131820)");
  const RecordInfo* victoria = store.find("@I2@");
  ASSERT_NE(victoria, nullptr);
  EXPECT_EQ(victoria->label, "Victoria Saxe-Coburg (\u2013500 B.C.)");
  const RecordInfo* family = store.find("@F1@");
  ASSERT_NE(family, nullptr);
  EXPECT_EQ(family->kind, RecordKind::other);
  // The first HUSB and WIFE, by the names without years.
  EXPECT_EQ(family->label, "Edward Augustus Hanover & Victoria Saxe-Coburg");
  ASSERT_NE(store.find("@N1@"), nullptr);
  ASSERT_NE(store.find("@I3@"), nullptr);
  EXPECT_EQ(store.find("@I3@")->label, std::nullopt);
  EXPECT_EQ(store.find("@I4@"), nullptr);  // after the trailer

  // Every NAME line of an individual, at any level; none of other records.
  const std::vector<std::pair<std::string, long long>> letters = {{"F", 1}, {"H", 2}, {"S", 1}};
  EXPECT_EQ(letters_of(store), letters);
  const std::vector<StoredName> h = {{"Hanover", "Eddie", "@I1@", 1, 1767, 1820},
                                     {"Hanover", "Edward Augustus", "@I1@", 1, 1767, 1820}};
  EXPECT_EQ(names_of(store, "H"), h);
  const std::vector<StoredName> f = {{"Friend", "", "@I2@", 1, std::nullopt, -500}};
  EXPECT_EQ(names_of(store, "F"), f);
}

TEST(Collector, AssignsThePartsOfEachKind) {
  // Each record's estimate: its lines' markup and values. With a bound of
  // two individuals, the third begins a part; the other records count apart.
  const std::size_t individual = 2 * kLineMarkupBytes + 4 + 5;  // "INDI", "A /B/"
  TempDir dir;
  SiteStore store = create_store(dir);
  ASSERT_TRUE(collect(store,
                      "0 @I1@ INDI\n1 NAME A /B/\n"
                      "0 @F1@ FAM\n"
                      "0 @I2@ INDI\n1 NAME A /B/\n"
                      "0 @I3@ INDI\n1 NAME A /B/\n"
                      "0 @F2@ FAM\n",
                      2 * individual));
  EXPECT_EQ(store.find("@I1@")->part, 1);
  EXPECT_EQ(store.find("@I2@")->part, 1);
  EXPECT_EQ(store.find("@I3@")->part, 2);
  EXPECT_EQ(store.find("@F1@")->part, 1);
  EXPECT_EQ(store.find("@F2@")->part, 1);
  EXPECT_EQ(store.parts(RecordKind::individual), 2);
  EXPECT_EQ(store.parts(RecordKind::other), 1);
  const std::vector<int> parts = {1, 1, 2};
  std::vector<int> named;
  for (const StoredName& n : names_of(store, "B")) named.push_back(n.part);
  EXPECT_EQ(named, parts);
}

// ---- the real files -------------------------------------------------------

std::string shared_gedcom_dir() {
  const char* from_env = std::getenv("GEDFRAMES_GEDCOM_DIR");
  return from_env != nullptr && *from_env != '\0' ? from_env : GEDFRAMES_SHARED_GEDCOM;
}

// What a plain count of the decoded lines finds in a file.
struct Counts {
  long long records = 0;
  long long individuals = 0;
  long long names = 0;  // NAME lines of individuals
  std::map<std::string, RecordKind> first_kind;  // of each identifier
};

TEST(Collector, ReadsEveryRealFile) {
  const std::string folder = shared_gedcom_dir();
  if (!fs::is_directory(folder)) {
    if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
      FAIL() << "the real-world GEDCOM folder " << folder << " is missing";
    GTEST_SKIP() << "no real-world GEDCOM folder at " << folder;
  }
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".ged" && ext != ".GED") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::unique_ptr<FileSource> source = FileSource::open(entry.path().string());
    ASSERT_TRUE(source);
    TempDir dir;
    SiteStore store = create_store(dir);
    SiteCollector collector(store);
    Counts counts;
    TextReader reader(*source);
    bool individual = false;
    while (!reader.eof()) {
      const std::optional<Line> line = split_line(reader.get_line());
      if (!line) continue;
      collector.take(*line);
      if (line->is_trailer()) break;
      if (line->starts_record()) {
        ++counts.records;
        individual = without_trailing_spaces(line->value) == "INDI";
        counts.individuals += individual;
        counts.first_kind.emplace(line->tag,
                                  individual ? RecordKind::individual : RecordKind::other);
      } else if (line->level > 0 && line->tag == "NAME" && individual && counts.records > 0) {
        ++counts.names;
      }
    }
    ASSERT_TRUE(collector.finish()) << store.error();

    EXPECT_EQ(count(store, "SELECT count(*) FROM record"), counts.records);
    EXPECT_EQ(count(store, "SELECT count(*) FROM record WHERE kind = 0"), counts.individuals);
    long long listed = 0;
    LetterCursor letters = store.letters();
    while (letters.next()) {
      listed += letters.names();
      // Each letter's names come in the order of their keys.
      NameCursor names = store.names_of(letters.code());
      std::string last;
      while (names.next()) {
        const NameEntry e = names.entry();
        const std::string key = collation().sort_key(e.surname, e.given);
        EXPECT_LE(last, key) << e.surname << ", " << e.given;
        EXPECT_EQ(collation().letter(e.surname), letters.code());
        last = key;
      }
      EXPECT_FALSE(names.failed());
    }
    EXPECT_FALSE(letters.failed());
    EXPECT_EQ(listed, counts.names);
    for (const auto& [id, kind] : counts.first_kind) {
      const RecordInfo* info = store.find(id);
      ASSERT_NE(info, nullptr) << id;
      EXPECT_EQ(info->kind, kind) << id;
      EXPECT_LE(info->part, store.parts(kind)) << id;
    }
    EXPECT_EQ(store.parts(RecordKind::individual) > 0, counts.individuals > 0);
  }
}


// ---- the second reading on the reading thread ---------------------------------

// A tree of some parts, half of it living, and a person whose name is
// larger than the answers a batch keeps: linked three times from one family.
std::string threaded_site_file() {
  std::string g = "0 HEAD\n1 CHAR UTF-8\n";
  for (int i = 1; i <= 3000; ++i) {
    const std::string n = std::to_string(i);
    g += "0 @I" + n + "@ INDI\n1 NAME Given" + n + " /Surname" + std::to_string(i % 37) + "/\n";
    g += "1 BIRT\n2 DATE " + std::to_string(i % 2 == 0 ? 1850 + i % 50 : 1990) + "\n";
    g += "1 FAMS @F" + std::to_string((i + 1) / 2) + "@\n1 NOTE A note of " + n + "\n";
  }
  g += "0 @BIG@ INDI\n1 NAME " + std::string(600000, 'b') + " /Big/\n1 DEAT\n";
  for (int f = 1; f <= 1500; ++f) {
    const std::string n = std::to_string(f);
    g += "0 @F" + n + "@ FAM\n1 HUSB @I" + std::to_string(2 * f - 1) + "@\n1 WIFE @I" +
         std::to_string(2 * f) + "@\n1 MARR\n2 DATE 2015\n";
  }
  g += "0 @F0@ FAM\n1 CHIL @BIG@\n1 CHIL @BIG@\n1 CHIL @BIG@\n1 CHIL @NONE@\n0 TRLR\n";
  return g;
}

std::thread no_thread(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Starts every other thread it is asked for, the first: so that of the
// run's threads (the readings', the helpers', the writers' of the parts)
// some start and the work of the others is done by the thread that asked.
std::atomic<int> threads_asked{0};
std::thread every_other_thread(std::function<void()> work) {
  if (++threads_asked % 2 == 0) return no_thread(std::move(work));
  return start_system_thread(std::move(work));
}

// The pages of the file, written with `options`, and what the run told.
std::map<std::string, std::string> pages_of(const std::string& gedcom_path,
                                            const RunOptions& options, std::string& messages) {
  TempDir out;
  std::string list;
  {
    StringSink std_out(list), std_err(messages);
    CommandReport report(std_out, std_err, "", false);
    DiskFiles files(out.path());
    std::unique_ptr<FileSource> in = FileSource::open(gedcom_path);
    EXPECT_NE(in, nullptr);
    if (in) {
      EXPECT_EQ(convert(*in, gedcom_path, "ABCD", files, report, options), 0) << messages;
    }
  }
  return testing::files_with_contents(out.path());
}

// The site's pages, written with `options`.
std::map<std::string, std::string> threaded_site(const std::string& gedcom_path,
                                                 RunOptions options) {
  options.site = true;
  options.living = RunOptions::Living::private_persons;
  options.now_year = 2026;
  std::string messages;
  std::map<std::string, std::string> pages = pages_of(gedcom_path, options, messages);
  EXPECT_NE(messages.find("gedframes: 1500 of 3001 persons are private\n"), std::string::npos)
      << messages;
  return pages;
}

TEST(SiteReadingThread, PagesAreThoseOfOneThread) {
  TempDir dir;
  const std::string gedcom = dir.file("in.ged");
  testing::write_file(gedcom, threaded_site_file());
  RunOptions one_thread;
  one_thread.reading_thread = false;
  RunOptions cannot_start;
  cannot_start.start_thread = no_thread;
  RunOptions no_helper, one_helper, a_helper_cannot_start, one_writer, three_writers;
  no_helper.helper_threads = 0;
  one_helper.helper_threads = 1;
  one_writer.part_threads = 1;
  three_writers.part_threads = 3;
  a_helper_cannot_start.start_thread = every_other_thread;
  a_helper_cannot_start.writing_thread = false;
  const std::map<std::string, std::string> expected = threaded_site(gedcom, one_thread);
  ASSERT_GT(expected.count("ABCD_per3.htm"), 0u);
  for (const RunOptions& options :
       {RunOptions{}, no_helper, one_helper, cannot_start, a_helper_cannot_start, one_writer,
        three_writers}) {
    threads_asked = 0;
    EXPECT_TRUE(threaded_site(gedcom, options) == expected)
        << options.helper_threads << " helpers, " << options.part_threads << " writers";
  }

  // The name too large for a batch's answers is looked up when it is linked.
  std::string family;
  for (const auto& [name, page] : expected) {
    if (name.starts_with("ABCD_huw") && page.find("@F0@") != std::string::npos) family = page;
  }
  std::size_t links = 0;
  for (std::size_t at = 0; (at = family.find(">" + std::string(600000, 'b') + " Big</A>", at)) !=
                           std::string::npos;
       ++at) {
    ++links;
  }
  EXPECT_EQ(links, 3u);
  EXPECT_NE(family.find("Child :  </FONT>\nNONE<br>"), std::string::npos);  // no such record
}

// ---- the parts, converted side by side ---------------------------------------

// Records of both kinds mixed, with no pointer and no continuation, whose
// lines leave the line of their page open or end it in every order: an
// event's label, a value below it, a level-1 value, a level-0 line without
// an identifier, and a record switch below level 0.
std::string mixed_records() {
  std::string g = "0 HEAD\n1 CHAR UTF-8\n";
  const char* const endings[] = {"1 BIRT\n", "1 BIRT\n2 DATE 1900\n", "1 SEX F\n",
                                 "1 NOTE text\n2 PLAC there\n", "0 NOTE at level 0\n",
                                 "1 @S@ INDI\n1 DEAT\n", "1 @T@ FAM\n"};
  for (int i = 1; i <= 9000; ++i) {
    const std::string n = std::to_string(i);
    const bool person = (i * 7) % 5 < 3;
    g += "0 @" + std::string(person ? "I" : "F") + n + "@ " + (person ? "INDI" : "FAM") + "\n";
    g += "1 NAME Given" + n + " /Name/\n1 RESI\n2 ADDR " + std::string(i % 40, 'a') + "\n";
    g += endings[(i * 3 + i / 7) % 7];
    // A line longer than all that goes over to a writer at once.
    if (i == 4500) g += "1 NOTE " + std::string(40000, 'n') + "\n";
  }
  return g + "0 TRLR\n";
}

std::string page_text(Page page, bool head) {
  std::string text;
  {
    StringSink out(text);
    if (head) {
      write_head(out, page);
    } else {
      write_foot(out);
    }
  }
  return text;
}

// What the pages of one kind hold between their heads and their ends: of
// the five pages, the page; of a site, its parts one after the other; but a
// line break at the end.
std::string bodies(const std::map<std::string, std::string>& pages, const std::string& first,
                   Page page, bool parts) {
  const std::string head = page_text(page, true), foot = page_text(page, false);
  std::string all;
  for (int part = 1;; ++part) {
    const std::string name = part == 1 ? first : first.substr(0, 8) + std::to_string(part) + ".htm";
    const auto it = pages.find(name);
    if (it == pages.end()) break;
    std::string body = it->second;
    EXPECT_TRUE(body.starts_with(head)) << name;
    body.erase(0, head.size());
    body.erase(parts ? body.rfind("<hr>\nPart ") : body.size() - foot.size());
    all += body;
    if (!parts) break;
  }
  // A site ends the line its last record left open before the links of the
  // last part; the page of the five pages leaves it.
  if (all.ends_with("<br>\n")) all.resize(all.size() - 5);
  return all;
}

// FNV-1a of the names and contents of the parts, in the order of the names.
std::uint64_t digest_of_parts(const std::map<std::string, std::string>& pages) {
  std::uint64_t h = 0xcbf29ce484222325u;
  const auto feed = [&h](std::string_view bytes) {
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3u;
  };
  for (const auto& [name, page] : pages) {
    if (!name.starts_with("ABCD_per") && !name.starts_with("ABCD_huw")) continue;
    feed(name);
    feed(page);
  }
  return h;
}

// The writers of the parts take each line over from the one before: what
// one converter of the five pages writes, each of them writes, a part at a
// time, on as many threads as there are; and each part holds what it held
// when one converter wrote all of them (their digest then), down to where
// a line left open is ended.
TEST(SiteWriters, WriteThePartsAsOneConverterWritesItsPage) {
  TempDir dir;
  const std::string gedcom = dir.file("in.ged");
  testing::write_file(gedcom, mixed_records());
  std::string messages;
  const std::map<std::string, std::string> five = pages_of(gedcom, RunOptions{}, messages);
  const std::string persons = bodies(five, "ABCD_per.htm", Page::persons, false);
  const std::string marriages = bodies(five, "ABCD_huw.htm", Page::marriages, false);
  ASSERT_NE(persons.find("<br>\n<hr>"), std::string::npos);

  RunOptions one_thread, one_writer, three_writers;
  one_thread.reading_thread = false;
  one_writer.part_threads = 1;
  three_writers.part_threads = 3;
  for (RunOptions options : {one_thread, one_writer, RunOptions{}, three_writers}) {
    options.site = true;
    options.living = RunOptions::Living::show;
    const std::map<std::string, std::string> site = pages_of(gedcom, options, messages);
    ASSERT_GT(site.count("ABCD_per3.htm") + site.count("ABCD_huw3.htm"), 1u);
    EXPECT_TRUE(bodies(site, "ABCD_per.htm", Page::persons, true) == persons)
        << options.part_threads << " writers";
    EXPECT_TRUE(bodies(site, "ABCD_huw.htm", Page::marriages, true) == marriages)
        << options.part_threads << " writers";
    EXPECT_EQ(digest_of_parts(site), 0x8431af1b0a9e9cecu) << options.part_threads << " writers";
  }
}

// Whether a line leaves the line of its page open is what the converter does
// with it: the record that follows ends that line first.
TEST(SiteWriters, KnowWhichLinesLeaveTheirLineOpen) {
  struct Case {
    Line line;
    bool open;
  };
  const Case cases[] = {
      {{0, "@I2@", "INDI"}, false},  {{1, "BIRT", ""}, true},      {{1, "BIRT", "Y"}, true},
      {{2, "DATE", "1900"}, true},   {{3, "NOTE", "deep"}, true},   {{1, "SEX", "M"}, false},
      {{1, "FAMS", "@F1@"}, false},  {{2, "SOUR", "@S1@"}, false},  {{0, "NOTE", "x"}, false},
      {{1, "_CUSTOM", "x"}, false},  {{1, "MARR", ""}, true},
  };
  struct NoRecords final : RecordLinks {
    std::optional<Target> find(std::string_view) override { return std::nullopt; }
  } no_records;
  PageSet pages("ABCD");
  for (const Case& c : cases) {
    std::string text;
    std::size_t before = 0;
    {
      StringSink out(text);
      RecordConverter converter(no_records, pages);
      converter.set_pages(out, out);
      converter.convert({0, "@I1@", "INDI"});
      converter.convert(c.line);
      out.flush();
      before = text.size();
      converter.convert({0, "@I3@", "INDI"});
    }
    EXPECT_EQ(text.substr(before).starts_with("<br>\n<hr>"), c.open)
        << c.line.tag << " " << c.line.value;
    EXPECT_EQ(leaves_line_open(c.line), c.open) << c.line.tag << " " << c.line.value;
  }
}

// Of the failures of several writers, the first in the reading is told.
TEST(SiteWriters, TellTheFirstFailureOnly) {
  PartFailures failures;
  EXPECT_FALSE(failures.any());
  for (const auto& [sequence, text] :
       std::vector<std::pair<long long, std::string>>{{7, "seven\n"}, {3, "three\n"}, {5, "five\n"}}) {
    auto held = std::make_unique<HeldReport>();
    held->message().write(text);
    failures.add(sequence, std::move(held));
  }
  std::string told, list;
  {
    StringSink std_out(list), std_err(told);
    CommandReport report(std_out, std_err, "", false);
    EXPECT_FALSE(failures.tell(report));
  }
  EXPECT_EQ(told, "gedframes: three\n");
}

}  // namespace
}  // namespace gedframes
