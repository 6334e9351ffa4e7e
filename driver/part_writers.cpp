#include "driver/part_writers.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "driver/converter.h"
#include "driver/page_files.h"
#include "driver/pages.h"
#include "driver/xref.h"
#include "markup/escape.h"
#include "markup/format.h"
#include "markup/markup.h"

namespace gedframes {

void PartFailures::add(long long sequence, std::unique_ptr<HeldReport> held) {
  std::lock_guard lock(mutex_);
  if (!held_ || sequence < first_) {
    first_ = sequence;
    held_ = std::move(held);
  }
  any_.store(true, std::memory_order_relaxed);
}

bool PartFailures::tell(Report& report) {
  std::lock_guard lock(mutex_);
  if (held_) held_->tell(report);
  return !any();
}

void part_link(Sink& out, const std::string& page, std::string_view label) {
  print<"<A HREF=%c%s%c>%s</A><br>\n">(out, page_href(page), raw(label));
}

// What a link to a record shows and where it goes: from the answer the line
// came with, else from the first reading's database.
class PartWriter::Links final : public RecordLinks {
 public:
  Links(SiteResolver& resolver, std::string_view id_str) : resolver_(resolver), id_str_(id_str) {}

  // The answer of the line converted next; nullptr when it has none.
  void set_line(const LineAnswer* answer, std::string_view label) {
    answer_ = answer;
    label_ = label;
  }

  std::optional<Target> find(std::string_view xref) override {
    if (answer_ != nullptr && answer_->target == LineAnswer::Target::missing) return std::nullopt;
    if (answer_ != nullptr && answer_->target == LineAnswer::Target::found) {
      std::optional<std::string_view> label;
      if (answer_->labelled) label = label_;
      return target(answer_->kind, answer_->part, label, xref);
    }
    std::optional<RecordInfo> info = resolver_.find(xref);
    if (!info) return std::nullopt;
    looked_up_ = std::move(*info);
    return target(looked_up_.kind, looked_up_.part, looked_up_.label, xref);
  }

 private:
  Target target(RecordKind kind, int part, std::optional<std::string_view> label,
                std::string_view xref) {
    std::vector<std::string>& hrefs = hrefs_[static_cast<int>(kind)];
    const auto index = static_cast<std::size_t>(part);
    if (index >= hrefs.size()) hrefs.resize(index + 1);
    std::string& href = hrefs[index];
    if (href.empty()) href = escaped_page_name(part_page_name(id_str_, kind, part));
    if (label) return Target{href, *label};
    shown_ = xref_text(xref);
    return Target{href, shown_};
  }

  SiteResolver& resolver_;
  std::string id_str_;
  const LineAnswer* answer_ = nullptr;
  std::string_view label_;
  // The page of each part linked to, of each kind, as a link has it.
  std::array<std::vector<std::string>, 2> hrefs_;
  std::string shown_;
  RecordInfo looked_up_;
};

PartWriter::PartWriter(const PartPlan& plan, const PageSet& pages, SiteResolver& resolver,
                       PartFailures& failures, StartThread start_thread)
    : plan_(plan),
      failures_(failures),
      links_(std::make_unique<Links>(resolver, plan.id_str)),
      converter_(std::make_unique<RecordConverter>(*links_, pages)) {
  if (start_thread != nullptr) {
    handoff_ = Handoff<Round>::start(
        kRounds, [this](Round& round) { write(round); }, start_thread);
  }
  if (!handoff_) inline_ = std::make_unique<Round>();
}

// The rounds not yet written go with the thread.
PartWriter::~PartWriter() { handoff_.reset(); }

PartWriter::Entry& PartWriter::add(Entry::What what, RecordKind kind, long long sequence,
                                   std::size_t bytes) {
  const Round& filled = filling();
  if (filled.entries.size() == kLines ||
      filled.bytes.size() + filled.labels.size() + bytes > kBytes) {
    hand_over();
  }
  Round& round = filling();
  Entry& e = round.entries.emplace_back();
  e.what = what;
  e.kind = kind;
  e.sequence = sequence;
  round.weight += 16 + bytes;
  return e;
}

void PartWriter::open(RecordKind kind, int number, std::unique_ptr<Sink> page,
                      long long sequence) {
  Entry& e = add(Entry::What::open, kind, sequence, 0);
  e.number = number;
  filling().pages.push_back(std::move(page));
}

void PartWriter::line(RecordKind kind, const Line& line, std::optional<bool> line_open,
                      const LineAnswer* answer, std::string_view label, long long sequence) {
  const bool labelled = answer != nullptr && answer->labelled;
  Entry& e = add(Entry::What::line, kind, sequence,
                 line.tag.size() + line.value.size() + (labelled ? label.size() : 0));
  Round& round = filling();
  if (line_open) e.line_open = *line_open ? 1 : 0;
  e.line = CopiedLine::append(line, round.bytes);
  if (answer != nullptr && answer->target != LineAnswer::Target::none) {
    keep_answer(round, e, *answer, label);
  }
}

// Only a pointer's answer is asked for by the converter.
void PartWriter::keep_answer(Round& round, Entry& e, const LineAnswer& answer,
                             std::string_view label) {
  LineAnswer& kept = round.answers.emplace_back(answer);
  e.answer = static_cast<std::uint32_t>(round.answers.size());
  if (answer.labelled) {
    kept.label_at = static_cast<std::uint32_t>(round.labels.size());
    kept.label_size = static_cast<std::uint32_t>(label.size());
    round.labels.append(label);
  }
}

namespace {

// Where the text of a line ends in its batch.
std::size_t text_end(const LineBatch::Entry& e) {
  return e.text + std::max(e.tag_at + e.tag_size, e.value_at + e.value_size);
}

}  // namespace

void PartWriter::lines(RecordKind kind, const LineBatch& batch, std::size_t first,
                       std::size_t last, const SiteAnswers* answers, std::size_t answer) {
  const std::vector<LineBatch::Entry>& entries = batch.entries();
  while (first < last) {
    // As many of the lines as the round has room for, at least one; their
    // bytes are copied at once, the labels of their answers one by one.
    Round& round = filling();
    const std::size_t from = entries[first].text, at = round.bytes.size();
    const std::size_t labels_before = round.labels.size(), entries_before = round.entries.size();
    std::size_t to = from, next = first;
    for (; next < last; ++next) {
      const LineBatch::Entry& e = entries[next];
      if (!e.split) continue;
      const LineAnswer* a = answer_at(answers, answer);
      const std::string_view label = a != nullptr && a->labelled ? answers->label(*a) : "";
      const std::size_t end = text_end(e);
      const bool fits = round.entries.size() < kLines &&
                        at + (end - from) + round.labels.size() + label.size() <= kBytes;
      if (!fits && !round.entries.empty()) break;
      Entry& out = round.entries.emplace_back();
      out.kind = kind;
      const auto base = static_cast<std::uint32_t>(at + (e.text - from));
      out.line = {e.level, base + e.tag_at, e.tag_size, base + e.value_at, e.value_size};
      if (a != nullptr && a->target != LineAnswer::Target::none) keep_answer(round, out, *a, label);
      to = end;
      ++answer;
    }
    round.bytes.append(batch.text(entries[first]), to - from);
    round.weight += 16 * (round.entries.size() - entries_before) + (to - from) +
                    (round.labels.size() - labels_before);
    if (next < last) hand_over();
    first = next;
  }
}

void PartWriter::close(RecordKind kind, bool end_line, long long sequence) {
  add(Entry::What::close, kind, sequence, 0).end_line = end_line;
}

void PartWriter::hand_over() {
  if (filling().entries.empty()) return;
  pending_.fetch_add(filling().weight, std::memory_order_relaxed);
  if (handoff_) {
    handoff_->hand_over();
  } else {
    write(*inline_);
  }
}

void PartWriter::finish() {
  hand_over();
  if (handoff_) handoff_->drain();
  if (out_of_memory_) throw std::bad_alloc();
}

// On the writer's thread: the entries of a round in turn. Once a part of
// any writer has failed, lines are passed over, and the parts still closed
// so that their failures are told.
void PartWriter::write(Round& round) {
  try {
    std::size_t page = 0;
    for (const Entry& e : round.entries) {
      if (out_of_memory_) break;
      write(round, e, page);
    }
    for (const Open& open : open_) {
      if (open.page && !open.page->ok()) failures_.mark();
    }
  } catch (const std::bad_alloc&) {
    if (!handoff_) throw;
    out_of_memory_ = true;
  }
  pending_.fetch_sub(round.weight, std::memory_order_relaxed);
  keep_room(round.bytes, kBytes);
  keep_room(round.labels, kLabelBytes);
  round.bytes.clear();
  round.labels.clear();
  round.entries.clear();
  round.answers.clear();
  round.pages.clear();
  round.weight = 0;
}

void PartWriter::write(Round& round, const Entry& e, std::size_t& page) {
  Open& open = open_[static_cast<int>(e.kind)];
  switch (e.what) {
    case Entry::What::open:
      open.page = std::move(round.pages[page++]);
      open.number = e.number;
      open.name = part_page_name(plan_.id_str, e.kind, e.number);
      return;
    case Entry::What::close:
      if (open.page) close(open, e);
      return;
    case Entry::What::line:
      break;
  }
  if (!open.page || failures_.any()) return;
  converter_->set_pages(*open.page, *open.page);
  if (e.line_open >= 0) converter_->set_line_open(e.line_open == 1);
  const LineAnswer* answer = e.answer != 0 ? &round.answers[e.answer - 1] : nullptr;
  std::string_view label;
  if (answer != nullptr && answer->labelled) {
    label = std::string_view(round.labels).substr(answer->label_at, answer->label_size);
  }
  links_->set_line(answer, label);
  converter_->convert(e.line.in(round.bytes));
}

// The end of a part: the links to the parts before and after it.
void PartWriter::close(Open& open, const Entry& e) {
  Sink& out = *open.page;
  bool line_open = e.end_line;
  end_open_line(out, line_open);
  const int count = plan_.counts[static_cast<int>(e.kind)];
  print<"<hr>\nPart %d of %d<br>\n">(out, static_cast<long>(open.number), static_cast<long>(count));
  if (open.number > 1) {
    part_link(out, part_page_name(plan_.id_str, e.kind, open.number - 1), kPreviousPart);
  }
  if (open.number < count) {
    part_link(out, part_page_name(plan_.id_str, e.kind, open.number + 1), kNextPart);
  }
  write_foot(out);
  auto held = std::make_unique<HeldReport>();
  if (!close_page(out, open.name, *held)) failures_.add(e.sequence, std::move(held));
  open.page.reset();
}

}  // namespace gedframes
