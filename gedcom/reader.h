// Reading the GEDCOM file one physical line at a time.
//
// Line ends: a line ends at LF or at CR; the LF right after the CR that ended
// a line, or the CR right after the LF that ended it, belongs to the same line
// end. So CR LF, LF CR, LF and CR each end exactly one line. NUL bytes are
// dropped wherever they stand.
//
// Ctrl-Z (0x1A): an end-of-file mark, as old editors append, ends the input;
// that is any run of Ctrl-Z bytes with nothing but NULs behind it up to the
// end of the file. A Ctrl-Z that more text follows is an ordinary character
// of its line (in a UTF-16 file it is half of a letter such as U+041A), so
// nothing of the file is lost behind it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "gedcom/source.h"

namespace gedframes {

// The most characters of one physical line that are kept; the rest of a longer
// line is skipped.
inline constexpr std::size_t kLineCapacity = 1048576;

class LineReader {
 public:
  static constexpr std::size_t kChunk = 1024 * 1024;

  explicit LineReader(Source& in, std::size_t chunk = kChunk,
                      std::size_t capacity = kLineCapacity);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line, without its line end, CRs and NULs; at most
  // `capacity` characters of it. The view stays valid until the next call.
  // A read that meets the end of the input sets eof(); after a final line
  // end one more call returns an empty line and sets it.
  std::string_view get_line();

  // The end-of-file indicator.
  bool eof() const { return eof_; }
  // True once a read of the source failed; the line returned by that call is
  // incomplete, and eof() is not set by a failure.
  bool error() const { return error_; }
  // True when the line last returned was cut at `capacity` characters.
  bool too_long() const { return too_long_; }

 private:
  bool refill();
  // Appends [p, p + n) to the line, as far as the capacity allows.
  void keep(const char* p, std::size_t n);
  // Appends the Ctrl-Z bytes met so far, now that text follows them.
  void keep_ctrl_z();

  Source& in_;
  std::unique_ptr<char[]> buffer_;
  std::size_t chunk_;
  std::size_t capacity_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::string line_;
  char partner_ = 0;  // the byte that may still complete the last line end
  std::size_t ctrl_z_ = 0;  // Ctrl-Z bytes not yet known to be text
  bool drained_ = false;  // no more bytes will come from the source
  bool eof_ = false;
  bool error_ = false;
  bool too_long_ = false;
};

}  // namespace gedframes
