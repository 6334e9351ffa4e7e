// How a run reads the GEDCOM file and what it makes of it; the defaults give
// the pages that the dialogue writes.
#pragma once

#include <functional>
#include <thread>

#include "gedcom/text_reader.h"

namespace gedframes {

// Starts a thread that runs `work`, as std::thread does: throws
// std::system_error when the system cannot start one. The system's thread
// takes none of the signals that the program handles (driver/process.h).
using StartThread = std::thread (*)(std::function<void()> work);
std::thread start_system_thread(std::function<void()> work);

struct RunOptions {
  // What the pages show of persons that the rule on living persons takes
  // as living (driver/living_rule.h).
  enum class Living { show, private_persons };

  // The pages of a site (driver/site.h): records in parts, a sorted names
  // index, relatives by name. Otherwise the five pages.
  bool site = false;
  Living living = Living::show;
  // The current year of that rule; 0 for this year by the clock.
  int now_year = 0;
  // The GEDCOM file is standard input, which cannot be read twice: a run
  // that reads the file twice (a site, living persons kept private) keeps a
  // copy of it the first time.
  bool from_standard_input = false;
  // How the file is read: the character set the user chose for it.
  TextOptions text;

  // The file is read on a thread of its own while the run converts what was
  // read (driver/line_batch.h); false reads and converts on one thread. The
  // pages are the same.
  bool reading_thread = true;
  // The files of the five pages are written on a thread of their own while
  // the run fills the pages' next buffers (markup/page_writer.h); false
  // writes each buffer as it fills. The pages are the same.
  bool writing_thread = true;
  // The most threads that help the reading thread with the work on each
  // batch (a site's look-ups in its databases: driver/site_answers.h); with
  // none, or none that can be started, it does the work itself. The pages
  // are the same.
  int helper_threads = 3;
  // The threads that convert a site's parts, each part on one of them
  // (driver/part_writers.h), beside the reading thread; without that, the
  // parts are converted on the run's own thread. The pages are the same.
  int part_threads = 2;
  // How these threads are started. When one cannot be, the run reads or
  // writes on its own thread.
  StartThread start_thread = start_system_thread;

  // The reading and the writing thread when the process may run on more
  // than one processor (its affinity mask: taskset and container limits
  // count), else neither; helpers on the processors beyond two.
  static RunOptions for_this_machine();
};

}  // namespace gedframes
