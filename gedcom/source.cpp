#include "gedcom/source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gedframes {

FileSource::~FileSource() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

std::unique_ptr<FileSource> FileSource::open(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, true);
}

std::ptrdiff_t FileSource::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<std::ptrdiff_t>(n);
  }
}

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

}  // namespace gedframes
