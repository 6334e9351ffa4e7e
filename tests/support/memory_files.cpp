#include "tests/support/memory_files.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include <stdlib.h>
#include <unistd.h>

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

bool MemoryFiles::commit(const std::vector<std::string>& pages,
                         const std::vector<std::string>& remove, std::string& failed_name) {
  for (const std::string& name : pages) {
    if (pending.count(name) == 0 || unreplaceable.count(name) != 0) {
      failed_name = name;
      return false;
    }
  }
  for (const std::string& name : remove) {
    if (unreplaceable.count(name) != 0) {
      failed_name = name;
      return false;
    }
  }
  for (const std::string& name : pages) {
    written[name] = std::move(pending[name]);
    pending.erase(name);
  }
  for (const std::string& name : remove) written.erase(name);
  return true;
}

std::vector<std::string> MemoryFiles::existing_pages(const std::string& prefix) {
  std::vector<std::string> pages;
  for (const auto& [name, page] : written)
    if (name.starts_with(prefix)) pages.push_back(name);
  return pages;
}

std::string MemoryFiles::open_scratch(const std::string&) {
  std::string path = (std::filesystem::temp_directory_path() / "gedframes-scratch-XXXXXX").string();
  int fd = mkstemp(path.data());
  if (fd < 0) return {};
  close(fd);
  scratch.push_back(path);
  return path;
}

void MemoryFiles::remove_scratch() {
  for (const std::string& path : scratch) unlink(path.c_str());
  scratch.clear();
}

void MemoryFiles::discard() {
  pending.clear();
  remove_scratch();
}

}  // namespace gedframes::testing
