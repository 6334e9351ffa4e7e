// The line reader, the splitter and the tag vocabulary.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gedcom/dates.h"
#include "gedcom/line.h"
#include "gedcom/reader.h"
#include "gedcom/source.h"
#include "gedcom/text_reader.h"
#include "tests/support/memory_files.h"

namespace gedframes {
namespace {

using testing::kNever;
using testing::MemorySource;

// ---- split_line ------------------------------------------------------------

struct SplitCase {
  const char* text;
  // When this is false, the test ends once it has seen that split_line gave nothing, so the level,
  // tag and value of such a case (-1 and empty strings) are fillers that nothing compares.
  bool splits;
  int level;
  const char* tag;
  const char* value;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it, a failed case would be
// shown as the raw bytes of the struct, mostly pointers, and not as the line that failed.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsPositionally) {
  const SplitCase& c = GetParam();
  const std::optional<Line> line = split_line(c.text);
  // A mismatch either way leaves the test here, so the field checks below run just for lines that
  // were expected to split and did.
  ASSERT_EQ(line.has_value(), c.splits);
  if (!line) return;
  EXPECT_EQ(line->level, c.level);
  EXPECT_EQ(line->tag, c.tag);
  EXPECT_EQ(line->value, c.value);
  // The trailer is told by its whole tag and not by its level: "1 TRLR x" counts as one, "0 TRLRX"
  // and "0 TRL" do not.
  EXPECT_EQ(line->is_trailer(), std::string_view(c.tag) == "TRLR");
  // Both conditions are needed. "1 @X@ INDI" has the tag but not the level, and "0  @I3@ INDI" has
  // the level but an empty tag, so neither starts a record; a bare "0 @" does.
  EXPECT_EQ(line->starts_record(), c.level == 0 && std::string_view(c.tag).starts_with('@'));
}

// The level is one digit, and at most one space after it is skipped: "10 NAME x" is level 1 with
// the tag "0", and in "1  NAME x" the second space ends an empty tag. Spaces before the value are
// dropped, while those inside and behind it stay. A tab behind the level separates nothing and
// becomes part of the tag.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitTest,
    ::testing::Values(
        SplitCase{"0 @I1@ INDI", true, 0, "@I1@", "INDI"},
        SplitCase{"0 HEAD", true, 0, "HEAD", ""},
        SplitCase{"2 DATE 1 JAN 1900", true, 2, "DATE", "1 JAN 1900"},
        SplitCase{"1 NOTE  two  spaces  ", true, 1, "NOTE", "two  spaces  "},
        SplitCase{"1NAME x", true, 1, "NAME", "x"},
        SplitCase{"10 NAME x", true, 1, "0", "NAME x"},
        SplitCase{"1  NAME x", true, 1, "", "NAME x"},
        SplitCase{"3", true, 3, "", ""},
        SplitCase{"3 ", true, 3, "", ""},
        SplitCase{"1 NAME", true, 1, "NAME", ""},
        SplitCase{"1 NAME   ", true, 1, "NAME", ""},
        SplitCase{"0 TRLR", true, 0, "TRLR", ""},
        SplitCase{"1 TRLR x", true, 1, "TRLR", "x"},
        SplitCase{"0TRLR", true, 0, "TRLR", ""},
        SplitCase{"0 TRLRX", true, 0, "TRLRX", ""},
        SplitCase{"0 TRL", true, 0, "TRL", ""},
        SplitCase{"0 @F1@ FAM", true, 0, "@F1@", "FAM"},
        SplitCase{"0@I2@ INDI", true, 0, "@I2@", "INDI"},
        SplitCase{"0  @I3@ INDI", true, 0, "", "@I3@ INDI"},
        SplitCase{"1 @X@ INDI", true, 1, "@X@", "INDI"},
        SplitCase{"0 @", true, 0, "@", ""},
        // Spaces and tabs before the level are skipped, and nothing else.
        SplitCase{" 1 NAME x", true, 1, "NAME", "x"},
        SplitCase{"\t\t  2 DATE 1945", true, 2, "DATE", "1945"},
        SplitCase{"  1  NAME x", true, 1, "", "NAME x"},
        SplitCase{"\t1\tNAME x", true, 1, "\tNAME", "x"},
        SplitCase{" \t 0 TRLR", true, 0, "TRLR", ""},
        SplitCase{"\t0 @I4@ INDI", true, 0, "@I4@", "INDI"},
        SplitCase{"    3", true, 3, "", ""},
        SplitCase{"  0TRLR", true, 0, "TRLR", ""},
        SplitCase{"   ", false, -1, "", ""},
        SplitCase{"\t \t", false, -1, "", ""},
        SplitCase{"  NAME x", false, -1, "", ""},
        SplitCase{"\v1 NAME x", false, -1, "", ""},
        SplitCase{"\r1 NAME x", false, -1, "", ""},
        SplitCase{"NAME x", false, -1, "", ""},
        SplitCase{"", false, -1, "", ""}));

// The tag field keeps at most 255 bytes and ends on a character boundary;
// the value begins after the whole word.
TEST(Split, TagIsCutTo255BytesOnACharacterBoundary) {
  // Characters of two, three and four bytes, so that the cut at 255 can fall inside each kind.
  // With 252 letters before the four-byte one, byte 255 would end after three of its bytes, so the
  // tag goes back to 252; with 251 letters the character just fits.
  const std::string e_acute = "\xC3\xA9", euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  struct Case {
    std::string tag;
    std::string kept;
  } cases[] = {
      {std::string(255, 'T'), std::string(255, 'T')},
      {std::string(300, 'T'), std::string(255, 'T')},
      {std::string(254, 'a') + e_acute, std::string(254, 'a')},
      {std::string(253, 'a') + e_acute + "b", std::string(253, 'a') + e_acute},
      {std::string(253, 'a') + euro, std::string(253, 'a')},
      {std::string(252, 'a') + smile + "x", std::string(252, 'a')},
      {std::string(251, 'a') + smile + "x", std::string(251, 'a') + smile},
      // Latin-1: an e acute is one byte, and no UTF-8 continuation byte.
      {std::string(250, 'a') + std::string(10, '\xE9'), std::string(250, 'a') + std::string(5, '\xE9')},
      // Not UTF-8 at all: the cut moves back over three bytes at most.
      {std::string(300, '\x80'), std::string(252, '\x80')},
  };
  for (const Case& c : cases) {
    // Two spaces, to show that the value starts at the first byte that is no space behind the
    // whole word. For the tag of 300 letters, the 45 that were cut must not turn up in the value.
    const std::string text = "1 " + c.tag + "  the value";
    const std::optional<Line> line = split_line(text);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->tag, c.kept) << c.tag.size() << " bytes";
    EXPECT_EQ(line->value, "the value");
  }
}

// The 255-byte limit belongs to the tag alone. The splitter hands on a value of any length here;
// bounding a line is the work of the readers tested below.
TEST(Split, HasNoLengthBound) {
  std::string value(300000, 'v');
  const std::string text = "1 NOTE " + value;
  const std::optional<Line> line = split_line(text);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->value, value);
}

// ---- LineReader -----------------------------------------------------------

// Reads every line the way the run does: until the end-of-file indicator.
std::vector<std::string> read_all(const std::string& data, std::size_t max_chunk,
                                  std::size_t reader_chunk = LineReader::kChunk,
                                  std::size_t capacity = kLineCapacity,
                                  std::vector<bool>* too_long = nullptr) {
  MemorySource source(data, max_chunk);
  LineReader reader(source, reader_chunk, capacity);
  std::vector<std::string> lines;
  // The end is asked for before each read and not after it, so data that ends in a line end yields
  // one more, empty line, and empty data yields one empty line. The cap of 1000 makes a reader
  // that never reports the end fail the comparison instead of hanging the test.
  while (!reader.eof() && lines.size() < 1000) {
    lines.emplace_back(reader.get_line());
    // The flag describes the line just returned, so it is taken before the next get_line. Both
    // vectors grow together and share their indexes.
    if (too_long) too_long->push_back(reader.too_long());
  }
  return lines;
}

struct ReadCase {
  // Also the suffix of the generated test's name, so it must be unique within its suite and made
  // of letters, digits or underscores, as GoogleTest requires.
  const char* name;
  // A std::string and not a C string, because some cases hold NUL bytes; those are built with an
  // explicit length, without which the data would stop at the first NUL.
  std::string data;
  std::vector<std::string> lines;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, DeliversTheLines) {
  const ReadCase& c = GetParam();
  // Whole, and in every small piece size, so that line ends, NULs and
  // Ctrl-Z fall on the boundary of a read.
  EXPECT_EQ(read_all(c.data, kNever), c.lines) << "whole";
  // The same size goes to the source and to the reader. In "a\r\0\nb", pieces of two part the CR
  // from the NUL, and pieces of three part the NUL from the LF; both must still give one line end.
  for (std::size_t chunk : {1, 2, 3, 5}) {
    EXPECT_EQ(read_all(c.data, chunk, chunk), c.lines) << "chunk " << chunk;
  }
}

using Lines = std::vector<std::string>;

// A CR and an LF side by side, in either order, are one line end, but two of the same are two:
// "a\r\r\nb" has an empty line in the middle. NULs are dropped before this pairing. A Ctrl-Z ends
// the data when nothing but Ctrl-Z and NUL bytes follow it; if anything else does, even a line
// end, it is text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTest,
    ::testing::Values(
        ReadCase{"LfEnds", "0 HEAD\n1 X\n", Lines{"0 HEAD", "1 X", ""}},
        ReadCase{"CrLfEnds", "0 HEAD\r\n1 X\r\n", Lines{"0 HEAD", "1 X", ""}},
        ReadCase{"LfCrEnds", "0 HEAD\n\r1 X\n\r", Lines{"0 HEAD", "1 X", ""}},
        ReadCase{"CrOnly", "0 HEAD\r1 X\r", Lines{"0 HEAD", "1 X", ""}},
        ReadCase{"Mixed", "a\rb\nc\r\nd\n\re", Lines{"a", "b", "c", "d", "e"}},
        ReadCase{"CrCrLf", "a\r\r\nb", Lines{"a", "", "b"}},
        ReadCase{"LfLf", "a\n\nb", Lines{"a", "", "b"}},
        ReadCase{"NoFinalEnd", "0 HEAD\n1 X", Lines{"0 HEAD", "1 X"}},
        ReadCase{"Empty", "", Lines{""}},
        ReadCase{"CtrlZMarksTheEnd", "a\nb\x1A", Lines{"a", "b"}},
        ReadCase{"CtrlZRunAndNulsMarkTheEnd", std::string("a\n\x1A\0\x1A\x1A\0", 7),
                 Lines{"a", ""}},
        ReadCase{"CtrlZFollowedByTextIsText", "a\x1A\x1A" "b\n\x1A\nc",
                 Lines{"a\x1A\x1A" "b", "\x1A", "c"}},
        ReadCase{"CtrlZInUtf16Letter", std::string("1\0 \0\x1A\x04\n\0\r\0", 10),
                 Lines{"1 \x1A\x04", ""}},
        ReadCase{"NulsDropped", std::string("0\0 \0H\0E\0A\0D\0\r\0\n\0", 16), Lines{"0 HEAD", ""}},
        ReadCase{"NulBetweenCrAndLf", std::string("a\r\0\nb", 5), Lines{"a", "b"}},
        ReadCase{"OnlyNuls", std::string("\0\0\0", 3), Lines{""}}),
    [](const ::testing::TestParamInfo<ReadCase>& test) { return std::string(test.param.name); });

// The last line has no line end, so the read that returns "y" also meets the end. A caller must
// therefore use the line it got before it looks at eof().
TEST(Read, EndOfFileIsSetByTheReadThatMeetsTheEnd) {
  MemorySource source("x\ny");
  LineReader reader(source);
  EXPECT_EQ(reader.get_line(), "x");
  EXPECT_FALSE(reader.eof());
  EXPECT_EQ(reader.get_line(), "y");
  EXPECT_TRUE(reader.eof());
}

TEST(Read, LongLineIsCutOnceAndItsRestSkipped) {
  // Capacity 4: a longer line keeps its first four characters; the rest of
  // the same physical line never becomes a line of its own.
  std::vector<bool> too_long;
  std::string data = "1 NOTE x\n1234\n12345678\n9 tail\n";
  // The last size takes in the whole data at once; the small ones make the reader skip the rest of
  // a long line across several reads.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
    // read_all appends to the vector, so flags of the previous size would otherwise stay in front.
    too_long.clear();
    EXPECT_EQ(read_all(data, chunk, chunk, 4, &too_long),
              (Lines{"1 NO", "1234", "1234", "9 ta", ""}))
        << "chunk " << chunk;
    // "1234" fills the capacity of 4 exactly and is not too long; the flag needs at least one byte
    // more. It is also down again for the empty line that follows a cut one.
    EXPECT_EQ(too_long, (std::vector<bool>{true, false, true, true, false}));
  }
}

TEST(Read, MegabyteLinesAreWholeAndLongerOnesCut) {
  // This line has exactly the capacity and must come back whole and unflagged, while the next one
  // is cut. "2 DATE 1900" arriving as the third line shows that the skipping stopped at the right
  // line end.
  std::string exact(kLineCapacity, 'a');
  std::string longer = "1 NOTE " + std::string(3 * 1024 * 1024, 'b');
  std::vector<bool> too_long;
  Lines lines = read_all(exact + "\n" + longer + "\n2 DATE 1900\n", kNever,
                         LineReader::kChunk, kLineCapacity, &too_long);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], exact);
  EXPECT_EQ(lines[1], longer.substr(0, kLineCapacity));
  EXPECT_EQ(lines[2], "2 DATE 1900");
  EXPECT_EQ(too_long, (std::vector<bool>{false, true, false, false}));
}

// Collects what an overlong line loses.
class Dropped final : public LineOverflow {
 public:
  // The lost bytes may come in several calls for one line. The kept part is taken from the first
  // call alone, and an empty `line` is the sign that no call came yet, so a test must clear it
  // between lines.
  void dropped(std::string_view kept, std::string_view bytes) override {
    if (line.empty()) line = kept;
    line += bytes;
  }
  std::string line;  // the kept part and everything dropped behind it
};

TEST(Read, OverflowIsToldEverythingALineLoses) {
  // NULs are not part of the line; Ctrl-Z bytes that text follows are.
  const std::string line = std::string("1 NOTE abc\0def\x1A\x1Aghi\0", 19) + std::string(40, 'j');
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{64}}) {
    MemorySource source(line + "\n2 X\n", chunk);
    // A capacity of 8 keeps "1 NOTE a", so the loss begins in the middle of the value.
    LineReader reader(source, chunk, 8);
    Dropped dropped;
    reader.set_overflow(&dropped);
    EXPECT_EQ(reader.get_line(), "1 NOTE a");
    EXPECT_EQ(dropped.line, "1 NOTE abcdef\x1A\x1Aghi" + std::string(40, 'j')) << chunk;
    dropped.line.clear();
    // This line fits, so the overflow must not be called and the cleared string stays empty.
    EXPECT_EQ(reader.get_line(), "2 X");
    EXPECT_EQ(dropped.line, "");
  }
}

TEST(Read, ReadErrorIsReportedAndNotTakenForTheEnd) {
  // The second line starts at byte 7, so a failure at byte 10 falls inside it. With reads of 4
  // bytes, the first line is complete after two reads, before the failure is met.
  MemorySource source("0 HEAD\n1 SOUR x\n", kNever, 10);
  LineReader reader(source, 4);
  EXPECT_EQ(reader.get_line(), "0 HEAD");
  EXPECT_FALSE(reader.error());
  // The returned text is left unchecked: what the reader hands back from a broken line is not
  // fixed by this test, just that error() is set and eof() is not.
  reader.get_line();
  EXPECT_TRUE(reader.error());
  EXPECT_FALSE(reader.eof());
  reader.get_line();
  EXPECT_EQ(source.reads_after_failure(), 0u) << "the reader retried a failed source";
}

// ---- continuations ----------------------------------------------------------

// Every line of data as a TextReader joins them, with the bound `limit`.
std::vector<std::string> joined(const std::string& data, std::size_t chunk,
                                std::size_t limit = kLineCapacity,
                                std::vector<bool>* too_long = nullptr) {
  MemorySource source(data, chunk);
  // The source may be left unlimited with kNever, but the reader gets its usual read size then, as
  // in read_all.
  TextReader<Continuations::join> reader(source, {}, chunk == kNever ? LineReader::kChunk : chunk,
                                         limit);
  std::vector<std::string> lines;
  while (!reader.eof() && lines.size() < 1000) {
    lines.emplace_back(reader.get_line());
    if (too_long) too_long->push_back(reader.too_long());
  }
  return lines;
}

// Puts the byte order mark FF FE in front, then each unit with its low byte first: U+0418 becomes
// 18 04.
std::string utf16le(std::u16string_view units) {
  std::string bytes = "\xFF\xFE";
  for (char16_t u : units) bytes += {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
  return bytes;
}

class JoinTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(JoinTest, JoinsContinuationsOfTheLineBefore) {
  const ReadCase& c = GetParam();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, kNever})
    EXPECT_EQ(joined(c.data, chunk), c.lines) << "chunk " << chunk;
}

// A continuation must be exactly one level below the line it continues, and stays measured against
// that line however many follow. A line that does not fit becomes the new line to measure against:
// after "3 CONC C", a "2 CONT D" stands alone. CONC adds its value directly and CONT puts a line
// feed first. Bytes are joined before they are decoded, which lets a character split in two come
// out right.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinTest,
    ::testing::Values(
        ReadCase{"ConcJoinsWithoutABreak", "0 @N1@ NOTE abc\n1 CONC def\n1 CONC ghi\n0 TRLR",
                 Lines{"0 @N1@ NOTE abcdefghi", "0 TRLR"}},
        ReadCase{"ContFollowsAfterABreak", "1 NOTE a\n2 CONT b\n2 CONT\n2 CONT c",
                 Lines{"1 NOTE a\nb\n\nc"}},
        ReadCase{"ContAfterConc", "1 NOTE ab\n2 CONC cd\n2 CONT ef\n2 CONC gh\n1 SEX M\n",
                 Lines{"1 NOTE abcd\nefgh", "1 SEX M", ""}},
        // Read one by one, both halves would be windows-1252.
        ReadCase{"ConcSplitsAUtf8Character", "0 @I1@ INDI\n1 NOTE caf\xC3\n2 CONC \xA9 ok\n",
                 Lines{"0 @I1@ INDI", "1 NOTE caf\xC3\xA9 ok", ""}},
        ReadCase{"ConcOnTheFirstLine", "1 CONC x\n2 CONC y\n0 HEAD", Lines{"1 CONC xy", "0 HEAD"}},
        ReadCase{"ConcAfterALineOfTheWrongLevel",
                 "0 @I1@ INDI\n1 NAME A\n1 CONC B\n3 CONC C\n2 CONT D\n",
                 Lines{"0 @I1@ INDI", "1 NAME A", "1 CONC B", "3 CONC C", "2 CONT D", ""}},
        ReadCase{"ConcAfterALineWithoutALevel", "garbage\n1 CONC x\n\n1 CONC y",
                 Lines{"garbage", "1 CONC x", "", "1 CONC y"}},
        ReadCase{"ConcOfAnEmptyValue", "1 NOTE a\n2 CONC\n2 CONC   \n2 CONC b",
                 Lines{"1 NOTE ab"}},
        ReadCase{"ValueBeginsAfterTheSpaces", "1 NOTE a \n2 CONC   b", Lines{"1 NOTE a b"}},
        ReadCase{"TagIsExact", "1 NOTE a\n2 CONCX b\n2 conc c\n2 CONT",
                 Lines{"1 NOTE a", "2 CONCX b", "2 conc c", "2 CONT"}},
        ReadCase{"IndentedContinuation", "1 NOTE a\n  2 CONC b", Lines{"1 NOTE ab"}},
        ReadCase{"CrLfFile", "0 @N1@ NOTE a\r\n1 CONT b\r\n1 CONC c\r\n0 TRLR\r\n",
                 Lines{"0 @N1@ NOTE a\nbc", "0 TRLR", ""}},
        ReadCase{"Utf16File",
                 utf16le(u"0 @I1@ INDI\r\n1 NOTE \u0418\u0432\r\n2 CONC \u0430\u043D\r\n2 CONT x"),
                 Lines{"0 @I1@ INDI", "1 NOTE \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD\nx"}}),
    [](const ::testing::TestParamInfo<ReadCase>& test) { return std::string(test.param.name); });

TEST(Join, JoinedLineIsBoundedAndCheckedAsAWhole) {
  // A bound of 16 bytes of UTF-8: 32 raw bytes are kept of a joined line,
  // and what is dropped still counts for its validity.
  const std::string e_acute = "\xC3\xA9", first = "1 NOTE " + e_acute + std::string(20, 'a');
  // Sixteen bytes: 7 for "1 NOTE ", 2 for the accented letter and 7 letters.
  const std::string as_utf8 = "1 NOTE " + e_acute + std::string(7, 'a');
  // The same first bytes read as windows-1252. The letter's two bytes become two characters of two
  // bytes each, leaving room for 5 letters: 7 + 4 + 5 = 16. A single E9 anywhere in the line, even
  // in the dropped part, turns the whole line to this reading.
  const std::string as_1252 = "1 NOTE \xC3\x83\xC2\xA9" + std::string(5, 'a');
  const struct {
    std::string data;
    std::string line;
  } cases[] = {
      {first + "\n2 CONC " + std::string(30, 'b'), as_utf8},
      {first + "\n2 CONC " + std::string(30, 'b') + "\xE9", as_1252},
      {first + "\n2 CONT b\n2 CONC " + std::string(30, 'b') + "\xE9", as_1252},
      // A continuation that is itself longer than the reader keeps.
      {first + "\n2 CONC " + std::string(50, 'c'), as_utf8},
      {first + "\n2 CONC " + std::string(50, 'c') + "\xE9", as_1252},
      // A first line that the reader cut, then its continuation.
      {first + std::string(20, 'a') + "\n2 CONC b", as_utf8},
      {first + std::string(20, 'a') + "\xE9\n2 CONC b", as_1252},
      {first + std::string(20, 'a') + "\n2 CONC b\xE9", as_1252},
  };
  for (const auto& c : cases) {
    // After a record line (the header passes as it is), and after a long
    // line, so that the line read ahead is the one the reader cuts.
    for (const std::string& before : {std::string(), "1 X " + std::string(40, 'x') + "\n"}) {
      for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, kNever}) {
        std::vector<bool> too_long;
        const std::vector<std::string> lines =
            joined("0 @I1@ INDI\n" + before + c.data + "\n0 TRLR", chunk, 16, &too_long);
        // Stops the test before the index from the end below could run under zero. The lines are
        // counted from the back because `before` adds one in front in half of the runs.
        ASSERT_GE(lines.size(), 3u) << ::testing::PrintToString(c.data);
        EXPECT_EQ(lines[lines.size() - 2], c.line)
            << ::testing::PrintToString(c.data) << " chunk " << chunk;
        EXPECT_TRUE(too_long[lines.size() - 2]);
        EXPECT_EQ(lines.back(), "0 TRLR");
        EXPECT_FALSE(too_long.back());
      }
    }
  }
}

TEST(Join, ManyContinuationsKeepTheBoundOfALine) {
  std::string data = "0 @N1@ NOTE x";
  // No physical line is long here, at 47 bytes each; it is their sum of four million letters that
  // passes the bound, so the limit has to hold over the whole joined line.
  for (int i = 0; i < 100000; ++i) data += "\n1 CONC " + std::string(40, 'y');
  data += "\n0 TRLR\n";
  std::vector<bool> too_long;
  const std::vector<std::string> lines = joined(data, kNever, kLineCapacity, &too_long);
  ASSERT_EQ(lines.size(), 3u);
  // "0 @N1@ NOTE x" takes 13 bytes, and the letters fill what is left of the capacity.
  EXPECT_EQ(lines[0], "0 @N1@ NOTE x" + std::string(kLineCapacity - 13, 'y'));
  EXPECT_EQ(too_long, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(lines[1], "0 TRLR");
}

TEST(Join, LinesAreAsTheyAreWithoutIt) {
  MemorySource source("1 NOTE a\n2 CONC b\n2 CONT c");
  // Without the template argument the reader does not join, and continuations come out as lines of
  // their own.
  TextReader reader(source);
  std::vector<std::string> lines;
  while (!reader.eof()) lines.emplace_back(reader.get_line());
  EXPECT_EQ(lines, (Lines{"1 NOTE a", "2 CONC b", "2 CONT c"}));
}

}  // namespace
}  // namespace gedframes

// ---- earliest_year --------------------------------------------------------

namespace gedframes {
namespace {

// A run of digits counts as a whole: "12345" gives no year rather than 1234, and the 12 of a day
// or the 00 of "1699/00" is too short. The order of the numbers does not matter, and an era of BC,
// in either case and with or without dots, or BCE makes the year negative.
TEST(EarliestYear, TakesTheSmallestNumberOfThreeOrFourDigits) {
  const struct {
    const char* date;
    // Empty when the text holds no year, which keeps that apart from any number.
    std::optional<int> year;
  } cases[] = {
      {"1890", 1890},
      {"ABT 1890", 1890},
      {"BET 1850 AND 1860", 1850},
      {"AFT 1860 BEF 1850", 1850},
      {"1699/00", 1699},
      {"@#DJULIAN@ 12 MAR 1700", 1700},
      {"12 MAR 987", 987},
      {"500 B.C.", -500},
      {"500 bc", -500},
      {"1200 BCE", -1200},
      {"ABC 1200", 1200},  // ABC is no era
      {"12 MAR", std::nullopt},
      {"12345", std::nullopt},
      {"", std::nullopt},
      {"(date unknown)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(earliest_year(c.date), c.year) << c.date;
}

}  // namespace
}  // namespace gedframes
