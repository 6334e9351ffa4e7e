#include "gedcom/continuations.h"

#include <utility>

#include "gedcom/line.h"

namespace gedframes {

LineJoiner::LineJoiner(LineReader& reader, std::size_t capacity)
    : reader_(reader), capacity_(capacity) {}

std::optional<LineJoiner::Continuation> LineJoiner::continuation(std::string_view raw) const {
  if (level_ < 0) return std::nullopt;
  const std::optional<Line> line = split_line(raw);
  if (!line || line->level != level_ + 1) return std::nullopt;
  if (line->tag == "CONC") return Continuation{false, line->value};
  if (line->tag == "CONT") return Continuation{true, line->value};
  return std::nullopt;
}

// The reader tells of a long line before it returns it: the line is split
// then, from what is kept of it, to know whose whole it belongs to.
void LineJoiner::dropped(std::string_view kept, std::string_view bytes) {
  if (overflow_ == Overflow::none) {
    if (std::optional<Continuation> c = continuation(kept)) {
      overflow_ = Overflow::joined;
      cut_here();
      if (c->line_break) whole_.feed("\n");
      whole_.feed(c->value);
    } else {
      overflow_ = Overflow::next;
      next_whole_ = {};
      next_whole_.feed(kept);
    }
  }
  (overflow_ == Overflow::joined ? whole_ : next_whole_).feed(bytes);
}

std::string_view LineJoiner::get_line() {
  // The first line of the input is read here; every later one was read
  // ahead by the call before.
  if (!has_next_) join_next();
  begin();
  while (!read_all_ && join_next()) {
  }
  eof_ = !has_next_ && reader_.eof();
  return joined_;
}

bool LineJoiner::join_next() {
  std::string_view raw = reader_.get_line();
  read_all_ = reader_.eof() || reader_.error();
  const Overflow overflow = std::exchange(overflow_, Overflow::none);
  if (std::optional<Continuation> c = continuation(raw)) {
    ++physical_lines_;
    append(*c, overflow == Overflow::joined);
    return true;
  }
  next_ = raw;
  has_next_ = true;
  next_cut_ = overflow == Overflow::next;
  return false;
}

void LineJoiner::begin() {
  joined_.assign(next_);
  has_next_ = false;
  cut_ = next_cut_;
  if (cut_) whole_ = next_whole_;
  const std::optional<Line> line = split_line(joined_);
  level_ = line ? line->level : -1;
  physical_lines_ = 1;
}

void LineJoiner::append(const Continuation& c, bool whole_fed) {
  const std::size_t size = joined_.size() + (c.line_break ? 1 : 0) + c.value.size();
  if (size > capacity_) cut_here();
  if (cut_ && !whole_fed) {
    if (c.line_break) whole_.feed("\n");
    whole_.feed(c.value);
  }
  if (c.line_break && joined_.size() < capacity_) joined_ += '\n';
  joined_.append(c.value.substr(0, capacity_ - joined_.size()));
}

void LineJoiner::cut_here() {
  if (cut_) return;
  cut_ = true;
  whole_ = {};
  whole_.feed(joined_);
}

}  // namespace gedframes
