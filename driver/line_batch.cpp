#include "driver/line_batch.h"

#include <algorithm>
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
  telling_.clear();
  any_line_ = false;
  end_ = End::more;
}

bool LineBatch::add(Entry e, std::string_view text) {
  const std::optional<Line> line = split_line(text);
  if (line && line->is_trailer()) {
    if (e.tells()) push(e);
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
  if (e.split || e.tells()) push(e);
  return true;
}

void LineBatch::push(const Entry& e) {
  if (e.tells()) telling_.push_back(static_cast<std::uint32_t>(entries_.size()));
  any_line_ = any_line_ || e.split;
  entries_.push_back(e);
}

std::unique_ptr<ReadingThread> ReadingThread::start(Fill fill, StartThread start_thread,
                                                    BatchWork* work, int helpers) {
  std::unique_ptr<ReadingThread> reading;
  try {
    reading.reset(new ReadingThread(std::move(fill), work));
    const std::size_t most = kDepth + 1 + static_cast<std::size_t>(std::max(helpers, 0));
    reading->full_.reserve(most);
    reading->free_.reserve(most);
    if (work != nullptr) reading->start_helpers(helpers, start_thread);
    for (std::size_t i = 0; i < kDepth + 1 + reading->helpers_.size(); ++i) {
      reading->free_.push_back(std::make_unique<LineBatch>());
    }
    reading->thread_ = start_thread([r = reading.get()] { r->read(); });
  } catch (const std::system_error&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return reading;
}

// As many helpers as can be had and started, up to `helpers`.
void ReadingThread::start_helpers(int helpers, StartThread start_thread) {
  helpers_.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
  for (int i = 0; i < helpers; ++i) {
    std::unique_ptr<BatchHelper> helper = work_->helper();
    if (!helper) return;
    BatchHelper& h = *helper;
    try {
      std::thread thread = start_thread([this, &h] { help(h); });
      helpers_.push_back({std::move(helper), std::move(thread)});
    } catch (const std::system_error&) {
      return;
    }
  }
}

ReadingThread::~ReadingThread() {
  stop();
  if (thread_.joinable()) thread_.join();
  for (Helper& helper : helpers_) helper.thread.join();
}

void ReadingThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  room_.notify_all();
  unhelped_.notify_all();
  ready_.notify_all();
}

void ReadingThread::read() {
  int passes = 0;
  for (;;) {
    std::unique_ptr<LineBatch> batch;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return stopped_ || !free_.empty(); });
      if (stopped_) return;
      batch = std::move(free_.back());
      free_.pop_back();
    }
    fill(*batch, passes);
    const bool last = batch->end() != LineBatch::End::more;
    // A batch that ran out of memory is handed on as it is.
    const bool done = helpers_.empty() || batch->end() == LineBatch::End::out_of_memory;
    {
      std::lock_guard lock(mutex_);
      full_.push_back({std::move(batch), false, done});
    }
    if (done) {
      ready_.notify_one();
    } else {
      unhelped_.notify_one();
    }
    if (last) return;
  }
}

// Fills `batch` and does the work on it that is done here.
void ReadingThread::fill(LineBatch& batch, int& passes) {
  try {
    fill_(batch, passes);
    if (work_ != nullptr) {
      work_->work(batch);
      if (helpers_.empty()) work_->rest(batch);
    }
  } catch (const std::bad_alloc&) {
    batch.out_of_memory();
  }
}

void ReadingThread::help(BatchHelper& helper) {
  for (;;) {
    LineBatch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      unhelped_.wait(lock, [&] { return stopped_ || (batch = to_help()) != nullptr; });
      if (stopped_) return;
      // Another batch may wait for a helper that was not woken for it.
      if (waits_for_help()) unhelped_.notify_one();
    }
    try {
      helper.work(*batch);
    } catch (const std::bad_alloc&) {
      batch->out_of_memory();
    }
    {
      std::lock_guard lock(mutex_);
      for (Full& full : full_) full.done = full.done || full.batch.get() == batch;
    }
    ready_.notify_one();
  }
}

bool ReadingThread::waits_for_help() const {
  return std::ranges::any_of(full_, &Full::waits_for_help);
}

LineBatch* ReadingThread::to_help() {
  const auto waiting = std::ranges::find_if(full_, &Full::waits_for_help);
  if (waiting == full_.end()) return nullptr;
  waiting->helped = true;
  return waiting->batch.get();
}

const LineBatch& ReadingThread::next() {
  std::unique_lock lock(mutex_);
  if (taken_) {
    free_.push_back(std::move(taken_));
    room_.notify_one();
  }
  ready_.wait(lock, [&] { return !full_.empty() && full_.front().done; });
  taken_ = std::move(full_.front().batch);
  full_.erase(full_.begin());
  return *taken_;
}

}  // namespace gedframes
