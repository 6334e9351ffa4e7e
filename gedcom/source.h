// Byte sources the GEDCOM reader and the console dialogue read from.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace gedframes {

class Source {
 public:
  virtual ~Source() = default;
  // Reads up to size bytes into buffer. Returns the number read, 0 at the end
  // of the input, or -1 when the read failed.
  virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
};

// A source on a file descriptor.
class FileSource final : public Source {
 public:
  FileSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  // Opens the named file for reading; nullptr when it cannot be opened or is
  // a directory.
  static std::unique_ptr<FileSource> open(const std::string& name);

  std::ptrdiff_t read(char* buffer, std::size_t size) override;

 private:
  int fd_;
  bool owned_;
};

// A source on bytes in memory. It hands out at most max_chunk bytes per read
// (to exercise reads that end anywhere), and fails every read once fail_after
// bytes have been delivered, as a disk with a bad sector does.
class MemorySource final : public Source {
 public:
  static constexpr std::size_t kNever = static_cast<std::size_t>(-1);

  explicit MemorySource(std::string data, std::size_t max_chunk = kNever,
                        std::size_t fail_after = kNever)
      : data_(std::move(data)), max_chunk_(max_chunk), fail_after_(fail_after) {}

  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  // How many reads were asked for after the first failure.
  std::size_t reads_after_failure() const { return reads_after_failure_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t max_chunk_;
  std::size_t fail_after_;
  bool failed_ = false;
  std::size_t reads_after_failure_ = 0;
};

}  // namespace gedframes
