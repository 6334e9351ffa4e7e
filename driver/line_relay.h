// Lines handed from the thread that reads them to a thread of their own,
// which takes them in the order they came: for work on the lines that need
// not hold up either the reading or the conversion (the facts of the rule
// on living persons in a first reading).
//
// The lines are copied into a round of kBuffers buffers of about kBytes
// each, set aside at the start: a line longer than a buffer grows it, and
// nothing else is allocated while the lines go through. The sender waits
// only when every buffer is still being taken.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/handoff.h"
#include "driver/run_options.h"
#include "gedcom/line.h"

namespace gedframes {

class LineRelay {
 public:
  static constexpr std::size_t kBytes = 64 * 1024;
  static constexpr std::size_t kBuffers = 4;
  using Take = std::function<void(const Line&)>;

  // Starts the thread that hands each line to `take`; nothing when the
  // thread or the buffers cannot be had.
  static std::unique_ptr<LineRelay> start(Take take, StartThread start_thread);
  // Copies `line` for the thread. Throws std::bad_alloc when a long line
  // does not fit and no memory is left.
  void add(const Line& line);
  // Hands over the lines copied so far.
  void flush();
  // Hands over the rest and waits until every line has been taken. Throws
  // std::bad_alloc when the taking ran out of memory.
  void finish();

 private:
  struct Buffer {
    Buffer() {
      bytes.reserve(kBytes);
      lines.reserve(kBytes / 32);
    }
    std::string bytes;
    std::vector<CopiedLine> lines;
  };

  explicit LineRelay(Take take) : take_(std::move(take)) {}
  void take_all(Buffer& buffer);

  Take take_;
  bool out_of_memory_ = false;  // the taking ran out of memory
  std::unique_ptr<Handoff<Buffer>> handoff_;
};

}  // namespace gedframes
