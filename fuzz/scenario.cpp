// The scenario decoded from an input's header (scenario.h).
#include "fuzz/scenario.h"

namespace gedframes::fuzz {

using testing::kNever;

// Consumes the input through one cursor, so the order of the flag tests fixes the header's layout,
// and what remains becomes the file.
Scenario decode_scenario(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  auto next = [&]() -> unsigned { return pos < size ? data[pos++] : 0u; };
  static constexpr std::array<std::size_t, 4> kChunks{kNever, 1, 16, 4093};
  Scenario s;
  unsigned flags = next();
  s.max_chunk = kChunks[flags & 3];
  s.console = std::string(kGedcomName) + "\n";
  if (flags & 4) {
    unsigned n = next() % 16;
    for (unsigned i = 0; i < n; ++i) s.console.push_back(static_cast<char>(next()));
  } else {
    s.console += "DEMO\n";
  }
  if (flags & 8) {
    unsigned lo = next();
    // The low byte is read in its own statement because + does not fix which operand runs first;
    // 0x34, 0x01 gives 308.
    s.fail_after = lo + 256 * next();
  }
  if (flags & 16) {
    s.full_page = static_cast<int>(next() % 5);
    unsigned lo = next();
    s.capacity = lo + 256 * next();
  }
  // pos never passes size, so the length cannot wrap.
  s.gedcom.assign(reinterpret_cast<const char*>(data) + pos, size - pos);
  return s;
}

}  // namespace gedframes::fuzz
