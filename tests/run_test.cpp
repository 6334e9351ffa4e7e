// Whole runs in memory: the dialogue, the record loop, the record converter
// and every failure stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/line_batch.h"
#include "gedcom/reader.h"
#include "gedcom/text_reader.h"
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
// Green surrounds values, black the labels in front of them, and red the header of a record.
const std::string kGreen = "<FONT COLOR=\"#00AA00\">\n";
const std::string kBlack = "<FONT COLOR=\"#000000\">\n";
const std::string kOff = "</FONT>\n";
// The start of every page.
const std::string kPageStart =
    "<HTML>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n";

// The block that opens a record. The anchor keeps the @ signs of the identifier while the visible
// text drops them, as in header("@I1@", "I1"). None of these helpers escapes anything, so a case
// with markup passes text that is escaped already.
std::string header(const std::string& anchor, const std::string& shown) {
  return "<hr>\n" + kRed + "<BOLD>\n<A NAME=\"" + anchor + "\"></A>\n" + shown +
         "<br>\n</BOLD>\n" + kOff;
}
// A complete line: label, value and break. A space is added behind the label even when the label
// ends in one, so "Sex : " is followed by two spaces in the page.
std::string attribute(const std::string& label, const std::string& value) {
  return kBlack + label + " " + kOff + kGreen + value + " <br>\n" + kOff;
}
// Has no break of its own: the value is appended to a line that stays open, and whatever is
// written next has to close it.
std::string deeper(const std::string& value) { return kGreen + value + " " + kOff; }
// An event's label has no added space and no break, so that its date and place can follow on the
// same line.
std::string event(const std::string& label) { return kBlack + label + kOff; }
// The label is outside the link and only the shown text can be clicked. The href is given
// complete, with page and fragment.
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
  // The whole standard input of the run, with every answer and line end.
  std::string answers;
  std::string console_start;  // what the console shows up to "Working "
  // 0 or 1. With 1 the run ends in the dialogue, and console_start is then everything the console
  // shows.
  int status;
  std::string id = "ABCD";    // the identifier taken
};

// Used to put a case's identifier into the summary, which is stored for ABCD. Searching goes on
// behind each replacement, so an identifier that itself contained the searched text would not be
// replaced again.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// GoogleTest finds this by argument-dependent lookup and then shows the case by its name, not by
// its long or binary fields.
void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class DialogueTest : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(DialogueTest, AsksAndAnswers) {
  const DialogueCase& c = GetParam();
  MemoryRun r = convert("0 HEAD\n0 TRLR\n", c.answers);
  EXPECT_EQ(r.status, c.status);
  if (c.status == 0) {
    EXPECT_EQ(r.console, c.console_start + "Working " + replace_all(kSummary, "ABCD", c.id));
    EXPECT_EQ(r.pages.size(), 5u);
    // The map's key is the identifier byte for byte, so a cut in the wrong place shows here even
    // when the console looks right.
    EXPECT_EQ(r.pages.count(c.id + "_mai.htm"), 1u);
  } else {
    EXPECT_EQ(r.console, c.console_start);
    EXPECT_TRUE(r.pages.empty()) << "a failed dialogue created a page";
  }
}

// Every refused identifier adds one more kIdPrompt: "ABC", an empty line and "ABCD" give two extra
// prompts. Length is counted in characters or in bytes depending on the whole answer. "a" with two
// accented letters is five bytes but three characters, hence too short, while the three bytes C3
// A9 C3 are not valid UTF-8 and are too short as bytes. AnswerEndsAtNul passes the length 20,
// because a plain literal would end at its first NUL.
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
        // An answer keeps its first 4096 bytes; a line that goes on for a
        // mebibyte without its newline is no answer.
        DialogueCase{"AnswerKeepsItsFirstBytes",
                     "in.ged" + std::string(5000, '\0') + "\nABCD" + std::string(100000, 'x') + "\n",
                     kPrompts + "Truncated to ABCD\n", 0},
        DialogueCase{"EndlessLineIsNoAnswer", "in.ged\n" + std::string(1 << 20, '\0'),
                     kPrompts + "\nNo answer given\n", 1},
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

TEST(Pages, FileWithoutRecordsGivesHeadsFeetAndSummary) {
  MemoryRun r = convert("0 HEAD\n0 TRLR\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, kPrompts + "Working " + kSummary);
  // Nothing stands between the head and the foot, so <H6> is followed directly by </BODY>. The
  // three pages differ in their titles and in the frame named by BASE.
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

// Both the records and the identifier differ between the two runs, so neither may leave a trace in
// this page.
TEST(Pages, ExplanationPageIsTheSameForEveryRun) {
  MemoryRun a = convert("0 @I1@ INDI\n1 NAME A\n", "in.ged\nAAAA\n");
  MemoryRun b = convert("0 TRLR\n", "in.ged\nBBBB\n");
  EXPECT_EQ(a.pages["AAAA_exp.htm"], b.pages["BBBB_exp.htm"]);
}

// The quote and the # are percent-encoded, since one would end the attribute and the other would
// start a fragment. The & may stand in a URL and is only escaped for HTML, giving
// "a%22%23&amp;_per.htm".
TEST(Pages, FrameSourcesOfAnOddIdentifierAreEncoded) {
  MemoryRun r = convert("0 TRLR\n", "in.ged\na\"#&\n");
  ASSERT_EQ(r.status, 0);
  // The page is looked up under the identifier as typed; the encoding belongs to links, not to
  // file names.
  const std::string& main = r.pages["a\"#&_mai.htm"];
  EXPECT_NE(main.find("<FRAME SRC=\"a%22%23&amp;_per.htm\" NAME=\"Personen\">\n"), std::string::npos)
      << main;
  EXPECT_NE(main.find("<FRAME SRC=\"a%22%23&amp;_exp.htm\" NAME=\"Uitleg\">\n"), std::string::npos);
}

// A colon in the page name would make the name read as a URL scheme; the
// fragment keeps its colons, and the file names are as typed.
TEST(Pages, ColonInThePageNameIsEncodedInEveryLink) {
  // Each record points at the other, so one input gives a link in both directions as well as one
  // from the names page.
  MemoryRun r = convert("0 @I:1@ INDI\n1 NAME A\n1 FAMS @F:1@\n0 @F:1@ FAM\n1 HUSB @I:1@\n",
                        "in.ged\nC:xy\n");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pages.count("C:xy_per.htm"), 1u);
  const std::string& main = r.pages["C:xy_mai.htm"];
  for (const char* page : {"per", "nam", "huw", "exp"}) {
    EXPECT_NE(main.find(std::string("<FRAME SRC=\"C%3Axy_") + page + ".htm\""), std::string::npos)
        << main;
  }
  // One link shows both rules: the colon before the # becomes %3A, and the colon within @I:1@
  // stays.
  EXPECT_EQ(r.body("C:xy_nam.htm"), name_entry("C%3Axy_per.htm#@I:1@", "A"));
  EXPECT_NE(r.pages["C:xy_per.htm"].find("<A HREF=\"C%3Axy_huw.htm#@F:1@\" TARGET=\"Huwelijken\">"),
            std::string::npos);
  EXPECT_NE(r.pages["C:xy_huw.htm"].find("<A HREF=\"C%3Axy_per.htm#@I:1@\" TARGET=\"Personen\">"),
            std::string::npos);
}

// ---- the record loop ------------------------------------------------------

std::string lines(int count, const std::string& line = "1 X") {
  // The default line is an attribute outside any record, enough to count as a GEDCOM line without
  // opening a record.
  std::string s;
  for (int i = 0; i < count; ++i) s += line + "\n";
  return s;
}

// A pass is one read of the loop, and the dots are the passes divided by 101, rounded down. A
// final line end costs one more pass for the empty line behind it: 201 lines take 202 passes and
// give two dots, while 200 lines take 201 and give one. In the last case 202 empty lines and "1 X"
// take 203 passes, again two dots.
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
      {std::string(101 * 2, '\r') + "1 X", 2},  // CRs alone end lines too
  };
  for (const Case& c : cases) {
    MemoryRun r = convert(c.gedcom);
    EXPECT_EQ(r.console, kPrompts + "Working " + std::string(c.dots, '.') + kSummary)
        << c.gedcom.size() << " bytes";
  }
}

TEST(RecordLoop, NothingBehindTheTrailerIsConverted) {
  // The trailer stands at level 1 here and still ends the conversion, so the level does not matter
  // for it.
  MemoryRun r = convert("0 @I1@ INDI\n1 NAME A\n1 TRLR\n0 @I2@ INDI\n1 NAME B\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body("ABCD_per.htm"), header("@I1@", "I1") + attribute("First/Last name : ", "A"));
  EXPECT_EQ(r.body("ABCD_nam.htm"), name_entry("ABCD_per.htm#@I1@", "A"));
}

TEST(RecordLoop, LongLineIsReportedOnceAndItsRestNeverBecomesALine) {
  // The remainder of the note starts with a digit: it must not be taken for
  // a record line of its own.
  std::string note = "1 NOTE " + std::string(kLineCapacity - 7, 'n');
  // The note's first part is exactly kLineCapacity bytes long, as "1 NOTE " takes seven of them.
  // The text that looks like a record follows without a line end and so falls wholly beyond the
  // bound. The line behind it must be read normally again.
  MemoryRun r = convert("0 @I1@ INDI\n" + note + "0 @X1@ BOGUS\n1 SEX M\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, kPrompts + "Working Line to large (Above 1048576)\n" + kSummary);
  // Compared as a whole without printing a megabyte on failure.
  EXPECT_TRUE(r.body("ABCD_per.htm") ==
              header("@I1@", "I1") + attribute("Note : ", std::string(kLineCapacity - 7, 'n')) +
                  attribute("Sex : ", "M"));
  // Had the remainder been taken for a line, @X1@ would have opened a record, and its header would
  // stand here.
  EXPECT_EQ(r.body("ABCD_huw.htm"), "");
}

// ---- the record converter -------------------------------------------------

struct RecordCase {
  const char* name;
  std::string gedcom;
  // The expected text of each page covers its body alone; an empty string means that the page has
  // nothing between head and foot.
  std::string persons;
  std::string marriages;
  std::string names;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordTest : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordTest, WritesThePages) {
  const RecordCase& c = GetParam();
  MemoryRun r = convert(c.gedcom);
  // With a failed run the body comparisons would only add noise, so the test stops here and shows
  // the console.
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(r.body("ABCD_per.htm"), c.persons);
  EXPECT_EQ(r.body("ABCD_huw.htm"), c.marriages);
  EXPECT_EQ(r.body("ABCD_nam.htm"), c.names);
}

// ASCII text as UTF-16LE: every character followed by a NUL byte.
std::string utf16le(const std::string& ascii) {
  // Right for ASCII only, where the high byte of each unit is zero. The byte order mark is not
  // added; the caller puts it in front.
  std::string s;
  for (char c : ascii) {
    s += c;
    s += '\0';
  }
  return s;
}

// The # is included, so an identifier can be appended directly.
const std::string kPer = "ABCD_per.htm#";
const std::string kHuw = "ABCD_huw.htm#";

// Events and deeper lines leave their line open, and the next level-1 line or header writes the
// "<br>\n" first. One flag serves both pages: in LineBreakFlagIsShared the birth is left open in
// the persons page, and the break lands before the family's header in the marriages page. A line
// such as "1 @I6@ INDI" changes the page for the lines behind it and is itself written as an
// attribute there. The identifier in name links stays that of the level-0 record, so "Switched"
// links to @R1@ in the persons page.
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
    // Each page gets a text of its own, so pages that were swapped or overwritten would differ
    // from the earlier state.
    files.written[page] = std::string("earlier ") + page;
  }
  // The name matches the first answer that the failure tests give.
  files.inputs["in.ged"].data = gedcom;
  return files;
}

const char* const kPages[] = {"ABCD_per.htm", "ABCD_huw.htm", "ABCD_nam.htm", "ABCD_mai.htm",
                              "ABCD_exp.htm"};

TEST(Failures, PageThatCannotBeOpened) {
  for (const char* page : kPages) {
    MemoryFiles files = with_earlier_pages("0 HEAD\n");
    // Copied before the run, because the run works on files itself and could change the map.
    const auto earlier = files.written;
    files.unwritable.insert(page);
    MemoryRun r = testing::convert(files, "in.ged\nABCD\n");
    EXPECT_EQ(r.status, 1) << page;
    // "Working " is already on the console, so the pages are opened after the dialogue is
    // complete.
    EXPECT_EQ(r.console, kPrompts + "Working Could not open " + page + " for write\n");
    EXPECT_EQ(r.pages, earlier) << page;
    // Pages that were begun but not put in place must be gone too, not only absent from the
    // finished ones.
    EXPECT_TRUE(files.pending.empty()) << page;
  }
}

TEST(Failures, PageThatCannotBeWrittenCompletely) {
  for (const char* page : kPages) {
    MemoryFiles files = with_earlier_pages("0 @I1@ INDI\n1 NAME A\n0 @F1@ FAM\n0 TRLR\n");
    const auto earlier = files.written;
    // Twenty bytes are fewer than the opening lines every page shares, so the write fails for the
    // fixed pages as well as for those filled from records.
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
    // All five pages can be written in full here; the failure comes only when they replace the
    // earlier ones. Whichever page it hits, the other four must keep their earlier contents too.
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
  // Does the actual work; the tests set inputs and capacities on it and read the results from it.
  MemoryFiles inner;
  std::size_t bytes_read = 0;

  std::unique_ptr<Source> open_read(const std::string& name) override {
    // Wraps the real source and adds up what it delivers. It holds a reference to the counter of
    // the enclosing object, so a source must not outlive the CountingFiles that opened it.
    class Counting final : public Source {
     public:
      Counting(std::unique_ptr<Source> in, std::size_t& count) : in_(std::move(in)), count_(count) {}
      std::ptrdiff_t read(char* buffer, std::size_t size) override {
        std::ptrdiff_t n = in_->read(buffer, size);
        // Only positive results are data. Zero or a negative result must not be added, since a
        // negative number converted to an unsigned type would become huge.
        if (n > 0) count_ += static_cast<std::size_t>(n);
        return n;
      }

     private:
      std::unique_ptr<Source> in_;
      std::size_t& count_;
    };
    std::unique_ptr<Source> in = inner.open_read(name);
    // A file that could not be opened stays a null pointer; wrapping it would make a missing file
    // look open and crash at the first read.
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
  // Gives about 4.9 million bytes of input, far more than is needed to fill the limited page.
  for (int i = 0; i < 200000; ++i) gedcom += "0 @I" + std::to_string(i) + "@ INDI\n1 SEX M\n";
  CountingFiles files;
  files.inner.inputs["in.ged"].data = gedcom;
  // At about 3.5 page bytes for each byte read, the page is full after some 29,000 bytes of input,
  // which is within the first read.
  files.inner.capacity["ABCD_per.htm"] = 100000;
  testing::MemorySource console_in("in.ged\nABCD\n");
  std::string console;
  StringSink console_out(console);
  // Calls run() directly, as the files here are a CountingFiles and the byte count has to be read
  // afterwards.
  EXPECT_EQ(run(console_in, console_out, files), 1);
  console_out.close();
  EXPECT_TRUE(console.ends_with("Could not write ABCD_per.htm\n")) << console;
  // The persons page takes about 3.5 bytes for each byte read; the reads
  // are of 128 KiB.
  EXPECT_LT(files.bytes_read, gedcom.size() / 8);
  // The other pages had no limit, but they must not be put in place either.
  EXPECT_TRUE(files.inner.written.empty());
}

// A file with no line that has a level (a digit after spaces and tabs) is
// no GEDCOM file: nothing is put in place.
TEST(Failures, NoGedcomLinesIsNoConversion) {
  // The inputs are an empty file, blank lines, NUL bytes, words without a level, and a byte order
  // mark alone. "HEAD\nTRLR\n" shows that a trailer counts only when it has a level in front of
  // it.
  for (const std::string& gedcom : {""s, "   \n\t\n\r\n"s, std::string(5000, '\0'), "HEAD\nTRLR\n"s,
                                   "\xEF\xBB\xBF\n"s}) {
    MemoryFiles files = with_earlier_pages(gedcom);
    const auto earlier = files.written;
    MemoryRun r = testing::convert(files, "in.ged\nABCD\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, kPrompts + "Working No GEDCOM lines in in.ged\n");
    EXPECT_EQ(r.pages, earlier);
    EXPECT_TRUE(files.pending.empty());
  }
  // A trailer alone is a GEDCOM line.
  EXPECT_EQ(convert("  0 TRLR\n").status, 0);
}

TEST(Failures, FileThatShrankWhileItWasRead) {
  MemoryFiles files = with_earlier_pages("0 @I1@ INDI\n1 NAME A\n");
  const auto earlier = files.written;
  // The lines themselves are valid, so the change of size alone has to fail the run.
  files.inputs["in.ged"].shrinks = true;
  MemoryRun r = testing::convert(files, "in.ged\nABCD\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console, kPrompts + "Working in.ged changed while it was read\n");
  EXPECT_EQ(r.pages, earlier);
}

TEST(Failures, ReadErrorEndsTheRun) {
  // The empty input is only a start; it is replaced below by one whose reading fails.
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

// ---- the reading thread ---------------------------------------------------

std::thread refused(std::function<void()>) {
  // The same exception that std::thread throws when the system cannot give another thread, so
  // callers meet the failure in its real form.
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Inputs that cross batches in every way: many records, a record longer
// than a batch, lines longer than the bound, indented lines, a trailer in
// the middle, a failing read, a page that fills its disk.
struct StageCase {
  const char* name;
  // A function and not a ready set of files, because a run changes the files it is given. Each run
  // builds a fresh set from the same recipe, which keeps the comparison fair.
  MemoryFiles (*files)();
};

// Builds about 1.3 MB of input. The birth line is indented, and the record behind the trailer
// carries a name that would show in the pages if reading went on too far.
MemoryFiles many_records() {
  std::string gedcom = "0 HEAD\n1 CHAR UTF-8\n";
  for (int i = 0; i < 20000; ++i) {
    gedcom += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME A /B" + std::to_string(i) +
              "/\n  1 BIRT\n2 DATE 1900\n1 FAMS @F1@\n";
  }
  return with_earlier_pages(gedcom + "0 TRLR\n0 @I0@ INDI\n1 NAME behind\n");
}
MemoryFiles long_lines() {
  std::string gedcom = "0 @I1@ INDI\n";
  // With "1 NOTE " in front, each of these lines is 17 bytes over the bound, so each causes a
  // message of its own. All lines of this input belong to one record.
  for (int i = 0; i < 3; ++i) gedcom += "1 NOTE " + std::string(kLineCapacity + 10, 'x') + "\n";
  for (int i = 0; i < 50000; ++i) gedcom += "2 CONT abc\n";
  return with_earlier_pages(gedcom);
}
MemoryFiles failing_read() {
  MemoryFiles files = many_records();
  // About a quarter of the way through the input, so the error comes after many records have been
  // converted.
  files.inputs["in.ged"].fail_after = 300000;
  return files;
}
MemoryFiles full_page() {
  MemoryFiles files = many_records();
  // A names entry takes about 67 bytes, so the page is full after roughly 3,000 of the 20,000
  // names, while the reading may be further ahead.
  files.capacity["ABCD_nam.htm"] = 200000;
  return files;
}

class ReadingThreadTest : public ::testing::TestWithParam<StageCase> {};

// The run without a reading thread sets the standard. Status, console and pages must be the same
// with the default options and with a thread that cannot be started, where the run has to go on
// without it.
TEST_P(ReadingThreadTest, PagesAreThoseOfOneThread) {
  RunOptions one_thread;
  one_thread.reading_thread = false;
  RunOptions cannot_start;
  cannot_start.start_thread = refused;
  MemoryFiles alone = GetParam().files();
  const MemoryRun expected = testing::convert(alone, "in.ged\nABCD\n", one_thread);
  // The first set of options is the default one; the second asks for a thread and gets the
  // exception instead.
  for (const RunOptions& options : {RunOptions{}, cannot_start}) {
    MemoryFiles files = GetParam().files();
    const MemoryRun r = testing::convert(files, "in.ged\nABCD\n", options);
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.console, expected.console);
    // Compared as one truth value, because a failed EXPECT_EQ would print pages of a megabyte and
    // more.
    EXPECT_TRUE(r.pages == expected.pages);
    EXPECT_TRUE(files.pending.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadingThreadTest,
    ::testing::Values(StageCase{"ManyRecords", many_records}, StageCase{"LongLines", long_lines},
                      StageCase{"FailingRead", failing_read}, StageCase{"FullPage", full_page}),
    [](const ::testing::TestParamInfo<StageCase>& test) { return std::string(test.param.name); });

// A batch holds at most its bound of lines, or one line that is longer.
TEST(LineBatch, HoldsItsBoundOrOneLongerLine) {
  std::string gedcom;
  // Lengths from 0 to 96 make the bound fall at different places within a line from batch to
  // batch.
  for (int i = 0; i < 30000; ++i) gedcom += "1 NOTE " + std::string(i % 97, 'n') + "\n";
  gedcom += "1 NOTE " + std::string(3 * LineBatch::kBytes, 'x') + "\n1 X\n";
  testing::MemorySource in(gedcom);
  TextReader reader(in);
  LineBatch batch;
  int passes = 0;
  std::size_t lines = 0;
  // The body runs before the test, so the last batch, whose end is no longer "more", is counted as
  // well.
  do {
    batch.fill(reader, passes);
    lines += batch.entries().size();
    // All but its last line began before the bound was reached.
    const std::size_t last = batch.entries().empty() ? 0 : batch.entries().back().text;
    EXPECT_LT(last, LineBatch::kBytes);
  } while (batch.end() == LineBatch::End::more);
  // 30,000 notes, the long one and "1 X". The empty line behind the final line end adds no entry.
  EXPECT_EQ(lines, 30002u);
}

// Work that marks each batch with its place in the file, where the work is
// done in order, and with who did the rest: 0 the reading thread, else the
// helper of that number, of those it gives.
class MarkingWork final : public BatchWork {
 public:
  struct Marks final : LineBatch::Annex {
    long long place = 0;
    // -1 means that the rest of the work has not been done yet; it can be told apart from 0 and
    // from any helper's number.
    int rest_by = -1;
  };
  // The number of helpers this work hands out before it gives null pointers, whatever number is
  // asked for.
  explicit MarkingWork(int give) : give_(give) {}
  void work(LineBatch& batch) override {
    // A batch that already carries marks keeps them and has them set anew. Without the reset of
    // rest_by, a mark from an earlier filling could pass for work done on this one.
    if (batch.annex() == nullptr) batch.set_annex(std::make_unique<Marks>());
    // Counted without a lock, which holds as long as work() is called for one batch after another.
    marks(batch).place = ++places_;
    marks(batch).rest_by = -1;
  }
  void rest(LineBatch& batch) override { marks(batch).rest_by = 0; }
  std::unique_ptr<BatchHelper> helper() override {
    // A null pointer tells the caller that there are no more helpers. The numbers start at 1
    // because 0 stands for the reading thread.
    if (given_ == give_) return nullptr;
    return std::make_unique<Helper>(++given_);
  }
  // The cast is unchecked: the batch must have gone through work(), which attaches the marks,
  // before this is called.
  static Marks& marks(const LineBatch& batch) { return *static_cast<Marks*>(batch.annex()); }

 private:
  struct Helper final : BatchHelper {
    explicit Helper(int number) : number_(number) {}
    void work(LineBatch& batch) override { marks(batch).rest_by = number_; }
    int number_;
  };
  const int give_;
  int given_ = 0;
  long long places_ = 0;
};

// Starts every thread but the second it is asked for.
std::atomic<int> threads_asked{0};
std::thread second_refused(std::function<void()> work) {
  // Only the second request throws. Later ones succeed, so a reading thread that is started after
  // the helpers still gets its thread.
  if (++threads_asked == 2) return refused(std::move(work));
  return std::thread(std::move(work));
}

struct HelperCase {
  const char* name;
  // The smaller of the two limits the helpers, unless a thread cannot be started.
  int wanted, given;  // helpers asked for, and those the work can give
  StartThread start;
  std::size_t helping;  // helpers at work
};

class ReadingThreadHelpersTest : public ::testing::TestWithParam<HelperCase> {};

// The helpers do the rest of the work on every batch when there are any,
// else the reading thread does; the batches come in the order of the file.
TEST_P(ReadingThreadHelpersTest, DoTheRestOfEveryBatch) {
  std::string gedcom;
  // About two million bytes, so that the lines spread over many batches.
  for (int i = 0; i < 40000; ++i) gedcom += "1 NOTE " + std::string(i % 89, 'n') + "\n";
  testing::MemorySource in(gedcom);
  TextReader reader(in);
  MarkingWork work(GetParam().given);
  // The counter is global and outlives a test; without the reset, a repeated run would refuse no
  // thread, since the count would already be past two.
  threads_asked = 0;
  std::unique_ptr<ReadingThread> reading =
      ReadingThread::start(reader, GetParam().start, &work, GetParam().wanted);
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(reading->helpers(), GetParam().helping);
  std::size_t lines = 0;
  long long place = 0;
  for (;;) {
    const LineBatch& batch = reading->next();
    lines += batch.entries().size();
    // Helpers may finish their batches in any order, yet next() must give them in the order of the
    // file. Counting up by one also shows that no batch is lost or given twice.
    EXPECT_EQ(MarkingWork::marks(batch).place, ++place);
    const int by = MarkingWork::marks(batch).rest_by;
    if (GetParam().helping == 0) {
      EXPECT_EQ(by, 0);
    } else {
      // Which helper took a batch depends on the scheduler, so any valid number passes. The values
      // -1 and 0 do not: the rest would then be undone, or done by the wrong thread.
      EXPECT_TRUE(by >= 1 && by <= static_cast<int>(GetParam().helping)) << by;
    }
    // Checked after the counting, because the last batch can hold lines too.
    if (batch.end() != LineBatch::End::more) break;
  }
  EXPECT_EQ(lines, 40000u);
  // Guards the test itself: with only a few batches the checks on order and helpers would show
  // little.
  EXPECT_GT(place, 20);
}

// In SecondCannotStart the first helper gets its thread and the second is refused, which leaves
// one. The next request is for the reading thread and succeeds, so the start as a whole still
// works. With no helper, as in NoneWanted and NoneGiven, every batch must be marked 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingThreadHelpersTest,
    ::testing::Values(HelperCase{"Three", 3, 3, start_system_thread, 3},
                      HelperCase{"NoneWanted", 0, 3, start_system_thread, 0},
                      HelperCase{"NoneGiven", 3, 0, start_system_thread, 0},
                      HelperCase{"OneGivenOfThree", 3, 1, start_system_thread, 1},
                      // The helpers start first: the second cannot, the rest are not asked.
                      HelperCase{"SecondCannotStart", 3, 3, second_refused, 1}),
    [](const ::testing::TestParamInfo<HelperCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace gedframes
