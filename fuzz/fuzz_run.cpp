// libFuzzer entry: one whole run in memory per input (see run_check.h for the
// layout of an input).
#include <cstddef>
#include <cstdint>

#include "fuzz/run_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gedframes::fuzz::check_one_run(data, size);
  return 0;
}
