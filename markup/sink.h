// Buffered byte sinks: every page and the console are written through one.
//
// A Sink collects bytes in a large buffer and hands them to its backend in big
// chunks. The first failure of the backend is kept: later writes are dropped,
// and close() reports it, so a page that could not be written completely is
// noticed when it is closed.
//
// Writing goes through the buffer: write() for bytes at hand, and room() and
// commit() for a writer that fills the buffer itself (the templates of
// format.h and the escapers).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace gedframes {

class PageWriter;

class Sink {
 public:
  static constexpr std::size_t kPageBuffer = 128 * 1024;

  explicit Sink(std::size_t capacity = kPageBuffer);
  // A sink on a buffer of the caller's, which must outlive it: for the
  // console, which must work before anything is allocated.
  Sink(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() = default;

  void write(std::string_view s) {
    if (s.size() <= capacity_ - used_) {
      std::memcpy(buffer_ + used_, s.data(), s.size());
      used_ += s.size();
    } else {
      write_slow(s);
    }
  }
  void put(char c) {
    if (used_ == capacity_) flush();
    buffer_[used_++] = c;
  }

  // Room for n more bytes at the end of the buffer, flushing first if need
  // be; nullptr when n is larger than the whole buffer. The bytes count once
  // commit() is told how many of them were filled in.
  char* room(std::size_t n) {
    if (n > capacity_ - used_) {
      if (n > capacity_) return nullptr;
      flush();
    }
    return buffer_ + used_;
  }
  void commit(std::size_t n) { used_ += n; }

  // Hands the buffered bytes to the backend, then s, without copying it:
  // for large pieces of a page that are ready in memory.
  void write_through(std::string_view s);

  // Hands the buffered bytes to the backend. False once any write failed.
  bool flush();
  // Flushes and releases the backend. True when every byte ever written
  // reached it. Further calls return the same answer.
  bool close();
  // False once any write failed; unlike flush(), hands nothing on.
  bool ok() const { return ok_.load(std::memory_order_relaxed); }
  std::size_t capacity() const { return capacity_; }

 protected:
  // Writes all of data to the backend; false on failure.
  virtual bool drain(const char* data, std::size_t size) = 0;
  // Hands the first `size` bytes of the buffer to the backend: drain()s
  // them, unless the sink hands the whole buffer on (swap_buffer).
  virtual bool drain_buffer(std::size_t size) { return drain(buffer_, size); }
  // Puts `fresh`, of the same capacity, in place of the buffer, and gives
  // the buffer away; only for a sink that owns its buffer.
  std::unique_ptr<char[]> swap_buffer(std::unique_ptr<char[]> fresh);
  bool owns_buffer() const { return owned_ != nullptr; }
  // Marks the sink as failed, as a failed drain() does; from any thread.
  void fail() { ok_.store(false, std::memory_order_relaxed); }
  // Releases the backend (closes a file); false on failure.
  virtual bool finish() { return true; }
  // Derived destructors call this so that buffered bytes are not lost.
  void close_quietly() { close(); }

 private:
  void write_slow(std::string_view s);

  std::unique_ptr<char[]> owned_;  // the buffer, unless it is the caller's
  char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  // Atomic for a sink whose writes are made on another thread (PageWriter).
  std::atomic<bool> ok_{true};
  bool closed_ = false;
};

// A sink on a file descriptor. Owns the descriptor unless told otherwise.
class FileSink final : public Sink {
 public:
  FileSink(int fd, bool owned, std::size_t capacity = kPageBuffer);
  FileSink(int fd, bool owned, char* buffer, std::size_t capacity)
      : Sink(buffer, capacity), fd_(fd), owned_(owned) {}
  ~FileSink() override;
  // close() first flushes the file to the disk (fsync) and fails when that
  // fails. Until then, on Linux, every kWriteBehind bytes written are handed
  // to the disk as they come (sync_file_range, without waiting), so that the
  // disk writes while the run converts and the fsync has little left to do.
  void sync_on_close() { sync_ = true; }
  // close() only starts the disk writes of what is left (on Linux) and does
  // not wait for them: for a file whose writer syncs the whole file system
  // once, after many files (syncfs), instead of each file on its own.
  void sync_later() {
    sync_ = true;
    wait_at_close_ = false;
  }

  // From now on every full buffer goes to `writer`, whose thread writes it
  // to the file while this sink fills another (markup/page_writer.h); the
  // writer must outlive the sink. Only for a sink with a buffer of its own
  // of kPageBuffer bytes; another keeps writing as its buffer fills.
  void write_on(PageWriter& writer);

  static constexpr std::size_t kWriteBehind = 4 * 1024 * 1024;

 protected:
  bool drain(const char* data, std::size_t size) override;
  bool drain_buffer(std::size_t size) override;
  bool finish() override;

 private:
  friend class PageWriter;
  // Writes all of data to the file, and starts its disk writes every
  // kWriteBehind bytes; false on failure. On the writer's thread for the
  // buffers handed over to it, which alone touches the file until they are
  // written.
  bool write_out(const char* data, std::size_t size);
  void failed_on_writer() { fail(); }
  // Starts the disk writes of the bytes written since the last call.
  void write_behind();
  // Waits until every buffer handed over is written.
  void wait_for_writer();

  int fd_;
  bool owned_;
  bool sync_ = false;
  bool wait_at_close_ = true;
  std::size_t written_ = 0;   // bytes written to the file
  std::size_t scheduled_ = 0;  // of these, the bytes whose disk writes have begun
  PageWriter* writer_ = nullptr;
  std::uint64_t last_ticket_ = 0;  // of the last buffer handed to the writer; 0 for none
};

// A sink that appends everything to a string, which must outlive it.
class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& target, std::size_t capacity = 4096)
      : Sink(capacity), target_(target) {}
  ~StringSink() override;

 protected:
  bool drain(const char* data, std::size_t size) override;

 private:
  std::string& target_;
};

}  // namespace gedframes
