#include "driver/record_loop.h"

#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "driver/charset_notice.h"
#include "driver/line_batch.h"
#include "gedcom/text_reader.h"
#include "markup/format.h"

namespace gedframes {

void LineTaker::take_lines(const LineBatch& batch, std::size_t first, std::size_t last) {
  const std::vector<LineBatch::Entry>& entries = batch.entries();
  for (std::size_t i = first; i < last; ++i) {
    if (entries[i].split) take(batch.line(entries[i]));
  }
}

namespace {

// One reading's passage through the batches.
class Loop {
 public:
  // `fallback` is the reader's first line read as windows-1252, which it
  // marks in the batch when it comes.
  Loop(LineTaker& taker, Report& report, LoopMessages messages, const std::string& in_file_name,
       const std::optional<Fallback>& fallback)
      : taker_(taker),
        report_(report),
        messages_(messages),
        in_file_name_(in_file_name),
        fallback_(fallback) {}

  // Hands on a batch; false when the reading stops with it: the last batch,
  // or a taker that can take no more.
  bool take(const LineBatch& batch) {
    taker_.begin_batch(batch);
    const std::vector<LineBatch::Entry>& entries = batch.entries();
    // The taker is asked whether it can go on at the start of a batch and
    // before each line that tells its user something, so that nothing more
    // is told after it failed; the lines between go to it all the same,
    // together, and a taker that failed drops them.
    if (!taker_.ok()) return false;
    std::size_t run = 0;  // the first entry not yet handed on
    for (const std::uint32_t i : batch.telling()) {
      if (run < i) {
        taker_.take_lines(batch, run, i);
        run = i;
        if (!taker_.ok()) return false;
      }
      const LineBatch::Entry& e = entries[i];
      if (e.dot) report_.dot();
      if (e.fallback && messages_.line_messages) tell_fallback(report_, in_file_name_, *fallback_);
      if (e.too_long && messages_.line_messages) {
        print<"Line to large (Above %d)\n">(report_.message(), static_cast<long>(kLineCapacity));
      }
    }
    if (run < entries.size()) taker_.take_lines(batch, run, entries.size());
    any_line_ = any_line_ || batch.any_line();
    if (!taker_.ok()) return false;
    end_ = batch.end();
    return end_ == LineBatch::End::more;
  }
  LineBatch::End end() const { return end_; }
  // True when the file had a line with a level, the trailer included.
  bool any_line() const { return any_line_ || end_ == LineBatch::End::trailer; }

 private:
  LineTaker& taker_;
  Report& report_;
  const LoopMessages messages_;
  const std::string& in_file_name_;
  const std::optional<Fallback>& fallback_;
  LineBatch::End end_ = LineBatch::End::more;
  bool any_line_ = false;
};

template <typename Reader>
void read_batches(Reader& reader, Loop& loop, const RunOptions& options, BatchWork* work) {
  std::unique_ptr<ReadingThread> reading;
  if (options.reading_thread) {
    reading = ReadingThread::start(reader, options.start_thread, work, options.helper_threads);
  }
  if (reading) {
    while (loop.take(reading->next())) {
    }
    return;
  }
  LineBatch batch;
  int passes = 0;
  do {
    batch.fill(reader, passes);
    if (work != nullptr) {
      try {
        work->work(batch);
        work->rest(batch);
      } catch (const std::bad_alloc&) {
        batch.out_of_memory();
      }
    }
  } while (loop.take(batch));
}

// The reading with the reader of continuations as `kContinuations` says;
// false, with the message, as read_records.
template <Continuations kContinuations>
bool read_with(Source& in, const std::string& in_file_name, LineTaker& taker, Report& report,
               const RunOptions& options, LoopMessages messages, BatchWork* work) {
  // The lines in UTF-8, whatever character set the file is written in.
  TextReader<kContinuations> reader(in, options.text);
  Loop loop(taker, report, messages, in_file_name, reader.first_fallback());
  read_batches(reader, loop, options, work);
  switch (loop.end()) {
    case LineBatch::End::more:  // the taker stopped the loop, and tells why
      return true;
    case LineBatch::End::read_error:
      print<"Could not read %s\n">(report.message(), raw(in_file_name));
      return false;
    case LineBatch::End::out_of_memory:
      throw std::bad_alloc();
    default:
      break;
  }
  if (in.shrank()) {
    print<"%s changed while it was read\n">(report.message(), raw(in_file_name));
    return false;
  }
  if (!loop.any_line()) {
    report.no_gedcom_lines(in_file_name);
    return false;
  }
  if (loop.end() == LineBatch::End::end_of_file && messages.no_trailer) {
    report.no_trailer(in_file_name);
  }
  return true;
}

}  // namespace

bool read_records(Source& in, const std::string& in_file_name, LineTaker& taker, Report& report,
                  const RunOptions& options, LoopMessages messages, BatchWork* work) {
  // A site reads a note as its text: CONC and CONT lines join the line they
  // continue.
  if (options.site) {
    return read_with<Continuations::join>(in, in_file_name, taker, report, options, messages,
                                         work);
  }
  return read_with<Continuations::keep>(in, in_file_name, taker, report, options, messages, work);
}

}  // namespace gedframes
