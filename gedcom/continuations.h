// Joining the CONC and CONT lines of a GEDCOM file to the line they
// continue, on the raw bytes, before any decoding.
//
// A CONC line's value joins the line it continues without a break, a CONT
// line's value follows it after a '\n'. A CONC or CONT line at level L
// continues the line before it when that line, with what was joined to it,
// has level L-1; otherwise it stays a line of its own. The value is what
// split_line (line.h) gives: everything after the tag and the spaces behind
// it. The join happens on the bytes as the file has them, so that a
// character that a CONC line splits in two is whole again in the joined
// line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "gedcom/reader.h"
#include "gedcom/utf8.h"

namespace gedframes {

// Whether the lines of a file are read as the file has them or with their
// continuations joined.
enum class Continuations { keep, join };

// The lines of a LineReader with their continuations joined. A joined line
// keeps at most `capacity` bytes, like a line of the reader (whose own
// capacity should be the same); what is over it is dropped, and its bytes
// still count for the validity of the whole line as UTF-8. The joiner must
// be the reader's LineOverflow.
class LineJoiner final : public LineOverflow {
 public:
  LineJoiner(LineReader& reader, std::size_t capacity);
  LineJoiner(const LineJoiner&) = delete;
  LineJoiner& operator=(const LineJoiner&) = delete;

  // The next line with its continuations; the view stays valid until the
  // next call. eof() is set with the last line, as the reader sets it.
  std::string_view get_line();
  bool eof() const { return eof_; }
  // True when the line last returned was cut at the capacity.
  bool too_long() const { return cut_; }
  // For a line that was cut: a check that was fed every byte of it.
  const Utf8Check& whole() const { return whole_; }
  // The physical lines of the file that the line last returned was joined
  // from: 1 for a line that nothing continues.
  std::size_t physical_lines() const { return physical_lines_; }

  void dropped(std::string_view kept, std::string_view bytes) override;

 private:
  struct Continuation {
    bool line_break;  // CONT, else CONC
    std::string_view value;
  };
  // What `raw` adds to the line being joined, when it continues it.
  std::optional<Continuation> continuation(std::string_view raw) const;
  // Reads one physical line; true when it continues the line being joined
  // (and is joined to it), false when it is the first of the next line.
  bool join_next();
  // Starts the next line from the physical line read ahead.
  void begin();
  void append(const Continuation& c, bool whole_fed);
  // Marks the line as cut; from now on whole_ is fed what is joined.
  void cut_here();

  LineReader& reader_;
  const std::size_t capacity_;
  std::string joined_;
  int level_ = -1;  // of the line being joined; -1 when it has none
  bool cut_ = false;
  Utf8Check whole_;
  std::size_t physical_lines_ = 0;

  // The physical line read ahead, which the reader's view still holds.
  std::string_view next_;
  bool has_next_ = false;
  bool next_cut_ = false;
  Utf8Check next_whole_;  // of the line read ahead, when the reader cut it

  // Where the dropped bytes of the physical line being read go.
  enum class Overflow { none, joined, next };
  Overflow overflow_ = Overflow::none;
  bool read_all_ = false;  // the reader has met the end of the input or failed
  bool eof_ = false;
};

}  // namespace gedframes
