/*
 * Passes page buffers between the filling side and one writing thread through two lists, full_ and
 * empty_, both under mutex_. A buffer leaves empty_ in empty_buffer(), enters full_ in
 * hand_over(), and comes back once write() has dealt with it. Tickets count up from 1 in the order
 * of the list, so comparing done_ with a ticket tells whether that buffer is finished.
 */
#include "markup/page_writer.h"

#include <new>
#include <system_error>
#include <utility>

namespace gedframes {

std::unique_ptr<PageWriter> PageWriter::start(StartThread start_thread) {
  std::unique_ptr<PageWriter> writer;
  try {
    writer.reset(new PageWriter());
    writer->full_.reserve(kBuffers);
    writer->empty_.reserve(kBuffers);
    for (std::size_t i = 0; i < kBuffers; ++i) {
      writer->empty_.push_back(std::make_unique_for_overwrite<char[]>(Sink::kPageBuffer));
    }
    writer->thread_ = start_thread([w = writer.get()] { w->write(); });
  } catch (const std::system_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return writer;
}

PageWriter::~PageWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  handed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<char[]> PageWriter::empty_buffer() {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [&] { return !empty_.empty(); });
  std::unique_ptr<char[]> buffer = std::move(empty_.back());
  empty_.pop_back();
  return buffer;
}

std::uint64_t PageWriter::hand_over(FileSink& file, std::unique_ptr<char[]> full,
                                    std::size_t size) {
  std::uint64_t ticket;
  {
    std::lock_guard lock(mutex_);
    full_.push_back({&file, std::move(full), size});
    ticket = ++handed_over_;
  }
  handed_.notify_one();
  return ticket;
}

void PageWriter::wait_written(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  written_.wait(lock, [&] { return done_ >= ticket; });
}

void PageWriter::write() {
  std::unique_lock lock(mutex_);
  for (;;) {
    handed_.wait(lock, [&] { return stopping_ || !full_.empty(); });
    // Tested on full_ and not on stopping_, so that buffers still queued at the end are dealt with
    // before the thread returns.
    if (full_.empty()) return;
    Full next = std::move(full_.front());
    full_.erase(full_.begin());
    // The lock is let go for the slow write, so that sinks can take and hand over buffers
    // meanwhile.
    lock.unlock();
    if (!failed_ && !next.file->write_out(next.bytes.get(), next.size)) {
      failed_ = true;
      next.file->failed_on_writer();
    }
    lock.lock();
    empty_.push_back(std::move(next.bytes));
    ++done_;
    written_.notify_all();
  }
}

}  // namespace gedframes
