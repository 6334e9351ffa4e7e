#include "driver/commit.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "driver/own_names.h"

namespace gedframes {
namespace {

// A record is its first line, then four fields for each page (kind,
// temporary, page, hidden name), then the end mark, each field ended by a
// NUL, which no name can hold.
constexpr std::string_view kHeader = "gedframes commit 1\n";
constexpr std::string_view kEnd = "end";
constexpr std::string_view kReplaced = "P";
constexpr std::string_view kRemoved = "R";
constexpr std::size_t kLargestRecord = 64u << 20;

// One name that the commit changes.
struct Step {
  std::string temporary;  // empty for a page removed
  std::string page;
  std::string hidden;  // the old page's second name; empty when it has none
  bool had_old = false;
  bool done = false;
};

bool exists(int dir_fd, const std::string& name) {
  struct stat st {};
  return fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Gives each old page a second name where the file system lets it.
void link_old_pages(int dir_fd, std::string_view id, std::vector<Step>& steps) {
  for (Step& s : steps) {
    s.had_old = exists(dir_fd, s.page);
    if (!s.had_old) continue;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string hidden = own_name(id, OwnKind::old_page);
      if (linkat(dir_fd, s.page.c_str(), dir_fd, hidden.c_str(), 0) == 0) {
        s.hidden = std::move(hidden);
        break;
      }
      if (errno != EEXIST) break;
    }
  }
}

void remove_hidden(int dir_fd, std::vector<Step>& steps) {
  for (Step& s : steps) {
    if (!s.hidden.empty()) unlinkat(dir_fd, s.hidden.c_str(), 0);
    s.hidden.clear();
  }
}

std::string record_of(const std::vector<Step>& steps) {
  std::string record(kHeader);
  record.push_back('\0');
  for (const Step& s : steps) {
    for (std::string_view field : {s.temporary.empty() ? kRemoved : kReplaced,
                                   std::string_view(s.temporary), std::string_view(s.page),
                                   std::string_view(s.hidden)}) {
      record += field;
      record.push_back('\0');
    }
  }
  record += kEnd;
  record.push_back('\0');
  return record;
}

// Writes the file whole and flushes it, and its name, to the disk.
bool write_synced(int dir_fd, const std::string& name, std::string_view bytes) {
  int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                  0666);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  // A folder opened only as a path cannot be flushed; the record's name
  // then reaches the disk with the folder's next write.
  fsync(dir_fd);
  return ok;
}

// Makes the renames and removals in order; false, with the page in
// `failed`, at the first that fails.
bool make_steps(int dir_fd, std::vector<Step>& steps, std::string& failed) {
  for (Step& s : steps) {
    const bool removal = s.temporary.empty();
    int r = removal ? unlinkat(dir_fd, s.page.c_str(), 0)
                    : renameat(dir_fd, s.temporary.c_str(), dir_fd, s.page.c_str());
    if (r != 0 && !(removal && errno == ENOENT)) {
      failed = s.page;
      return false;
    }
    s.done = true;
  }
  return true;
}

// Undoes the steps made, the last first: each new page goes back to its
// temporary, each old page back from its second name. False at the first
// that cannot be undone; what is left is what the record describes, and a
// roll forward finishes it.
bool undo_steps(int dir_fd, std::vector<Step>& steps) {
  for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
    if (!s->done) continue;
    if (s->had_old && s->hidden.empty()) return false;
    if (!s->temporary.empty() &&
        renameat(dir_fd, s->page.c_str(), dir_fd, s->temporary.c_str()) != 0) {
      return false;
    }
    if (s->had_old) {
      if (renameat(dir_fd, s->hidden.c_str(), dir_fd, s->page.c_str()) != 0) return false;
      s->hidden.clear();
    }
    s->done = false;
  }
  return true;
}

// The bytes of a small file; nothing when it is not there or too large.
std::optional<std::string> read_small_file(int dir_fd, const std::string& name) {
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || bytes.size() + static_cast<std::size_t>(n) > kLargestRecord) {
      close(fd);
      if (n == 0) return bytes;
      return std::nullopt;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

bool own_of_kind(std::string_view name, std::string_view id, OwnKind kind) {
  std::optional<OwnName> own = parse_own_name(name);
  return own && own->id == id && own->kind == kind;
}

bool page_of(std::string_view page, std::string_view id) {
  return page.ends_with(".htm") && page.find('/') == std::string_view::npos &&
         identifier_of_page(page) == id;
}

// The steps of a whole record of `id`; nothing when it is cut short or
// names a file that is not the identifier's.
std::optional<std::vector<Step>> parse_record(std::string_view bytes, std::string_view id) {
  std::vector<std::string_view> fields;
  bytes.remove_prefix(kHeader.size() + 1);
  for (std::size_t end; (end = bytes.find('\0')) != std::string_view::npos;) {
    fields.push_back(bytes.substr(0, end));
    bytes.remove_prefix(end + 1);
  }
  if (fields.empty() || fields.back() != kEnd || fields.size() % 4 != 1) return std::nullopt;
  std::vector<Step> steps;
  for (std::size_t i = 0; i + 1 < fields.size(); i += 4) {
    Step s{std::string(fields[i + 1]), std::string(fields[i + 2]), std::string(fields[i + 3])};
    const bool removal = fields[i] == kRemoved;
    if ((!removal && fields[i] != kReplaced) || removal != s.temporary.empty() ||
        (!removal && !own_of_kind(s.temporary, id, OwnKind::temporary)) || !page_of(s.page, id) ||
        (!s.hidden.empty() && !own_of_kind(s.hidden, id, OwnKind::old_page))) {
      return std::nullopt;
    }
    steps.push_back(std::move(s));
  }
  return steps;
}

}  // namespace

CommitEnd commit_pages(int dir_fd, std::string_view id, const std::vector<CommitPage>& pages,
                       const std::vector<std::string>& remove, std::string& failed) {
  std::vector<Step> steps;
  for (const CommitPage& p : pages) steps.push_back({p.temporary, p.page, {}});
  for (const std::string& page : remove) steps.push_back({{}, page, {}});
  link_old_pages(dir_fd, id, steps);
  const std::string record = own_name(id, OwnKind::record);
  if (!write_synced(dir_fd, record, record_of(steps))) {
    unlinkat(dir_fd, record.c_str(), 0);
    remove_hidden(dir_fd, steps);
    failed = record;
    return CommitEnd::undone;
  }
  if (!make_steps(dir_fd, steps, failed)) {
    if (!undo_steps(dir_fd, steps)) return CommitEnd::left_for_next_run;
    unlinkat(dir_fd, record.c_str(), 0);
    remove_hidden(dir_fd, steps);
    return CommitEnd::undone;
  }
  unlinkat(dir_fd, record.c_str(), 0);
  remove_hidden(dir_fd, steps);
  return CommitEnd::done;
}

int roll_forward(int dir_fd, std::string_view id) {
  const std::string record = own_name(id, OwnKind::record);
  std::optional<std::string> bytes = read_small_file(dir_fd, record);
  if (!bytes) return 0;
  const std::string header = std::string(kHeader) + '\0';
  // Killed before it wrote a byte, or a file of someone else's.
  if (!bytes->empty() && !bytes->starts_with(header)) return 0;
  int removed = 0;
  if (std::optional<std::vector<Step>> steps =
          bytes->empty() ? std::nullopt : parse_record(*bytes, id)) {
    for (const Step& s : *steps) {
      if (s.temporary.empty()) {
        unlinkat(dir_fd, s.page.c_str(), 0);
      } else {
        renameat(dir_fd, s.temporary.c_str(), dir_fd, s.page.c_str());
      }
    }
    for (const Step& s : *steps) {
      if (!s.hidden.empty() && unlinkat(dir_fd, s.hidden.c_str(), 0) == 0) ++removed;
    }
  }
  if (unlinkat(dir_fd, record.c_str(), 0) == 0) ++removed;
  return removed;
}

}  // namespace gedframes
