// Converting on several threads, with the pages exactly as one converter
// writes them line by line.
//
// The record loop hands over, in order, the lines that interp splits. They are gathered
// into batches of about `batch_bytes`, each begun, where the input allows, at
// a level-0 line whose tag begins with @: that line sets everything the
// converter carries from one line to the next except the line-break flag. A
// worker converts such a batch into pages of its own while the others convert
// theirs; then, in the order of the input, it adds them to the real pages,
// after the line break that the flag of the batch before left pending, and
// hands the converter's state on to the run's own converter.
//
// A batch that cannot begin at a record (a record longer than four batches)
// is converted in its turn by the run's own converter, straight into the
// pages. At most one batch per worker waits, and batches are reused, so
// memory stays bounded whatever the size of the input.
#pragma once

#include <condition_variable>
#include <cstring>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/converter.h"
#include "markup/sink.h"

namespace gedframes {

class ParallelConverter {
 public:
  // `converter` writes to the pages and has converted every line before the
  // first one handed over; it is not used by anyone else until finish().
  ParallelConverter(RecordConverter& converter, Sink& pers_out, Sink& huw_out, Sink& namen_out,
                    const std::string& per_file_name, const std::string& huw_file_name,
                    unsigned workers, std::size_t batch_bytes);
  ParallelConverter(const ParallelConverter&) = delete;
  ParallelConverter& operator=(const ParallelConverter&) = delete;
  ~ParallelConverter();

  // The next line for which interp returned 1, the trailer excepted.
  // `record_start` is true for a level-0 line whose tag begins with @.
  void add(std::string_view line, bool record_start) {
    if (!current_ || current_->size >= 4 * batch_bytes_ ||
        (record_start && current_->size >= batch_bytes_)) {
      begin_batch(record_start);
    }
    current_->append(line);
  }

  // Returns once every line handed over is in the pages and the run's
  // converter holds the state after the last one.
  void finish();

 private:
  // Each on cache lines of its own, so that the reading thread, which
  // appends to one batch, and the workers, which read others and take turns,
  // do not slow each other down by writing next to each other.
  struct alignas(64) Batch {
    std::size_t seq = 0;
    bool fresh = false;  // begins at a record line
    // The lines, each ended by LF (no line holds one).
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
    std::size_t capacity = 0;

    void append(std::string_view line) {
      if (line.size() >= capacity - size) grow(size + line.size() + 1);
      std::memcpy(text.get() + size, line.data(), line.size());
      size += line.size();
      text[size++] = '\n';
    }
    void grow(std::size_t least);
    std::string_view lines() const { return {text.get(), size}; }
  };

  // Hands over the batch being gathered, if any, and starts the next.
  void begin_batch(bool record_start);
  void submit();
  void work();

  RecordConverter& converter_;
  Sink& pers_out_;
  Sink& huw_out_;
  Sink& namen_out_;
  const std::string& per_file_name_;
  const std::string& huw_file_name_;
  const unsigned workers_;
  const std::size_t batch_bytes_;

  std::unique_ptr<Batch> current_;
  std::size_t next_seq_ = 0;

  alignas(64) std::mutex mutex_;
  std::condition_variable queue_changed_;  // a batch came or went, or the end
  std::condition_variable turn_changed_;
  std::deque<std::unique_ptr<Batch>> queue_;
  std::vector<std::unique_ptr<Batch>> spare_;  // done with, for reuse
  std::size_t turn_ = 0;  // the batch whose turn it is to reach the pages
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace gedframes
