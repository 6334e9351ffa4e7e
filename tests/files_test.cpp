// Pages on disk: written apart, put in place by one commit, or removed, and
// what runs that are gone left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/files.h"
#include "markup/sink.h"
#include "tests/support/program.h"

namespace gedframes {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::map<std::string, std::string> folder(const std::string& directory) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(directory)) {
    out[entry.path().filename()] = entry.is_directory() ? "<dir>" : read_file(entry.path());
  }
  return out;
}

// The pages among them.
std::map<std::string, std::string> pages_in(const std::string& directory) {
  std::map<std::string, std::string> pages = folder(directory);
  std::erase_if(pages, [](const auto& entry) { return !entry.first.ends_with(".htm"); });
  return pages;
}

void write_page(Sink& page, const std::string& text) {
  page.write(text);
  ASSERT_TRUE(page.close());
}

// Commits the pages, true when it could; `failed` names the page that
// could not be put in place.
bool commit(Files& files, const std::vector<std::string>& pages,
            const std::vector<std::string>& remove = {}) {
  std::string failed;
  return files.commit(pages, remove, failed);
}

TEST(DiskFiles, PageIsWrittenApartAndPutInPlaceByName) {
  TempDir dir;
  write_file(dir.file("ABCD_per.htm"), "old");
  DiskFiles files(dir.path());
  std::unique_ptr<Sink> page = files.open_write("ABCD_per.htm");
  ASSERT_TRUE(page);
  write_page(*page, "new");
  // Until then the old page stands, and the new one is a hidden file that
  // no page name can be, beside the identifier's lock.
  std::map<std::string, std::string> meanwhile = folder(dir.path());
  EXPECT_EQ(meanwhile["ABCD_per.htm"], "old");
  meanwhile.erase("ABCD_per.htm");
  EXPECT_EQ(meanwhile[".ABCD.lock"], "");
  meanwhile.erase(".ABCD.lock");
  ASSERT_EQ(meanwhile.size(), 1u);
  const std::string temporary = meanwhile.begin()->first;
  EXPECT_EQ(meanwhile.begin()->second, "new");
  EXPECT_TRUE(temporary.starts_with(".ABCD.") && temporary.ends_with(".tmp")) << temporary;
  EXPECT_EQ(temporary.size(), std::string(".ABCD.XXXXXX.tmp").size()) << temporary;

  // Done, the run lets the lock go, and its file with it.
  EXPECT_TRUE(commit(files, {"ABCD_per.htm"}));
  EXPECT_EQ(folder(dir.path()), (std::map<std::string, std::string>{{"ABCD_per.htm", "new"}}));
}

TEST(DiskFiles, DiscardRemovesWhatWasNotPutInPlace) {
  TempDir dir;
  write_file(dir.file("ABCD_huw.htm"), "old");
  {
    DiskFiles files(dir.path());
    std::unique_ptr<Sink> kept = files.open_write("ABCD_per.htm");
    std::unique_ptr<Sink> dropped = files.open_write("ABCD_huw.htm");
    ASSERT_TRUE(kept && dropped);
    write_page(*kept, "kept");
    write_page(*dropped, "dropped");
    EXPECT_TRUE(commit(files, {"ABCD_per.htm"}));
    files.discard();
    EXPECT_EQ(pages_in(dir.path()), (std::map<std::string, std::string>{
                                        {"ABCD_huw.htm", "old"}, {"ABCD_per.htm", "kept"}}));
    // Going, the files discard what is still pending, scratch files too.
    std::unique_ptr<Sink> left = files.open_write("ABCD_nam.htm");
    ASSERT_TRUE(left);
    left->close();
    std::string scratch = files.open_scratch("ABCD_site");
    ASSERT_FALSE(scratch.empty());
    EXPECT_TRUE(fs::exists(scratch)) << scratch;
    EXPECT_EQ(folder(dir.path()).size(), 5u);
  }
  EXPECT_EQ(folder(dir.path()).size(), 2u);
}

TEST(DiskFiles, WhatCannotBeAPage) {
  TempDir dir;
  fs::create_directory(dir.file("ABCD_per.htm"));
  DiskFiles files(dir.path());
  EXPECT_FALSE(files.open_write("ABCD_per.htm"));
  std::string failed;
  EXPECT_FALSE(files.commit({"ABCD_huw.htm"}, {}, failed)) << "never opened";
  EXPECT_EQ(failed, "ABCD_huw.htm");
  DiskFiles nowhere(dir.file("missing"));
  EXPECT_FALSE(nowhere.open_write("ABCD_per.htm"));
  EXPECT_EQ(pages_in(dir.path()), (std::map<std::string, std::string>{{"ABCD_per.htm", "<dir>"}}));
}

// A rename that fails part way undoes those made before it: the set is
// the earlier one, whole, and no hidden name is left.
TEST(DiskFiles, CommitThatFailsPartWayIsUndone) {
  TempDir dir;
  write_file(dir.file("ABCD_per.htm"), "old per");
  DiskFiles files(dir.path());
  for (const char* name : {"ABCD_per.htm", "ABCD_nam.htm", "ABCD_huw.htm"}) {
    std::unique_ptr<Sink> page = files.open_write(name);
    ASSERT_TRUE(page);
    write_page(*page, "new");
  }
  fs::create_directory(dir.file("ABCD_huw.htm"));
  write_file(dir.file("ABCD_huw.htm/inside"), "x");
  std::string failed;
  EXPECT_FALSE(files.commit({"ABCD_per.htm", "ABCD_nam.htm", "ABCD_huw.htm"}, {}, failed));
  EXPECT_EQ(failed, "ABCD_huw.htm");
  files.discard();
  EXPECT_EQ(folder(dir.path()),
            (std::map<std::string, std::string>{
                {"ABCD_per.htm", "old per"}, {"ABCD_huw.htm", "<dir>"}}));
}

// Pages past any fixed number, the main page last, and the old parts that
// the new set no longer has removed in the same commit.
TEST(DiskFiles, CommitPutsManyPagesInPlaceAndRemovesOldOnes) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 1; i <= 40; ++i) names.push_back("ABCD_per" + std::to_string(i) + ".htm");
  names.push_back("ABCD_mai.htm");
  for (int i = 38; i <= 45; ++i) write_file(dir.file("ABCD_per" + std::to_string(i) + ".htm"), "old");
  write_file(dir.file("ABCD_nam.htm"), "other kind");
  write_file(dir.file("WXYZ_per50.htm"), "other identifier");
  DiskFiles files(dir.path());
  for (const std::string& name : names) {
    std::unique_ptr<Sink> page = files.open_write(name);
    ASSERT_TRUE(page) << name;
    write_page(*page, "new " + name);
  }
  std::vector<std::string> old = files.existing_pages("ABCD_per");
  std::sort(old.begin(), old.end());
  EXPECT_EQ(old.size(), 8u);
  std::vector<std::string> gone;
  for (const std::string& name : old)
    if (std::find(names.begin(), names.end(), name) == names.end()) gone.push_back(name);
  EXPECT_EQ(gone, (std::vector<std::string>{"ABCD_per41.htm", "ABCD_per42.htm", "ABCD_per43.htm",
                                            "ABCD_per44.htm", "ABCD_per45.htm"}));
  ASSERT_TRUE(commit(files, names, gone));
  std::map<std::string, std::string> expected{{"ABCD_nam.htm", "other kind"},
                                              {"WXYZ_per50.htm", "other identifier"}};
  for (const std::string& name : names) expected[name] = "new " + name;
  EXPECT_EQ(folder(dir.path()), expected);
}

// The files a run that is gone left, of its identifier or another, are
// removed by the next run that locks the folder, which says so; those of a
// run that still holds its lock stay.
TEST(DiskFiles, LeftoversOfRunsThatAreGoneAreRemoved) {
  TempDir dir;
  DiskFiles live(dir.path());
  std::unique_ptr<Sink> held = live.open_write("WXYZ_per.htm");
  ASSERT_TRUE(held);
  // A run of each of two identifiers, which end without discarding, as
  // killed runs do.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DiskFiles first(dir.path()), second(dir.path());
    for (auto [files, id] : {std::pair{&first, "ABCD"}, std::pair{&second, "QRST"}}) {
      for (const char* kind : {"_per.htm", "_huw.htm"}) {
        std::unique_ptr<Sink> page = files->open_write(std::string(id) + kind);
        if (!page || !page->close()) _exit(1);
      }
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(folder(dir.path()).size(), 8u);  // 5 temporaries and 3 locks

  std::vector<std::string> told;
  DiskFiles next(dir.path());
  next.on_notice([&](DiskFiles::Notice, std::string_view line) { told.emplace_back(line); });
  std::unique_ptr<Sink> page = next.open_write("ABCD_per.htm");
  ASSERT_TRUE(page);
  EXPECT_EQ(told, std::vector<std::string>{"removed 4 files left by an interrupted run in " +
                                           dir.path()});
  std::map<std::string, std::string> now = folder(dir.path());
  // The temporaries and locks of the two runs still on.
  EXPECT_EQ(now.size(), 4u);
  EXPECT_EQ(now.count(".ABCD.lock") + now.count(".WXYZ.lock"), 2u);
}

// A page long enough that its first ranges go to the disk while it is still
// written, in pieces that fall on every side of the buffer's and those
// ranges' bounds: small writes, single bytes, and large pieces passed
// straight through.
TEST(DiskFiles, LongPageIsWrittenWhole) {
  TempDir dir;
  DiskFiles files(dir.path());
  std::unique_ptr<Sink> page = files.open_write("ABCD_per.htm");
  ASSERT_TRUE(page);
  std::string expected;
  const std::size_t pieces[] = {1, 7, 4095, 4096, 4097, 131071, 131072, 131073, 1048577};
  std::size_t i = 0;
  while (expected.size() < 3 * FileSink::kWriteBehind + 12345) {
    std::string piece(pieces[i % std::size(pieces)], static_cast<char>('a' + i % 26));
    piece.back() = '\n';
    if (piece.size() == 1) {
      page->put(piece[0]);
    } else if (i % 2 == 0) {
      page->write(piece);
    } else {
      page->write_through(piece);
    }
    expected += piece;
    ++i;
  }
  ASSERT_TRUE(page->close());
  ASSERT_TRUE(commit(files, {"ABCD_per.htm"}));
  EXPECT_TRUE(read_file(dir.file("ABCD_per.htm")) == expected);
}

}  // namespace
}  // namespace gedframes
