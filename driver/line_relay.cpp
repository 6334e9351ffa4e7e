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
  Entry e;
  e.level = line.level;
  e.tag_at = static_cast<std::uint32_t>(buffer.bytes.size());
  e.tag_size = static_cast<std::uint32_t>(line.tag.size());
  e.value_at = e.tag_at + e.tag_size;
  e.value_size = static_cast<std::uint32_t>(line.value.size());
  buffer.bytes.append(line.tag).append(line.value);
  buffer.lines.push_back(e);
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
    for (const Entry& e : buffer.lines) {
      if (out_of_memory_) break;
      const char* p = buffer.bytes.data();
      take_({e.level, std::string_view(p + e.tag_at, e.tag_size),
             std::string_view(p + e.value_at, e.value_size)});
    }
    // A buffer that grew for a long line gives the memory back.
    if (buffer.bytes.capacity() > 2 * kBytes) {
      std::string().swap(buffer.bytes);
      buffer.bytes.reserve(kBytes);
    }
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
  }
  buffer.bytes.clear();
  buffer.lines.clear();
}

}  // namespace gedframes
