#include "tests/support/memory_files.h"

#include <algorithm>
#include <cstring>

namespace gedframes::testing {

std::ptrdiff_t MemorySource::read(char* buffer, std::size_t size) {
  if (failed_) {
    ++reads_after_failure_;
    return -1;
  }
  if (fail_after_ != kNever && pos_ >= fail_after_) {
    failed_ = true;
    return -1;
  }
  std::size_t n = std::min({size, max_chunk_, data_.size() - pos_});
  if (fail_after_ != kNever) n = std::min(n, fail_after_ - pos_);
  std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool LimitedSink::drain(const char* data, std::size_t size) {
  std::string& s = target_;
  if (size > limit_ - std::min(limit_, s.size())) {
    if (s.size() < limit_) s.append(data, limit_ - s.size());
    return false;
  }
  s.append(data, size);
  return true;
}

std::unique_ptr<Source> MemoryFiles::open_read(const std::string& name) {
  auto it = inputs.find(name);
  if (it == inputs.end()) return nullptr;
  const Input& in = it->second;
  auto source = std::make_unique<MemorySource>(in.data, in.max_chunk, in.fail_after);
  if (in.shrinks) source->shrink_when_read();
  return source;
}

std::unique_ptr<Sink> MemoryFiles::open_write(const std::string& name) {
  if (unwritable.count(name) != 0) return nullptr;
  std::string& page = pending[name];
  page.clear();
  auto limit = capacity.find(name);
  if (limit == capacity.end()) return std::make_unique<StringSink>(page);
  return std::make_unique<LimitedSink>(page, limit->second);
}

bool MemoryFiles::put_in_place(const std::string& name) {
  auto it = pending.find(name);
  if (it == pending.end()) return false;
  bool replaced = unreplaceable.count(name) == 0;
  if (replaced) written[name] = std::move(it->second);
  pending.erase(it);
  return replaced;
}

void MemoryFiles::discard() { pending.clear(); }

}  // namespace gedframes::testing
