// The lines of the GEDCOM file as the record loop takes them: read, decoded
// and split, gathered in batches in the order of the input, with what the
// loop tells its user on the way (a dot every 101 lines, a line too long).
//
// One reading fills a batch while the converter takes the one before: the
// reading may run on a thread of its own (ReadingThread), which hands full
// batches over a short queue and gets the taken ones back. A batch holds at
// most kBytes of lines, or one line that is longer, so memory is bounded
// whatever the input.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "driver/run_options.h"
#include "gedcom/line.h"
#include "gedcom/text_reader.h"

namespace gedframes {

class LineBatch {
 public:
  static constexpr std::size_t kBytes = 64 * 1024;

  // How the input ended, in the last batch of a run.
  enum class End {
    more,           // not yet: more batches follow
    trailer,        // the trailer line, which is not converted
    end_of_file,    // the end of the file, with no trailer before it
    read_error,     // a read of the file failed
    out_of_memory,  // the reading could not get the memory it needed
  };

  // Room for a batch of ordinary lines; it grows for a line that is longer.
  LineBatch();

  // One pass of the record loop that has something to say or to convert.
  struct Entry {
    bool dot = false;       // a dot is due before the line is read
    bool too_long = false;  // the line was cut at the line bound
    bool fallback = false;  // the first line read as windows-1252 (TextReader)
    bool split = false;     // the line has a level: line() gives it
    int level = 0;
    std::uint32_t text = 0;  // where the line begins in the batch
    std::uint32_t tag_at = 0, tag_size = 0, value_at = 0, value_size = 0;  // in the line

    // Whether the loop has something to say before the line.
    bool tells() const { return dot || too_long || fallback; }
  };

  // What the work on a batch (BatchWork) keeps with it for the converter:
  // made by that work, kept with the batch from one filling to the next.
  class Annex {
   public:
    virtual ~Annex() = default;
  };
  Annex* annex() const { return annex_.get(); }
  void set_annex(std::unique_ptr<Annex> annex) { annex_ = std::move(annex); }

  const std::vector<Entry>& entries() const { return entries_; }
  // The indexes of the entries that tell() something, in order: the lines
  // between them go to the converter without a word.
  const std::vector<std::uint32_t>& telling() const { return telling_; }
  // Whether an entry split.
  bool any_line() const { return any_line_; }
  End end() const { return end_; }
  // The bytes its lines take up.
  std::size_t bytes() const { return bytes_.size(); }
  // Where the text of an entry that split begins; the texts of the entries
  // follow each other in the batch.
  const char* text(const Entry& e) const { return bytes_.data() + e.text; }
  // The line of an entry that split; a view into the batch.
  Line line(const Entry& e) const {
    const char* p = bytes_.data() + e.text;
    return {e.level, std::string_view(p + e.tag_at, e.tag_size),
            std::string_view(p + e.value_at, e.value_size)};
  }

  // Reads lines from `reader` (a TextReader) until the batch is full or the
  // input ends there; `passes` counts the loop's passes from one batch to
  // the next. Throws std::bad_alloc when a line does not fit and no memory
  // is left.
  template <typename Reader>
  void fill(Reader& reader, int& passes);
  // The batch as the last one, after the reading ran out of memory.
  void out_of_memory() { end_ = End::out_of_memory; }
  void clear();

 private:
  // Adds the entry of a line read; false when the line is the trailer, the
  // end of this batch and of the input.
  bool add(Entry e, std::string_view text);
  void push(const Entry& e);

  std::string bytes_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> telling_;
  bool any_line_ = false;
  End end_ = End::more;
  std::unique_ptr<Annex> annex_;
};

// The part of the work on batches that needs no order (BatchWork::rest),
// done by a helper on a thread of its own, with means of its own, on one
// batch after another in any order.
class BatchHelper {
 public:
  virtual ~BatchHelper() = default;
  // May throw std::bad_alloc, as BatchWork::work.
  virtual void work(LineBatch& batch) = 0;
};

// Work on each batch where it is read, after its lines and before the
// converter takes them: on the reading thread when there is one, so that
// it runs while the converter converts the batch before. What of it needs
// no order may be done by helpers meanwhile (ReadingThread).
class BatchWork {
 public:
  // The work in the order of the batches. May throw std::bad_alloc: the
  // batch then ends the reading as one that ran out of memory.
  virtual void work(LineBatch& batch) = 0;
  // The rest of the work, after work(), where the batch is read when no
  // helper does it.
  virtual void rest(LineBatch& batch) { (void)batch; }
  // A helper for the rest, made before the reading begins; nullptr when
  // none can be had.
  virtual std::unique_ptr<BatchHelper> helper() { return nullptr; }

 protected:
  ~BatchWork() = default;
};

template <typename Reader>
void LineBatch::fill(Reader& reader, int& passes) {
  clear();
  while (bytes_.size() < kBytes) {
    if (reader.eof()) {
      end_ = End::end_of_file;
      return;
    }
    Entry e;
    if (++passes > 100) {
      e.dot = true;
      passes = 0;
    }
    const std::string_view text = reader.get_line();
    if (reader.error()) {
      if (e.dot) push(e);
      end_ = End::read_error;
      return;
    }
    if (reader.to_tell()) {
      e.too_long = reader.too_long();
      e.fallback = reader.fell_back_first();
    }
    if (!add(e, text)) return;
  }
}

// The reading on a thread of its own: it fills batches from `reader`, does
// the work on them, and hands them over, at most kDepth ahead of the
// converter; with helpers, as many more as there are helpers, each of which
// does the rest of the work on one of them meanwhile. The converter takes
// the batches in the order of the file, each once its work is done.
class ReadingThread {
 public:
  static constexpr std::size_t kDepth = 3;

  // Nothing when the thread cannot be started: then the caller reads itself.
  // `work` (or nullptr) is done on each batch filled, with up to `helpers`
  // of its helpers, those that can be had and started, on threads of their
  // own; with none, the rest of the work is done on the reading thread.
  template <typename Reader>
  static std::unique_ptr<ReadingThread> start(Reader& reader, StartThread start_thread,
                                              BatchWork* work = nullptr, int helpers = 0) {
    return start([&reader](LineBatch& batch, int& passes) { batch.fill(reader, passes); },
                 start_thread, work, helpers);
  }
  // Stops the reading and the helpers and waits for their threads to end.
  ~ReadingThread();
  ReadingThread(const ReadingThread&) = delete;
  ReadingThread& operator=(const ReadingThread&) = delete;

  // The next batch, waiting for it; the one taken before goes back to the
  // reading. Its end() tells when it is the last one.
  const LineBatch& next();
  // No more batches are wanted: the reading stops at the next batch.
  void stop();
  // The helpers at work.
  std::size_t helpers() const { return helpers_.size(); }

 private:
  using Fill = std::function<void(LineBatch&, int&)>;
  static std::unique_ptr<ReadingThread> start(Fill fill, StartThread start_thread,
                                              BatchWork* work, int helpers);
  ReadingThread(Fill fill, BatchWork* work) : fill_(std::move(fill)), work_(work) {}
  void start_helpers(int helpers, StartThread start_thread);
  void read();
  void fill(LineBatch& batch, int& passes);
  void help(BatchHelper& helper);
  // The first batch read that waits for a helper, now taken by one; nullptr
  // when none waits.
  LineBatch* to_help();
  // Whether a batch read waits for a helper.
  bool waits_for_help() const;

  // A batch read, not yet taken, and where its work is.
  struct Full {
    std::unique_ptr<LineBatch> batch;
    bool helped = false;  // a helper has taken it
    bool done = false;    // its work is done
    bool waits_for_help() const { return !done && !helped; }
  };
  struct Helper {
    std::unique_ptr<BatchHelper> helper;
    std::thread thread;
  };

  Fill fill_;
  BatchWork* work_;
  std::vector<Helper> helpers_;
  std::mutex mutex_;
  // Each waits on its own, so that a change wakes only those it concerns:
  // the reading for a batch to fill, a helper for a batch to help with, the
  // converter for the next batch done.
  std::condition_variable room_, unhelped_, ready_;
  // The batches go round: room for all of them in both lists is set aside
  // at the start, so handing one over never allocates.
  std::vector<Full> full_;                        // read, not yet taken, oldest first
  std::vector<std::unique_ptr<LineBatch>> free_;  // taken, to be filled again
  std::unique_ptr<LineBatch> taken_;              // the batch the converter has
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace gedframes
