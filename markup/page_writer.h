// The writes of the pages' files on a thread of their own.
//
// A FileSink told to write through a PageWriter hands each full buffer over
// and goes on filling an empty one, while the writer's thread writes the
// full buffers to their files, all files' buffers in the order they were
// handed over. The buffers go round: a small fixed number of them, set
// aside at the start, so that memory stays bounded and nothing is allocated
// for a buffer; a sink that finds none empty waits for the writer.
//
// The first write that fails marks its sink as failed (Sink::ok() turns
// false) and the writer writes nothing more: the run that wrote through it
// ends with that page's failure, as it would have had the write been its
// own. A sink waits for its buffers to be written before it writes on its
// own (a large piece) and when it is closed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "markup/sink.h"

namespace gedframes {

class PageWriter {
 public:
  // Buffers of Sink::kPageBuffer bytes in the round, beside each sink's own.
  static constexpr std::size_t kBuffers = 4;

  // Starts a thread that runs `work`; throws std::system_error when it
  // cannot.
  using StartThread = std::thread (*)(std::function<void()> work);
  // Nothing when the thread cannot be started or the buffers cannot be had:
  // then the pages are written as they fill.
  static std::unique_ptr<PageWriter> start(StartThread start_thread);
  // Ends the thread once what was handed over is written. Every sink that
  // writes through the writer must be gone or closed by then.
  ~PageWriter();
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // An empty buffer of Sink::kPageBuffer bytes, waiting for one if need be.
  std::unique_ptr<char[]> empty_buffer();
  // Takes `size` bytes of `file` in `full`, to be written after every
  // buffer handed over before; returns the buffer's ticket for
  // wait_written(). The file must stay until then.
  std::uint64_t hand_over(FileSink& file, std::unique_ptr<char[]> full, std::size_t size);
  // Waits until the buffer of that ticket, and all before it, are written
  // (or dropped after a failure).
  void wait_written(std::uint64_t ticket);

 private:
  // One full buffer on its way to its file.
  struct Full {
    FileSink* file;
    std::unique_ptr<char[]> bytes;
    std::size_t size;
  };

  PageWriter() = default;
  // The thread: writes the full buffers in turn until it is stopped.
  void write();

  std::mutex mutex_;
  std::condition_variable handed_;   // a buffer was handed over, or the end
  std::condition_variable written_;  // a buffer was written and is empty again
  // All kBuffers of them in the two lists, with room for all of them in
  // both, so that handing one over never allocates.
  std::vector<Full> full_;                     // handed over, oldest first
  std::vector<std::unique_ptr<char[]>> empty_;  // written, to be filled again
  std::uint64_t handed_over_ = 0;  // tickets given
  std::uint64_t done_ = 0;         // of these, the buffers written or dropped
  bool stopping_ = false;
  bool failed_ = false;  // a write failed: nothing more is written (the thread's own)
  std::thread thread_;
};

}  // namespace gedframes
