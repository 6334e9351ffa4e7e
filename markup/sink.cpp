#include "markup/sink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "markup/page_writer.h"

namespace gedframes {

// The buffer is not cleared: memory of it that is never written is never
// touched (a page written through its workers' pieces barely uses it).
Sink::Sink(std::size_t capacity)
    : owned_(std::make_unique_for_overwrite<char[]>(capacity)),
      buffer_(owned_.get()),
      capacity_(capacity) {}

void Sink::write_slow(std::string_view s) {
  if (s.size() >= capacity_) {
    // Large pieces go straight to the backend, without a copy.
    write_through(s);
    return;
  }
  flush();
  std::memcpy(buffer_ + used_, s.data(), s.size());
  used_ += s.size();
}

void Sink::write_through(std::string_view s) {
  flush();
  if (s.empty()) return;
  if (ok() && !drain(s.data(), s.size())) fail();
}

bool Sink::flush() {
  if (used_ > 0) {
    if (ok() && !drain_buffer(used_)) fail();
    used_ = 0;
  }
  return ok();
}

bool Sink::close() {
  if (closed_) return ok();
  flush();
  closed_ = true;
  if (!finish()) fail();
  return ok();
}

std::unique_ptr<char[]> Sink::swap_buffer(std::unique_ptr<char[]> fresh) {
  std::swap(owned_, fresh);
  buffer_ = owned_.get();
  return fresh;
}

FileSink::FileSink(int fd, bool owned, std::size_t capacity)
    : Sink(capacity), fd_(fd), owned_(owned) {}

FileSink::~FileSink() { close_quietly(); }

void FileSink::write_on(PageWriter& writer) {
  if (owns_buffer() && capacity() == kPageBuffer) writer_ = &writer;
}

bool FileSink::drain_buffer(std::size_t size) {
  if (writer_ == nullptr) return Sink::drain_buffer(size);
  std::unique_ptr<char[]> full = swap_buffer(writer_->empty_buffer());
  last_ticket_ = writer_->hand_over(*this, std::move(full), size);
  // The writer marks the sink when a write of it fails; that shows here
  // from then on.
  return ok();
}

bool FileSink::drain(const char* data, std::size_t size) {
  wait_for_writer();
  return ok() && write_out(data, size);
}

void FileSink::wait_for_writer() {
  if (last_ticket_ != 0) writer_->wait_written(last_ticket_);
  last_ticket_ = 0;
}

bool FileSink::write_out(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += static_cast<std::size_t>(n);
  }
  if (sync_ && written_ - scheduled_ >= kWriteBehind) write_behind();
  return true;
}

// Only a head start: the pages are no less in the page cache, the memory of
// the program does not change, and a failure shows in the fsync at the end.
void FileSink::write_behind() {
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  ::sync_file_range(fd_, static_cast<off_t>(scheduled_),
                    static_cast<off_t>(written_ - scheduled_), SYNC_FILE_RANGE_WRITE);
#endif
  scheduled_ = written_;
}

bool FileSink::finish() {
  wait_for_writer();
  if (!owned_ || fd_ < 0) return true;
  if (sync_ && !wait_at_close_ && ok()) write_behind();
  int fd = fd_;
  fd_ = -1;
  bool synced = !sync_ || !wait_at_close_ || !ok() || ::fsync(fd) == 0;
  return ::close(fd) == 0 && synced;
}

StringSink::~StringSink() { close_quietly(); }

bool StringSink::drain(const char* data, std::size_t size) {
  target_.append(data, size);
  return true;
}

}  // namespace gedframes
