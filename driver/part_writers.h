// The parts of a site's records, converted on threads of their own: every
// part is a page of its own, written whole by one writer, so that the parts
// of a large file are converted side by side while the second reading goes
// on.
//
// The reading hands each line to the writer of the part its record is in,
// in the order of the file, with what the converter needs of the line's
// answers (driver/site_answers.h): a run of lines shown as they are at
// once, the others one by one. The parts are opened by the reading, so
// that a page that cannot be created stops it at once; the writers end and
// close them. The one thing a converter carries from a line to the next
// across pages, whether the line before was left open (markup/markup.h),
// goes with the first line that goes to another page than the line before:
// the reading works it out from that line (leaves_line_open).
//
// A failure of a writer is told, once the reading has ended, as the first
// failure of all in the order of the reading: the one message a single
// converter would have given before it stopped.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/handoff.h"
#include "driver/line_batch.h"
#include "driver/page_set.h"
#include "driver/report.h"
#include "driver/run_options.h"
#include "driver/site_answers.h"
#include "driver/site_names.h"
#include "gedcom/line.h"
#include "markup/sink.h"

namespace gedframes {

// The link from a part of a page to the one before or after it.
inline constexpr std::string_view kPreviousPart = "Previous part", kNextPart = "Next part";
void part_link(Sink& out, const std::string& page, std::string_view label);

// The first failure of the parts' writing, by where it came in the reading.
class PartFailures {
 public:
  // A failure at `sequence` whose messages `held` holds (none for a page
  // that failed before it is closed, which tells so then).
  void add(long long sequence, std::unique_ptr<HeldReport> held);
  void mark() { any_.store(true, std::memory_order_relaxed); }
  bool any() const { return any_.load(std::memory_order_relaxed); }
  // Tells the messages of the first failure to `report`; false when there
  // was any.
  bool tell(Report& report);

 private:
  std::atomic<bool> any_ = false;
  std::mutex mutex_;
  long long first_ = 0;
  std::unique_ptr<HeldReport> held_;
};

// The part pages of one site, of both kinds, and how many there are.
struct PartPlan {
  std::string id_str;
  std::array<int, 2> counts{1, 1};  // by RecordKind, at least 1
};

class PartWriter {
 public:
  // The most lines, and bytes of their text and labels, that go over to the
  // writer at once, and how many such rounds it may be behind.
  static constexpr std::size_t kLines = 1024, kBytes = 32 * 1024, kRounds = 6;
  // The room a round keeps for labels.
  static constexpr std::size_t kLabelBytes = kBytes / 4;

  // On a thread started with `start_thread` unless it is nullptr or the
  // thread cannot be had: else the reading converts each round as it fills.
  // `resolver` answers a pointer that the line's answers could not hold.
  PartWriter(const PartPlan& plan, const PageSet& pages, SiteResolver& resolver,
             PartFailures& failures, StartThread start_thread);
  ~PartWriter();
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  // Part `number` of `kind`, its page created and its head written, is the
  // writer's from now on.
  void open(RecordKind kind, int number, std::unique_ptr<Sink> page, long long sequence);
  // A line of the open part of `kind`. `line_open` is whether the line
  // before was left open, given when that line went to another page.
  // `answer` is the line's own, or nullptr when its batch has none;
  // `label` the text its answer keeps.
  void line(RecordKind kind, const Line& line, std::optional<bool> line_open,
            const LineAnswer* answer, std::string_view label, long long sequence);
  // The lines of the entries [first, last) of `batch` that split, of the
  // open part of `kind` and shown as they are, after a line of the same
  // page; `answer` is the index in `answers` (or nullptr) of the first.
  // Their bytes go over together.
  void lines(RecordKind kind, const LineBatch& batch, std::size_t first, std::size_t last,
             const SiteAnswers* answers, std::size_t answer);
  // Ends the open part of `kind` (first its open line, when `end_line`)
  // with the links to the parts beside it, and closes its page.
  void close(RecordKind kind, bool end_line, long long sequence);
  // Waits until everything handed over is written. Throws std::bad_alloc
  // when the writer ran out of memory.
  void finish();

  // About how many bytes of lines the writer has still to convert, those
  // not yet handed over included.
  std::size_t pending() { return pending_.load(std::memory_order_relaxed) + filling().weight; }

 private:
  // Kept small: a round is written by the reading and read by the writer
  // line by line.
  struct Entry {
    enum class What : std::uint8_t { open, line, close } what = What::line;
    RecordKind kind = RecordKind::individual;
    std::int8_t line_open = -1;  // none, false or true
    bool end_line = false;
    int number = 0;
    std::uint32_t answer = 0;  // 1 + its index in the round's answers; 0 for none
    CopiedLine line;
    long long sequence = 0;
  };
  struct Round {
    Round() {
      bytes.reserve(kBytes);
      labels.reserve(kLabelBytes);
      entries.reserve(kLines);
    }
    std::string bytes;   // of the lines
    std::string labels;  // of the answers
    std::vector<Entry> entries;
    std::vector<LineAnswer> answers;  // of the pointers, their labels in `labels`
    std::vector<std::unique_ptr<Sink>> pages;  // of the opens, in order
    std::size_t weight = 0;                    // what it adds to pending()
  };
  class Links;
  struct Open {
    std::unique_ptr<Sink> page;
    std::string name;
    int number = 0;
  };

  Round& filling() { return handoff_ ? handoff_->filling() : *inline_; }
  Entry& add(Entry::What what, RecordKind kind, long long sequence, std::size_t bytes);
  // Keeps the answer of a line whose entry is `e`, when it is a pointer's,
  // with its label.
  static void keep_answer(Round& round, Entry& e, const LineAnswer& answer,
                          std::string_view label);
  void hand_over();
  void write(Round& round);
  void write(Round& round, const Entry& e, std::size_t& page);
  void close(Open& open, const Entry& e);

  const PartPlan& plan_;
  PartFailures& failures_;
  std::unique_ptr<Links> links_;
  std::unique_ptr<class RecordConverter> converter_;
  std::array<Open, 2> open_;  // by RecordKind
  // Of the rounds handed over; on a line of its own, apart from what the
  // thread writes for each line.
  alignas(64) std::atomic<std::size_t> pending_ = 0;
  bool out_of_memory_ = false;  // written on the thread, read once drained
  std::unique_ptr<Round> inline_;
  std::unique_ptr<Handoff<Round>> handoff_;
};

}  // namespace gedframes
