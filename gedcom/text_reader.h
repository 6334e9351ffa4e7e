// Reading the GEDCOM file as lines of UTF-8, whatever character set it is
// written in.
//
// The first bytes decide first (decoding_source.h): a byte-order mark or a
// UTF-16 "0" makes the file UTF-8 or UTF-16, whatever its header says.
// Otherwise the header's CHAR line names the character set: the first line
// of level 1 whose tag is exactly CHAR, its value compared without case
// after trailing spaces are dropped (charset_named). The search ends at the
// first line whose tag begins with @, at any level: that line and all after
// it are UTF-8 when no CHAR line came before. The choice holds from the
// line after the CHAR line; the header lines up to it write nothing and are
// passed on as they are.
//
// Text taken as UTF-8, whatever the reason, must be valid UTF-8 line by
// line: a line that is not (a sequence cut by the line end included) is
// read as windows-1252 instead, the whole line. The first such line is
// kept, for the user to be told (Fallback).
//
// The user may choose the character set of the whole file instead
// (TextOptions): then neither the first bytes nor the CHAR line count, but
// a byte-order mark at the start is dropped all the same.
//
// The line bound counts the UTF-8 bytes of the decoded line: at most
// `limit` of them, the longest run of whole characters that fits.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gedcom/charset.h"
#include "gedcom/continuations.h"
#include "gedcom/decoding_source.h"
#include "gedcom/reader.h"
#include "gedcom/source.h"
#include "gedcom/utf8.h"

namespace gedframes {

// The first line that was to be UTF-8 and was not, and so was read as
// windows-1252.
struct Fallback {
  // What said that the lines are UTF-8.
  enum class SaidBy {
    char_line,        // the header's CHAR line, whose value is `name`
    no_char_line,     // nothing: no CHAR line came before the first record,
                      // or the CHAR line has no value
    byte_order_mark,  // a UTF-8 byte-order mark
    choice,           // the user (TextOptions::charset)
  };
  std::size_t line = 0;  // counted from 1 over the physical lines of the file
  SaidBy said_by = SaidBy::no_char_line;
  // The CHAR line's value as it stands, without its trailing spaces, cut to
  // kTagCapacity bytes.
  std::string name;
};

// Decodes one line at a time; holds what the file has said so far of its
// character set.
class TextDecoder final : public LineOverflow {
 public:
  // `chosen`: the character set the user chose for the whole file (for
  // UTF-16, which the source has turned into UTF-8, kUtf8), else nothing.
  explicit TextDecoder(FirstBytes first, std::size_t limit = kLineCapacity,
                       std::optional<Charset> chosen = std::nullopt);

  // Decodes a line as the reader delivers it (NULs dropped, without its
  // line end); `raw_cut` is true when the reader cut it at its own bound,
  // which must be above this decoder's. `lines` is the number of physical
  // lines it was joined from. The view is the line itself when it needs no
  // change (ASCII, or valid UTF-8 in a UTF-8 file), else a view into this
  // decoder's buffer; it stays valid until the next call.
  std::string_view decode(std::string_view raw, bool raw_cut, std::size_t lines = 1) {
    lines_ += lines;
    // ASCII is the same text in every character set here. (A line that the
    // reader cut is longer than the bound.)
    if (raw.size() <= ascii_limit_ && is_ascii(raw)) {
      marks_ = 0;
      return raw;
    }
    return decode_slow(raw, raw_cut, lines);
  }

  // True when the line last decoded has something to be told: it was
  // longer than the bound, or it is the first fallback. One test for the
  // common line that has neither.
  bool to_tell() const { return marks_ != 0; }
  // True when the line last decoded was longer than the bound.
  bool too_long() const { return (marks_ & kTooLong) != 0; }
  // True when the line last decoded is the first fallback.
  bool fell_back_first() const { return (marks_ & kFirstFallback) != 0; }
  // The first line read as windows-1252 because it was not UTF-8.
  const std::optional<Fallback>& first_fallback() const { return fallback_; }

  // What a LineReader tells of the line it cut.
  void dropped(std::string_view kept, std::string_view bytes) override;
  // For a line cut by another reader: `whole` was fed all of its bytes.
  // Called before the line is decoded.
  void take_whole(const Utf8Check& whole);

 private:
  std::string_view decode_slow(std::string_view raw, bool raw_cut, std::size_t lines);
  // Looks for the CHAR line; true while the lines are header lines that
  // pass as they are (the CHAR line itself among them).
  bool header_line(std::string_view raw);
  void end_header();

  const std::size_t limit_;
  Charset charset_ = Charset::kUtf8;
  bool in_header_ = true;
  // The longest line that may pass unchanged when it is ASCII: none while
  // the header is searched (but an empty one, which has nothing to say).
  std::size_t ascii_limit_ = 0;
  // What is to be told of the line last decoded.
  enum Mark : unsigned char { kTooLong = 1, kFirstFallback = 2 };
  unsigned char marks_ = 0;
  // The validity as UTF-8 of a whole line that the reader cut.
  bool overflow_ = false;
  Utf8Check overflow_check_;
  std::string out_;
  AnselDecoder ansel_;
  std::size_t lines_ = 0;  // physical lines decoded so far
  Fallback said_;          // what said UTF-8, for a fallback to come
  std::optional<Fallback> fallback_;
};

// How a TextReader reads the file; by default as the file itself says.
struct TextOptions {
  // The character set of the whole file, whatever its first bytes and its
  // CHAR line say.
  std::optional<Charset> charset;
};

// The line reader with the decoding: the same lines, in UTF-8; with
// Continuations::join, each CONC and CONT line joined to the line it
// continues (continuations.h). The choice is the type's, so that the lines
// as the file has them cost no test of it.
//
// The line reader keeps up to twice the bound of a line's raw bytes. No
// character set gives fewer than two bytes of UTF-8 for three of its own
// (ANSEL's most compact case: U+01D5 from three bytes), so a line cut there
// is still over the bound once decoded, and its decoded text is cut
// exactly where the whole line's would be. A joined line keeps as many raw
// bytes.
template <Continuations kContinuations = Continuations::keep>
class TextReader {
 public:
  explicit TextReader(Source& in, const TextOptions& options = {},
                      std::size_t chunk = LineReader::kChunk, std::size_t limit = kLineCapacity);
  TextReader(const TextReader&) = delete;
  TextReader& operator=(const TextReader&) = delete;

  // As LineReader::get_line, decoded.
  std::string_view get_line() {
    if constexpr (kJoin) {
      return get_joined_line();
    } else {
      std::string_view raw = reader_.get_line();
      return decoder_.decode(raw, reader_.too_long());
    }
  }
  bool eof() const {
    if constexpr (kJoin) {
      return joiner_->eof();
    } else {
      return reader_.eof();
    }
  }
  // With continuations joined, a failed read shows already with the line
  // before it, which was returned while the next one was read.
  bool error() const { return reader_.error(); }
  // As TextDecoder: whether the line last returned has something to be
  // told, was longer than the bound, is the first fallback.
  bool to_tell() const { return decoder_.to_tell(); }
  bool too_long() const { return decoder_.too_long(); }
  bool fell_back_first() const { return decoder_.fell_back_first(); }
  // The first line read as windows-1252 because it was not UTF-8, once
  // there has been one.
  const std::optional<Fallback>& first_fallback() const { return decoder_.first_fallback(); }

 private:
  static constexpr bool kJoin = kContinuations == Continuations::join;

  std::string_view get_joined_line();

  DecodingSource source_;
  TextDecoder decoder_;
  LineReader reader_;
  std::unique_ptr<LineJoiner> joiner_;  // with Continuations::join only
};

extern template class TextReader<Continuations::keep>;
extern template class TextReader<Continuations::join>;

}  // namespace gedframes
