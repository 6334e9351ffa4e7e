#include "gedcom/source.h"

#include <cerrno>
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
  auto source = std::make_unique<FileSource>(fd, true);
  if (S_ISREG(st.st_mode)) source->opened_size_ = static_cast<long long>(st.st_size);
  return source;
}

bool FileSource::shrank() const {
  struct stat st {};
  return opened_size_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<long long>(st.st_size) < opened_size_;
}

std::ptrdiff_t FileSource::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<std::ptrdiff_t>(n);
  }
}

}  // namespace gedframes
