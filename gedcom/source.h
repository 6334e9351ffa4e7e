// Byte sources the GEDCOM reader and the console dialogue read from.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace gedframes {

class Source {
 public:
  virtual ~Source() = default;
  // Reads up to size bytes into buffer. Returns the number read, 0 at the end
  // of the input, or -1 when the read failed.
  virtual std::ptrdiff_t read(char* buffer, std::size_t size) = 0;
  // True when the source is a file that is now shorter than when it was
  // opened: what was read of it may be cut short.
  virtual bool shrank() const { return false; }
  // True when opening the file again gives its bytes again: not so for a
  // pipe or a terminal.
  virtual bool reopens() const { return true; }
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
  bool shrank() const override;
  // A regular file reopens.
  bool reopens() const override { return opened_size_ >= 0; }

 private:
  int fd_;
  bool owned_;
  long long opened_size_ = -1;  // of a regular file, when it was opened
};

}  // namespace gedframes
