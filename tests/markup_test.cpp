// The emitters, the escapers and the template expansion.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "markup/escape.h"
#include "markup/format.h"
#include "markup/markup.h"
#include "markup/sink.h"
#include "tests/support/memory_files.h"

namespace gedframes {
namespace {

// Runs one writer on a fresh string and returns what arrived there. The flush has to come before
// the return, since bytes still in the sink's buffer are not yet in the string.
std::string written(const std::function<void(Sink&)>& write) {
  std::string s;
  StringSink sink(s);
  write(sink);
  sink.flush();
  return s;
}

// Each opening tag carries its own newline. A number that stands for no colour, here 5 and -1,
// writes nothing at all rather than a tag with an empty value.
TEST(Emitters, WriteTheirFragments) {
  EXPECT_EQ(written([](Sink& o) { fontcoloron(o, kRed); }), "<FONT COLOR=\"#FF0000\">\n");
  EXPECT_EQ(written([](Sink& o) { fontcoloron(o, kBlue); }), "<FONT COLOR=\"#0000EE\">\n");
  EXPECT_EQ(written([](Sink& o) { fontcoloron(o, kGreen); }), "<FONT COLOR=\"#00AA00\">\n");
  EXPECT_EQ(written([](Sink& o) { fontcoloron(o, kBlack); }), "<FONT COLOR=\"#000000\">\n");
  EXPECT_EQ(written([](Sink& o) { fontcoloron(o, kWhite); }), "<FONT COLOR=\"#FFFFFF\">\n");
  EXPECT_EQ(written([](Sink& o) { fontcoloron(o, 5); }), "");
  EXPECT_EQ(written([](Sink& o) { fontcoloron(o, -1); }), "");
  EXPECT_EQ(written([](Sink& o) { fontcoloroff(o); }), "</FONT>\n");
  EXPECT_EQ(written([](Sink& o) { boldon(o); }), "<BOLD>\n");
  EXPECT_EQ(written([](Sink& o) { boldoff(o); }), "</BOLD>\n");
}

// The flag belongs to the caller and outlives the sinks: one call sets it, and the next
// end_open_line writes the break and clears it. That is why the second of the two calls below adds
// nothing.
TEST(Emitters, EndOpenLineWritesOneBreakPerOpenLine) {
  bool line_open = false;
  EXPECT_EQ(written([&](Sink& o) { end_open_line(o, line_open); }), "")
      << "a run starts with no open line";
  leave_line_open(line_open);
  EXPECT_TRUE(line_open);
  EXPECT_EQ(written([&](Sink& o) {
              end_open_line(o, line_open);
              end_open_line(o, line_open);
            }),
            "<br>\n");
  EXPECT_FALSE(line_open);
}

// Each escaper's rule read byte by byte, as the page's reader sees it.
std::string text_reference(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string href_reference(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Where char is signed, a byte such as 0xC3 would be negative and pass the test for <= 0x20.
    // As unsigned it stays above 0x7F, so UTF-8 text is copied unchanged.
    auto b = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (b <= 0x20 || b == 0x7F || std::string_view("\"#%<>?`{}").find(c) != std::string_view::npos) {
      // Room for the percent sign, two hex digits and the closing zero: a newline gives %0A.
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", b);
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// Works on views of one byte, which is enough because no replacement depends on the neighbouring
// bytes.
std::string text_lines_reference(std::string_view s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("<br>\n") : text_reference(std::string_view(&c, 1));
  return out;
}

TEST(Escape, TextReplacesOnlyTheFourSpecials) {
  std::string all;
  // The counter is an int, as an unsigned char would wrap before reaching 256. Zero is left to the
  // test of every byte further down.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(written([&](Sink& o) { escape_text(o, all); }), text_reference(all));
  // Many to replace in one stretch of 16 bytes, and none in the next.
  const std::string crowded = "\"<&>\n\"<&>\n&&&&\n\n" + std::string(40, 'x') + "<\n>";
  EXPECT_EQ(written([&](Sink& o) { escape_text_lines(o, crowded); }), text_lines_reference(crowded));
  EXPECT_EQ(written([&](Sink& o) { escape_text_lines(o, all); }), text_lines_reference(all));
  EXPECT_EQ(written([](Sink& o) { escape_text(o, "<script>alert(1)</script>"); }),
            "&lt;script&gt;alert(1)&lt;/script&gt;");
}

// A quote turns into %22, so a value cannot end the attribute it is written in. The ampersand is
// the exception to percent encoding: it becomes an entity, which the page's reader turns back into
// a plain &.
TEST(Escape, HrefPercentEncodesThenEscapesAmpersand) {
  const std::pair<std::string, std::string> table[] = {
      {"ABCD_per.htm", "ABCD_per.htm"},
      {"@I1@", "@I1@"},
      {"@Bart_Simpson@", "@Bart_Simpson@"},
      {"a b", "a%20b"},
      {"\"#%<>?`{}", "%22%23%25%3C%3E%3F%60%7B%7D"},
      {std::string("\x01\x1F\x7F", 3), "%01%1F%7F"},
      {"x&y", "x&amp;y"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\" onmouseover=\"alert(3)", "%22%20onmouseover=%22alert(3)"},
      {"javascript:alert(1)", "javascript:alert(1)"},
  };
  for (const auto& [in, out] : table)
    EXPECT_EQ(written([in = in](Sink& o) { escape_href(o, in); }), out) << in;
}

// Ties both forms of an escaper to the reference they must match. The form that writes to memory
// is given no size and returns the end of what it wrote, so its caller must provide kEscapeGrowth
// bytes for each byte of input.
struct Escaper {
  const char* name;
  char* (*into)(char*, std::string_view);
  void (*to_sink)(Sink&, std::string_view);
  std::string (*reference)(std::string_view);
};

// Each name stands twice in its row; the type of the member selects the overload.
const Escaper kEscapers[] = {
    {"escape_text", escape_text, escape_text, text_reference},
    {"escape_text_lines", escape_text_lines, escape_text_lines, text_lines_reference},
    {"escape_href", escape_href, escape_href, href_reference},
};

// Every byte value at every position of texts of 0 to 40 bytes, in the room
// the templates set aside and through sinks whose buffers hold the whole
// text, parts of it, or less than one escaped byte.
TEST(Escape, EveryByteAtEveryPositionAsItsRuleSays) {
  constexpr std::size_t kBehind = 16;  // watched for writes behind the room
  for (const Escaper& e : kEscapers) {
    std::string pages[3];
    StringSink sinks[3] = {StringSink(pages[0], 4096), StringSink(pages[1], 13), StringSink(pages[2], 4)};
    for (std::size_t length = 0; length <= 40; ++length) {
      // At least one round, or the empty text would never be tried. Lengths 0 to 40 give 1 + 820 =
      // 821 positions, times 256 bytes, or 210176 texts for each escaper.
      for (std::size_t pos = 0; pos < std::max<std::size_t>(length, 1); ++pos) {
        for (int b = 0; b < 256; ++b) {
          std::string s(length, 'x');
          if (length > 0) s[pos] = static_cast<char>(b);
          const std::string want = e.reference(s);
          // A lambda, so that the message is put together only when an assertion fails.
          auto where = [&] {
            return std::string(e.name) + ", length " + std::to_string(length) + ", byte " +
                   std::to_string(b) + " at " + std::to_string(pos);
          };

          std::string room(length * kEscapeGrowth + kBehind, '\x5A');
          char* end = e.into(room.data(), s);
          // Must come first and must stop the test: the next line builds a string up to this
          // pointer and would read past the room if it were too far.
          ASSERT_LE(end, room.data() + length * kEscapeGrowth) << where();
          ASSERT_EQ(std::string(room.data(), end), want) << where();
          // Catches a store that runs over the room even though the returned end is within it.
          ASSERT_EQ(room.substr(length * kEscapeGrowth), std::string(kBehind, '\x5A')) << where();

          for (std::size_t i = 0; i < 3; ++i) {
            // The sinks are reused for every text and append to their pages, so each page is
            // emptied first and the sink flushed before the comparison.
            pages[i].clear();
            e.to_sink(sinks[i], s);
            ASSERT_TRUE(sinks[i].flush());
            ASSERT_EQ(pages[i], want) << where() << ", sink " << sinks[i].capacity();
          }
        }
      }
    }
  }
}

// %c stands for a double quote and takes no argument, so %%%c reads as a percent sign and then a
// quote. The wrapper of an argument picks its escaping: href turns the space into %20, text
// escapes the angle brackets, and raw leaves them alone.
TEST(Format, ExpandsQuotesPercentsAndArguments) {
  EXPECT_EQ(written([](Sink& o) { print<"<FRAMESET COLS=%c50%%,50%%%c>\n">(o); }),
            "<FRAMESET COLS=\"50%,50%\">\n");
  EXPECT_EQ(written([](Sink& o) {
              print<"<A HREF=%c%s#%s%c>%s</A>">(o, href("p q.htm"), href("@a&b@"), text("<x>"));
            }),
            "<A HREF=\"p%20q.htm#@a&amp;b@\">&lt;x&gt;</A>");
  EXPECT_EQ(written([](Sink& o) { print<"%s:%d\n">(o, raw("<n>"), 1048576L); }), "<n>:1048576\n");
}

// Ten bytes get through; the three after them fail at the flush. From then on the failure stays:
// "def" never arrives, and both calls of close report false.
TEST(Sink, KeepsTheFirstFailureAndDropsLaterBytes) {
  std::string s;
  testing::LimitedSink sink(s, 10, 4);
  sink.write("0123456789");
  EXPECT_TRUE(sink.flush());
  sink.write("abc");
  EXPECT_FALSE(sink.flush());
  sink.write("def");
  EXPECT_FALSE(sink.close());
  EXPECT_FALSE(sink.close());
  EXPECT_EQ(s, "0123456789");
}

// Around a buffer of 8, the sizes cover pieces that fit, one that fills it exactly, 7 plus the
// separator, and pieces far larger. Each size gives another letter, so a swapped or lost piece
// shows in the comparison.
TEST(Sink, PassesLargeAndSmallPiecesInOrder) {
  std::string s;
  StringSink sink(s, 8);
  std::string expected;
  for (std::size_t n : {3, 20, 1, 8, 7, 100, 2}) {
    std::string piece(n, static_cast<char>('a' + n % 26));
    sink.write(piece);
    sink.put('|');
    expected += piece + "|";
  }
  EXPECT_TRUE(sink.close());
  EXPECT_EQ(s, expected);
}

}  // namespace
}  // namespace gedframes
