// Whole runs in memory: the dialogue, the record loop, the record converter
// and every failure stop.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/record_stream.h"
#include "driver/workers.h"
#include "gedcom/reader.h"
#include "tests/support/console.h"
#include "tests/support/memory_files.h"
#include "tests/support/memory_run.h"

namespace gedframes {
namespace {

using namespace std::string_literals;
using testing::convert;
using testing::MemoryFiles;
using testing::MemoryRun;

using testing::kIdPrompt;
using testing::kPrompts;
using testing::kSummary;

// The fragments the pages are made of, as they must appear.
const std::string kRed = "<FONT COLOR=\"#FF0000\">\n";
const std::string kGreen = "<FONT COLOR=\"#00AA00\">\n";
const std::string kBlack = "<FONT COLOR=\"#000000\">\n";
const std::string kOff = "</FONT>\n";
// The start of every page.
const std::string kPageStart =
    "<HTML>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n";

std::string header(const std::string& anchor, const std::string& shown) {
  return "<hr>\n" + kRed + "<BOLD>\n<A NAME=\"" + anchor + "\"></A>\n" + shown +
         "<br>\n</BOLD>\n" + kOff;
}
std::string attribute(const std::string& label, const std::string& value) {
  return kBlack + label + " " + kOff + kGreen + value + " <br>\n" + kOff;
}
std::string deeper(const std::string& value) { return kGreen + value + " " + kOff; }
std::string event(const std::string& label) { return kBlack + label + kOff; }
std::string link(const std::string& label, const std::string& href, const std::string& frame,
                 const std::string& shown) {
  return kBlack + label + " " + kOff + "<A HREF=\"" + href + "\" TARGET=\"" + frame + "\">" +
         shown + "</A><br>\n";
}
std::string name_entry(const std::string& href, const std::string& shown,
                       const std::string& frame = "Personen") {
  return "<A HREF=\"" + href + "\" TARGET=\"" + frame + "\">" + shown + "</A><br>\n";
}

// ---- the dialogue ---------------------------------------------------------

struct DialogueCase {
  const char* name;
  std::string answers;
  std::string console_start;  // what the console shows up to "Working "
  int status;
  std::string id = "ABCD";    // the identifier taken
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class DialogueTest : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(DialogueTest, AsksAndAnswers) {
  const DialogueCase& c = GetParam();
  MemoryRun r = convert("0 HEAD\n0 TRLR\n", c.answers);
  EXPECT_EQ(r.status, c.status);
  if (c.status == 0) {
    EXPECT_EQ(r.console, c.console_start + "Working " + replace_all(kSummary, "ABCD", c.id));
    EXPECT_EQ(r.pages.size(), 5u);
    EXPECT_EQ(r.pages.count(c.id + "_mai.htm"), 1u);
  } else {
    EXPECT_EQ(r.console, c.console_start);
    EXPECT_TRUE(r.pages.empty()) << "a failed dialogue created a page";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DialogueTest,
    ::testing::Values(
        DialogueCase{"FourCharacters", "in.ged\nABCD\n", kPrompts, 0},
        DialogueCase{"TooShortIsAskedAgain", "in.ged\nABC\n\nABCD\n",
                     kPrompts + kIdPrompt + kIdPrompt, 0},
        DialogueCase{"TooLongIsCut", "in.ged\nABCDEF\n", kPrompts + "Truncated to ABCD\n", 0},
        DialogueCase{"VeryLongAnswer", "in.ged\nABCD" + std::string(5000, 'x') + "\n",
                     kPrompts + "Truncated to ABCD\n", 0},
        DialogueCase{"WindowsLineEnds", "in.ged\r\nABCD\r\n", kPrompts, 0},
        DialogueCase{"LastAnswerWithoutNewline", "in.ged\nABCD", kPrompts, 0},
        DialogueCase{"PathSeparatorsRefused", "in.ged\nAB/C\nA\\BCDE\nABCD\n",
                     kPrompts + "The identifier may not contain / or \\\n" + kIdPrompt +
                         "Truncated to A\\BC\nThe identifier may not contain / or \\\n" +
                         kIdPrompt,
                     0},
        DialogueCase{"SeparatorCutOffIsFine", "in.ged\nABCD/\n", kPrompts + "Truncated to ABCD\n",
                     0},
        DialogueCase{"AnswerEndsAtNul", std::string("in.ged\0x\nAB\0CD\nABCD\n", 20),
                     kPrompts + kIdPrompt, 0},
        // Characters are code points in an answer that is valid UTF-8.
        DialogueCase{"Utf8TooShortIsAskedAgain", "in.ged\na\u00e9\u00e9\nABCD\n",
                     kPrompts + kIdPrompt, 0},
        DialogueCase{"Utf8FourCharactersAreTaken", "in.ged\na\u00e9\u00e9\u00e9\n", kPrompts, 0,
                     "a\u00e9\u00e9\u00e9"},
        DialogueCase{"Utf8IsCutInCharacters", "in.ged\na\u00e9\u20acxyz\n",
                     kPrompts + "Truncated to a\u00e9\u20acx\n", 0, "a\u00e9\u20acx"},
        DialogueCase{"CombiningMarksCountAsTheyAre", "in.ged\nae\u0301\u0301\n", kPrompts, 0,
                     "ae\u0301\u0301"},
        DialogueCase{"FourByteCharacters", "in.ged\n\U0001F600\U0001F601\U0001F602\U0001F603!\n",
                     kPrompts + "Truncated to \U0001F600\U0001F601\U0001F602\U0001F603\n", 0,
                     "\U0001F600\U0001F601\U0001F602\U0001F603"},
        // Any other answer is measured and cut in bytes.
        DialogueCase{"Latin1IsMeasuredInBytes", "in.ged\na\xE9\xE9\xE9xyz\n",
                     kPrompts + "Truncated to a\xE9\xE9\xE9\n", 0, "a\xE9\xE9\xE9"},
        DialogueCase{"BrokenUtf8IsMeasuredInBytes", "in.ged\n\xC3\xA9\xC3\nab\xC3\xA9\xC3\n",
                     kPrompts + kIdPrompt + "Truncated to ab\xC3\xA9\n", 0, "ab\xC3\xA9"},
        DialogueCase{"OverlongFormIsNotUtf8", "in.ged\na\xC0\x80" "b\n", kPrompts, 0, "a\xC0\x80" "b"},
        DialogueCase{"SurrogateIsNotUtf8", "in.ged\n\xED\xA0\x80x\n", kPrompts, 0, "\xED\xA0\x80x"},
        // First the cut at a NUL, then the characters, then the separators.
        DialogueCase{"NulCutComesFirst", "in.ged\na\u00e9\0\u00e9\u20ac\nABCD\n"s,
                     kPrompts + kIdPrompt, 0},
        DialogueCase{"SeparatorBehindTheFourthCharacterIsCutOff", "in.ged\na\u00e9\u20acx/\n",
                     kPrompts + "Truncated to a\u00e9\u20acx\n", 0, "a\u00e9\u20acx"},
        DialogueCase{"SeparatorAmongTheCharactersIsRefused", "in.ged\na/\u00e9\u20ac\nABCD\n",
                     kPrompts + "The identifier may not contain / or \\\n" + kIdPrompt, 0},
        DialogueCase{"MissingFile", "nothere.ged\nABCD\n",
                     "Version 1.0\nGedcom data file             : "
                     "Could not open nothere.ged for reading\n",
                     1},
        DialogueCase{"EmptyFileName", "\nABCD\n",
                     "Version 1.0\nGedcom data file             : Could not open  for reading\n",
                     1},
        DialogueCase{"NoFileName", "",
                     "Version 1.0\nGedcom data file             : \nNo answer given\n", 1},
        DialogueCase{"NoIdentifier", "in.ged\n", kPrompts + "\nNo answer given\n", 1},
        DialogueCase{"EndsWhileTooShort", "in.ged\nAB\n",
                     kPrompts + kIdPrompt + "\nNo answer given\n", 1},
        DialogueCase{"EndsAfterRefusal", "in.ged\nA/BC\n",
                     kPrompts + "The identifier may not contain / or \\\n" + kIdPrompt +
                         "\nNo answer given\n",
                     1}),
    [](const ::testing::TestParamInfo<DialogueCase>& test) { return std::string(test.param.name); });

// ---- the fixed pages ------------------------------------------------------

TEST(Pages, EmptyFileGivesHeadsFeetAndSummary) {
  MemoryRun r = convert("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, kPrompts + "Working " + kSummary);
  EXPECT_EQ(r.pages["ABCD_per.htm"],
            kPageStart + "<HEAD>\n<TITLE>Persons</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n"
            "<BASE TARGET=\"Personen\">\n<H6></BODY>\n</HTML>\n");
  EXPECT_EQ(r.pages["ABCD_huw.htm"],
            kPageStart + "<TITLE>Marriages</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n"
            "<BASE TARGET=\"Huwelijken\">\n<H6></BODY>\n</HTML>\n");
  EXPECT_EQ(r.pages["ABCD_nam.htm"],
            kPageStart + "<TITLE>Names</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n"
            "<BASE TARGET=\"Namen\">\n<H6></BODY>\n</HTML>\n");
}

TEST(Pages, ExplanationPageIsTheSameForEveryRun) {
  MemoryRun a = convert("0 @I1@ INDI\n1 NAME A\n", "in.ged\nAAAA\n");
  MemoryRun b = convert("", "in.ged\nBBBB\n");
  EXPECT_EQ(a.pages["AAAA_exp.htm"], b.pages["BBBB_exp.htm"]);
}

TEST(Pages, FrameSourcesOfAnOddIdentifierAreEncoded) {
  MemoryRun r = convert("", "in.ged\na\"#&\n");
  ASSERT_EQ(r.status, 0);
  const std::string& main = r.pages["a\"#&_mai.htm"];
  EXPECT_NE(main.find("<FRAME SRC=\"a%22%23&amp;_per.htm\" NAME=\"Personen\">\n"), std::string::npos)
      << main;
  EXPECT_NE(main.find("<FRAME SRC=\"a%22%23&amp;_exp.htm\" NAME=\"Uitleg\">\n"), std::string::npos);
}

// A colon in the page name would make the name read as a URL scheme; the
// fragment keeps its colons, and the file names are as typed.
TEST(Pages, ColonInThePageNameIsEncodedInEveryLink) {
  MemoryRun r = convert("0 @I:1@ INDI\n1 NAME A\n1 FAMS @F:1@\n0 @F:1@ FAM\n1 HUSB @I:1@\n",
                        "in.ged\nC:xy\n");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pages.count("C:xy_per.htm"), 1u);
  const std::string& main = r.pages["C:xy_mai.htm"];
  for (const char* page : {"per", "nam", "huw", "exp"}) {
    EXPECT_NE(main.find(std::string("<FRAME SRC=\"C%3Axy_") + page + ".htm\""), std::string::npos)
        << main;
  }
  EXPECT_EQ(r.body("C:xy_nam.htm"), name_entry("C%3Axy_per.htm#@I:1@", "A"));
  EXPECT_NE(r.pages["C:xy_per.htm"].find("<A HREF=\"C%3Axy_huw.htm#@F:1@\" TARGET=\"Huwelijken\">"),
            std::string::npos);
  EXPECT_NE(r.pages["C:xy_huw.htm"].find("<A HREF=\"C%3Axy_per.htm#@I:1@\" TARGET=\"Personen\">"),
            std::string::npos);
}

// ---- the record loop ------------------------------------------------------

std::string lines(int count, const std::string& line = "1 X") {
  std::string s;
  for (int i = 0; i < count; ++i) s += line + "\n";
  return s;
}

TEST(RecordLoop, ADotPerHundredAndOnePasses) {
  struct Case {
    std::string gedcom;
    int dots;
  } cases[] = {
      {lines(99), 0},   // 100 passes: the last one reads the empty line behind the end
      {lines(100), 1},  // 101 passes
      {lines(101), 1},  // 102 passes, as many as 101 lines without a trailer take
      {lines(100) + "0 TRLR\n", 1},   // the trailer is the 101st pass
      {lines(200), 1},                // 201 passes
      {lines(201), 2},                // 202 passes
      {lines(201) + "1 X", 2},        // 202 lines without a final line end
      {std::string(101 * 2, '\r'), 2},  // CRs alone end lines too
  };
  for (const Case& c : cases) {
    MemoryRun r = convert(c.gedcom);
    EXPECT_EQ(r.console, kPrompts + "Working " + std::string(c.dots, '.') + kSummary)
        << c.gedcom.size() << " bytes";
  }
}

TEST(RecordLoop, NothingBehindTheTrailerIsConverted) {
  MemoryRun r = convert("0 @I1@ INDI\n1 NAME A\n1 TRLR\n0 @I2@ INDI\n1 NAME B\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body("ABCD_per.htm"), header("@I1@", "I1") + attribute("First/Last name : ", "A"));
  EXPECT_EQ(r.body("ABCD_nam.htm"), name_entry("ABCD_per.htm#@I1@", "A"));
}

TEST(RecordLoop, LongLineIsReportedOnceAndItsRestNeverBecomesALine) {
  // The remainder of the note starts with a digit: it must not be taken for
  // a record line of its own.
  std::string note = "1 NOTE " + std::string(kLineCapacity - 7, 'n');
  MemoryRun r = convert("0 @I1@ INDI\n" + note + "0 @X1@ BOGUS\n1 SEX M\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, kPrompts + "Working Line to large (Above 1048576)\n" + kSummary);
  // Compared as a whole without printing a megabyte on failure.
  EXPECT_TRUE(r.body("ABCD_per.htm") ==
              header("@I1@", "I1") + attribute("Note : ", std::string(kLineCapacity - 7, 'n')) +
                  attribute("Sex : ", "M"));
  EXPECT_EQ(r.body("ABCD_huw.htm"), "");
}

// ---- the record converter -------------------------------------------------

struct RecordCase {
  const char* name;
  std::string gedcom;
  std::string persons;
  std::string marriages;
  std::string names;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, WritesThePages) {
  const RecordCase& c = GetParam();
  MemoryRun r = convert(c.gedcom);
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(r.body("ABCD_per.htm"), c.persons);
  EXPECT_EQ(r.body("ABCD_huw.htm"), c.marriages);
  EXPECT_EQ(r.body("ABCD_nam.htm"), c.names);
}

// ASCII text as UTF-16LE: every character followed by a NUL byte.
std::string utf16le(const std::string& ascii) {
  std::string s;
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

const std::string kPer = "ABCD_per.htm#";
const std::string kHuw = "ABCD_huw.htm#";

INSTANTIATE_TEST_SUITE_P(
    Records, RecordTest,
    ::testing::Values(
        RecordCase{"HeadWritesNothing", "0 HEAD\n1 SOUR X\n1 NAME Not a person\n2 VERS 1\n", "",
                   "", ""},
        RecordCase{"DeathValueIsDropped", "0 @I1@ INDI\n1 DEAT Y\n1 SEX F\n",
                   header("@I1@", "I1") + event("Death : ") + "<br>\n" + attribute("Sex : ", "F"),
                   "", ""},
        RecordCase{"DeeperLineAfterAttributeStaysOpen",
                   "0 @I1@ INDI\n1 NAME Jan /Vos/\n2 GIVN Jan\n2 SURN Vos\n1 SEX M\n",
                   header("@I1@", "I1") + attribute("First/Last name : ", "Jan /Vos/") +
                       deeper("Jan") + deeper("Vos") + "<br>\n" + attribute("Sex : ", "M"),
                   "", name_entry(kPer + "@I1@", "Jan /Vos/")},
        RecordCase{"NameAtLevelTwo", "0 @I1@ INDI\n1 BIRT\n2 NAME Other\n",
                   header("@I1@", "I1") + event("Birth : ") + deeper("Other"), "",
                   name_entry(kPer + "@I1@", "Other")},
        RecordCase{"UnknownTagIsItsOwnLabel", "0 @I1@ INDI\n1 RELI Quaker\n1 _UID 12\n",
                   header("@I1@", "I1") + attribute("RELI", "Quaker") + attribute("_UID", "12"),
                   "", ""},
        RecordCase{"LevelZeroWithoutAtStaysInThePage", "0 @F1@ FAM\n0 NOTE loose\n1 CONT x\n",
                   "", header("@F1@", "F1") + header("NOTE", "NOTE") + attribute("CONT", "x"),
                   ""},
        RecordCase{"LineBreakFlagIsShared",
                   "0 @I1@ INDI\n1 BIRT\n2 DATE 1900\n0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n"
                   "1 CHIL @I3@\n",
                   header("@I1@", "I1") + event("Birth : ") + deeper("1900"),
                   "<br>\n" + header("@F1@", "F1") +
                       link("Husband :", kPer + "@I1@", "Personen", "I1") +
                       link("Wife : ", kPer + "@I2@", "Personen", "I2") +
                       link("Child : ", kPer + "@I3@", "Personen", "I3"),
                   ""},
        RecordCase{"PointersOfAnIndividualLinkToMarriages",
                   "0 @I1@ INDI\n1 FAMC @F1@\n1 FAMS @F2@\n1 NOTE @N1@\n1 SOUR @S1@\n",
                   header("@I1@", "I1") +
                       link("Marriage Parents : ", kHuw + "@F1@", "Huwelijken", "F1") +
                       link("Marriage : ", kHuw + "@F2@", "Huwelijken", "F2") +
                       link("Note : ", kHuw + "@N1@", "Huwelijken", "N1") +
                       link("SOUR", kHuw + "@S1@", "Huwelijken", "S1"),
                   "", ""},
        RecordCase{"EventsContinueWithDateAndPlace",
                   "0 @F1@ FAM\n1 MARR\n2 DATE 1 MAY 1920\n2 PLAC Delft\n1 DIV Y\n",
                   "",
                   header("@F1@", "F1") + event("Marriage : ") + deeper("1 MAY 1920") +
                       deeper("Delft") + "<br>\n" + attribute("Divorced : ", "Y"),
                   ""},
        RecordCase{"NameInAFamilyLinksToMarriages", "0 @F1@ FAM\n1 NAME Odd\n", "",
                   header("@F1@", "F1") + attribute("First/Last name : ", "Odd"),
                   name_entry(kHuw + "@F1@", "Odd", "Huwelijken")},
        // A pointer links to the page its record is written to, whichever
        // page it stands on; a name links to the page of its own record.
        RecordCase{"PointersLinkWhereTheirRecordIs",
                   "0 @I1@ INDI\n1 NAME Ann\n1 ASSO @I2@\n1 ALIA @I3@\n1 FAMS @F1@\n"
                   "1 OBJE @O1@\n1 BIRT\n2 SOUR @S1@\n1 _EXT @X1@\n1 CHIL @I4@\n"
                   "0 @F1@ FAM\n1 HUSB @I1@\n1 WIFE @I2@\n1 CHIL @I3@\n1 NOTE @N1@\n"
                   "1 SOUR @S1@\n1 SUBM @U1@\n1 REPO @R1@\n1 SNOTE @N2@\n1 ANCI @U1@\n"
                   "1 DESI @U1@\n1 FAMC @F2@\n1 ASSO @I5@\n1 husb @I1@\n1 HUSBX @I1@\n"
                   "1 HUS @I1@\n0 @U1@ SUBM\n1 NAME Sub Mitter\n2 NAME Deeper\n"
                   "0 @R1@ REPO\n1 NAME Archive\n1 @I6@ INDI\n1 NAME Switched\n",
                   header("@I1@", "I1") + attribute("First/Last name : ", "Ann") +
                       link("ASSO", kPer + "@I2@", "Personen", "I2") +
                       link("ALIA", kPer + "@I3@", "Personen", "I3") +
                       link("Marriage : ", kHuw + "@F1@", "Huwelijken", "F1") +
                       link("OBJE", kHuw + "@O1@", "Huwelijken", "O1") + event("Birth : ") +
                       "<br>\n" + link("SOUR", kHuw + "@S1@", "Huwelijken", "S1") +
                       link("_EXT", kHuw + "@X1@", "Huwelijken", "X1") +
                       link("Child : ", kPer + "@I4@", "Personen", "I4") +
                       attribute("@I6@", "INDI") + attribute("First/Last name : ", "Switched"),
                   header("@F1@", "F1") + link("Husband :", kPer + "@I1@", "Personen", "I1") +
                       link("Wife : ", kPer + "@I2@", "Personen", "I2") +
                       link("Child : ", kPer + "@I3@", "Personen", "I3") +
                       link("Note : ", kHuw + "@N1@", "Huwelijken", "N1") +
                       link("SOUR", kHuw + "@S1@", "Huwelijken", "S1") +
                       link("SUBM", kHuw + "@U1@", "Huwelijken", "U1") +
                       link("REPO", kHuw + "@R1@", "Huwelijken", "R1") +
                       link("SNOTE", kHuw + "@N2@", "Huwelijken", "N2") +
                       link("ANCI", kHuw + "@U1@", "Huwelijken", "U1") +
                       link("DESI", kHuw + "@U1@", "Huwelijken", "U1") +
                       link("Marriage Parents : ", kHuw + "@F2@", "Huwelijken", "F2") +
                       link("ASSO", kPer + "@I5@", "Personen", "I5") +
                       link("husb", kHuw + "@I1@", "Huwelijken", "I1") +
                       link("HUSBX", kHuw + "@I1@", "Huwelijken", "I1") +
                       link("HUS", kHuw + "@I1@", "Huwelijken", "I1") + header("@U1@", "U1") +
                       attribute("First/Last name : ", "Sub Mitter") + deeper("Deeper") +
                       "<br>\n" + header("@R1@", "R1") +
                       attribute("First/Last name : ", "Archive"),
                   name_entry(kPer + "@I1@", "Ann") +
                       name_entry(kHuw + "@U1@", "Sub Mitter", "Huwelijken") +
                       name_entry(kHuw + "@U1@", "Deeper", "Huwelijken") +
                       name_entry(kHuw + "@R1@", "Archive", "Huwelijken") +
                       name_entry(kPer + "@R1@", "Switched")},
        // Which page a record goes to depends on its record type.
        RecordCase{"IndividualsByRecordType",
                   "0 @PERSON1@ INDI\n1 NAME P\n0 @Bart_Simpson@ INDI  \n1 NAME B\n"
                   "0 @CHILD3@ INDI\n0 @I9@ NOTE text\n0 @P1@ FAM\n1 HUSB @PERSON1@\n",
                   header("@PERSON1@", "PERSON1") + attribute("First/Last name : ", "P") +
                       header("@Bart_Simpson@", "Bart_Simpson") +
                       attribute("First/Last name : ", "B") + header("@CHILD3@", "CHILD3"),
                   header("@I9@", "I9") + header("@P1@", "P1") +
                       link("Husband :", kPer + "@PERSON1@", "Personen", "PERSON1"),
                   name_entry(kPer + "@PERSON1@", "P") + name_entry(kPer + "@Bart_Simpson@", "B")},
        RecordCase{"SwitchAtADeeperLevel", "0 @I1@ INDI\n1 @F7@ FAM\n1 SEX M\n",
                   header("@I1@", "I1"), attribute("@F7@", "FAM") + attribute("Sex : ", "M"), ""},
        // Markup in the file is shown as text and cannot leave an attribute.
        RecordCase{"MarkupIsEscaped",
                   "0 @I<1>@ INDI\n1 NAME <script>alert(1)</script>\n"
                   "1 NOTE <img src=x onerror=alert(2)> & \"q\"\n1 <B> x\n"
                   "1 FAMS @F\" onmouseover=\"alert(3)@\n1 BIRT\n2 PLAC <i>x</i>\n",
                   header("@I&lt;1&gt;@", "I&lt;1&gt;") +
                       attribute("First/Last name : ", "&lt;script&gt;alert(1)&lt;/script&gt;") +
                       attribute("Note : ", "&lt;img src=x onerror=alert(2)&gt; &amp; &quot;q&quot;") +
                       attribute("&lt;B&gt;", "x") +
                       link("Marriage : ", kHuw + "@F%22%20onmouseover=%22alert(3)@", "Huwelijken",
                            "F&quot; onmouseover=&quot;alert(3)") +
                       event("Birth : ") + deeper("&lt;i&gt;x&lt;/i&gt;"),
                   "",
                   name_entry(kPer + "@I%3C1%3E@", "&lt;script&gt;alert(1)&lt;/script&gt;")},
        RecordCase{"UnknownTagOfALinkIsEscaped", "0 @F1@ FAM\n1 <A&> @I1@\n", "",
                   header("@F1@", "F1") + link("&lt;A&amp;&gt;", kHuw + "@I1@", "Huwelijken", "I1"),
                   ""},
        RecordCase{"Utf16TextReadsAsItsAsciiLines",
                   "\xFF\xFE" + utf16le("0 HEAD\r\n0 @I1@ INDI\r\n1 SEX M\r\n"),
                   header("@I1@", "I1") + attribute("Sex : ", "M"), "", ""},
        RecordCase{"CarriageReturnsAloneEndLines", "0 @I1@ INDI\r1 SEX M\r1 NAME A\r",
                   header("@I1@", "I1") + attribute("Sex : ", "M") +
                       attribute("First/Last name : ", "A"),
                   "", name_entry(kPer + "@I1@", "A")},
        RecordCase{"LfCrLineEnds", "0 @I1@ INDI\n\r1 SEX M\n\r",
                   header("@I1@", "I1") + attribute("Sex : ", "M"), "", ""},
        // A hand-typed file may indent its lines with spaces and tabs.
        RecordCase{"IndentedLinesAreRead",
                   "  0 HEAD\n\t1 CHAR ASCII\n0 @I1@ INDI\n  1 NAME jaz\n\t\t  1 BIRT\n"
                   "\t\t  2 DATE 1945\n  1  NAME x\n \t0 @F1@ FAM\n\t1 HUSB @I1@\n"
                   "  0 TRLR\n0 @I2@ INDI\n",
                   header("@I1@", "I1") + attribute("First/Last name : ", "jaz") +
                       event("Birth : ") + deeper("1945") + "<br>\n" + attribute("", "NAME x"),
                   header("@F1@", "F1") +
                       link("Husband :", kPer + "@I1@", "Personen", "I1"),
                   name_entry(kPer + "@I1@", "jaz")},
        RecordCase{"ValuesKeepTrailingSpaces", "0 @I1@ INDI\n1 OCCU Smith  \n",
                   header("@I1@", "I1") + attribute("Occupation : ", "Smith  "), "", ""}),
    [](const ::testing::TestParamInfo<RecordCase>& test) { return std::string(test.param.name); });

// ---- failure stops --------------------------------------------------------

// Pages of an earlier run, which a failed run must leave as they are.
MemoryFiles with_earlier_pages(const std::string& gedcom) {
  MemoryFiles files;
  for (const char* page : {"ABCD_per.htm", "ABCD_huw.htm", "ABCD_nam.htm", "ABCD_mai.htm",
                           "ABCD_exp.htm"}) {
    files.written[page] = std::string("earlier ") + page;
  }
  files.inputs["in.ged"].data = gedcom;
  return files;
}

const char* const kPages[] = {"ABCD_per.htm", "ABCD_huw.htm", "ABCD_nam.htm", "ABCD_mai.htm",
                              "ABCD_exp.htm"};

TEST(Failures, PageThatCannotBeOpened) {
  for (const char* page : kPages) {
    MemoryFiles files = with_earlier_pages("0 HEAD\n");
    const auto earlier = files.written;
    files.unwritable.insert(page);
    MemoryRun r = testing::convert(files, "in.ged\nABCD\n");
    EXPECT_EQ(r.status, 1) << page;
    EXPECT_EQ(r.console, kPrompts + "Working Could not open " + page + " for write\n");
    EXPECT_EQ(r.pages, earlier) << page;
    EXPECT_TRUE(files.pending.empty()) << page;
  }
}

TEST(Failures, PageThatCannotBeWrittenCompletely) {
  for (const char* page : kPages) {
    MemoryFiles files = with_earlier_pages("0 @I1@ INDI\n1 NAME A\n0 @F1@ FAM\n0 TRLR\n");
    const auto earlier = files.written;
    files.capacity[page] = 20;
    MemoryRun r = testing::convert(files, "in.ged\nABCD\n");
    EXPECT_EQ(r.status, 1) << page;
    EXPECT_EQ(r.console, kPrompts + "Working Could not write " + page + "\n") << page;
    EXPECT_EQ(r.pages, earlier) << page;
    EXPECT_TRUE(files.pending.empty()) << page;
  }
}

// The five pages are put in place as one commit; a page that cannot be
// ends the run and leaves every earlier page.
TEST(Failures, PageThatCannotBePutInPlace) {
  for (const char* page : kPages) {
    MemoryFiles files = with_earlier_pages("0 @I1@ INDI\n1 NAME A\n0 TRLR\n");
    const auto earlier = files.written;
    files.unreplaceable.insert(page);
    MemoryRun r = testing::convert(files, "in.ged\nABCD\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, kPrompts + "Working Could not write " + std::string(page) + "\n");
    EXPECT_EQ(r.pages, earlier) << page;
    EXPECT_TRUE(files.pending.empty());
  }
}

// Files whose GEDCOM file counts the bytes read from it.
class CountingFiles final : public Files {
 public:
  MemoryFiles inner;
  std::size_t bytes_read = 0;

  std::unique_ptr<Source> open_read(const std::string& name) override {
    class Counting final : public Source {
     public:
      Counting(std::unique_ptr<Source> in, std::size_t& count) : in_(std::move(in)), count_(count) {}
      std::ptrdiff_t read(char* buffer, std::size_t size) override {
        std::ptrdiff_t n = in_->read(buffer, size);
        if (n > 0) count_ += static_cast<std::size_t>(n);
        return n;
      }

     private:
      std::unique_ptr<Source> in_;
      std::size_t& count_;
    };
    std::unique_ptr<Source> in = inner.open_read(name);
    return in ? std::make_unique<Counting>(std::move(in), bytes_read) : nullptr;
  }
  std::unique_ptr<Sink> open_write(const std::string& name) override {
    return inner.open_write(name);
  }
  bool commit(const std::vector<std::string>& pages, const std::vector<std::string>& remove,
              std::string& failed_name) override {
    return inner.commit(pages, remove, failed_name);
  }
  void discard() override { inner.discard(); }
};

TEST(Failures, FailedWriteStopsReading) {
  std::string gedcom;
  for (int i = 0; i < 200000; ++i) gedcom += "0 @I" + std::to_string(i) + "@ INDI\n1 SEX M\n";
  for (unsigned workers : {0u, 3u}) {
    CountingFiles files;
    files.inner.inputs["in.ged"].data = gedcom;
    files.inner.capacity["ABCD_per.htm"] = 100000;
    testing::MemorySource console_in("in.ged\nABCD\n");
    std::string console;
    StringSink console_out(console);
    RunOptions options;
    options.workers = workers;
    options.batch_bytes = 4096;
    EXPECT_EQ(run(console_in, console_out, files, options), 1);
    console_out.close();
    EXPECT_TRUE(console.ends_with("Could not write ABCD_per.htm\n")) << console;
    // The persons page takes about 3.5 bytes for each byte read; the reads
    // are of 128 KiB.
    EXPECT_LT(files.bytes_read, gedcom.size() / 8) << workers << " workers";
    EXPECT_TRUE(files.inner.written.empty());
  }
}

TEST(Failures, ReadErrorEndsTheRun) {
  MemoryFiles files = with_earlier_pages("");
  const auto earlier = files.written;
  files.inputs["in.ged"] = {"0 @I1@ INDI\n1 NAME A\n1 SEX M\n", 4, 14};
  MemoryRun r = testing::convert(files, "in.ged\nABCD\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console, kPrompts + "Working Could not read in.ged\n");
  // No page of the run is put in place.
  EXPECT_EQ(r.pages, earlier);
  EXPECT_TRUE(files.pending.empty());
}

// ---- converting on several threads ----------------------------------------

// Records of every kind the batches must carry over correctly: individuals
// and families, names, links, events whose date and place leave a line open
// at the end of a record, a record switch at level 1, lines that do not
// split, a record far longer than a batch, and a trailer with more behind it.
std::string threaded_input() {
  std::string g = "0 HEAD\n1 SOUR test\n1 CHAR ANSI\n";
  for (int i = 1; i <= 120; ++i) {
    std::string n = std::to_string(i);
    g += "0 @I" + n + "@ INDI" + (i % 7 == 0 ? "  " : "") + "\n";
    g += "1 NAME Jan" + n + " /Smit & <Zn>/\n";
    if (i % 3 == 0) g += "1 SEX M\n";
    g += "1 FAMS @F" + n + "@\n";
    g += "1 BIRT\n2 DATE " + n + " MAR 1850\n";
    if (i % 2 == 0) g += "2 PLAC Leiden\n";  // the record ends with a line left open
    if (i % 11 == 0) g += "not a GEDCOM line\n";
    if (i % 13 == 0) g += "1 @X" + n + "@ FAM\n1 NAME switched\n";
    if (i == 60) {
      for (int k = 0; k < 400; ++k) g += "2 CONT a long note line " + std::to_string(k) + "\n";
    }
    g += "0 @F" + n + "@ FAM\n1 HUSB @I" + n + "@\n1 MARR\n2 DATE 1875\n1 XTAG <odd>\n";
  }
  g += "0 TRLR\n0 @I999@ INDI\n1 NAME After /Trailer/\n";
  return g;
}

struct Threads {
  unsigned workers;
  std::size_t batch_bytes;
};

void PrintTo(const Threads& t, std::ostream* os) {
  *os << t.workers << " workers, batches of " << t.batch_bytes;
}

class ThreadsTest : public ::testing::TestWithParam<Threads> {
 protected:
  static MemoryRun with(MemoryFiles files, const RunOptions& options) {
    return convert(files, "in.ged\nABCD\n", options);
  }
  static MemoryFiles input(std::string gedcom) {
    MemoryFiles files;
    files.inputs["in.ged"].data = std::move(gedcom);
    return files;
  }
  RunOptions options() const { return {GetParam().workers, GetParam().batch_bytes}; }
};

void expect_same_run(const MemoryRun& many, const MemoryRun& one) {
  EXPECT_EQ(many.status, one.status);
  EXPECT_EQ(many.console, one.console);
  ASSERT_EQ(many.pages.size(), one.pages.size());
  for (const auto& [name, page] : one.pages) {
    EXPECT_TRUE(many.pages.at(name) == page) << name << " differs";
  }
}

TEST_P(ThreadsTest, PagesAreThoseOfOneThread) {
  MemoryFiles files = input(threaded_input());
  MemoryRun one = with(files, {});
  ASSERT_EQ(one.status, 0);
  expect_same_run(with(files, options()), one);
}

// Thread creation refused, as the system refuses it when it is out of
// memory or of processes.
std::thread refused(std::function<void()>) {
  throw std::system_error(EAGAIN, std::generic_category(), "cannot start a thread");
}
// The first thread starts, no other.
std::atomic<int> threads_allowed{0};
std::thread first_only(std::function<void()> work) {
  if (threads_allowed.fetch_sub(1) > 0) return std::thread(std::move(work));
  return refused(std::move(work));
}

TEST_P(ThreadsTest, ThreadsThatCannotStartChangeNothing) {
  MemoryFiles files = input(threaded_input());
  MemoryRun one = with(files, {});
  for (StartThread start : {refused, first_only}) {
    threads_allowed = 1;
    RunOptions o = options();
    o.start_thread = start;
    expect_same_run(with(files, o), one);
  }
}

// The console with the dots of the record loop left out.
std::string without_dots(const std::string& console) {
  const std::string start = kPrompts + "Working ";
  if (!console.starts_with(start)) return console;
  return start + console.substr(std::min(console.find_first_not_of('.', start.size()), console.size()));
}

TEST_P(ThreadsTest, FailuresStopAsWithOneThread) {
  MemoryFiles read_fails = input(threaded_input());
  read_fails.inputs["in.ged"].fail_after = 9000;
  MemoryFiles disk_fills = input(threaded_input());
  disk_fills.capacity["ABCD_per.htm"] = 7000;
  for (MemoryFiles* files : {&read_fails, &disk_fills}) {
    MemoryRun one = with(*files, {});
    MemoryRun many = with(*files, options());
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(many.status, one.status);
    if (files == &read_fails) {
      EXPECT_EQ(many.console, one.console);
    } else {
      // How far the run gets before the write fails depends on how the
      // pages are buffered, and so do the dots; the message does not.
      const std::string stopped = kPrompts + "Working Could not write ABCD_per.htm\n";
      EXPECT_EQ(without_dots(many.console), stopped);
      EXPECT_EQ(without_dots(one.console), stopped);
    }
    EXPECT_TRUE(one.pages.empty());
    EXPECT_TRUE(many.pages.empty());
  }
}

// Indented record lines still begin batches, and an indented trailer still
// ends the run.
TEST_P(ThreadsTest, IndentedLinesAsWithOneThread) {
  const std::string plain = threaded_input();
  std::string g;
  int n = 0;
  for (std::string_view rest = plain; !rest.empty(); ++n) {
    std::size_t end = rest.find('\n') + 1;
    g += (n % 3 == 0 ? "\t  " : n % 3 == 1 ? " " : "") + std::string(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  std::size_t trailer = g.find("0 TRLR\n");
  ASSERT_NE(trailer, std::string::npos);
  g.insert(trailer, " \t");
  MemoryFiles files = input(g);
  MemoryRun one = with(files, {});
  MemoryRun many = with(files, options());
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.pages["ABCD_nam.htm"].find("After /Trailer/"), std::string::npos);
  EXPECT_NE(one.pages["ABCD_per.htm"].find("<A NAME=\"@I120@\">"), std::string::npos);
  EXPECT_EQ(many.console, one.console);
  for (const auto& [name, page] : one.pages) {
    EXPECT_TRUE(many.pages[name] == page) << name << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Batches, ThreadsTest,
                         ::testing::Values(Threads{1, 1}, Threads{2, 1}, Threads{3, 40},
                                           Threads{2, 300}, Threads{3, 4096},
                                           Threads{1, 65536}));

// The lines of a GEDCOM text, as the reader gives them.
std::vector<std::string> lines_of(const std::string& gedcom) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < gedcom.size();) {
    std::size_t end = gedcom.find('\n', at);
    out.push_back(gedcom.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

TEST_P(ThreadsTest, AFailedPageWriteIsToldSoonAfter) {
  for (std::size_t limit : {testing::kNever, std::size_t{3000}}) {
    std::string pers_page, huw_page, namen_page;
    testing::LimitedSink pers(pers_page, limit), huw(huw_page, testing::kNever),
        namen(namen_page, testing::kNever);
    PageNames names("ABCD");
    RecordStream records({&pers, &huw, &namen}, names, options());
    std::size_t taken = 0;
    for (const std::string& line : lines_of(threaded_input())) {
      if (records.write_failed() || !records.take(line)) break;
      ++taken;
    }
    records.finish();
    EXPECT_EQ(records.write_failed(), limit != testing::kNever);
    // The persons page fills within the first records; the failure is
    // told once their batch is converted, and a few batches on from there
    // when a worker converts it. (A batch of 64 KiB holds all 1734 lines.)
    if (limit != testing::kNever && GetParam().batch_bytes <= 4096) {
      EXPECT_LT(taken, 1000u) << "the failure was told late";
    }
  }
}

// Pages that keep only their size, a hash of their bytes and the largest
// piece their sink handed on at once.
struct Measure {
  std::size_t size = 0;
  std::uint64_t hash = 14695981039346656037u;  // FNV-1a
  std::size_t largest = 0;
  bool operator==(const Measure& o) const { return size == o.size && hash == o.hash; }
};

class MeasuredSink final : public Sink {
 public:
  explicit MeasuredSink(Measure& m) : m_(m) {}
  ~MeasuredSink() override { close_quietly(); }

 protected:
  bool drain(const char* data, std::size_t size) override {
    for (std::size_t i = 0; i < size; ++i) {
      m_.hash = (m_.hash ^ static_cast<unsigned char>(data[i])) * 1099511628211u;
    }
    m_.size += size;
    m_.largest = std::max(m_.largest, size);
    return true;
  }

 private:
  Measure& m_;
};

class MeasuredFiles final : public Files {
 public:
  explicit MeasuredFiles(std::string gedcom) : gedcom_(std::move(gedcom)) {}
  std::map<std::string, Measure> pages;

  std::unique_ptr<Source> open_read(const std::string&) override {
    return std::make_unique<testing::MemorySource>(gedcom_);
  }
  std::unique_ptr<Sink> open_write(const std::string& name) override {
    pages[name] = {};
    return std::make_unique<MeasuredSink>(pages[name]);
  }
  // Measured as they are written: nothing to put in place or remove.
  bool commit(const std::vector<std::string>&, const std::vector<std::string>&,
              std::string&) override {
    return true;
  }
  void discard() override {}

 private:
  std::string gedcom_;
};

std::map<std::string, Measure> measured_run(const std::string& gedcom, const RunOptions& options) {
  MeasuredFiles files(gedcom);
  testing::MemorySource console_in("in.ged\nABCD\n");
  std::string console;
  StringSink console_out(console);
  EXPECT_EQ(run(console_in, console_out, files, options), 0);
  return files.pages;
}

TEST(ThreadsMemory, AWorkersOutputReachesThePagesInBoundedPieces) {
  // Each names entry repeats the record's identifier (its 255 bytes that
  // count), escaped to three times its size: a batch of names writes more
  // than a hundred times its input. Records before it fill two batches, so
  // that a worker gets this record, which is one batch of 140 KB.
  std::string gedcom;
  for (int i = 0; gedcom.size() < 2 * 48 * 1024; ++i) {
    gedcom += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME A /B/\n";
  }
  gedcom += "0 @" + std::string(253, '"') + "@ INDI\n";
  for (int i = 0; i < 20000; ++i) gedcom += "1 NAME\n";

  const std::map<std::string, Measure> one = measured_run(gedcom, {});
  ASSERT_GT(one.at("ABCD_nam.htm").size, 20000u * 750);
  for (unsigned workers : {1u, 3u}) {
    const std::map<std::string, Measure> many = measured_run(gedcom, {workers});
    EXPECT_TRUE(many == one) << workers << " workers";
    for (const auto& [name, page] : many) {
      EXPECT_LE(page.largest, Workers::kHeldBytes) << name << ", " << workers << " workers";
    }
  }
}

// ---- processors -------------------------------------------------------------

TEST(Processors, WorkersAreCountedOnTheAffinityMask) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &all)) cpus.push_back(i);
  }
  auto workers_on = [&](std::size_t n) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t k = 0; k < n; ++k) CPU_SET(cpus[k], &some);
    EXPECT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    return RunOptions::for_this_machine().workers;
  };
  EXPECT_EQ(workers_on(1), 0u);
  if (cpus.size() >= 2) {
    EXPECT_EQ(workers_on(2), 1u);
  }
  if (cpus.size() >= 5) {
    EXPECT_EQ(workers_on(5), 3u);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
}  // namespace gedframes
