#include "driver/run_options.h"

#include <sched.h>

#include <algorithm>
#include <utility>

#include "driver/process.h"

namespace gedframes {
namespace {

// The processors this process may run on: those of its affinity mask, not
// the machine's total.
unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();  // a mask too large for cpu_set_t
}

}  // namespace

// The thread starts with the signals that the program handles held, and
// keeps them so: they arrive on the run's own thread, which holds them
// while it changes what their handler reads (driver/process.h).
std::thread start_system_thread(std::function<void()> work) {
  SignalsHeld held;
  return std::thread(std::move(work));
}

RunOptions RunOptions::for_this_machine() {
  RunOptions options;
  const unsigned processors = usable_processors();
  options.reading_thread = processors > 1;
  options.writing_thread = options.reading_thread;
  const int beyond_two = std::max(static_cast<int>(processors) - 2, 0);
  options.helper_threads = std::min(options.helper_threads, beyond_two);
  options.part_threads = std::min(options.part_threads, std::max(beyond_two, 1));
  return options;
}

}  // namespace gedframes
