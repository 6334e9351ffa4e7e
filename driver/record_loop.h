// The record loop: every line of the GEDCOM file, read, decoded and split,
// goes in order to whoever takes the lines, up to the trailer or the end of
// the file; the loop tells the user how it goes (a dot every 101 lines, a
// line too long) and how it ended.
#pragma once

#include <cstddef>
#include <string>

#include "driver/report.h"
#include "driver/run_options.h"
#include "gedcom/line.h"
#include "gedcom/source.h"

namespace gedframes {

class BatchWork;
class LineBatch;

// Where the loop hands the lines.
class LineTaker {
 public:
  // False once the lines can no longer be taken (a page could not be
  // written): the loop stops before the next line that tells the user
  // something (a dot, at most 101 lines on) or the next batch, and reads
  // nothing more. The lines it hands on until then are to be dropped.
  virtual bool ok() const = 0;
  // The batch whose lines come next, after the work on it (read_records).
  virtual void begin_batch(const LineBatch& batch) { (void)batch; }
  virtual void take(const Line& line) = 0;
  // The lines of the entries [first, last) of `batch`, none of which tells
  // the user anything: take() of each line that split, in turn, unless the
  // taker takes them together.
  virtual void take_lines(const LineBatch& batch, std::size_t first, std::size_t last);

 protected:
  ~LineTaker() = default;
};

// What a reading tells of itself.
struct LoopMessages {
  bool line_messages = true;  // a line too long
  bool no_trailer = true;     // the file ended without its trailer
};

// Reads `in` to its trailer or end and hands every line that splits to
// `taker`, reading on a thread of its own where `options` ask for one and
// it can be started. `work` (or nullptr) is done on each batch of lines
// before the taker takes them, on that thread when there is one. False,
// with the message, when the file could not be read whole or holds no line
// with a level; true also when the taker stopped the loop (the taker tells
// why). Throws std::bad_alloc when the reading ran out of memory.
bool read_records(Source& in, const std::string& in_file_name, LineTaker& taker, Report& report,
                  const RunOptions& options, LoopMessages messages = {},
                  BatchWork* work = nullptr);

}  // namespace gedframes
