// Pages on disk: written apart, put in place by one commit, or removed, and
// what runs that are gone left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/files.h"
#include "driver/run.h"
#include "markup/page_writer.h"
#include "markup/sink.h"
#include "tests/support/memory_files.h"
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

// A run removes its scratch files before the commit, so that they are not
// synced with the pages; the pages it writes are kept, and the folder is
// left with them alone.
TEST(DiskFiles, RemovesTheScratchFilesBeforeTheCommit) {
  TempDir dir;
  DiskFiles files(dir.path());
  std::unique_ptr<Sink> page = files.open_write("ABCD_per.htm");
  const std::string scratch = files.open_scratch("ABCD_db");
  ASSERT_TRUE(page);
  ASSERT_FALSE(scratch.empty());
  write_page(*page, "new");
  files.remove_scratch();
  EXPECT_FALSE(fs::exists(scratch)) << scratch;
  EXPECT_TRUE(commit(files, {"ABCD_per.htm"}));
  EXPECT_EQ(folder(dir.path()), (std::map<std::string, std::string>{{"ABCD_per.htm", "new"}}));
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

// Writes the i-th of pieces that fall on every side of a page buffer's and
// the disk ranges' bounds: small writes, single bytes, and large pieces
// passed straight through; adds it to `expected`.
void write_piece(Sink& page, std::size_t i, std::string& expected) {
  static constexpr std::size_t kPieces[] = {1, 7, 4095, 4096, 4097, 131071, 131072, 131073, 1048577};
  std::string piece(kPieces[i % std::size(kPieces)], static_cast<char>('a' + i % 26));
  piece.back() = '\n';
  if (piece.size() == 1) {
    page.put(piece[0]);
  } else if (i % 2 == 0) {
    page.write(piece);
  } else {
    page.write_through(piece);
  }
  expected += piece;
}

// A page long enough that its first ranges go to the disk while it is still
// written.
TEST(DiskFiles, LongPageIsWrittenWhole) {
  TempDir dir;
  DiskFiles files(dir.path());
  std::unique_ptr<Sink> page = files.open_write("ABCD_per.htm");
  ASSERT_TRUE(page);
  std::string expected;
  for (std::size_t i = 0; expected.size() < 3 * FileSink::kWriteBehind + 12345; ++i) {
    write_piece(*page, i, expected);
  }
  ASSERT_TRUE(page->close());
  ASSERT_TRUE(commit(files, {"ABCD_per.htm"}));
  EXPECT_TRUE(read_file(dir.file("ABCD_per.htm")) == expected);
}

// ---- the writing thread ---------------------------------------------------

std::thread refused(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

// Three pages written in turns through one writer, more buffers than it
// has: each file holds its own bytes whole, in order.
TEST(PageWriter, PagesWrittenInTurnsAreWhole) {
  TempDir dir;
  DiskFiles files(dir.path());
  std::unique_ptr<PageWriter> writer = PageWriter::start(start_system_thread);
  ASSERT_TRUE(writer);
  files.write_pages_on(writer.get());
  const std::vector<std::string> names = {"ABCD_per.htm", "ABCD_huw.htm", "ABCD_nam.htm"};
  std::vector<std::unique_ptr<Sink>> pages;
  for (const std::string& name : names) pages.push_back(files.open_write(name));
  std::vector<std::string> expected(names.size());
  for (std::size_t i = 0; expected[0].size() < FileSink::kWriteBehind + 12345; ++i) {
    // The pages take turns at uneven lengths, so that their buffers fill
    // at different times.
    for (std::size_t p = 0; p < pages.size(); ++p) write_piece(*pages[p], i * (p + 1), expected[p]);
  }
  for (const auto& page : pages) ASSERT_TRUE(page->close());
  ASSERT_TRUE(commit(files, names));
  for (std::size_t p = 0; p < names.size(); ++p) {
    EXPECT_TRUE(read_file(dir.file(names[p])) == expected[p]) << names[p];
  }
}

// A write the writer's thread cannot make fails that page when it is
// closed; the writer then writes nothing more, and no other page is told
// as failed: the run ends with the first failure, as it would on its own.
TEST(PageWriter, FailedWriteIsToldWhenThePageCloses) {
  TempDir dir;
  std::unique_ptr<PageWriter> writer = PageWriter::start(start_system_thread);
  ASSERT_TRUE(writer);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  FileSink failing(full, true);
  failing.write_on(*writer);
  const int other_fd = ::open(dir.file("other").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other_fd, 0);
  FileSink other(other_fd, true);
  other.write_on(*writer);
  const std::string block(Sink::kPageBuffer / 2 + 1, 'x');
  for (int i = 0; i < 8; ++i) failing.write(block);
  failing.flush();
  for (int i = 0; i < 8; ++i) other.write(block);
  EXPECT_FALSE(failing.close());
  EXPECT_FALSE(failing.ok());
  EXPECT_TRUE(other.close());
}

TEST(PageWriter, IsNothingWhenItsThreadCannotStart) {
  EXPECT_FALSE(PageWriter::start(refused));
}

// A whole run on disk, its pages written on the writing thread, by the run
// itself when that thread cannot start, and with no thread at all: the
// same pages and the same console.
TEST(WritingThread, PagesAreThoseOfOneThread) {
  TempDir input;
  std::string gedcom = "0 HEAD\n1 CHAR UTF-8\n";
  for (int i = 0; i < 20000; ++i) {
    gedcom += "0 @I" + std::to_string(i) + "@ INDI\n1 NAME A /B" + std::to_string(i) +
              "/\n1 BIRT\n2 DATE 1900\n1 FAMS @F" + std::to_string(i) + "@\n0 @F" +
              std::to_string(i) + "@ FAM\n1 HUSB @I" + std::to_string(i) + "@\n";
  }
  gedcom += "0 @I1@ INDI\n1 NOTE " + std::string(3 * Sink::kPageBuffer, 'n') + "\n0 TRLR\n";
  write_file(input.file("in.ged"), gedcom);
  RunOptions one_thread;
  one_thread.reading_thread = false;
  one_thread.writing_thread = false;
  RunOptions cannot_start;
  cannot_start.start_thread = refused;
  struct Run {
    int status;
    std::string console;
    std::map<std::string, std::string> pages;
  };
  const auto run_with = [&](const RunOptions& options) {
    TempDir dir;
    DiskFiles files(dir.path());
    testing::MemorySource answers(input.file("in.ged") + "\nABCD\n");
    std::string console;
    StringSink console_out(console);
    const int status = run(answers, console_out, files, options);
    console_out.close();
    return Run{status, console, pages_in(dir.path())};
  };
  const Run expected = run_with(one_thread);
  EXPECT_EQ(expected.status, 0);
  EXPECT_EQ(expected.pages.size(), 5u);
  for (const RunOptions& options : {RunOptions{}, cannot_start}) {
    const Run r = run_with(options);
    EXPECT_EQ(r.status, expected.status);
    EXPECT_EQ(r.console, expected.console);
    EXPECT_TRUE(r.pages == expected.pages);
  }
}

}  // namespace
}  // namespace gedframes
