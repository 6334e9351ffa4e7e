// What the program arranges about its own process: standard streams that are
// there, the signals it survives, and the files a signal must not leave
// behind.
#pragma once

#include <csignal>

namespace gedframes {

// Readies the process before the dialogue begins:
//  - a standard stream that is closed at start is opened on /dev/null, so
//    that no page or input file ever takes its descriptor;
//  - SIGPIPE and SIGXFSZ are ignored: a console whose reader went away and a
//    file size limit are failed writes, not the end of the program;
//  - every signal that would end the program and can be caught (SIGHUP,
//    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
//    SIGPROF, SIGXCPU, SIGPWR, SIGIO, SIGSYS, SIGTRAP, SIGABRT, SIGSEGV,
//    SIGBUS, SIGFPE, SIGILL, SIGSTKFLT), each unless it is ignored already
//    (as for a program started with nohup or in the background) or has a
//    handler of the runtime's own (a sanitizer's), first removes the files
//    named with remove_on_signal() and then ends the program by the same
//    signal, as it would have without a handler;
//  - blocks of 64 KiB or more (a page's buffer) are taken from the system
//    and given back to it each time: the threads of a site free what others
//    took, and in the heaps such blocks would leave the process's memory
//    growing with the number of pages.
void prepare_process();

// Files to remove when one of those signals ends the program, as many as
// are named. `name` is taken relative to the folder open as dir_fd, which
// must stay open until keep_on_signal(). Returns the slot, or -1 when the
// name is too long or no memory is left for it.
//
// The table is changed only with the signals held (both calls hold them
// themselves), by one thread at a time when no other thread runs; the
// handler only reads it, on whatever thread the signal arrives, and a table
// that grows is replaced whole, the old one kept, so that a handler never
// reads memory that was given back.
int remove_on_signal(int dir_fd, const char* name);
void keep_on_signal(int slot);

// Holds every signal that prepare_process() handles back in the calling
// thread while it lives; a signal that arrives meanwhile is acted on when it
// goes.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

}  // namespace gedframes
