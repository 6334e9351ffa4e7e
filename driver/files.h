// Where a run finds the GEDCOM file and creates its pages.
//
// A page is written apart from any file of its name and put in place only
// when the run commits, once every page is complete; pages that are never
// put in place are removed (discard), so a run that stops leaves the pages
// of an earlier run as they were.
//
// Pages are named ID_KIND.htm, ID the identifier and KIND without '_'
// (ID_per.htm, ID_per2.htm, ID_namA.htm): the name up to its last '_' tells
// whose page it is.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gedcom/source.h"
#include "markup/sink.h"

namespace gedframes {

class Files {
 public:
  virtual ~Files() = default;
  // The named file for reading; nullptr when it cannot be opened or read.
  virtual std::unique_ptr<Source> open_read(const std::string& name) = 0;
  // A new page for the name, written apart from any file of that name;
  // nullptr when it cannot be created.
  virtual std::unique_ptr<Sink> open_write(const std::string& name) = 0;
  // Puts the pages written for the names in `pages`, each closed
  // beforehand, in place of any files of their names, in that order (the
  // main page last), and removes the old pages named in `remove`, as one
  // commit: all of it, or, when a page cannot be put in place or removed,
  // none of it, with that page's name in failed_name. Pages not put in
  // place stay written apart until discard().
  virtual bool commit(const std::vector<std::string>& pages, const std::vector<std::string>& remove,
                      std::string& failed_name) = 0;
  // The pages there are whose names begin with `prefix` (ID_per: ID_per.htm,
  // ID_per2.htm, ...), in no particular order; none when they cannot be
  // listed. Asked once a page of the identifier is open, the answer holds
  // until the commit.
  virtual std::vector<std::string> existing_pages(const std::string& prefix) {
    (void)prefix;
    return {};
  }
  // A file of the run's own (a database), created empty beside the pages
  // and removed however the run ends, as a page that is not put in place
  // is: its path, to be opened by name; empty when it cannot be created.
  // `name` has the form of a page name of the identifier (ID_KIND) and only
  // tells whose file it is. Nothing else may be created beside it (SQLite:
  // journal_mode MEMORY or OFF).
  virtual std::string open_scratch(const std::string& name) {
    (void)name;
    return {};
  }
  // Removes every scratch file now, once nothing has it open any more:
  // before the commit, so that what the run kept there is not written to
  // the disk with the pages.
  virtual void remove_scratch() {}
  // Removes every page written and not put in place, and every scratch
  // file. Their sinks must have gone or be closed.
  virtual void discard() = 0;
  // The pages opened from now on hand their full buffers to `writer`
  // (markup/page_writer.h), which must outlive them; with nullptr they
  // write their files themselves, as they fill. Pages that are not files
  // ignore it.
  virtual void write_pages_on(PageWriter* writer) { (void)writer; }
};

// Files whose pages two threads may open at once, each its own: every call
// waits for the one before it.
class SharedFiles final : public Files {
 public:
  explicit SharedFiles(Files& files) : files_(files) {}
  std::unique_ptr<Source> open_read(const std::string& name) override {
    std::lock_guard lock(mutex_);
    return files_.open_read(name);
  }
  std::unique_ptr<Sink> open_write(const std::string& name) override {
    std::lock_guard lock(mutex_);
    return files_.open_write(name);
  }
  bool commit(const std::vector<std::string>& pages, const std::vector<std::string>& remove,
              std::string& failed_name) override {
    std::lock_guard lock(mutex_);
    return files_.commit(pages, remove, failed_name);
  }
  std::vector<std::string> existing_pages(const std::string& prefix) override {
    std::lock_guard lock(mutex_);
    return files_.existing_pages(prefix);
  }
  std::string open_scratch(const std::string& name) override {
    std::lock_guard lock(mutex_);
    return files_.open_scratch(name);
  }
  void remove_scratch() override {
    std::lock_guard lock(mutex_);
    files_.remove_scratch();
  }
  void discard() override {
    std::lock_guard lock(mutex_);
    files_.discard();
  }
  void write_pages_on(PageWriter* writer) override {
    std::lock_guard lock(mutex_);
    files_.write_pages_on(writer);
  }

 private:
  Files& files_;
  std::mutex mutex_;
};

// Files on disk. A GEDCOM file is opened by its name as given; a page is
// created in `folder` (the current directory unless told otherwise).
//
// Each page is written to a temporary file of its own in that folder,
// `.ID.XXXXXX.tmp`, which no page name of any identifier can be (the names
// the program keeps beside the pages: driver/own_names.h). A page name that
// is a directory cannot be opened. Closing a page flushes it to the disk;
// the commit renames the temporaries over the pages (driver/commit.h: a
// symlink is replaced, not followed; hard links and the owner of the old
// file are not kept; the mode is that of a new file, 0666 less the umask).
// The temporaries are removed should a signal end the program
// (prepare_process).
//
// From the first page opened until the commit or discard, the identifier's
// pages are locked: flock on its lock file `.ID.lock` in the folder,
// created if missing (mode 0444) and removed when the run lets it go (a
// run killed leaves it; the next one uses it). A second run of the same
// identifier in that folder waits; runs of other identifiers do not.
// Having the lock, a run first finishes a commit that a run that is gone
// left (its record), and removes every file such runs left, of any
// identifier whose lock it can take at once. The signals are held during
// the commit, so that a signal that comes then ends the program once the
// commit is whole.
class DiskFiles final : public Files {
 public:
  // What the files have to tell the user while the run goes on, each a
  // message line without the program's name or a line end:
  //   removed N files left by an interrupted run in DIR
  //   waiting for another run in DIR   (after a second of waiting)
  enum class Notice { removed_leftovers, waiting };
  using NoticeFn = std::function<void(Notice, std::string_view line)>;

  explicit DiskFiles(std::string folder = ".");
  ~DiskFiles() override;
  DiskFiles(const DiskFiles&) = delete;
  DiskFiles& operator=(const DiskFiles&) = delete;

  // Where the notices go; without it they go nowhere.
  void on_notice(NoticeFn notice) { notice_ = std::move(notice); }

  std::unique_ptr<Source> open_read(const std::string& name) override;
  std::unique_ptr<Sink> open_write(const std::string& name) override;
  bool commit(const std::vector<std::string>& pages, const std::vector<std::string>& remove,
              std::string& failed_name) override;
  std::vector<std::string> existing_pages(const std::string& prefix) override;
  std::string open_scratch(const std::string& name) override;
  void remove_scratch() override;
  void discard() override;
  void write_pages_on(PageWriter* writer) override { writer_ = writer; }

 private:
  struct Temporary {
    std::string name;
    int slot;  // in the table of files a signal removes
  };
  // Opens the folder, locks the identifier's pages and removes what runs
  // that are gone left, unless the lock is held already (then only true
  // when it is this identifier's).
  bool begin(const std::string& id);
  // Opens the folder once; false when it cannot be.
  bool open_folder();
  // A new empty temporary file of the identifier, open for writing, in the
  // table of files a signal removes; fd -1 when it cannot be made.
  int create_temporary(Temporary& made);
  // Finishes and removes what runs that are gone left; how many files went.
  int remove_leftovers();
  // Removes `files` (with the signals held) and forgets them.
  void remove_all(std::vector<Temporary>& files);
  // Unlocks once no page and no scratch file is pending.
  void end_if_done();

  std::string folder_;
  int folder_fd_ = -1;
  int lock_fd_ = -1;
  int lock_slot_ = -1;  // of the lock file, in the table of files a signal removes
  std::string id_;  // whose pages are locked
  std::map<std::string, Temporary> pending_;
  // Up to this many pages are each synced to the disk as they close; the
  // pages of a larger set (a site) all at once before the commit
  // (syncfs), which costs about as much as syncing one.
  static constexpr std::size_t kSyncedOneByOne = 8;
  bool sync_folder_ = false;
  std::vector<Temporary> scratch_;
  NoticeFn notice_;
  PageWriter* writer_ = nullptr;  // what the pages opened now write through
};

}  // namespace gedframes
