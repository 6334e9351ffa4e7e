#include "driver/line_relay.h"

#include <new>

namespace gedframes {

std::unique_ptr<LineRelay> LineRelay::start(Take take, StartThread start_thread) {
  std::unique_ptr<LineRelay> relay;
  try {
    relay.reset(new LineRelay(std::move(take)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  relay->handoff_ = Handoff<Buffer>::start(
      kBuffers, [r = relay.get()](Buffer& buffer) { r->take_all(buffer); }, start_thread);
  if (!relay->handoff_) return nullptr;
  return relay;
}

void LineRelay::add(const Line& line) {
  if (handoff_->filling().bytes.size() >= kBytes) flush();
  Buffer& buffer = handoff_->filling();
  buffer.lines.push_back(CopiedLine::append(line, buffer.bytes));
}

void LineRelay::flush() {
  if (!handoff_->filling().lines.empty()) handoff_->hand_over();
}

void LineRelay::finish() {
  flush();
  handoff_->drain();
  if (out_of_memory_) throw std::bad_alloc();
}

// After the taking ran out of memory the lines are passed over, so that the
// sender never waits for a thread that no longer takes them.
void LineRelay::take_all(Buffer& buffer) {
  try {
    for (const CopiedLine& line : buffer.lines) {
      if (out_of_memory_) break;
      take_(line.in(buffer.bytes));
    }
    keep_room(buffer.bytes, kBytes);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
  }
  buffer.bytes.clear();
  buffer.lines.clear();
}

}  // namespace gedframes
