// One whole run in memory, checked against the model of what it must give
// (run_check.h). Nothing the checks use calls the converter's own reader,
// splitter, decoders or escapers: the lines of the input are found again by
// a plain byte-at-a-time reading of the rules (plain_lines.h), decoded with
// glibc's iconv and ICU's normalizer (reference_charsets.h), and the pages
// are taken apart by a small parser that knows only the tags the page
// templates can write (page_tokens.h).
#include "fuzz/run_check.h"

#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include "driver/run.h"
#include "fuzz/broken_promise.h"
#include "fuzz/expected_run.h"
#include "fuzz/page_checks.h"
#include "fuzz/scenario.h"
#include "markup/sink.h"
#include "tests/support/memory_files.h"

namespace gedframes::fuzz {
namespace {

using testing::kNever;
using testing::MemoryFiles;
using testing::MemorySource;

// What a run gave: its exit status, its console and the pages it put in
// place.
struct Outcome {
  int status = -1;
  std::string console;
  std::map<std::string, std::string> written;
};

// The run of the scenario; the file is read on a thread of its own unless
// `one_thread`.
Outcome run_in_memory(const Scenario& s, std::size_t max_chunk, const std::string* full_page,
                      bool one_thread = false) {
  MemoryFiles files;
  files.inputs[kGedcomName] = {s.gedcom, max_chunk, s.fail_after};
  if (full_page != nullptr) files.capacity[*full_page] = s.capacity;
  MemorySource console_in(s.console);
  Outcome o;
  {
    StringSink console(o.console);
    RunOptions options;
    options.reading_thread = !one_thread;
    o.status = run(console_in, console, files, options);
    console.close();
  }
  o.written = std::move(files.written);
  return o;
}

void check_against_model(const Outcome& o, const Expected& e) {
  if (!e.id) {
    check(o.console == e.dialogue, "console of a dialogue that ended early", o.console);
    check(o.status == 1, "exit status after the dialogue ended early");
    check(o.written.empty(), "a page created although the dialogue ended early");
    return;
  }
  const PageFileNames n(*e.id);
  std::string want = e.dialogue + e.loop + (e.stopped ? "" : pages_summary(n));
  if (o.console != want) {
    std::size_t at = 0;
    while (at < want.size() && at < o.console.size() && want[at] == o.console[at]) ++at;
    std::fprintf(stderr, "console expected: %s\n",
                 shown(std::string_view(want).substr(at > 40 ? at - 40 : 0)).c_str());
    fail("the console output differs from the rules",
         std::string_view(o.console).substr(at > 40 ? at - 40 : 0));
  }
  check(o.status == (e.stopped ? 1 : 0), "exit status", e.stopped ? "stopped" : "ok");
  if (e.stopped) {
    check(o.written.empty(), "a page put in place after a run that stopped");
    return;
  }
  check_pages(o.written, e, n);
}

void check_same(const Outcome& a, const Outcome& b, const char* what) {
  check(a.status == b.status, what, "exit status");
  check(a.console == b.console, what, b.console);
  check(a.written.size() == b.written.size(), what, "pages");
  for (const auto& [name, page] : a.written) {
    auto it = b.written.find(name);
    check(it != b.written.end() && it->second == page, what, name);
  }
}

// A run whose page `full` fills the disk after `capacity` bytes, against the
// same run on a disk with room. A write that fails stops the run at once,
// and no page is put in place.
void check_full_disk(const Outcome& roomy, const Outcome& full, const Expected& e,
                     const std::string& name, std::size_t capacity) {
  const PageFileNames n(*e.id);
  const std::string* whole = nullptr;
  if (auto it = roomy.written.find(name); it != roomy.written.end()) whole = &it->second;
  // A page that fits changes nothing. After a read failure the roomy run
  // put no page in place, so its size is not known: the run either is the
  // roomy one or stopped at the failed write.
  if ((whole != nullptr && whole->size() <= capacity) ||
      (whole == nullptr && full.console == roomy.console)) {
    check_same(roomy, full, "a page that fits changed the run");
    return;
  }
  check(full.status == 1, "exit status after a failed write");
  check(full.written.empty(), "a page put in place after a failed write");
  bool content = name == n.per || name == n.huw || name == n.nam;
  const std::string failed = "Could not write " + name + "\n";
  if (!content) {
    // The main and explanation pages are closed before the loop begins.
    check(full.console == e.dialogue + failed, "the console after a failed write", full.console);
    return;
  }
  // The loop stops at the first line after the failed write that would
  // tell something, having printed what it would have before it.
  const std::string& console = full.console;
  check(console.starts_with(e.dialogue), "the dialogue before a failed write", console);
  std::string_view loop = std::string_view(console).substr(e.dialogue.size());
  check(loop.ends_with(failed), "the console after a failed write", console);
  loop.remove_suffix(failed.size());
  check(std::string_view(e.loop).starts_with(loop),
        "dots or messages that the loop does not print before a failed write", console);
}

}  // namespace

void check_one_run(const std::uint8_t* data, std::size_t size) {
  const Scenario s = decode_scenario(data, size);
  const Expected e = expected_run(s);

  Outcome o = run_in_memory(s, s.max_chunk, nullptr);
  check_against_model(o, e);

  // However the file arrives, in one piece or in many, the run is the same.
  if (s.max_chunk != kNever) {
    check_same(o, run_in_memory(s, kNever, nullptr),
               "the run depends on how the file is read");
  }
  // So it is on one thread: byte for byte what the reading thread gives.
  check_same(o, run_in_memory(s, s.max_chunk, nullptr, true),
             "the run on one thread differs from the run with a reading thread");

  if (s.full_page >= 0 && e.id) {
    const PageFileNames n(*e.id);
    const std::string& name = *n.all()[static_cast<std::size_t>(s.full_page)];
    check_full_disk(o, run_in_memory(s, s.max_chunk, &name), e, name, s.capacity);
  }
}

}  // namespace gedframes::fuzz
