#include "driver/line_batch.h"

#include <new>
#include <system_error>
#include <utility>

namespace gedframes {
namespace {

// Where a field of a line begins in it; an empty field may point nowhere.
std::uint32_t offset(std::string_view field, std::string_view text) {
  return field.empty() ? 0 : static_cast<std::uint32_t>(field.data() - text.data());
}

}  // namespace

LineBatch::LineBatch() {
  bytes_.reserve(kBytes + 4096);
  entries_.reserve(kBytes / 8);
}

void LineBatch::clear() {
  bytes_.clear();
  entries_.clear();
  end_ = End::more;
}

bool LineBatch::add(Entry e, std::string_view text) {
  const std::optional<Line> line = split_line(text);
  if (line && line->is_trailer()) {
    if (e.dot || e.too_long || e.fallback) entries_.push_back(e);
    end_ = End::trailer;
    return false;
  }
  if (line) {
    e.split = true;
    e.level = line->level;
    e.text = static_cast<std::uint32_t>(bytes_.size());
    e.tag_at = offset(line->tag, text);
    e.tag_size = static_cast<std::uint32_t>(line->tag.size());
    e.value_at = offset(line->value, text);
    e.value_size = static_cast<std::uint32_t>(line->value.size());
    bytes_.append(text);
  }
  if (e.split || e.dot || e.too_long || e.fallback) entries_.push_back(e);
  return true;
}

std::unique_ptr<ReadingThread> ReadingThread::start(Fill fill, StartThread start_thread) {
  std::unique_ptr<ReadingThread> reading;
  try {
    reading.reset(new ReadingThread(std::move(fill)));
    reading->full_.reserve(kDepth + 1);
    reading->free_.reserve(kDepth + 1);
    for (std::size_t i = 0; i < kDepth + 1; ++i) reading->free_.push_back(std::make_unique<LineBatch>());
    reading->thread_ = start_thread([r = reading.get()] { r->read(); });
  } catch (const std::system_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return reading;
}

ReadingThread::~ReadingThread() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void ReadingThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

void ReadingThread::read() {
  int passes = 0;
  for (;;) {
    std::unique_ptr<LineBatch> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopped_ || !free_.empty(); });
      if (stopped_) return;
      batch = std::move(free_.back());
      free_.pop_back();
    }
    try {
      fill_(*batch, passes);
    } catch (const std::bad_alloc&) {
      batch->out_of_memory();
    }
    const bool last = batch->end() != LineBatch::End::more;
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::move(batch));
    }
    changed_.notify_all();
    if (last) return;
  }
}

const LineBatch& ReadingThread::next() {
  std::unique_lock lock(mutex_);
  if (taken_) free_.push_back(std::move(taken_));
  changed_.notify_all();
  changed_.wait(lock, [&] { return !full_.empty(); });
  taken_ = std::move(full_.front());
  full_.erase(full_.begin());
  return *taken_;
}

}  // namespace gedframes
