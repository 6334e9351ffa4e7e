// Fakes for runs in memory: a source and a sink whose faults are arranged
// beforehand, and files in memory made of them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/files.h"
#include "gedcom/source.h"
#include "markup/sink.h"

namespace gedframes::testing {

inline constexpr std::size_t kNever = static_cast<std::size_t>(-1);

// A source on bytes in memory. It hands out at most max_chunk bytes per read
// (to exercise reads that end anywhere), and fails every read once fail_after
// bytes have been delivered, as a disk with a bad sector does.
class MemorySource final : public Source {
 public:
  explicit MemorySource(std::string data, std::size_t max_chunk = kNever,
                        std::size_t fail_after = kNever)
      : data_(std::move(data)), max_chunk_(max_chunk), fail_after_(fail_after) {}

  std::ptrdiff_t read(char* buffer, std::size_t size) override;
  bool shrank() const override { return shrinks_ && pos_ == data_.size(); }
  // The source then says that it shrank once it has been read to its end.
  void shrink_when_read() { shrinks_ = true; }
  // How many reads were asked for after the first failure.
  std::size_t reads_after_failure() const { return reads_after_failure_; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
  std::size_t max_chunk_;
  std::size_t fail_after_;
  bool failed_ = false;
  std::size_t reads_after_failure_ = 0;
  bool shrinks_ = false;
};

// A sink that appends to a string and fails, as a full disk does, once more
// than `limit` bytes would stand in it; the bytes up to the limit are kept.
class LimitedSink final : public Sink {
 public:
  // Appends to target, which must outlive the sink.
  LimitedSink(std::string& target, std::size_t limit, std::size_t capacity = 4096)
      : Sink(capacity), target_(target), limit_(limit) {}
  ~LimitedSink() override { close_quietly(); }

 protected:
  bool drain(const char* data, std::size_t size) override;

 private:
  std::string& target_;
  std::size_t limit_;
};

// Files in memory. Pages put in place are kept in `written` under their
// names; pages being written are in `pending` until then. A commit is
// whole or changes nothing. Scratch files are real files in the system's
// temporary folder, named in `scratch` until discard() removes them.
// Faults can be arranged beforehand.
class MemoryFiles final : public Files {
 public:
  struct Input {
    std::string data;
    std::size_t max_chunk = kNever;
    std::size_t fail_after = kNever;
    bool shrinks = false;  // it is cut short while it is read
  };
  std::map<std::string, Input> inputs;
  std::map<std::string, std::string> written;
  std::map<std::string, std::string> pending;
  std::set<std::string> unwritable;             // cannot be opened for writing
  std::set<std::string> unreplaceable;          // cannot be put in place or removed
  std::map<std::string, std::size_t> capacity;  // a full disk after that many bytes
  std::vector<std::string> scratch;

  std::unique_ptr<Source> open_read(const std::string& name) override;
  std::unique_ptr<Sink> open_write(const std::string& name) override;
  bool commit(const std::vector<std::string>& pages, const std::vector<std::string>& remove,
              std::string& failed_name) override;
  std::vector<std::string> existing_pages(const std::string& prefix) override;
  std::string open_scratch(const std::string& name) override;
  void remove_scratch() override;
  void discard() override;
};

}  // namespace gedframes::testing
