// The commit of a page set: the step in which the pages written apart take
// the places of the old ones, made so that no mix of old and new pages
// outlives it, be the run killed at any point of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gedframes {

struct CommitPage {
  std::string temporary;  // complete and flushed to the disk
  std::string page;
};

enum class CommitEnd {
  done,               // every page in place, every page to remove gone
  undone,             // nothing changed; the temporaries are still there
  left_for_next_run,  // part of it could not be undone: the record stays,
                      // with the temporaries it names, and the next run of
                      // the identifier finishes the commit
};

// In the folder open as dir_fd, for the identifier id, renames each page's
// temporary over the page, in their order, and then removes the pages
// `remove` (which are not among `pages`):
//  1. each old page that will be replaced or removed gets a second, hidden
//     name (a hard link), so that no rename or removal frees its blocks,
//     which takes as long as the page is large; where the file system
//     refuses hard links, the commit goes on without;
//  2. the record of the commit (which temporary becomes which page, which
//     pages go, the hidden names) is written, with an end mark, and
//     flushed to the disk;
//  3. the renames, then the removals;
//  4. the record is removed, then the hidden names, which frees the old
//     pages' blocks.
// When a rename or removal fails, its page goes into `failed` and those
// made are undone, the last first, from the hidden names; when the record
// cannot be written, its name goes into `failed`. The caller holds the
// signals, so that a signal waits until the commit is whole.
CommitEnd commit_pages(int dir_fd, std::string_view id, const std::vector<CommitPage>& pages,
                       const std::vector<std::string>& remove, std::string& failed);

// Finishes, from its record, the commit of `id` that a run that is gone
// left: the temporaries still there are renamed over their pages, the pages
// to remove are removed, then the hidden names and the record. A record
// that was not written whole is only removed: that commit had not begun.
// A file of the record's name that the program did not write is left
// alone. Returns how many files were removed (0 when there is no record).
int roll_forward(int dir_fd, std::string_view id);

}  // namespace gedframes
