// Buffers filled on one thread and emptied, in the order they were filled,
// on a thread of their own: a round of buffers set aside at the start, so
// that nothing is allocated as they go round. The filling thread waits
// only when every other buffer is still to be emptied.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/run_options.h"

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
    changed_.notify_all();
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
    changed_.notify_all();
    changed_.wait(lock, [&] { return !free_.empty(); });
    filling_ = std::move(free_.back());
    free_.pop_back();
  }
  // Waits until every buffer handed over has been emptied.
  void drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return full_.empty() && !busy_; });
  }

 private:
  explicit Handoff(Empty empty) : empty_(std::move(empty)) {}

  void run() {
    for (;;) {
      std::unique_ptr<Buffer> buffer;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !full_.empty(); });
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
      changed_.notify_all();
    }
  }

  Empty empty_;
  std::unique_ptr<Buffer> filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<Buffer>> full_;  // handed over, oldest first
  std::vector<std::unique_ptr<Buffer>> free_;
  bool busy_ = false;     // the thread is emptying a buffer
  bool stopped_ = false;  // the rest is not wanted
  std::thread thread_;
};

}  // namespace gedframes
