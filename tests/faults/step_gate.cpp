// A library that a fault test preloads into the program (LD_PRELOAD) to
// hold it before each call that changes the folder or flushes a file:
// linkat, renameat, unlinkat, fsync and openat of a new file. Before each, it writes one line to
// the descriptor A, "CALL NAME\n", and waits for one byte on descriptor G;
// the test answers with a byte, or kills the program there. A and G come
// from GEDFRAMES_STEP_FDS="A,G"; without it the calls go straight through.
// So the test can end the program between any two of those calls, with no
// clock involved.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

int announce_fd = -2;  // -2 until the variable is read, -1 without it
int go_fd = -1;

void hold(const char* call, const char* name) {
  if (announce_fd == -2) {
    const char* fds = std::getenv("GEDFRAMES_STEP_FDS");
    if (fds == nullptr || std::sscanf(fds, "%d,%d", &announce_fd, &go_fd) != 2) announce_fd = -1;
  }
  if (announce_fd < 0) return;
  const int saved_errno = errno;
  char line[1024];
  int n = std::snprintf(line, sizeof line, "%s %s\n", call, name);
  if (n > 0 && write(announce_fd, line, static_cast<std::size_t>(n)) == n) {
    char go;
    while (read(go_fd, &go, 1) < 0 && errno == EINTR) {
    }
  }
  errno = saved_errno;
}

template <typename F>
F next(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  hold("linkat", newpath);
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  hold("renameat", newpath);
  return real(olddirfd, oldpath, newdirfd, newpath);
}

int unlinkat(int dirfd, const char* pathname, int flags) {
  static auto real = next<int (*)(int, const char*, int)>("unlinkat");
  hold("unlinkat", pathname);
  return real(dirfd, pathname, flags);
}

// Files created: a lock, a temporary, a record.
int openat(int dirfd, const char* pathname, int flags, ...) {
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    hold("openat", pathname);
  }
  return real(dirfd, pathname, flags, mode);
}

int fsync(int fd) {
  static auto real = next<int (*)(int)>("fsync");
  hold("fsync", "");
  return real(fd);
}

}  // extern "C"
