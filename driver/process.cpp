#include "driver/process.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <new>
#include <pthread.h>
#include <unistd.h>
#include <vector>

namespace gedframes {
namespace {

constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF,
    SIGXCPU, SIGIO,   SIGSYS,  SIGTRAP, SIGABRT, SIGSEGV, SIGBUS,    SIGFPE,    SIGILL,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// One file to remove. The name is written while the slot is free (dir_fd
// -1) and stays as it is while it is taken, so that the handler, which
// reads dir_fd first, never reads a name that is being written.
struct Removal {
  std::atomic<int> dir_fd{-1};
  char* name = nullptr;  // owned by the slot while it is taken
};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

struct RemovalTable {
  explicit RemovalTable(std::size_t n) : size(n), slots(new Removal[n]) {}
  std::size_t size;
  std::unique_ptr<Removal[]> slots;
};

// The table the handler reads.
std::atomic<RemovalTable*> current_table{nullptr};
static_assert(std::atomic<RemovalTable*>::is_always_lock_free, "read in a signal handler");

// Every table made, the current one last. Never given back: a handler on
// another thread may still be reading an earlier one, and a signal may
// come while the program exits.
std::vector<std::unique_ptr<RemovalTable>>& all_tables() {
  static auto* tables = new std::vector<std::unique_ptr<RemovalTable>>;
  return *tables;
}

// The slots of the current table that are free.
std::vector<int>& free_slots() {
  static auto* slots = new std::vector<int>;
  return *slots;
}

// Only async-signal-safe calls: unlinkat, signal and raise.
extern "C" void remove_and_end(int sig) {
  const int saved_errno = errno;
  if (const RemovalTable* table = current_table.load(std::memory_order_acquire)) {
    for (std::size_t i = 0; i < table->size; ++i) {
      const Removal& r = table->slots[i];
      int fd = r.dir_fd.load(std::memory_order_acquire);
      if (fd >= 0) unlinkat(fd, r.name, 0);
    }
  }
  // The signal is held while this handler runs; with its default action
  // restored it ends the program as soon as the handler returns (a fault
  // that the program made itself comes again, and ends it then).
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

// A standard stream closed at start is opened on /dev/null; done in the
// order 0, 1, 2, so that the lowest free descriptor is the one missing.
void open_missing_stream(int fd) {
  if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return;
  int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
  if (null >= 0 && null != fd) {
    dup2(null, fd);
    close(null);
  }
}

// A stack of its own for the handler, so that a SIGSEGV from a stack that
// ran out still removes the files.
void give_the_handler_a_stack() {
  static char stack[64 * 1024];
  stack_t alternate{};
  alternate.ss_sp = stack;
  alternate.ss_size = sizeof stack;
  sigaltstack(&alternate, nullptr);
}

// A table twice the size of the current one (16 slots at first), with the
// taken slots of the current one, made the current one.
void grow_table() {
  RemovalTable* old = current_table.load(std::memory_order_relaxed);
  const std::size_t old_size = old ? old->size : 0;
  auto grown = std::make_unique<RemovalTable>(old_size == 0 ? 16 : 2 * old_size);
  all_tables().reserve(all_tables().size() + 1);
  free_slots().reserve(grown->size);
  for (std::size_t i = 0; i < old_size; ++i) {
    grown->slots[i].name = old->slots[i].name;
    grown->slots[i].dir_fd.store(old->slots[i].dir_fd.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
  }
  for (std::size_t i = grown->size; i-- > old_size;) free_slots().push_back(static_cast<int>(i));
  current_table.store(grown.get(), std::memory_order_release);
  // A handler that still reads the old table finds nothing more to do there.
  for (std::size_t i = 0; i < old_size; ++i) {
    old->slots[i].dir_fd.store(-1, std::memory_order_release);
  }
  all_tables().push_back(std::move(grown));
}

}  // namespace

void prepare_process() {
  open_missing_stream(STDIN_FILENO);
  open_missing_stream(STDOUT_FILENO);
  open_missing_stream(STDERR_FILENO);

  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);

  give_the_handler_a_stack();
  struct sigaction action {};
  action.sa_handler = remove_and_end;
  action.sa_mask = ending_signals();
  action.sa_flags = SA_ONSTACK;
  for (int sig : kEndingSignals) {
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) != 0) continue;
    if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) continue;
    sigaction(sig, &action, nullptr);
  }
}

int remove_on_signal(int dir_fd, const char* name) {
  std::size_t size = std::strlen(name);
  if (size > NAME_MAX) return -1;
  SignalsHeld held;
  try {
    if (free_slots().empty()) grow_table();
    auto copy = std::make_unique<char[]>(size + 1);
    std::memcpy(copy.get(), name, size + 1);
    const int slot = free_slots().back();
    free_slots().pop_back();
    Removal& r = current_table.load(std::memory_order_relaxed)->slots[slot];
    r.name = copy.release();
    r.dir_fd.store(dir_fd, std::memory_order_release);
    return slot;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

void keep_on_signal(int slot) {
  RemovalTable* table = current_table.load(std::memory_order_relaxed);
  if (table == nullptr || slot < 0 || static_cast<std::size_t>(slot) >= table->size) return;
  SignalsHeld held;
  Removal& r = table->slots[slot];
  if (r.dir_fd.load(std::memory_order_relaxed) < 0) return;
  r.dir_fd.store(-1, std::memory_order_release);
  delete[] r.name;
  r.name = nullptr;
  free_slots().push_back(slot);  // room reserved when the table grew
}

SignalsHeld::SignalsHeld() {
  sigset_t set = ending_signals();
  pthread_sigmask(SIG_BLOCK, &set, &before_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace gedframes
