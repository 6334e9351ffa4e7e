// The character sets a GEDCOM file may be written in, and the decoders of
// one line of 8-bit text into UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gedframes {

enum class Charset {
  kUtf8,
  kAnsel,
  kWindows1252,
  kWindows1250,
  kCp437,
  kCp850,
  kMacRoman,
  kIso8859_2,
  kIso8859_15,
  // The two byte orders of UTF-16, which the source turns into UTF-8 before
  // the lines are cut (decoding_source.h).
  kUtf16le,
  kUtf16be,
};

// The character set that the value of a header's CHAR line names, compared
// without case; UTF-8 for every name it does not know. Trailing spaces are
// the caller's to remove. A CHAR line knows the names that GEDCOM and the
// programs that write it use; ISO-8859-2, ISO-8859-15 and UTF-16 are only
// chosen by name (charset_called).
Charset charset_named(std::string_view value);

// The character set that a user names for a whole file, compared without
// case: every name a CHAR line may give, and ISO-8859-2, ISO-8859-15,
// UTF-16LE and UTF-16BE with theirs; nothing for a name it does not know.
std::optional<Charset> charset_called(std::string_view name);

// The names charset_called knows, for a message: each set's own name, its
// other names in parentheses, "ANSEL, UTF-8 (UTF8, UNICODE, ASCII), ...".
std::string charset_names();

// Decodes the 8-bit text `raw` in a code page (not UTF-8, UTF-16 or ANSEL) into out,
// replacing its content, keeping the longest run of whole characters that
// has at most `limit` bytes of UTF-8. Returns true when characters were
// left out for the limit.
bool decode_code_page(Charset code_page, std::string_view raw, std::string& out,
                      std::size_t limit);

// ANSEL (the extended Latin set of MARC-8 with the additions of GEDCOM 5.5)
// into UTF-8. A combining mark stands before the character it marks; in
// the UTF-8 text the marks follow it, in the order they stood, and the
// character and its own marks are composed to Unicode normalization form C.
// Marks with no character behind them on the line stay where they are, as
// bare combining characters.
class AnselDecoder {
 public:
  // What byte b (0x80 to 0xFF) stands for: a character, a combining mark,
  // or nothing (U+FFFD, an ordinary character).
  struct Byte {
    char32_t c;
    unsigned char combining_class;  // 0 for a character, else the mark's class
  };
  static Byte byte(unsigned char b);

  // As decode_code_page.
  bool decode(std::string_view raw, std::string& out, std::size_t limit);
};

// The composition of a character with one combining mark that Unicode's
// normalization form C makes (the canonical composition of the pair), or 0
// when there is none; for the characters that ANSEL text can reach only.
char32_t compose_pair(char32_t first, char32_t mark);

}  // namespace gedframes
