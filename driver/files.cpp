#include "driver/files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>

#include "driver/commit.h"
#include "driver/own_names.h"
#include "driver/process.h"

namespace gedframes {
namespace {

// Every name in the folder but . and ..; nothing when it cannot be read.
std::optional<std::vector<std::string>> list_folder(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

// The identifier's lock file, created if missing (readable by every user's
// runs, whatever the umask), open for reading, which is all flock needs;
// -1 when it cannot be opened. Only the run that holds the lock removes
// the file.
int open_lock(int dir_fd, const std::string& id) {
  const std::string name = own_name(id, OwnKind::lock);
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    0444);
  if (fd >= 0) {
    ::fchmod(fd, 0444);
    return fd;
  }
  if (errno != EEXIST) return -1;
  return ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// Takes the lock, waiting as long as another run holds it; after a second
// of waiting, says so, unless it has been said. False when it cannot be
// taken at all.
bool take_lock(int fd, bool& said, const std::function<void()>& say_waiting) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point say_at = Clock::now() + std::chrono::seconds(1);
  while (!said) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (Clock::now() >= say_at) {
      said = true;
      say_waiting();
      break;
    }
    const timespec pause{0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  for (;;) {
    if (::flock(fd, LOCK_EX) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool same_file(int fd, int dir_fd, const std::string& name) {
  struct stat open {}, named {};
  return ::fstat(fd, &open) == 0 &&
         ::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Locks the identifier's pages: its lock file, open and locked, and still
// the file of that name (the run that held it last may have removed it);
// -1 when it cannot be locked, or when `wait` is false and another run
// holds it.
int lock_identifier(int dir_fd, const std::string& id, bool wait,
                    const std::function<void()>& say_waiting) {
  const std::string name = own_name(id, OwnKind::lock);
  bool said = false;
  for (;;) {
    int fd = open_lock(dir_fd, id);
    if (fd < 0) return -1;
    const bool locked =
        wait ? take_lock(fd, said, say_waiting) : ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked) {
      ::close(fd);
      return -1;
    }
    if (same_file(fd, dir_fd, name)) return fd;
    ::close(fd);
  }
}

// Removes the lock file, then lets it go: a run that waits for it finds
// that it is gone and makes another.
void unlock_identifier(int dir_fd, const std::string& id, int fd) {
  ::unlinkat(dir_fd, own_name(id, OwnKind::lock).c_str(), 0);
  ::close(fd);
}

// Finishes the commit that a run of `id` that is gone left, and removes the
// identifier's other files among `names`, but its lock; the caller holds
// that lock. Returns how many files were removed.
int clean_identifier(int dir_fd, const std::string& id, const std::vector<std::string>& names) {
  int removed = roll_forward(dir_fd, id);
  for (const std::string& name : names) {
    std::optional<OwnName> own = parse_own_name(name);
    if (!own || own->id != id || own->kind == OwnKind::lock || own->kind == OwnKind::record) {
      continue;
    }
    if (::unlinkat(dir_fd, name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

bool is_directory(int dir_fd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DiskFiles::DiskFiles(std::string folder) : folder_(std::move(folder)) {}

DiskFiles::~DiskFiles() {
  discard();
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

std::unique_ptr<Source> DiskFiles::open_read(const std::string& name) {
  return FileSource::open(name);
}

bool DiskFiles::open_folder() {
  if (folder_fd_ >= 0) return true;
  folder_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be written but not read is still one to write in.
  if (folder_fd_ < 0 && errno == EACCES) {
    folder_fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return folder_fd_ >= 0;
}

bool DiskFiles::begin(const std::string& id) {
  if (lock_fd_ >= 0) return id == id_;
  if (!open_folder()) return false;
  lock_fd_ = lock_identifier(folder_fd_, id, true, [&] {
    if (notice_) notice_(Notice::waiting, "waiting for another run in " + folder_);
  });
  if (lock_fd_ < 0) return false;
  id_ = id;
  // Removed with the temporaries should a signal end the program; the lock
  // is held until the program has ended.
  lock_slot_ = remove_on_signal(folder_fd_, own_name(id_, OwnKind::lock).c_str());
  const int removed = remove_leftovers();
  if (removed > 0 && notice_) {
    notice_(Notice::removed_leftovers, "removed " + std::to_string(removed) +
                                           (removed == 1 ? " file" : " files") +
                                           " left by an interrupted run in " + folder_);
  }
  return true;
}

int DiskFiles::remove_leftovers() {
  std::optional<std::vector<std::string>> names = list_folder(folder_fd_);
  // A folder that cannot be read still gives up the record, by its name.
  int removed = clean_identifier(folder_fd_, id_, names.value_or(std::vector<std::string>{}));
  if (!names) return removed;
  std::set<std::string> others;
  for (const std::string& name : *names) {
    std::optional<OwnName> own = parse_own_name(name);
    if (own && own->id != id_) others.insert(own->id);
  }
  // Another identifier's files are left by a run that is gone when its lock
  // is free; a run that holds it is left to its work.
  for (const std::string& other : others) {
    int fd = lock_identifier(folder_fd_, other, false, [] {});
    if (fd < 0) continue;
    removed += clean_identifier(folder_fd_, other, *names);
    unlock_identifier(folder_fd_, other, fd);
  }
  return removed;
}

int DiskFiles::create_temporary(Temporary& made) {
  // Created and entered in the table at once, so that no signal comes
  // between.
  SignalsHeld held;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = own_name(id_, OwnKind::temporary);
    int fd = ::openat(folder_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    int slot = remove_on_signal(folder_fd_, name.c_str());
    if (slot < 0) {
      ::unlinkat(folder_fd_, name.c_str(), 0);
      ::close(fd);
      return -1;
    }
    made = {std::move(name), slot};
    return fd;
  }
  return -1;
}

void DiskFiles::end_if_done() {
  if (!pending_.empty() || !scratch_.empty() || lock_fd_ < 0) return;
  SignalsHeld held;
  keep_on_signal(lock_slot_);
  unlock_identifier(folder_fd_, id_, lock_fd_);
  lock_fd_ = -1;
  lock_slot_ = -1;
  id_.clear();
}

std::unique_ptr<Sink> DiskFiles::open_write(const std::string& name) {
  std::unique_ptr<Sink> page;
  if (begin(identifier_of_page(name)) && !is_directory(folder_fd_, name) &&
      pending_.count(name) == 0) {
    Temporary made;
    int fd = create_temporary(made);
    if (fd >= 0) {
      pending_[name] = std::move(made);
      auto sink = std::make_unique<FileSink>(fd, true);
      // The pages of a large set are synced together, once, at the commit.
      if (pending_.size() <= kSyncedOneByOne) {
        sink->sync_on_close();
      } else {
        sink->sync_later();
        sync_folder_ = true;
      }
      if (writer_ != nullptr) sink->write_on(*writer_);
      page = std::move(sink);
    }
  }
  end_if_done();
  return page;
}

std::string DiskFiles::open_scratch(const std::string& name) {
  std::string path;
  if (begin(identifier_of_page(name))) {
    Temporary made;
    int fd = create_temporary(made);
    if (fd >= 0) {
      ::close(fd);
      path = folder_ + "/" + made.name;
      scratch_.push_back(std::move(made));
    }
  }
  end_if_done();
  return path;
}

bool DiskFiles::commit(const std::vector<std::string>& pages,
                       const std::vector<std::string>& remove, std::string& failed_name) {
  std::vector<CommitPage> in_order;
  for (const std::string& page : pages) {
    auto it = pending_.find(page);
    if (it == pending_.end()) {
      failed_name = page;
      return false;
    }
    in_order.push_back({it->second.name, page});
  }
  if (sync_folder_) {
    sync_folder_ = false;
    if (::syncfs(folder_fd_) != 0) {
      failed_name = pages.empty() ? std::string() : pages.front();
      return false;
    }
  }
  CommitEnd end;
  {
    SignalsHeld held;
    end = commit_pages(folder_fd_, id_, in_order, remove, failed_name);
    // Put in place, or named in the record that the next run finishes:
    // no longer this run's to remove.
    if (end != CommitEnd::undone) {
      for (const std::string& page : pages) {
        keep_on_signal(pending_[page].slot);
        pending_.erase(page);
      }
    }
  }
  end_if_done();
  return end == CommitEnd::done;
}

std::vector<std::string> DiskFiles::existing_pages(const std::string& prefix) {
  std::vector<std::string> pages;
  if (!open_folder()) return pages;
  for (std::string& name : list_folder(folder_fd_).value_or(std::vector<std::string>{})) {
    if (name.starts_with(prefix) && name.ends_with(".htm") && !is_directory(folder_fd_, name)) {
      pages.push_back(std::move(name));
    }
  }
  return pages;
}

void DiskFiles::remove_scratch() {
  {
    SignalsHeld held;
    remove_all(scratch_);
  }
  end_if_done();
}

void DiskFiles::discard() {
  {
    SignalsHeld held;
    for (const auto& [name, t] : pending_) {
      ::unlinkat(folder_fd_, t.name.c_str(), 0);
      keep_on_signal(t.slot);
    }
    pending_.clear();
    remove_all(scratch_);
  }
  end_if_done();
}

void DiskFiles::remove_all(std::vector<Temporary>& files) {
  for (const Temporary& t : files) {
    ::unlinkat(folder_fd_, t.name.c_str(), 0);
    keep_on_signal(t.slot);
  }
  files.clear();
}

}  // namespace gedframes
