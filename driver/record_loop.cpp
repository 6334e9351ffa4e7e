#include "driver/record_loop.h"

#include <memory>
#include <new>

#include "driver/line_batch.h"
#include "gedcom/text_reader.h"
#include "markup/format.h"

namespace gedframes {
namespace {

// One reading's passage through the batches.
class Loop {
 public:
  Loop(LineTaker& taker, Report& report, LoopMessages messages)
      : taker_(taker), report_(report), messages_(messages) {}

  // Hands on a batch; false when the reading stops with it: the last batch,
  // or a taker that can take no more.
  bool take(const LineBatch& batch) {
    for (const LineBatch::Entry& e : batch.entries()) {
      if (!taker_.ok()) return false;
      if (e.dot) report_.dot();
      if (e.too_long && messages_.line_messages) {
        print<"Line to large (Above %d)\n">(report_.message(), static_cast<long>(kLineCapacity));
      }
      if (e.split) {
        any_line_ = true;
        taker_.take(batch.line(e));
      }
    }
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
  LineBatch::End end_ = LineBatch::End::more;
  bool any_line_ = false;
};

void read_batches(TextReader& reader, Loop& loop, const RunOptions& options) {
  std::unique_ptr<ReadingThread> reading;
  if (options.reading_thread) reading = ReadingThread::start(reader, options.start_thread);
  if (reading) {
    while (loop.take(reading->next())) {
    }
    return;
  }
  LineBatch batch;
  int passes = 0;
  do {
    batch.fill(reader, passes);
  } while (loop.take(batch));
}

}  // namespace

bool read_records(Source& in, const std::string& in_file_name, LineTaker& taker, Report& report,
                  const RunOptions& options, LoopMessages messages) {
  // The lines in UTF-8, whatever character set the file is written in.
  TextReader reader(in);
  Loop loop(taker, report, messages);
  read_batches(reader, loop, options);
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

}  // namespace gedframes
