// Buffers filled on one thread and emptied, in the order they were filled,
// on a thread of their own: a round of buffers set aside at the start, so
// that nothing is allocated as they go round. The filling thread waits
// only when every other buffer is still to be emptied.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/run_options.h"
#include "gedcom/line.h"

namespace gedframes {

template <typename Buffer>
class Handoff {
 public:
  // Empties a buffer on the thread; it must not throw.
  using Empty = std::function<void(Buffer&)>;

  // Starts the thread with `count` buffers (at least two); nothing when the
  // thread or the buffers cannot be had.
  static std::unique_ptr<Handoff> start(std::size_t count, Empty empty, StartThread start_thread) {
    std::unique_ptr<Handoff> handoff;
    try {
      handoff.reset(new Handoff(std::move(empty)));
      handoff->full_.reserve(count);
      handoff->free_.reserve(count);
      for (std::size_t i = 0; i + 1 < count; ++i) {
        handoff->free_.push_back(std::make_unique<Buffer>());
      }
      handoff->filling_ = std::make_unique<Buffer>();
      handoff->thread_ = start_thread([h = handoff.get()] { h->run(); });
    } catch (const std::system_error&) {
      return nullptr;
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return handoff;
  }
  // Stops the thread, with whatever buffers it has not emptied, and waits
  // for it.
  ~Handoff() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    filled_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  Handoff(const Handoff&) = delete;
  Handoff& operator=(const Handoff&) = delete;

  // The buffer being filled.
  Buffer& filling() { return *filling_; }
  // Hands the buffer filled to the thread and takes an empty one.
  void hand_over() {
    std::unique_lock lock(mutex_);
    full_.push_back(std::move(filling_));
    filled_.notify_one();
    emptied_.wait(lock, [&] { return !free_.empty(); });
    filling_ = std::move(free_.back());
    free_.pop_back();
  }
  // Waits until every buffer handed over has been emptied.
  void drain() {
    std::unique_lock lock(mutex_);
    emptied_.wait(lock, [&] { return full_.empty() && !busy_; });
  }

 private:
  explicit Handoff(Empty empty) : empty_(std::move(empty)) {}

  void run() {
    for (;;) {
      std::unique_ptr<Buffer> buffer;
      {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [&] { return stopped_ || !full_.empty(); });
        if (stopped_) return;
        buffer = std::move(full_.front());
        full_.erase(full_.begin());
        busy_ = true;
      }
      empty_(*buffer);
      {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(buffer));
        busy_ = false;
      }
      emptied_.notify_one();
    }
  }

  Empty empty_;
  std::unique_ptr<Buffer> filling_;
  std::mutex mutex_;
  // Each side waits on its own, so that a change wakes only the side that
  // waits for it: the thread for a full buffer, the filling one for an
  // empty buffer.
  std::condition_variable filled_, emptied_;
  std::vector<std::unique_ptr<Buffer>> full_;  // handed over, oldest first
  std::vector<std::unique_ptr<Buffer>> free_;
  bool busy_ = false;     // the thread is emptying a buffer
  bool stopped_ = false;  // the rest is not wanted
  std::thread thread_;
};

}  // namespace gedframes

namespace gedframes {

// A line copied into the bytes of a buffer that goes to another thread:
// where its tag and value stand there.
struct CopiedLine {
  int level = 0;
  std::uint32_t tag_at = 0, tag_size = 0, value_at = 0, value_size = 0;

  // Appends the tag and the value of `line` to `bytes`.
  static CopiedLine append(const Line& line, std::string& bytes) {
    CopiedLine copied;
    copied.level = line.level;
    copied.tag_at = static_cast<std::uint32_t>(bytes.size());
    copied.tag_size = static_cast<std::uint32_t>(line.tag.size());
    copied.value_at = copied.tag_at + copied.tag_size;
    copied.value_size = static_cast<std::uint32_t>(line.value.size());
    bytes.append(line.tag).append(line.value);
    return copied;
  }
  // The line, a view into the `bytes` it was appended to.
  Line in(const std::string& bytes) const {
    const char* p = bytes.data();
    return {level, std::string_view(p + tag_at, tag_size), std::string_view(p + value_at, value_size)};
  }
};

// Gives back the memory of a buffer's bytes that grew for a long line, once
// they are more than twice `room`, keeping room for `room` bytes.
inline void keep_room(std::string& bytes, std::size_t room) {
  if (bytes.capacity() <= 2 * room) return;
  std::string().swap(bytes);
  bytes.reserve(room);
}

// Gives back the memory of the texts of a message that grew for a long one.
inline void forget_long_texts(std::initializer_list<std::string*> texts) {
  for (std::string* text : texts) {
    if (text->capacity() > 256) std::string().swap(*text);
  }
}

// Messages taken in the order they were made: on a thread of their own
// (through a Handoff of chunks of them) when there may be one, else by the
// caller as each chunk fills. A Message has bytes() (what it holds, roughly)
// and forget(), which gives back the memory a long text took once it has
// been taken; the messages of a chunk go round, so that their texts keep
// their room.
template <typename Message, std::size_t Count>
class Messages {
 public:
  // Takes a message; it may throw std::bad_alloc.
  using Take = std::function<void(Message&)>;
  static constexpr std::size_t kBytes = 64 * 1024;  // a chunk goes once it holds as much

  // On a thread started with `start_thread` unless it is nullptr or the
  // thread cannot be had.
  Messages(Take take, StartThread start_thread) : take_(std::move(take)) {
    if (start_thread != nullptr) {
      handoff_ = Handoff<Chunk>::start(
          3, [this](Chunk& chunk) { take_chunk(chunk); }, start_thread);
    }
    if (!handoff_) inline_ = std::make_unique<Chunk>();
  }
  // Stops the thread, whatever it was doing.
  ~Messages() { handoff_.reset(); }
  Messages(const Messages&) = delete;
  Messages& operator=(const Messages&) = delete;

  // The next message to fill; add() once it is filled.
  Message& next() {
    if (filling().used == Count || filling().bytes >= kBytes) hand_over();
    return filling().messages[filling().used];
  }
  void add() {
    Chunk& chunk = filling();
    chunk.bytes += chunk.messages[chunk.used++].bytes();
  }
  // Hands the messages made so far on.
  void hand_over() {
    if (filling().used == 0) return;
    if (handoff_) {
      handoff_->hand_over();
    } else {
      take_chunk(*inline_);
    }
  }
  // Waits until every message handed on has been taken. Throws
  // std::bad_alloc when the thread ran out of memory taking one (the
  // messages after it were passed over).
  void drain() {
    if (handoff_) handoff_->drain();
    if (out_of_memory_) throw std::bad_alloc();
  }

 private:
  struct Chunk {
    std::array<Message, Count> messages;
    std::size_t used = 0, bytes = 0;
  };

  Chunk& filling() { return handoff_ ? handoff_->filling() : *inline_; }
  void take_chunk(Chunk& chunk) {
    for (std::size_t i = 0; i < chunk.used; ++i) {
      try {
        if (!out_of_memory_) take_(chunk.messages[i]);
      } catch (const std::bad_alloc&) {
        if (!handoff_) throw;
        out_of_memory_ = true;
      }
      chunk.messages[i].forget();
    }
    chunk.used = 0;
    chunk.bytes = 0;
  }

  Take take_;
  bool out_of_memory_ = false;  // written on the thread, read once drained
  std::unique_ptr<Chunk> inline_;
  std::unique_ptr<Handoff<Chunk>> handoff_;
};

}  // namespace gedframes
