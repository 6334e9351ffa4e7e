// Character sets: UTF-8 validity, the code pages, ANSEL, UTF-16 and the
// choice of the character set from the first bytes and the header.
#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gedcom/charset.h"
#include "gedcom/decoding_source.h"
#include "gedcom/source.h"
#include "gedcom/text_reader.h"
#include "gedcom/utf8.h"
#include "tests/support/glibc_code_page.h"
#include "tests/support/memory_files.h"

namespace gedframes {
namespace {

using testing::kNever;
using testing::MemorySource;

// The UTF-8 form of a code point, for expectations.
std::string u8(char32_t c) {
  char bytes[4];
  // The call to encode_utf8 runs before the string's constructor reads the array, so the bytes are
  // in place by then, and the count it returns becomes the length. Four bytes are enough for any
  // code point up to U+10FFFF.
  return std::string(bytes, encode_utf8(c, bytes));
}

std::string u8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) out += u8(c);
  return out;
}

// A code point as a number that test messages can show.
unsigned code(char32_t c) { return static_cast<unsigned>(c); }

// ---- UTF-8 validity -----------------------------------------------------------

struct Utf8Case {
  std::string text;
  bool valid;
};

TEST(Utf8, ValidityIsStrict) {
  const Utf8Case cases[] = {
      {"", true},
      {"plain ASCII \x01\x7F", true},
      {"\xC3\xA9", true},                  // U+00E9
      {"\xC2\x80", true},                  // U+0080, the lowest of two bytes
      {"\xDF\xBF", true},                  // U+07FF
      {"\xE0\xA0\x80", true},              // U+0800
      {"\xED\x9F\xBF", true},              // U+D7FF, below the surrogates
      {"\xEE\x80\x80", true},              // U+E000, above them
      {"\xEF\xBF\xBF", true},              // U+FFFF
      {"\xF0\x90\x80\x80", true},          // U+10000
      {"\xF4\x8F\xBF\xBF", true},          // U+10FFFF, the highest
      {"\xC0\x80", false},                 // overlong U+0000
      {"\xC1\xBF", false},                 // overlong U+007F
      {"\xE0\x9F\xBF", false},             // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", false},         // overlong U+FFFF
      {"\xED\xA0\x80", false},             // U+D800, a surrogate
      {"\xED\xBF\xBF", false},             // U+DFFF
      {"\xF4\x90\x80\x80", false},         // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFE", false},
      {"\xFF", false},
      {"\x80", false},                     // a continuation byte alone
      {"a\xC3", false},                    // cut by the end
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xE2\x28\xA1", false},             // a second byte that is not one
      {"\xC3\xA9\xA9", false},             // one continuation too many
      {"\xE9t\xE9", false},                // windows-1252 été
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
    // In pieces, split anywhere, the same answer.
    for (std::size_t split = 0; split <= c.text.size(); ++split) {
      // A new check for each split, since the state of the last one would carry over. A split at 0
      // or at the end feeds one empty piece, which must change nothing; C3 A9 split at 1 leaves a
      // character open that the second feed has to finish.
      Utf8Check check;
      check.feed(std::string_view(c.text).substr(0, split));
      check.feed(std::string_view(c.text).substr(split));
      EXPECT_EQ(check.valid(), c.valid) << ::testing::PrintToString(c.text) << " at " << split;
    }
  }
}

TEST(Utf8, EveryPositionOfTheFastScan) {
  // A character or a bad byte at every position of ASCII text of every
  // length up to 40: inside a 16-byte block, an 8-byte word or the tail.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string text(length, 'a');
      // FF occurs nowhere in UTF-8, so the text is bad wherever the byte stands and whatever
      // surrounds it.
      text[at] = '\xFF';
      EXPECT_FALSE(valid_utf8(text)) << length << " " << at;
      EXPECT_FALSE(is_ascii(text)) << length << " " << at;
      // 7F is the highest ASCII byte; a scan that stops one too early would refuse it.
      text[at] = '\x7F';
      EXPECT_TRUE(is_ascii(text));
      // The two bytes of é go in before position `at`, so over the loops the character also lies
      // across the edges of blocks and words, with its first byte in one and its second in the
      // next.
      std::string two = text.substr(0, at) + "\xC3\xA9" + text.substr(at);
      EXPECT_TRUE(valid_utf8(two)) << length << " " << at;
      // Keeps `at` bytes of ASCII and the lone C3, so the text ends in the middle of a character.
      // The scan must not take the end of the text for the end of the character.
      EXPECT_FALSE(valid_utf8(two.substr(0, at + 1))) << "cut at " << at;
    }
  }
}

TEST(Utf8, PrefixEndsOnACharacterBoundary) {
  const std::string text = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a b é € 😀
  // Pairs of a limit and the length expected. The characters end at 1, 2, 4, 7 and 11 bytes, so a
  // limit of 6 falls inside the euro sign and goes back to 4, while 99 is beyond the text and
  // gives all 11 bytes.
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 4}, {6, 4}, {7, 7}, {10, 7}, {11, 11}, {99, 11}};
  for (auto [limit, length] : cases) EXPECT_EQ(utf8_prefix(text, limit), length) << limit;
}

// ---- code pages -----------------------------------------------------------------

// The UTF-8 text of one byte of a code page.
std::string code_page_text(Charset page, unsigned char b) {
  // The old content must be gone afterwards: the callers compare the whole string, so a decoder
  // that appended would give "junk" and the character. The bound of 9 bytes is more than one
  // character needs, hence the false, which means that nothing was cut.
  std::string out = "junk";
  EXPECT_FALSE(decode_code_page(page, std::string(1, static_cast<char>(b)), out, 9));
  return out;
}

// One byte of a page and the code point it must give. Where a page assigns nothing to the byte,
// the expected code point is the byte's own number, such as U+0081 for 81 in windows-1252.
struct CodePageCase {
  Charset charset;
  unsigned char byte;
  char32_t c;
};

TEST(CodePages, LettersDiacriticsAndUnassignedBytes) {
  // Some bytes are tried on several pages, so that a mix-up of the tables shows: 9B is ¢ in CP437
  // but ø in CP850, and BD is Ω in Mac Roman but œ in ISO-8859-15.
  const CodePageCase cases[] = {
      {Charset::kWindows1252, 'A', U'A'},
      {Charset::kWindows1252, 0xE9, U'é'},
      {Charset::kWindows1252, 0x80, U'€'},
      {Charset::kWindows1252, 0x9A, U'š'},
      {Charset::kWindows1252, 0x81, 0x81},  // unassigned: the C1 control
      {Charset::kWindows1252, 0x8D, 0x8D},
      {Charset::kWindows1252, 0x8F, 0x8F},
      {Charset::kWindows1252, 0x90, 0x90},
      {Charset::kWindows1252, 0x9D, 0x9D},
      {Charset::kWindows1250, 0xE8, U'č'},
      {Charset::kWindows1250, 0x9A, U'š'},
      {Charset::kWindows1250, 0xF8, U'ř'},
      {Charset::kWindows1250, 0x81, 0x81},
      {Charset::kWindows1250, 0x83, 0x83},
      {Charset::kWindows1250, 0x88, 0x88},
      {Charset::kWindows1250, 0x90, 0x90},
      {Charset::kWindows1250, 0x98, 0x98},
      {Charset::kCp437, 0x82, U'é'},
      {Charset::kCp437, 0x9B, U'¢'},
      {Charset::kCp437, 0xE1, U'ß'},
      {Charset::kCp437, 0x01, 0x01},  // the controls stay controls
      {Charset::kCp437, 0x7F, 0x7F},
      {Charset::kCp850, 0x9B, U'ø'},
      {Charset::kCp850, 0xD5, U'ı'},
      {Charset::kCp850, 0x1A, 0x1A},
      {Charset::kMacRoman, 0x8E, U'é'},
      {Charset::kMacRoman, 0xDB, U'€'},
      {Charset::kMacRoman, 0xBD, U'Ω'},
      {Charset::kMacRoman, 0xF0, 0xF8FF},
      {Charset::kIso8859_2, 0xB9, U'š'},
      {Charset::kIso8859_2, 0xE8, U'č'},
      {Charset::kIso8859_2, 0xA3, U'Ł'},
      {Charset::kIso8859_2, 0x80, 0x80},  // the C1 controls
      {Charset::kIso8859_15, 0xA4, U'€'},
      {Charset::kIso8859_15, 0xBD, U'œ'},
      {Charset::kIso8859_15, 0xE9, U'é'},
      {Charset::kIso8859_15, 0x9F, 0x9F},
  };
  for (const CodePageCase& c : cases) {
    EXPECT_EQ(code_page_text(c.charset, c.byte), u8(c.c))
        << static_cast<int>(c.charset) << " " << static_cast<int>(c.byte);
  }
}

TEST(CodePages, AgreeWithGlibcWhereItHasTheByte) {
  const std::pair<Charset, const char*> pages[] = {
      {Charset::kWindows1252, "windows-1252"}, {Charset::kWindows1250, "windows-1250"},
      {Charset::kCp437, "CP437"},              {Charset::kCp850, "CP850"},
      {Charset::kMacRoman, "Mac OS Roman"},    {Charset::kIso8859_2, "ISO-8859-2"},
      {Charset::kIso8859_15, "ISO-8859-15"}};
  // glibc has an older Apple logo (U+E01E, not U+F8FF).
  const std::set<std::pair<Charset, int>> differ = {{Charset::kMacRoman, 0xF0}};
  for (auto [page, name] : pages) {
    int compared = 0;
    for (int b = 0; b < 256; ++b) {
      const std::optional<char32_t> glibc = testing::glibc_char(page, static_cast<unsigned char>(b));
      // A byte for which glibc has no character says nothing about our table. The test above
      // covers such bytes of the Windows pages by their expected control characters.
      if (!glibc) continue;
      // Counted before the known difference is skipped, so that the Apple logo does not lower the
      // count of Mac Roman.
      ++compared;
      if (differ.count({page, b})) continue;
      EXPECT_EQ(code_page_text(page, static_cast<unsigned char>(b)), u8(*glibc))
          << name << " " << b;
    }
    // Without a lower bound the test would pass when glibc gave no character at all and nothing
    // was compared. The smallest count allowed is 256 - 5 = 251.
    EXPECT_GE(compared, 251) << name;  // windows-1252 leaves five bytes out
  }
}

TEST(CodePages, BoundKeepsWholeCharacters) {
  std::string out;
  // "aé€": 1 + 2 + 3 bytes of UTF-8.
  const std::string raw = "a\xE9\x80";
  // With a limit of 5 the text stops at 3 bytes, because the euro sign needs three more and a part
  // of it must not be written. Only at 6 does all of it fit.
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA9"}, {5, "a\xC3\xA9"}, {6, "a\xC3\xA9\xE2\x82\xAC"}};
  for (const auto& [limit, expected] : cases) {
    // The same string serves all rounds, each of which must replace what the round before left in
    // it.
    bool cut = decode_code_page(Charset::kWindows1252, raw, out, limit);
    EXPECT_EQ(out, expected) << limit;
    // The result tells whether text was lost, not whether the bound was reached: at 6 the text
    // fills the bound exactly and counts as whole.
    EXPECT_EQ(cut, limit < 6) << limit;
  }
}

// ---- ANSEL ----------------------------------------------------------------------

struct AnselCase {
  // Becomes the last part of the test's name, so it has to be unique among the cases and made of
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  // In the order of ANSEL, which puts the marks before their letter; the expected text has them
  // after it, or composed with it.
  std::string raw;
  std::u32string text;
};

// GoogleTest finds this overload by the type's namespace and shows a failing case by its name
// instead of by its raw bytes.
void PrintTo(const AnselCase& c, std::ostream* os) { *os << c.name; }

class AnselTest : public ::testing::TestWithParam<AnselCase> {};

TEST_P(AnselTest, Decodes) {
  AnselDecoder decoder;
  std::string out;
  // The bound of 1000 bytes is far beyond any case here, so false is the right answer throughout:
  // nothing is cut.
  EXPECT_FALSE(decoder.decode(GetParam().raw, out, 1000));
  EXPECT_EQ(out, u8(GetParam().text));
}

// A literal is split after an escape when a hex digit follows, because "\xE2e" would be read as
// one longer escape. Marks are sorted only when they have a letter: F2 E3 and E3 F2 before "a"
// both give ậ, but E3 F2 at the end of the text stay in their order. A second acute finds no
// composition with á and stays behind it. A horn letter is one byte and still takes a mark, so E2
// AC gives Ớ.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnselTest,
    ::testing::Values(
        AnselCase{"Letter", "Ab", U"Ab"},
        AnselCase{"SpacingLetters", "\xA1\xB2\xB5\xA2", U"ŁøæØ"},
        AnselCase{"AcuteBeforeItsLetter", "\xE2" "e", U"é"},
        AnselCase{"Umlaut", "M\xE8uller", U"Müller"},
        AnselCase{"CedillaAndCaron", "Fran\xF0" "cois \xE9" "c", U"François č"},
        AnselCase{"TwoMarksEitherOrder", "\xF2\xE3" "a \xE3\xF2" "a", U"ậ ậ"},
        AnselCase{"MarksThatDoNotCompose", "\xE2\xE2" "a", U"á\u0301"},
        AnselCase{"MarkOnAHornLetter", "\xE2\xAC \xF2\xBD", U"Ớ ự"},
        AnselCase{"SlashOnEquals", "\xFC=", U"≠"},
        AnselCase{"SlashOnLessThan", "\xFC<", U"≮"},
        AnselCase{"MarkOnADigitAndASpace", "\xE8" "1\xE2 ", U"1\u0308 \u0301"},
        AnselCase{"MarkOnAnAt", "\xE2@", U"@\u0301"},
        AnselCase{"LigatureHalves", "\xEBt\xEC" "s", U"t\uFE20s\uFE21"},
        AnselCase{"MarkAtTheEndStaysBare", "ab\xE2", U"ab\u0301"},
        AnselCase{"MarksAtTheEndKeepTheirOrder", "a\xE3\xF2", U"a\u0302\u0323"},
        AnselCase{"GedcomAdditions", "\xBE\xBF\xCD\xCE\xCF", U"□■eoß"},
        AnselCase{"EszettAndEuro", "\xC7\xC8", U"ß€"},
        AnselCase{"UnmappedBytes", "\x80\xA0\xAF\xBB\xC9\xD0\xDF\xFD\xFF",
                  U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        AnselCase{"UnmappedMarkByteStaysWhereItStands", "\xE2\xFD", U"\uFFFD\u0301"},
        AnselCase{"Controls", "\x01\t\x1A", U"\x01\t\x1A"}),
    [](const ::testing::TestParamInfo<AnselCase>& test) { return std::string(test.param.name); });

TEST(Ansel, BoundKeepsWholeCharactersOfTheComposedText) {
  // One decoder serves all the calls below, so marks left over when a call is cut must not turn up
  // in the text of the next one.
  AnselDecoder decoder;
  std::string out;
  // "a" + "é" + "ậ" = 1 + 2 + 3 bytes; "x" + 3 bare marks = 1 + 6.
  const std::pair<std::size_t, std::string> cases[] = {
      {1, "a"}, {2, "a"}, {3, u8(U"aé")}, {5, u8(U"aé")}, {6, u8(U"aéậ")}};
  for (const auto& [limit, expected] : cases) {
    // The bytes are "a", acute and "e", dot below, circumflex and "a". The bound counts the
    // composed UTF-8 and not these six bytes: é ends at 3 and ậ at 6, so a limit of 5 gives the
    // same text as a limit of 3.
    bool cut = decoder.decode("a\xE2" "e\xF2\xE3" "a", out, limit);
    EXPECT_EQ(out, expected) << limit;
    EXPECT_EQ(cut, limit < 6) << limit;
  }
  // No composed x with an acute exists, so each mark takes two bytes of its own. The letter and
  // one mark make 3 bytes; a second mark would end at 5, beyond the bound of 4, and is dropped
  // whole.
  EXPECT_TRUE(decoder.decode("x\xE2\xE2\xE2", out, 4));
  EXPECT_EQ(out, u8(U"x\u0301"));
}

// The composition of a character with its marks is Unicode's: checked
// against ICU's normalizer for the marks' classes, every composition pair
// that ANSEL text can reach, and every character with up to two marks.
class AnselNormalization : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. When the ASSERT fails, GoogleTest skips the test's body,
  // so the tests can use nfc_ without checking it.
  void SetUp() override {
    // ICU functions do nothing when the code passed in already tells of a failure, so it has to
    // start as U_ZERO_ERROR before each use.
    UErrorCode error = U_ZERO_ERROR;
    // ICU owns this shared instance; it must not be closed, which is why the fixture has no
    // TearDown.
    nfc_ = unorm2_getNFCInstance(&error);
    ASSERT_TRUE(U_SUCCESS(error));
    for (int b = 0; b < 256; ++b) {
      // Sorts all 256 bytes into two lists: those with a combining class other than 0 are marks,
      // the rest are bases. Bytes without a character of their own land among the bases too, so
      // the tests below try marks on them as well.
      AnselDecoder::Byte entry = AnselDecoder::byte(static_cast<unsigned char>(b));
      (entry.combining_class ? marks_ : bases_).push_back(static_cast<unsigned char>(b));
    }
  }

  // Gives ICU's composed form of the text as UTF-8. ICU works on UTF-16, so the code points are
  // turned into units first, and the units of the result back into code points.
  std::string icu_nfc(std::u32string text) {
    std::u16string in;
    for (char32_t c : text) {
      if (c >= 0x10000) {
        // D7C0 is D800 - 40, where 40 is 10000 >> 10, so the offset of 10000 need not be taken off
        // first. U+1F600 gives 7D after the shift, hence D83D, and its low ten bits, 200, give
        // DE00.
        in.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
        in.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
      } else {
        in.push_back(static_cast<char16_t>(c));
      }
    }
    // Far more than needed: the longest text that the tests pass in is a base with six marks.
    UChar out[64];
    UErrorCode error = U_ZERO_ERROR;
    // The cast is for builds of ICU whose UChar is another 16-bit type than char16_t.
    int32_t n = unorm2_normalize(nfc_, reinterpret_cast<const UChar*>(in.data()),
                                 static_cast<int32_t>(in.size()), out, 64, &error);
    EXPECT_TRUE(U_SUCCESS(error));
    std::string utf8;
    for (int32_t i = 0; i < n; ++i) {
      char32_t c = out[i];
      // Joins a surrogate pair and moves i past its second unit, so that the loop does not take
      // that unit for a character. D83D and DE00 give 10000 + F400 + 200 = 1F600.
      if (c >= 0xD800 && c < 0xDC00) c = 0x10000 + ((c - 0xD800) << 10) + (out[++i] - 0xDC00);
      utf8 += u8(c);
    }
    return utf8;
  }

  // The ANSEL bytes of marks before a base, against ICU's NFC of the base
  // followed by the marks in their order.
  void check(unsigned char base, const std::vector<unsigned char>& marks) {
    // The two forms differ in order. `raw` has the marks first and the base last, as ANSEL does;
    // `text` starts with the base and adds the marks in the same order, as Unicode does.
    std::string raw;
    std::u32string text{AnselDecoder::byte(base).c};
    for (unsigned char m : marks) {
      raw.push_back(static_cast<char>(m));
      text.push_back(AnselDecoder::byte(m).c);
    }
    raw.push_back(static_cast<char>(base));
    std::string out;
    decoder_.decode(raw, out, 1000);
    // A failing ASSERT returns from this function alone, so the loops of the calling test go on
    // with the next combination and report each one that differs. The message has the raw bytes,
    // from which the case can be repeated.
    ASSERT_EQ(out, icu_nfc(text)) << ::testing::PrintToString(raw);
  }

  const UNormalizer2* nfc_ = nullptr;
  std::vector<unsigned char> bases_, marks_;
  // Shared by all checks of a test, so each call also shows that nothing is left over from the one
  // before.
  AnselDecoder decoder_;
};

TEST_F(AnselNormalization, MarksHaveTheirCombiningClass) {
  // Pins the split made in SetUp: with 30 marks, 226 bytes are left as bases. A mark whose class
  // were lost would move to the bases and drop out of the loop below unnoticed.
  EXPECT_EQ(marks_.size(), 30u);
  for (unsigned char m : marks_) {
    AnselDecoder::Byte entry = AnselDecoder::byte(m);
    // The class decides how marks are ordered and which ones block another from composing. A wrong
    // one would show only in some combinations of marks, so it is compared directly here.
    EXPECT_EQ(entry.combining_class, u_getCombiningClass(static_cast<UChar32>(entry.c)))
        << static_cast<int>(m);
  }
}

// Starts from the first characters of the bases' decompositions and composes each with each mark,
// then does the same with every new result until none is left. compose_pair has to agree with ICU
// on each pair on the way, both where a composition exists and where none does.
TEST_F(AnselNormalization, EveryReachableCompositionIsKnown) {
  std::vector<char32_t> marks;
  for (unsigned char m : marks_) marks.push_back(AnselDecoder::byte(m).c);
  // The horn is no mark byte of its own. A base such as Ơ is O and a horn once taken apart, so
  // that pair must be known to put the letter together again.
  marks.push_back(0x031B);  // the horn, from the horn letters taken apart
  // Holds each character that was ever queued. A character reached in two ways is therefore worked
  // through once, and the loop ends.
  std::set<char32_t> seen;
  std::vector<char32_t> todo;
  for (unsigned char b : bases_) {
    char32_t c = AnselDecoder::byte(b).c;
    // A starter as normalization sees it: the first of its decomposition.
    UChar one = static_cast<UChar>(c), parts[8];
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfd_norm = unorm2_getNFDInstance(&error);
    int32_t n = unorm2_normalize(nfd_norm, &one, 1, parts, 8, &error);
    // The ASSERT also makes sure that parts[0] below was written.
    ASSERT_TRUE(U_SUCCESS(error) && n >= 1);
    // Ơ, the byte AC, comes apart into O and the horn; its O is already known from the letter O,
    // so it is not queued a second time.
    if (seen.insert(parts[0]).second) todo.push_back(parts[0]);
  }
  int pairs = 0;
  while (!todo.empty()) {
    char32_t first = todo.back();
    todo.pop_back();
    for (char32_t mark : marks) {
      // ICU returns a negative number when the two characters do not compose, which the next line
      // turns into 0, the answer of compose_pair in that case.
      UChar32 composite = unorm2_composePair(nfc_, static_cast<UChar32>(first),
                                             static_cast<UChar32>(mark));
      char32_t expected = composite < 0 ? 0 : static_cast<char32_t>(composite);
      // Compared as plain numbers so that a failure shows readable values, and in hexadecimal in
      // the message.
      EXPECT_EQ(code(compose_pair(first, mark)), code(expected))
          << std::hex << code(first) << " " << code(mark);
      if (expected != 0) {
        ++pairs;
        // A result can take a further mark, so it is queued like the first characters. From "a"
        // the dot below gives ạ, and ạ with a circumflex gives ậ, a pair that one round over the
        // bases alone would not reach.
        if (seen.insert(expected).second) todo.push_back(expected);
      }
    }
  }
  // Guards the reach of the search itself. If a mark or a base were lost, the remaining pairs
  // could still all agree, but there would be fewer of them.
  EXPECT_EQ(pairs, 438);
}

// Exhaustive: for each base one text without marks, 30 with one and 900 with two, 931 in all and
// 210406 over the 226 bases. The pairs include both orders of two marks and the same mark twice.
TEST_F(AnselNormalization, EveryCharacterWithUpToTwoMarks) {
  for (unsigned char base : bases_) {
    check(base, {});
    for (unsigned char m1 : marks_) {
      check(base, {m1});
      for (unsigned char m2 : marks_) check(base, {m1, m2});
    }
  }
}

TEST_F(AnselNormalization, CharactersWithMoreMarks) {
  // The fixed seed gives the same sequence in each run, so a failure can be repeated. The
  // remainders are taken by hand because the standard distributions may differ between libraries,
  // while the numbers of mt19937 do not.
  std::mt19937 random(1);
  for (int i = 0; i < 50000; ++i) {
    unsigned char base = bases_[random() % bases_.size()];
    // Three to six marks, since shorter runs are already covered in full by the test before. There
    // are too many longer ones to try them all.
    std::vector<unsigned char> marks(3 + random() % 4);
    for (unsigned char& m : marks) m = marks_[random() % marks_.size()];
    check(base, marks);
  }
}

// ---- names ------------------------------------------------------------------------

TEST(CharsetNames, EachName) {
  // charset_named has an answer for any name, with UTF-8 for those it does not know. The near
  // misses show that it compares the whole name: two spaces inside, a tab behind, a space in front
  // or a letter more are each enough to miss ANSEL or IBM WINDOWS.
  const std::pair<Charset, std::vector<std::string>> groups[] = {
      {Charset::kAnsel, {"ANSEL"}},
      {Charset::kUtf8, {"UTF-8", "UTF8", "UNICODE", "ASCII"}},
      {Charset::kWindows1252,
       {"ANSI", "WINDOWS", "IBM WINDOWS", "CP1252", "WINDOWS-1252", "LATIN1", "ISO-8859-1"}},
      {Charset::kWindows1250, {"WINDOWS-1250", "CP1250"}},
      {Charset::kCp437, {"IBMPC", "IBM PC", "CP437"}},
      {Charset::kCp850, {"MSDOS", "IBM DOS", "CP850"}},
      {Charset::kMacRoman, {"MACINTOSH"}},
      // Any other name, an empty one among them, is UTF-8.
      {Charset::kUtf8, {"", "IBM  WINDOWS", "ANSEL\t", " ANSEL", "ANSELX", "KOI8-R"}},
      // Names that only a user's choice knows.
      {Charset::kUtf8, {"ISO-8859-2", "LATIN2", "ISO-8859-15", "LATIN9", "UTF-16LE", "UTF16BE"}},
  };
  for (const auto& [charset, names] : groups) {
    // A copy, because the loop body changes the letters.
    for (std::string name : names) {
      EXPECT_EQ(charset_named(name), charset) << '"' << name << '"';
      // In any case.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(charset_named(name), charset) << '"' << name << '"';
      // Gives a mix of cases, such as "aNSEL" cut down to "aNsel" after the lowering above. The
      // size is tested for the empty name, which has no second letter, and the cast is there
      // because toupper is undefined for negative values of char.
      if (name.size() > 1) name[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[1])));
      EXPECT_EQ(charset_named(name), charset) << '"' << name << '"';
    }
  }
}

TEST(CharsetNames, ChosenByName) {
  // charset_called is stricter than charset_named in what it accepts without an answer, and wider
  // in what it knows: the UTF-16 forms, LATIN2 and LATIN9 count here, while charset_named takes
  // them for unknown names.
  const std::pair<Charset, std::vector<std::string>> groups[] = {
      {Charset::kAnsel, {"ANSEL", "ansel"}},
      {Charset::kUtf8, {"UTF-8", "utf8", "UNICODE", "ASCII"}},
      {Charset::kUtf16le, {"UTF-16LE", "utf16le"}},
      {Charset::kUtf16be, {"UTF-16BE", "Utf16Be"}},
      {Charset::kWindows1252, {"WINDOWS-1252", "ANSI", "WINDOWS", "IBM WINDOWS", "CP1252",
                               "LATIN1", "ISO-8859-1"}},
      {Charset::kWindows1250, {"WINDOWS-1250", "cp1250"}},
      {Charset::kIso8859_2, {"ISO-8859-2", "latin2"}},
      {Charset::kIso8859_15, {"ISO-8859-15", "LATIN9"}},
      {Charset::kCp437, {"CP437", "IBMPC", "IBM PC"}},
      {Charset::kCp850, {"CP850", "MSDOS", "IBM DOS"}},
      {Charset::kMacRoman, {"MACINTOSH", "Macintosh"}},
  };
  for (const auto& [charset, names] : groups) {
    for (const std::string& name : names) EXPECT_EQ(charset_called(name), charset) << name;
  }
  // An unknown name gives no value instead of UTF-8. Plain UTF-16 is refused, as it leaves the
  // byte order open, and so is a name with a space behind it.
  for (const char* name : {"", "UTF-16", "ISO-8859-3", "KOI8-R", "ANSEL ", "latin-2"})
    EXPECT_EQ(charset_called(name), std::nullopt) << '"' << name << '"';
  // The whole list as text: the first name of each set, then its other names in parentheses, or
  // none as for ANSEL. It has to change together with the names in the groups above.
  EXPECT_EQ(charset_names(),
            "ANSEL, UTF-8 (UTF8, UNICODE, ASCII), UTF-16LE (UTF16LE), UTF-16BE (UTF16BE), "
            "WINDOWS-1252 (ANSI, WINDOWS, IBM WINDOWS, CP1252, LATIN1, ISO-8859-1), "
            "WINDOWS-1250 (CP1250), ISO-8859-2 (LATIN2), ISO-8859-15 (LATIN9), "
            "CP437 (IBMPC, IBM PC), CP850 (MSDOS, IBM DOS), MACINTOSH");
}

// ---- first bytes and UTF-16 ---------------------------------------------------

// All that a DecodingSource hands on, read with reads of `size` bytes from
// a source that gives `chunk` bytes at a time.
std::string decoded(const std::string& data, std::size_t chunk, std::size_t size,
                    FirstBytes* first = nullptr) {
  MemorySource in(data, chunk);
  DecodingSource source(in);
  // Asked before the first read, so the source has to look at the first bytes and still hand them
  // on later, apart from a mark that it drops.
  if (first) *first = source.first_bytes();
  std::string out;
  std::vector<char> buffer(size);
  for (;;) {
    std::ptrdiff_t n = source.read(buffer.data(), size);
    // A failed read gives a negative number, which would otherwise end the loop just like the end
    // of the data and show only as a short text.
    EXPECT_GE(n, 0);
    if (n <= 0) return out;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Writes each unit as two bytes without adding a mark; the cases that want one put it in front.
// The digit 0 becomes 30 00 in little-endian order and 00 30 in big-endian order.
std::string utf16(std::u16string_view units, bool big_endian) {
  std::string bytes;
  for (char16_t u : units) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    bytes += big_endian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return bytes;
}

struct SourceCase {
  const char* name;
  std::string data;
  // What the first bytes are taken for. It is checked apart from the text, because plain bytes and
  // a dropped UTF-8 mark can give the same text.
  FirstBytes first;
  std::string text;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class FirstBytesTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(FirstBytesTest, TellsTheEncodingAndHandsOnUtf8) {
  const SourceCase& c = GetParam();
  // Chunks of 1 byte split marks, units and surrogate pairs between two reads of the source, and
  // kNever gives the data undivided.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5},
                            kNever}) {
    // A buffer of 1 byte is smaller than many of the characters, so the source has to keep the
    // rest of a character for the next read.
    for (std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      FirstBytes first = FirstBytes::kNone;
      EXPECT_EQ(decoded(c.data, chunk, size, &first), c.text) << chunk << " " << size;
      EXPECT_EQ(first, c.first);
    }
  }
}

// In little-endian order this name holds the byte 1A, the number of Ctrl-Z, which must pass as
// half of a letter.
const std::u16string kCyrillic = u"0 NAME Иван /Кузнецов/";  // К is U+041A: 1A 04

// Without a mark, text that begins 30 00 is taken for little-endian and 00 30 for big-endian.
// Units that form no character give U+FFFD, EF BF BD in UTF-8, one for each: of two high
// surrogates before a low one the first is replaced and the second completes a pair. A single byte
// at the end is replaced too, so a high surrogate and an odd byte give two. One mark is dropped,
// and a second is text.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstBytesTest,
    ::testing::Values(
        SourceCase{"Empty", "", FirstBytes::kNone, ""},
        SourceCase{"Plain", "0 HEAD\n", FirstBytes::kNone, "0 HEAD\n"},
        SourceCase{"OneByte", "0", FirstBytes::kNone, "0"},
        SourceCase{"Latin1", "0 \xE9t\xE9", FirstBytes::kNone, "0 \xE9t\xE9"},
        SourceCase{"Utf8Mark", "\xEF\xBB\xBF" "0 HEAD\n", FirstBytes::kUtf8Mark, "0 HEAD\n"},
        SourceCase{"Utf8MarkAlone", "\xEF\xBB\xBF", FirstBytes::kUtf8Mark, ""},
        SourceCase{"OnlyOneUtf8MarkDropped", "\xEF\xBB\xBF\xEF\xBB\xBF" "0",
                   FirstBytes::kUtf8Mark, "\xEF\xBB\xBF" "0"},
        SourceCase{"HalfAMark", "\xEF\xBB", FirstBytes::kNone, "\xEF\xBB"},
        SourceCase{"Utf16leMark", "\xFF\xFE" + utf16(u"0 HEAD\r\n", false), FirstBytes::kUtf16le,
                   "0 HEAD\r\n"},
        SourceCase{"Utf16beMark", "\xFE\xFF" + utf16(u"0 HEAD\r\n", true), FirstBytes::kUtf16be,
                   "0 HEAD\r\n"},
        SourceCase{"Utf16leWithoutMark", utf16(u"0 HEAD\n", false), FirstBytes::kUtf16le,
                   "0 HEAD\n"},
        SourceCase{"Utf16beWithoutMark", utf16(u"0 HEAD\n", true), FirstBytes::kUtf16be,
                   "0 HEAD\n"},
        SourceCase{"OnlyOneUtf16MarkDropped", "\xFF\xFE" + utf16(u"\uFEFF" "0", false),
                   FirstBytes::kUtf16le, "\xEF\xBB\xBF" "0"},
        SourceCase{"CyrillicLe", utf16(kCyrillic, false), FirstBytes::kUtf16le,
                   "0 NAME \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD /\xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD"
                   "\xD0\xB5\xD1\x86\xD0\xBE\xD0\xB2/"},
        SourceCase{"CyrillicBe", utf16(kCyrillic, true), FirstBytes::kUtf16be,
                   "0 NAME \xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD /\xD0\x9A\xD1\x83\xD0\xB7\xD0\xBD"
                   "\xD0\xB5\xD1\x86\xD0\xBE\xD0\xB2/"},
        SourceCase{"SurrogatePair", utf16(u"0 \U0001F600\U00010348", false), FirstBytes::kUtf16le,
                   "0 \xF0\x9F\x98\x80\xF0\x90\x8D\x88"},
        SourceCase{"LoneHighThenLetter", utf16(u"0 \xD83D" "a", true), FirstBytes::kUtf16be,
                   "0 \xEF\xBF\xBD" "a"},
        SourceCase{"TwoHighsThenLow", utf16(u"0\xD83D\xD83D\xDE00", false), FirstBytes::kUtf16le,
                   "0\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        SourceCase{"LoneLow", utf16(u"0\xDE00\xDE00", false), FirstBytes::kUtf16le,
                   "0\xEF\xBF\xBD\xEF\xBF\xBD"},
        SourceCase{"HighAtTheEnd", utf16(u"0\xD83D", false), FirstBytes::kUtf16le,
                   "0\xEF\xBF\xBD"},
        SourceCase{"OddLastByte", utf16(u"0a", false) + "b", FirstBytes::kUtf16le,
                   "0a\xEF\xBF\xBD"},
        SourceCase{"HighThenOddByte", utf16(u"0\xD83D", false) + "b", FirstBytes::kUtf16le,
                   "0\xEF\xBF\xBD\xEF\xBF\xBD"},
        SourceCase{"NulDropped", utf16(std::u16string(u"0\0a", 3), false), FirstBytes::kUtf16le,
                   "0a"},
        // Only LF and CR end lines in the UTF-8 text; these characters do not.
        SourceCase{"NotLineEnds", utf16(u"0\u0A0D\u2028\u0085\u0D0A", false), FirstBytes::kUtf16le,
                   "0\xE0\xA8\x8D\xE2\x80\xA8\xC2\x85\xE0\xB4\x8A"},
        SourceCase{"LfCrEnds", utf16(u"0 A\n\r1 B", true), FirstBytes::kUtf16be, "0 A\n\r1 B"},
        SourceCase{"MarkThenOneByte", "\xFF\xFE" "0", FirstBytes::kUtf16le, "\xEF\xBF\xBD"},
        SourceCase{"MarkAlone", "\xFE\xFF", FirstBytes::kUtf16be, ""}),
    [](const ::testing::TestParamInfo<SourceCase>& test) { return std::string(test.param.name); });

TEST(FirstBytes, LongUtf16TextInEveryAlignment) {
  // Runs of ASCII long enough for the block-wise path, broken by other
  // characters at every position, read in pieces of odd sizes.
  std::u16string units = u"0 HEAD\n";
  std::string expected = "0 HEAD\n";
  for (int i = 0; i < 300; ++i) {
    units += u"1 NOTE abcdefghijklmnopqrstuvwxyz";
    expected += "1 NOTE abcdefghijklmnopqrstuvwxyz";
    // Goes in 0 to 28 characters before the end of the row. Those are all ASCII, so the same
    // distance counts units here and bytes in the expected text. Two rows of three get a letter of
    // two UTF-8 bytes; the third gets 7F, which is still ASCII and must not break the run.
    units.insert(units.end() - (i % 29), i % 3 ? u'ж' : u'\x7F');
    expected.insert(expected.size() - (i % 29), i % 3 ? "\xD0\xB6" : "\x7F");
    // A surrogate pair now and then also shifts where the following rows lie in the pieces read.
    if (i % 7 == 0) {
      units += u"\U0001F600";
      expected += "\xF0\x9F\x98\x80";
    }
    units += u'\n';
    expected += '\n';
  }
  for (bool big_endian : {false, true}) {
    // Chunks of odd sizes cut units in half, and the reads of 1000 bytes end at changing places in
    // the rows.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{33}, kNever})
      EXPECT_EQ(decoded(utf16(units, big_endian), chunk, 1000), expected) << chunk;
  }
}

TEST(FirstBytes, ReadFailureIsHandedOn) {
  for (const std::string& data : {std::string("0 HEAD\n1 CHAR ANSEL\n"),
                                  "\xFF\xFE" + utf16(u"0 HEAD\n1 CHAR x\n", false)}) {
    // With 0 or 1 the failure comes while the source is still looking at the first bytes; with 2
    // it comes right behind the mark of the UTF-16 data, and with 5 in the middle of a unit.
    for (std::size_t fail_after : {0, 1, 2, 5}) {
      MemorySource in(data, kNever, fail_after);
      DecodingSource source(in);
      char buffer[64];
      std::ptrdiff_t n = 0;
      std::size_t bytes = 0;
      while ((n = source.read(buffer, sizeof buffer)) > 0) bytes += static_cast<std::size_t>(n);
      // The loop has to end with -1 and not with 0, or a file that could not be read would pass
      // for one that ends early.
      EXPECT_EQ(n, -1) << fail_after;
      // Nothing may be handed on beyond what was read. For the UTF-16 text it is less, since the
      // mark gives nothing and two bytes give one.
      EXPECT_LE(bytes, fail_after);
      // The failure has to be remembered: a second read reports it again, and the count below
      // shows that the source underneath was not asked once more.
      EXPECT_EQ(source.read(buffer, sizeof buffer), -1);
      EXPECT_EQ(in.reads_after_failure(), 0u);
    }
  }
}

// ---- the choice of the character set --------------------------------------

struct Decoded {
  std::vector<std::string> lines;
  // One flag for each entry of `lines`, at the same index.
  std::vector<bool> too_long;
};

Decoded read_text(const std::string& data, std::size_t chunk = kNever,
                  std::size_t limit = kLineCapacity) {
  MemorySource in(data, chunk);
  // A small chunk is also the size of the reader's own reads, so lines are put together from many
  // pieces. The empty braces leave the character set to be found from the data.
  TextReader reader(in, {}, chunk == kNever ? LineReader::kChunk : chunk, limit);
  Decoded d;
  // The bound on the lines ends the loop with a failing comparison, should the end never be
  // reported.
  while (!reader.eof() && d.lines.size() < 1000) {
    d.lines.emplace_back(reader.get_line());
    // Asked after get_line(), as it speaks of the line read last.
    d.too_long.push_back(reader.too_long());
  }
  return d;
}

// The character set chosen shows in the lines after the choice: each case
// ends with a line whose bytes read differently in each set it could be.
struct ChoiceCase {
  const char* name;
  std::string data;
  // Data that ends with a line end gives one empty line more at the end, because the end is only
  // met by reading on. Without the last line end there is none.
  std::vector<std::string> lines;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTest, DecodesEachLine) {
  const ChoiceCase& c = GetParam();
  // The choice must not depend on how the header arrives, so it is made from single bytes, from
  // pieces that cut the words, and from the whole.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, kNever}) {
    Decoded d = read_text(c.data, chunk);
    EXPECT_EQ(d.lines, c.lines) << "chunk " << chunk;
  }
}

using Lines = std::vector<std::string>;

// A record line with an ANSEL é (E2 65), and what it is in each reading.
const std::string kAnselName = "1 NAME Ren\xE2" "e";
const std::string kName = "1 NAME Ren\xC3\xA9";          // UTF-8
const std::string kName1252 = "1 NAME Ren\xC3\xA2" "e";  // E2 as windows-1252: â

// Where ANSEL is chosen, E2 65 reads as é. Where UTF-8 is chosen, E2 before a plain letter is not
// valid, so that line falls back to windows-1252 and reads as â and e: kName1252 therefore stands
// for UTF-8 and not for a choice of windows-1252. The search for the CHAR line ends at the first
// line with an identifier between @ signs, whatever its level, and header lines before the choice
// keep their raw bytes. The fallback goes line by line, so valid lines beside it stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoiceTest,
    ::testing::Values(
        ChoiceCase{"Ansel", "0 HEAD\n1 CHAR ANSEL\n0 @I1@ INDI\n" + kAnselName + "\n",
                   Lines{"0 HEAD", "1 CHAR ANSEL", "0 @I1@ INDI", kName, ""}},
        ChoiceCase{"AnyCaseTrailingSpaces", "0 HEAD\n1 CHAR AnSeL  \n" + kAnselName,
                   Lines{"0 HEAD", "1 CHAR AnSeL  ", kName}},
        ChoiceCase{"IndentedBySpaces", "0 HEAD\n  1 CHAR ANSEL\n" + kAnselName,
                   Lines{"0 HEAD", "  1 CHAR ANSEL", kName}},
        ChoiceCase{"IndentedByTabs", "0 HEAD\n\t \t1 CHAR ANSEL\n" + kAnselName,
                   Lines{"0 HEAD", "\t \t1 CHAR ANSEL", kName}},
        ChoiceCase{"OtherLevelDoesNotCount", "0 HEAD\n2 CHAR ANSEL\n0 @I1@ INDI\n" + kAnselName,
                   Lines{"0 HEAD", "2 CHAR ANSEL", "0 @I1@ INDI", kName1252}},
        ChoiceCase{"TagIsExact",
                   "0 HEAD\n1 char ANSEL\n1 CHARS ANSEL\n0 @I1@ INDI\n" + kAnselName,
                   Lines{"0 HEAD", "1 char ANSEL", "1 CHARS ANSEL", "0 @I1@ INDI", kName1252}},
        ChoiceCase{"FirstCharLineCounts", "0 HEAD\n1 CHAR ANSEL\n1 CHAR UTF-8\n" + kAnselName,
                   Lines{"0 HEAD", "1 CHAR ANSEL", "1 CHAR UTF-8", kName}},
        ChoiceCase{"SearchEndsAtTheFirstRecord",
                   "0 HEAD\n0 @S1@ SUBM\n1 CHAR ANSEL\n" + kAnselName,
                   Lines{"0 HEAD", "0 @S1@ SUBM", "1 CHAR ANSEL", kName1252}},
        ChoiceCase{"SearchEndsAtAnyLevel", "0 HEAD\n1 @N1@ NOTE\n1 CHAR ANSEL\n" + kAnselName,
                   Lines{"0 HEAD", "1 @N1@ NOTE", "1 CHAR ANSEL", kName1252}},
        ChoiceCase{"EmptyNameIsUnknown", "0 HEAD\n1 CHAR\n" + kAnselName,
                   Lines{"0 HEAD", "1 CHAR", kName1252}},
        ChoiceCase{"NoCharLine", "0 HEAD\n0 @I1@ INDI\n" + kName + "\n" + kAnselName,
                   Lines{"0 HEAD", "0 @I1@ INDI", kName, kName1252}},
        ChoiceCase{"TheRecordLineIsDecoded", "0 HEAD\n0 @\xE9@ INDI",
                   Lines{"0 HEAD", "0 @\xC3\xA9@ INDI"}},
        ChoiceCase{"HeaderLinesBeforeTheChoicePassAsTheyAre",
                   "0 HEAD\n1 SOUR Ren\xE2" "e\n1 CHAR ANSEL\n2 VERS Ren\xE2" "e\n",
                   Lines{"0 HEAD", "1 SOUR Ren\xE2" "e", "1 CHAR ANSEL", "2 VERS Ren\xC3\xA9", ""}},
        ChoiceCase{"Utf8MarkWinsOverChar", "\xEF\xBB\xBF" "0 HEAD\n1 CHAR ANSEL\n" + kAnselName,
                   Lines{"0 HEAD", "1 CHAR ANSEL", kName1252}},
        ChoiceCase{"Utf16WinsOverChar",
                   utf16(u"0 HEAD\n1 CHAR ANSEL\n1 NAME Ren\u00E9", false),
                   Lines{"0 HEAD", "1 CHAR ANSEL", kName}},
        ChoiceCase{"Windows1252", "0 HEAD\n1 CHAR ANSI\n1 NAME Ren\xE9 \xE8\n",
                   Lines{"0 HEAD", "1 CHAR ANSI", kName + " \xC3\xA8", ""}},
        ChoiceCase{"Windows1250", "0 HEAD\n1 CHAR CP1250\n1 NAME \x8A" "koda \xE8\n",
                   Lines{"0 HEAD", "1 CHAR CP1250", "1 NAME \xC5\xA0koda \xC4\x8D", ""}},
        ChoiceCase{"AsciiOverWindows1250", "0 HEAD\n1 CHAR ASCII\n1 NAME Zeln\xED\xE8kov\xE1\n",
                   Lines{"0 HEAD", "1 CHAR ASCII", "1 NAME Zeln\xC3\xAD\xC3\xA8kov\xC3\xA1", ""}},
        ChoiceCase{"Cp437", "0 HEAD\n1 CHAR IBMPC\n1 NAME Ren\x82 \x9B\n",
                   Lines{"0 HEAD", "1 CHAR IBMPC", kName + " \xC2\xA2", ""}},
        ChoiceCase{"Cp850", "0 HEAD\n1 CHAR MSDOS\n1 NAME S\x9Bren\n",
                   Lines{"0 HEAD", "1 CHAR MSDOS", "1 NAME S\xC3\xB8ren", ""}},
        ChoiceCase{"MacRoman", "0 HEAD\n1 CHAR MACINTOSH\n1 NAME Ren\x8E\n",
                   Lines{"0 HEAD", "1 CHAR MACINTOSH", kName, ""}},
        ChoiceCase{"ValidAndInvalidLinesEachTheirWay",
                   "0 HEAD\n1 CHAR UTF-8\n" + kName + "\n1 NAME \xE9t\xE9\n1 NAME \xC3\n",
                   Lines{"0 HEAD", "1 CHAR UTF-8", kName, "1 NAME \xC3\xA9t\xC3\xA9",
                         "1 NAME \xC3\x83", ""}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& test) { return std::string(test.param.name); });

TEST(Choice, Utf16LineEndsAndCtrlZ) {
  // Line ends are found in the decoded text: U+0A0D and U+2028 are letters,
  // LF CR is one line end, and the Ctrl-Z half of U+041A is no end mark.
  Decoded d = read_text(utf16(u"0 HEAD\n\r1 NAME \u0A0D\u2028К\r\n0 TRLR\u001A", true));
  EXPECT_EQ(d.lines, (Lines{"0 HEAD", "1 NAME \xE0\xA8\x8D\xE2\x80\xA8\xD0\x9A", "0 TRLR"}));
}

TEST(Choice, BoundCountsDecodedBytes) {
  // A bound of 8 bytes: "1 X " and two é fit, a third does not.
  const std::size_t limit = 8;
  // The lines are cut between characters: in the third case "1 X éa" has 7 bytes and the next é
  // would end at 9, so one byte of the bound stays free. With euro signs the first ends at 7 and
  // the second would end at 10. The raw header line keeps the 7 bytes of "1 SOUR " and a single
  // E9.
  struct Case {
    std::string data;
    std::string line;
    bool too_long;
  } cases[] = {
      {"0 @I1@ INDI\n1 X \xC3\xA9\xC3\xA9", "1 X \xC3\xA9\xC3\xA9", false},
      {"0 @I1@ INDI\n1 X \xC3\xA9\xC3\xA9\xC3\xA9", "1 X \xC3\xA9\xC3\xA9", true},
      {"0 @I1@ INDI\n1 X \xC3\xA9" "a\xC3\xA9", "1 X \xC3\xA9" "a", true},
      // The windows-1252 fallback.
      {"0 @I1@ INDI\n1 X \xE9\xE9\xE9", "1 X \xC3\xA9\xC3\xA9", true},
      {"0 HEAD\n1 CHAR ANSEL\n1 X \xE2" "e\xE2" "e\xE2" "e", "1 X \xC3\xA9\xC3\xA9", true},
      {"0 HEAD\n1 CHAR ANSI\n1 X \x80\x80", "1 X \xE2\x82\xAC", true},
      // Header lines before the choice are cut as bytes.
      {"1 SOUR \xE9\xE9\xE9\xE9", "1 SOUR \xE9", true},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4}, kNever}) {
      // A line is added behind the case, so the one under test is always the last but one, and the
      // last shows that the flag does not stay set for the next line.
      Decoded d = read_text(c.data + "\n0 TRLR", chunk, limit);
      // Needed before the index size - 2 below, which would wrap round with fewer lines.
      ASSERT_GE(d.lines.size(), 2u);
      EXPECT_EQ(d.lines[d.lines.size() - 2], c.line) << ::testing::PrintToString(c.data);
      EXPECT_EQ(d.too_long[d.lines.size() - 2], c.too_long) << ::testing::PrintToString(c.data);
      EXPECT_EQ(d.lines.back(), "0 TRLR");
      EXPECT_FALSE(d.too_long.back());
    }
  }
}

TEST(Choice, ValidityCountsTheWholeLineBeyondWhatIsKept) {
  // The reader keeps twice the bound of raw bytes; a byte that spoils the
  // line's UTF-8 beyond that still makes the whole line windows-1252.
  const std::size_t limit = 16;
  // 4 + 20 + 2 + 20 = 46 bytes, so é lies within the 32 raw bytes kept but beyond the 16 handed
  // out, and what a case adds behind the text lies beyond both.
  const std::string valid = "1 X " + std::string(20, 'a') + "\xC3\xA9" + std::string(20, 'b');
  // The fourth and fifth cases tell the two readings apart. The first é ends at byte 16; in the
  // valid line it is kept as it is, but with FF at the far end the line is windows-1252, where its
  // C3 alone becomes Ã and fills the bound. In the last case the euro sign takes bytes 32 to 34:
  // its cut-off start must not count as invalid, or the é before it would read as two letters.
  struct Case {
    std::string line;
    std::string kept;
  } cases[] = {
      {valid, valid.substr(0, 16)},
      {valid + "\xE9", "1 X " + std::string(12, 'a')},
      {valid + "\xC3", "1 X " + std::string(12, 'a')},  // cut by the line end
      {"1 X " + std::string(10, 'a') + "\xC3\xA9\xC3\xA9" + std::string(40, 'c'),
       "1 X " + std::string(10, 'a') + "\xC3\xA9"},
      {"1 X " + std::string(10, 'a') + "\xC3\xA9\xC3\xA9" + std::string(40, 'c') + "\xFF",
       "1 X " + std::string(10, 'a') + "\xC3\x83"},
      // A character across the reader's own bound, which is 32 bytes.
      {"1 X \xC3\xA9" + std::string(25, 'a') + "\xE2\x82\xAC" + std::string(9, 'd'),
       "1 X \xC3\xA9" + std::string(10, 'a')},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, kNever}) {
      Decoded d = read_text("0 @I1@ INDI\n" + c.line + "\n0 TRLR\n", chunk, limit);
      // The empty line after the last line end is the fourth.
      ASSERT_EQ(d.lines.size(), 4u);
      EXPECT_EQ(d.lines[1], c.kept) << ::testing::PrintToString(c.line) << " chunk " << chunk;
      EXPECT_TRUE(d.too_long[1]);
      EXPECT_EQ(d.lines[2], "0 TRLR");
    }
  }
}

// ---- a character set chosen by the user --------------------------------------

// Every line of data, read with the character set chosen.
Lines read_chosen(const std::string& data, Charset charset, std::size_t chunk) {
  MemorySource in(data, chunk);
  // Names the one option that is set; the others keep their defaults. With a character set given,
  // the reader has none to look for in the header.
  TextReader reader(in, {.charset = charset}, chunk == kNever ? LineReader::kChunk : chunk);
  Lines lines;
  while (!reader.eof() && lines.size() < 1000) lines.emplace_back(reader.get_line());
  return lines;
}

TEST(ChosenCharset, ReadsTheWholeFileInItWhateverTheFileSays) {
  // The chosen set wins over the CHAR line and over what the bytes look like. Valid UTF-8 read as
  // windows-1252 therefore turns é into the two letters Ã and ©. A mark of UTF-16 before
  // windows-1250 text is dropped, yet what follows is still read byte by byte. In the last case 30
  // 00 4E 00, which is "0N" in little-endian order, gives U+3000 and U+4E00 in the chosen
  // big-endian order.
  const struct {
    Charset charset;
    std::string data;
    Lines lines;
  } cases[] = {
      {Charset::kAnsel, "0 HEAD\n1 CHAR UTF-8\n" + kAnselName, {"0 HEAD", "1 CHAR UTF-8", kName}},
      // The header is read in the chosen set from its first line on.
      {Charset::kAnsel, "0 HEAD\n1 SOUR Ren\xE2" "e", {"0 HEAD", "1 SOUR Ren\xC3\xA9"}},
      {Charset::kUtf8, "0 HEAD\n1 CHAR ANSEL\n" + kName, {"0 HEAD", "1 CHAR ANSEL", kName}},
      // UTF-8 keeps its rule for the lines that are not.
      {Charset::kUtf8, "0 HEAD\n1 CHAR ANSEL\n1 NAME Ren\xE9", {"0 HEAD", "1 CHAR ANSEL", kName}},
      {Charset::kWindows1252, "0 HEAD\n1 CHAR UTF-8\n" + kName,
       {"0 HEAD", "1 CHAR UTF-8", "1 NAME Ren\xC3\x83\xC2\xA9"}},
      {Charset::kWindows1250, "0 HEAD\n1 CHAR ASCII\n1 NOTE o\xE8" "e\n",
       {"0 HEAD", "1 CHAR ASCII", "1 NOTE o\xC4\x8D" "e", ""}},
      {Charset::kIso8859_2, "1 NOTE o\xE8" "e \xB9", {"1 NOTE o\xC4\x8D" "e \xC5\xA1"}},
      {Charset::kIso8859_15, "1 NOTE \xA4 \xBD", {"1 NOTE \xE2\x82\xAC \xC5\x93"}},
      {Charset::kCp437, "1 NOTE \x9B", {"1 NOTE \xC2\xA2"}},
      {Charset::kCp850, "1 NOTE \x9B", {"1 NOTE \xC3\xB8"}},
      {Charset::kMacRoman, "1 NOTE \x8E", {"1 NOTE \xC3\xA9"}},
      // A byte-order mark is dropped, whichever it is.
      {Charset::kWindows1250, "\xEF\xBB\xBF" "1 NOTE \xE8", {"1 NOTE \xC4\x8D"}},
      {Charset::kWindows1250, "\xFF\xFE" "1 NOTE \xE8", {"1 NOTE \xC4\x8D"}},
      {Charset::kUtf8, "\xEF\xBB\xBF" "1 NOTE \xC3\xA9", {"1 NOTE \xC3\xA9"}},
      // UTF-16, with its mark or without; a file whose first bytes look like
      // the other byte order is read in the chosen one.
      {Charset::kUtf16le, utf16(u"1 NAME Ren\u00E9\n", false), {kName, ""}},
      {Charset::kUtf16le, "\xFF\xFE" + utf16(u"1 NAME Ren\u00E9", false), {kName}},
      {Charset::kUtf16be, utf16(u"1 NAME Ren\u00E9", true), {kName}},
      {Charset::kUtf16be, "\xFE\xFF" + utf16(u"1 NAME Ren\u00E9", true), {kName}},
      {Charset::kUtf16be, utf16(u"0N", false), {"\xE3\x80\x80\xE4\xB8\x80"}},
  };
  for (const auto& c : cases) {
    // With chunks of 1 byte a mark arrives in parts, and it has to be recognized and dropped all
    // the same.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, kNever}) {
      EXPECT_EQ(read_chosen(c.data, c.charset, chunk), c.lines)
          << static_cast<int>(c.charset) << " " << ::testing::PrintToString(c.data) << " chunk "
          << chunk;
    }
  }
}

// ---- the line that falls back to windows-1252 ------------------------------

// The first fallback of a whole file, read with its continuations joined or
// not.
std::optional<Fallback> fallback_of(const std::string& data, const TextOptions& options,
                                    bool joined, std::size_t chunk) {
  MemorySource in(data, chunk);
  const std::size_t reads = chunk == kNever ? LineReader::kChunk : chunk;
  // The line that falls back first is marked, once.
  auto read_all = [](auto& reader) {
    // Counts the lines marked, which shows at the end that the mark is set for one line only, even
    // where later lines fall back as well.
    int marked = 0;
    while (!reader.eof()) {
      reader.get_line();
      if (reader.fell_back_first()) ++marked;
      // to_tell() stands for both reasons a line may need a message, so a caller can ask this one
      // question for each line. It has to be true exactly when one of the two is.
      EXPECT_EQ(reader.to_tell(), reader.fell_back_first() || reader.too_long());
    }
    // The mark on the line and the fallback kept by the reader have to agree: one mark when there
    // is a fallback, none otherwise.
    EXPECT_EQ(marked, reader.first_fallback() ? 1 : 0);
    return reader.first_fallback();
  };
  if (joined) {
    // Another type than the reader below, hence the generic lambda that takes either.
    TextReader<Continuations::join> reader(in, options, reads);
    return read_all(reader);
  }
  TextReader reader(in, options, reads);
  return read_all(reader);
}

TEST(Fallback, NamesTheFirstLineReadAsWindows1252AndWhatSaidUtf8) {
  using SaidBy = Fallback::SaidBy;
  const struct {
    const char* name;
    std::string data;
    TextOptions options;
    std::optional<Fallback> fallback;
    // Left out by most cases, which are then read line by line. Where it is set, three physical
    // lines can be one line read, so the number tells them apart: the joined line starting at 2 is
    // named 2, while a line after a note of two lines is still 4.
    bool joined = false;
  } cases[] = {
      {"CharLine",
       "0 HEAD\r\n1 CHAR ASCII\r\n0 @I1@ INDI\r\n1 NOTE o\xE8" "e\r\n1 NOTE \xE8\r\n", {},
       Fallback{4, SaidBy::char_line, "ASCII"}},
      {"CharLineAsItStands", "0 HEAD\n1 CHAR utf-8  \n1 NAME \xE8", {},
       Fallback{3, SaidBy::char_line, "utf-8"}},
      {"UnknownName", "0 HEAD\n1 CHAR KOI8-R\n1 NAME \xE8", {},
       Fallback{3, SaidBy::char_line, "KOI8-R"}},
      {"NoCharLine", "0 HEAD\n0 @I1@ INDI\n" + kName + "\n1 NAME \xE9\n", {},
       Fallback{4, SaidBy::no_char_line, ""}},
      {"EmptyCharLine", "0 HEAD\n1 CHAR\n1 NAME \xE9", {}, Fallback{3, SaidBy::no_char_line, ""}},
      {"ByteOrderMark", "\xEF\xBB\xBF" "0 HEAD\n1 CHAR ANSEL\n1 NAME \xE9", {},
       Fallback{3, SaidBy::byte_order_mark, ""}},
      {"Chosen", "0 HEAD\n1 CHAR ANSEL\n1 NAME \xE9", {.charset = Charset::kUtf8},
       Fallback{3, SaidBy::choice, ""}},
      // Every kind of line end counts one line; an empty line counts.
      {"LineEnds", "0 @I1@ INDI\r\n\r\n1 A\r1 B\n\r1 C\n1 D \xE9", {},
       Fallback{6, SaidBy::no_char_line, ""}},
      // A joined line is named by its first physical line.
      {"JoinedLine", "0 @I1@ INDI\n1 NOTE a\n2 CONT b\n2 CONC \xE9\n1 NAME \xE9",
       {}, Fallback{2, SaidBy::no_char_line, ""}, true},
      {"AfterAJoinedLine", "0 @I1@ INDI\n1 NOTE a\n2 CONT b\n1 NAME \xE9",
       {}, Fallback{4, SaidBy::no_char_line, ""}, true},
      {"ValidFile", "0 HEAD\n1 CHAR UTF-8\n" + kName + "\n", {}, std::nullopt},
      {"Ansel", "0 HEAD\n1 CHAR ANSEL\n1 NAME \xE9\xE8", {}, std::nullopt},
      {"Windows1250", "0 HEAD\n1 CHAR CP1250\n1 NAME \xE9\xE8", {}, std::nullopt},
      {"HeaderLinesBeforeTheChoice", "0 HEAD\n1 SOUR \xE9\n1 CHAR UTF-8\n1 X ok", {}, std::nullopt},
      {"Utf16", utf16(u"0 HEAD\n1 NAME \xD83D", false), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, kNever}) {
      const std::optional<Fallback> got = fallback_of(c.data, c.options, c.joined, chunk);
      // Stops the test here when only one side has a fallback, since the lines below read both.
      ASSERT_EQ(got.has_value(), c.fallback.has_value()) << c.name << " chunk " << chunk;
      // Neither side has one, which is the right answer for this case, so there is nothing more to
      // compare.
      if (!got) continue;
      EXPECT_EQ(got->line, c.fallback->line) << c.name;
      EXPECT_EQ(got->said_by, c.fallback->said_by) << c.name;
      EXPECT_EQ(got->name, c.fallback->name) << c.name;
    }
  }
}

TEST(Fallback, CountsTheLinesThatTheReaderCut) {
  // A bound of 16 bytes: the reader keeps 32 raw bytes of a line, and the
  // byte that spoils the second line lies beyond them.
  const std::string data = "0 @I1@ INDI\n1 X " + std::string(40, 'a') + "\xE9\n1 Y \xE9\n";
  MemorySource in(data);
  // No character set is chosen and there is no CHAR line, so the lines are read as UTF-8 with the
  // fallback.
  TextReader reader(in, {}, LineReader::kChunk, 16);
  while (!reader.eof()) reader.get_line();
  // Has to hold before the result is looked into on the next line.
  ASSERT_TRUE(reader.first_fallback());
  EXPECT_EQ(reader.first_fallback()->line, 2u);
}

}  // namespace
}  // namespace gedframes
