// The real executable with --site and --living, on the real-world files and
// on small files made here: every link of a site lands, every name is in its
// index once, a private person's record shows nothing of its life, and a
// site is put in place whole or not at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gedcom/line.h"
#include "gedcom/source.h"
#include "gedcom/text_reader.h"
#include "tests/support/page_text.h"
#include "tests/support/program.h"
#include "tests/support/real_files.h"

namespace gedframes {
namespace {

namespace fs = std::filesystem;
using testing::files_with_contents;
using testing::PageLink;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

using Pages = std::map<std::string, std::string>;

const std::string kExe = GEDFRAMES_EXE;
const std::string kFixtures = GEDFRAMES_FIXTURES_DIR;
const std::string kMeta =
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n";
const std::string kId = "REAL";

// ---- the file, as the pages should show it ------------------------------------

// A record of the file: from its record line to the next level-0 line, as
// the rule on living persons and the pages take it.
struct FileRecord {
  std::string id;
  bool individual = false;
  int names = 0;                // its NAME lines, at any level below 0
  bool nothing_to_hide = true;  // no line but level-1 SEX, FAMS and FAMC
  // The values of its DATE, PLAC and NOTE lines and of the CONT and CONC
  // lines that continue them, without trailing spaces; pointers left out.
  std::vector<std::string> life;
  std::vector<std::string> spouses;  // its level-1 HUSB and WIFE pointers
};

// The records of the file up to its trailer, read with the program's own
// line reader and decoding.
std::vector<FileRecord> file_records(const std::string& path) {
  std::vector<FileRecord> records;
  std::unique_ptr<FileSource> source = FileSource::open(path);
  if (!source) throw std::runtime_error("cannot open " + path);
  TextReader reader(*source);
  bool in_record = false;
  while (!reader.eof()) {
    const std::optional<Line> line = split_line(reader.get_line());
    if (!line) continue;
    if (line->is_trailer()) break;
    if (line->level == 0) {
      in_record = line->starts_record();
      if (in_record) {
        FileRecord& r = records.emplace_back();
        r.id = line->tag;
        r.individual = without_trailing_spaces(line->value) == "INDI";
      }
      continue;
    }
    if (!in_record) continue;
    FileRecord& r = records.back();
    const std::string_view tag = line->tag, value = without_trailing_spaces(line->value);
    r.names += tag == "NAME";
    if (line->level != 1 || (tag != "SEX" && tag != "FAMS" && tag != "FAMC")) {
      r.nothing_to_hide = false;
    }
    const bool life = tag == "DATE" || tag == "PLAC" || tag == "NOTE" || tag == "CONT" ||
                      tag == "CONC";
    if (life && !value.empty() && !value.starts_with('@')) r.life.emplace_back(value);
    if (line->level == 1 && (tag == "HUSB" || tag == "WIFE")) r.spouses.emplace_back(value);
  }
  return records;
}

// ---- the pages, as a reader sees them -------------------------------------

// The kind of a page of the identifier by its name: "per", "huw", "nam",
// "mai" or "exp"; empty for a name that is no page of it.
std::string kind_of(const std::string& page, const std::string& id = kId) {
  if (!page.starts_with(id + "_") || !page.ends_with(".htm")) return {};
  return page.substr(id.size() + 1, 3);
}

// The frame that shows a kind of page.
std::string frame_of(const std::string& kind) {
  static const std::map<std::string, std::string> frames{
      {"per", "Personen"}, {"huw", "Huwelijken"}, {"nam", "Namen"}, {"exp", "Uitleg"}};
  auto it = frames.find(kind);
  return it == frames.end() ? std::string() : it->second;
}

// The number of a part from its page name: ID_per.htm is 1, ID_per7.htm 7.
int part_number(const std::string& page, const std::string& id = kId) {
  const std::string digits = page.substr(id.size() + 4, page.size() - id.size() - 8);
  return digits.empty() ? 1 : std::stoi(digits);
}

// The pages of the folder, by name; what else it holds, also hidden files,
// goes into `others`.
Pages pages_in(const std::string& folder, std::set<std::string>* others = nullptr,
               const std::string& id = kId) {
  Pages pages;
  for (const auto& [name, content] : files_with_contents(folder)) {
    if (!kind_of(name, id).empty()) {
      pages[name] = content;
    } else if (others != nullptr) {
      others->insert(name);
    }
  }
  return pages;
}

// A record as a page shows it: the text from its anchor to the rule that
// ends it, in the persons or marriages page or part that holds it.
struct ShownRecord {
  std::string page;
  std::string html;
};

// The records shown in the persons and marriages pages by the names of
// their anchors, each in the order of the parts, as the file holds them.
std::map<std::string, std::vector<ShownRecord>> shown_records(const Pages& pages) {
  std::vector<std::pair<int, std::string>> parts;
  for (const auto& [name, page] : pages) {
    const std::string kind = kind_of(name);
    if (kind == "per" || kind == "huw") parts.emplace_back(part_number(name), name);
  }
  std::sort(parts.begin(), parts.end());
  std::map<std::string, std::vector<ShownRecord>> shown;
  constexpr std::string_view kAnchor = "<A NAME=\"";
  for (const auto& [number, name] : parts) {
    const std::string& page = pages.at(name);
    for (std::size_t at = page.find(kAnchor); at != std::string::npos; at = page.find(kAnchor, at)) {
      const std::size_t end_of_name = page.find('"', at + kAnchor.size());
      const std::string anchor =
          testing::html_unescape(page.substr(at + kAnchor.size(), end_of_name - at - kAnchor.size()));
      const std::size_t end = std::min(page.find("<hr>\n", end_of_name), page.size());
      shown[anchor].push_back({name, page.substr(end_of_name, end - end_of_name)});
      at = end;
    }
  }
  return shown;
}

// The texts of a record's FONT elements of one colour, markup left out and
// unescaped, each with the text of the label (black) that stands before it.
std::vector<std::pair<std::string, std::string>> font_texts(const std::string& html,
                                                            std::string_view colour) {
  constexpr std::string_view kFont = "<FONT COLOR=\"", kEnd = "</FONT>";
  std::vector<std::pair<std::string, std::string>> found;
  std::string label;
  for (std::size_t at = html.find(kFont); at != std::string::npos; at = html.find(kFont, at)) {
    const std::string_view shown = std::string_view(html).substr(at + kFont.size(), 7);
    const std::size_t start = html.find(">\n", at) + 2;
    const std::size_t end = std::min(html.find(kEnd, start), html.size());
    std::string text;
    bool in_markup = false;
    for (std::size_t i = start; i < end; ++i) {
      if (html[i] == '<' || html[i] == '>') {
        in_markup = html[i] == '<';
      } else if (!in_markup) {
        text.push_back(html[i]);
      }
    }
    text = testing::html_unescape(text);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    if (shown == "#000000") label = text;
    if (shown == colour) found.emplace_back(label, text);
    at = end;
  }
  return found;
}

// The record without the text of its links, which shows other records.
std::string without_link_texts(const std::string& html) {
  static const std::regex link("(<A HREF=[^>]*>)[^<]*</A>");
  return std::regex_replace(html, link, "$1</A>");
}

// ---- runs -------------------------------------------------------------------

// Runs the command form with `args`, then FILE and the identifier, in
// `folder`; the run, which must end well.
testing::ProgramRun convert(std::vector<std::string> args, const std::string& file,
                            const std::string& folder, const std::string& input = "") {
  args.push_back(file);
  args.push_back(kId);
  testing::ProgramRun r = run_program(kExe, args, input, folder);
  EXPECT_EQ(r.status, 0) << r.error;
  return r;
}

// The counts of `gedframes: N of M persons are private`, when the line is there.
std::optional<std::pair<long, long>> private_count(const std::string& error) {
  static const std::regex line("gedframes: ([0-9]+) of ([0-9]+) persons are private\n");
  std::smatch m;
  if (!std::regex_search(error, m, line)) return std::nullopt;
  return std::pair{std::stol(m[1]), std::stol(m[2])};
}

template <typename Check>
void for_each_real_file(Check check) {
  testing::for_each_real_gedcom(GEDFRAMES_SHARED_GEDCOM, check);
}

// ---- a site of every real-world file ------------------------------------------

// What is wrong with the links of a set of pages: each link to a page
// outside the set, into a frame that does not show that kind of page (a
// link without a target stays in the frame of its page), or to an anchor
// its page lacks; and each frame of the main page that shows no page of
// the set or the wrong kind.
std::vector<std::string> dead_links(const Pages& pages, const std::string& id = kId) {
  std::map<std::string, std::set<std::string>> anchors;
  for (const auto& [name, page] : pages) {
    const std::vector<std::string> found = testing::page_anchors(page);
    anchors[name].insert(found.begin(), found.end());
  }
  std::vector<std::string> dead;
  for (const auto& [name, page] : pages) {
    for (const PageLink& l : testing::page_links(page)) {
      if (l.file.starts_with("mailto:")) continue;
      const std::string where =
          name + ": \"" + l.text + "\" to " + l.file + "#" + l.fragment + " in " + l.target;
      const std::string frame = l.target.empty() ? frame_of(kind_of(name, id)) : l.target;
      if (!pages.contains(l.file)) {
        dead.push_back(where + ": no page of the set");
      } else if (frame_of(kind_of(l.file, id)) != frame) {
        dead.push_back(where + ": not the frame of that page");
      } else if (l.has_fragment && !anchors[l.file].contains(l.fragment)) {
        dead.push_back(where + ": no such anchor");
      }
    }
  }
  static const std::regex frame("<FRAME SRC=\"([^\"]*)\" NAME=\"([^\"]*)\">");
  const std::string& main = pages.at(id + "_mai.htm");
  for (std::sregex_iterator it(main.begin(), main.end(), frame), end; it != end; ++it) {
    const std::string src = testing::percent_decode(testing::html_unescape((*it)[1].str()));
    if (!pages.contains(src) || frame_of(kind_of(src, id)) != (*it)[2].str()) {
      dead.push_back("the frame " + (*it)[2].str() + " shows " + src);
    }
  }
  return dead;
}

std::string first_of(const std::vector<std::string>& problems) {
  return problems.empty() ? std::string() : problems.front();
}

// Each entry of the letter pages by the record it links to; and what is
// wrong with the index of letters: a letter whose pages, followed from the
// first by their Next part links, hold another number of names than the
// index gives it.
std::map<std::string, int> name_entries(const Pages& pages, std::vector<std::string>& wrong,
                                        const std::string& id = kId) {
  std::map<std::string, int> entries;
  for (const auto& [name, page] : pages) {
    if (kind_of(name, id) != "nam" || name == id + "_nam.htm") continue;
    for (const PageLink& l : testing::page_links(page)) entries[l.fragment] += l.has_fragment;
  }
  entries.erase("");
  static const std::regex letter("<A HREF=\"([^\"]*)\">([^<]*)</A> ([0-9]+)<br>");
  const std::string& index = pages.at(id + "_nam.htm");
  for (std::sregex_iterator it(index.begin(), index.end(), letter), end; it != end; ++it) {
    std::string page = testing::percent_decode(testing::html_unescape((*it)[1].str()));
    long names = 0;
    for (int parts = 0; pages.contains(page) && parts < 1000; ++parts) {
      std::string next;
      for (const PageLink& l : testing::page_links(pages.at(page))) {
        names += l.has_fragment;
        if (l.text == "Next part") next = l.file;
      }
      page = next;
    }
    if (names != std::stol((*it)[3].str())) {
      wrong.push_back((*it)[2].str() + ": " + std::to_string(names) + " names, the index says " +
                      (*it)[3].str());
    }
  }
  return entries;
}

TEST(RealSites, EveryPageIsWholeAndEveryLinkLands) {
  for_each_real_file([&](const std::string& path) {
    TempDir out;
    convert({"-q", "--site", "--now-year", "2026"}, path, out.path());
    std::set<std::string> others;
    const Pages pages = pages_in(out.path(), &others);
    EXPECT_TRUE(others.empty()) << "left in the folder: " << *others.begin();
    for (const auto& [name, page] : pages) {
      const std::size_t at = testing::invalid_utf8_at(page);
      EXPECT_EQ(at, std::string::npos) << name << " is not UTF-8 at byte " << at;
      EXPECT_NE(page.find(kMeta), std::string::npos) << name;
    }
    const std::vector<std::string> dead = dead_links(pages);
    EXPECT_TRUE(dead.empty()) << dead.size() << " dead links, the first " << first_of(dead);
    // Each record has its anchor in a part of its kind.
    const std::map<std::string, std::vector<ShownRecord>> shown = shown_records(pages);
    for (const FileRecord& r : file_records(path)) {
      auto it = shown.find(r.id);
      ASSERT_NE(it, shown.end()) << r.id << " has no anchor";
      EXPECT_EQ(kind_of(it->second.front().page), r.individual ? "per" : "huw") << r.id;
    }
  });
}

TEST(RealSites, EveryNameOfAPersonIsInTheLetterPagesOnce) {
  for_each_real_file([&](const std::string& path) {
    TempDir out;
    convert({"-q", "--site", "--now-year", "2026"}, path, out.path());
    std::map<std::string, int> names;
    for (const FileRecord& r : file_records(path)) {
      if (r.individual && r.names > 0) names[r.id] += r.names;
    }
    std::vector<std::string> wrong;
    EXPECT_EQ(name_entries(pages_in(out.path()), wrong), names);
    EXPECT_TRUE(wrong.empty()) << first_of(wrong);
  });
}

// ---- a site put in place whole or not at all ----------------------------------

// Everything in a folder, hidden files too: a file's bytes, "<dir>" for a
// folder.
using Folder = std::map<std::string, std::string>;

Folder folder_of(const std::string& directory) {
  Folder out;
  for (const auto& entry : fs::directory_iterator(directory)) {
    out[entry.path().filename()] = entry.is_directory() ? "<dir>" : read_file(entry.path());
  }
  return out;
}

// The names of the files in which two folders differ, each with what the
// first has of it: "missing", "extra" or "other bytes". Pages are too large
// to be printed whole.
std::vector<std::string> differences(const Folder& got, const Folder& want) {
  std::vector<std::string> found;
  for (const auto& [name, content] : want) {
    auto it = got.find(name);
    if (it == got.end()) {
      found.push_back(name + " missing");
    } else if (it->second != content) {
      found.push_back(name + " other bytes");
    }
  }
  for (const auto& [name, content] : got) {
    if (!want.contains(name)) found.push_back(name + " extra");
  }
  return found;
}

// `count` individuals, each with a name, a birth and a note, about 700
// bytes of page each; their surnames begin with the first `letters` of A to
// E.
std::string tree(int count, int letters = 5) {
  static const char* const kSurnames[] = {"Adams", "Brown", "Clark", "Dahl", "Evans"};
  std::string gedcom = "0 HEAD\n1 CHAR UTF-8\n";
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    gedcom += "0 @I" + n + "@ INDI\n1 NAME Given" + n + " /" + kSurnames[i % letters] +
              "/\n1 BIRT\n2 DATE " + std::to_string(1800 + i % 100) + "\n2 PLAC Town " + n +
              "\n1 NOTE " + std::string(400, 'x') + "\n1 FAMS @F" + n + "@\n0 @F" + n +
              "@ FAM\n1 WIFE @I" + n + "@\n";
  }
  return gedcom + "0 TRLR\n";
}

const std::vector<std::string> kSiteArgs = {"-q", "--site", "--now-year", "2026"};

// A folder that holds the site of a tree under the identifier REAL and the
// pages of another identifier, OTHR.
struct EarlierSite {
  TempDir dir;
  Folder before;  // the folder after those runs

  explicit EarlierSite(int persons) {
    write_file(dir.file("earlier.ged"), tree(persons));
    convert(kSiteArgs, "earlier.ged", dir.path());
    EXPECT_EQ(run_program(kExe, {"--site", "-q", "earlier.ged", "OTHR"}, "", dir.path()).status, 0);
    before = folder_of(dir.path());
  }
};

TEST(SiteSets, ASmallerSiteRemovesTheLeftOverPartsAndNothingElse) {
  EarlierSite earlier(3000);
  ASSERT_TRUE(earlier.before.contains("REAL_per9.htm"));
  ASSERT_TRUE(earlier.before.contains("REAL_namE.htm"));
  TempDir fresh;
  const std::string small = tree(20, 1);
  write_file(earlier.dir.file("small.ged"), small);
  write_file(fresh.file("small.ged"), small);
  convert(kSiteArgs, "small.ged", earlier.dir.path());
  convert(kSiteArgs, "small.ged", fresh.path());
  Folder expected = folder_of(fresh.path());
  for (const auto& [name, content] : earlier.before) {
    if (!name.starts_with("REAL_")) expected.insert({name, content});
  }
  EXPECT_EQ(differences(folder_of(earlier.dir.path()), expected), std::vector<std::string>{});
}

// A failure of the run, arranged in the folder of an earlier site.
struct SiteFault {
  const char* name;
  std::string gedcom;
  std::size_t file_size_limit;   // for a full disk; 0 for none
  std::string folder_at;         // a folder made under a page name the run writes
  std::string message;           // what standard error ends with
};
void PrintTo(const SiteFault& c, std::ostream* os) { *os << c.name; }

class SiteFaults : public ::testing::TestWithParam<SiteFault> {};

TEST_P(SiteFaults, LeaveTheEarlierSiteAsItWas) {
  const SiteFault& c = GetParam();
  EarlierSite earlier(600);
  write_file(earlier.dir.file("in.ged"), c.gedcom);
  if (!c.folder_at.empty()) {
    fs::remove(earlier.dir.file(c.folder_at));
    fs::create_directory(earlier.dir.file(c.folder_at));
  }
  const Folder before = folder_of(earlier.dir.path());
  std::vector<std::string> args = kSiteArgs;
  args.insert(args.end(), {"in.ged", kId});
  testing::ProgramRun r =
      run_program(kExe, args, "", earlier.dir.path(), {.file_size_limit = c.file_size_limit});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.error.starts_with("gedframes: Could not ")) << r.error;
  EXPECT_TRUE(r.error.ends_with(c.message)) << r.error;
  EXPECT_EQ(differences(folder_of(earlier.dir.path()), before), std::vector<std::string>{});
}

// One person, shown (it died), with a note of 600 KB: a part of its own,
// larger than the database.
std::string large_record() {
  std::string gedcom = "0 @I1@ INDI\n1 NAME Ann /Lee/\n1 DEAT Y\n1 NOTE x\n";
  for (int i = 0; i < 6000; ++i) gedcom += "2 CONT " + std::string(100, 'n') + "\n";
  return gedcom + "0 TRLR\n";
}

INSTANTIATE_TEST_SUITE_P(
    Each, SiteFaults,
    ::testing::Values(
        SiteFault{"the_database", tree(600), 16384, "", "(disk I/O error)\n"},
        SiteFault{"a_part", large_record(), 300000, "", "Could not write REAL_per.htm\n"},
        SiteFault{"a_folder_at_a_part", tree(2000), 0, "REAL_per3.htm",
                  "Could not open REAL_per3.htm for write\n"},
        SiteFault{"a_folder_at_a_letter_page", tree(600), 0, "REAL_namC.htm",
                  "Could not open REAL_namC.htm for write\n"}),
    [](const ::testing::TestParamInfo<SiteFault>& test) { return std::string(test.param.name); });

// An identifier may hold any character but the slashes: it stands escaped
// in the links, which still land, and the sites of several identifiers in
// one folder leave each other alone.
TEST(SiteSets, IdentifiersOfAnyCharactersLinkAndKeepApart) {
  TempDir dir;
  write_file(dir.file("in.ged"), tree(600));
  const std::string ids[] = {"C:xy", "a#%?", "\u00e9\u20ac a", "&\"<>"};
  for (const std::string& id : ids) {
    ASSERT_EQ(run_program(kExe, {"-q", "--site", "in.ged", id}, "", dir.path()).status, 0) << id;
  }
  std::map<std::string, int> names;
  for (int i = 1; i <= 600; ++i) names["@I" + std::to_string(i) + "@"] = 1;
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const Pages pages = pages_in(dir.path(), nullptr, id);
    const std::vector<std::string> dead = dead_links(pages, id);
    EXPECT_TRUE(dead.empty()) << dead.size() << " dead links, the first " << first_of(dead);
    std::vector<std::string> wrong;
    EXPECT_EQ(name_entries(pages, wrong, id), names);
    EXPECT_TRUE(wrong.empty()) << first_of(wrong);
  }
}

// ---- standard input ------------------------------------------------------------

TEST(RealSites, StandardInputGivesThePagesOfTheFileAndLeavesNoScratchFile) {
  for (const std::vector<std::string>& args :
       {kSiteArgs, std::vector<std::string>{"-q", "--living=private", "--now-year", "2026"}}) {
    SCOPED_TRACE(args[1]);
    for_each_real_file([&](const std::string& path) {
      TempDir by_name, piped;
      convert(args, path, by_name.path());
      convert(args, "-", piped.path(), read_file(path));
      EXPECT_EQ(differences(folder_of(piped.path()), folder_of(by_name.path())),
                std::vector<std::string>{});
    });
  }
}

// Writes all of `data` into the descriptor, then closes it.
void write_and_close(int fd, std::string_view data) {
  signal(SIGPIPE, SIG_IGN);  // a program that stops reading makes the write fail instead
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  close(fd);
}

// A file that is a pipe, as a shell's <(command) names it, cannot be
// opened a second time: it is read once, as standard input is.
TEST(SiteInput, APipeGivenAsTheFileGivesThePagesOfTheFile) {
  const std::string gedcom = tree(400);
  for (const std::vector<std::string>& args :
       {kSiteArgs, std::vector<std::string>{"-q", "--living=private", "--now-year", "2026"}}) {
    SCOPED_TRACE(args[1]);
    TempDir by_name, piped;
    write_file(by_name.file("in.ged"), gedcom);
    convert(args, "in.ged", by_name.path());
    fs::remove(by_name.file("in.ged"));
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    std::vector<std::string> piped_args = args;
    piped_args.insert(piped_args.end(), {"/dev/fd/" + std::to_string(pipe_fds[0]), kId});
    testing::StartedProgram p(kExe, piped.path(),
                              {.inherited = {pipe_fds[0]}, .errors_to_output = true}, piped_args);
    close(pipe_fds[0]);
    write_and_close(pipe_fds[1], gedcom);
    const testing::ProgramRun r = p.wait();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(differences(folder_of(piped.path()), folder_of(by_name.path())),
              std::vector<std::string>{});
  }
}

// ---- living persons -------------------------------------------------------------

// What a private person's record may show: these labels, its names as
// Living and the surname, its sex.
const std::set<std::string> kPrivateLabels = {"First/Last name :", "Sex :", "Marriage :",
                                              "Marriage Parents :"};
const std::set<std::string> kReducedLabels = {"Husband :", "Wife :", "Child :"};

// What a private record shows that it may not: a label it does not keep, a
// name that is not Living, a value of a date, place or note of the record.
std::vector<std::string> private_leaks(const FileRecord& r, const std::string& html,
                                       const std::set<std::string>& labels) {
  std::vector<std::string> leaks;
  for (const auto& [label, text] : font_texts(html, "#000000")) {
    if (!labels.contains(label)) leaks.push_back(r.id + " shows " + label);
  }
  for (const auto& [label, text] : font_texts(html, "#00AA00")) {
    if (label == "First/Last name :" && !text.starts_with("Living")) {
      leaks.push_back(r.id + " shows the name " + text);
    }
    for (const std::string& value : r.life) {
      if (text.find(value) != std::string::npos) leaks.push_back(r.id + " shows " + value);
    }
  }
  return leaks;
}

// The persons that a run with --living=private shows as private, found by
// comparing each record with the run that shows everyone: a record that
// differs but for the text of its links is private. Of a record with
// nothing to hide the pages cannot tell: those are counted in `unknown`.
std::set<std::string> private_persons(const std::vector<FileRecord>& records,
                                      const Pages& shown, const Pages& kept, long& unknown) {
  const auto all = shown_records(shown), reduced = shown_records(kept);
  std::map<std::string, std::size_t> seen;
  std::set<std::string> persons;
  unknown = 0;
  for (const FileRecord& r : records) {
    const std::size_t k = seen[r.id]++;
    if (!r.individual || !all.contains(r.id) || !reduced.contains(r.id)) continue;
    if (k >= all.at(r.id).size() || k >= reduced.at(r.id).size()) continue;
    const std::string& html = reduced.at(r.id)[k].html;
    if (without_link_texts(all.at(r.id)[k].html) != without_link_texts(html)) {
      persons.insert(r.id);
    } else if (r.nothing_to_hide) {
      ++unknown;
    }
  }
  return persons;
}

// What the pages show of the private persons and of the families of
// private spouses that they may not.
std::vector<std::string> leaks_of(const std::vector<FileRecord>& records,
                                  const std::set<std::string>& persons, const Pages& kept) {
  const auto reduced = shown_records(kept);
  std::set<std::string> individuals;
  for (const FileRecord& r : records) {
    if (r.individual) individuals.insert(r.id);
  }
  std::vector<std::string> leaks;
  for (const FileRecord& r : records) {
    if (!reduced.contains(r.id)) continue;
    // A family both of whose spouses are private, or one private and the
    // other missing, shows only its members.
    const bool family = !r.individual && !r.spouses.empty() &&
                        std::all_of(r.spouses.begin(), r.spouses.end(), [&](const std::string& s) {
                          return persons.contains(s) || !individuals.contains(s);
                        }) &&
                        std::any_of(r.spouses.begin(), r.spouses.end(),
                                    [&](const std::string& s) { return persons.contains(s); });
    if (!family && !(r.individual && persons.contains(r.id))) continue;
    for (const ShownRecord& shown : reduced.at(r.id)) {
      const auto found = private_leaks(r, shown.html, family ? kReducedLabels : kPrivateLabels);
      leaks.insert(leaks.end(), found.begin(), found.end());
    }
  }
  return leaks;
}

// In a site: what links to a private person show besides Living and its
// surname: years, or another name.
std::vector<std::string> named_leaks(const std::set<std::string>& persons, const Pages& kept) {
  static const std::regex years(" \\([0-9]*–[0-9]*\\)$");
  std::vector<std::string> leaks;
  for (const auto& [name, page] : kept) {
    const bool letters = kind_of(name) == "nam";
    for (const PageLink& l : testing::page_links(page)) {
      if (!l.has_fragment || !persons.contains(l.fragment)) continue;
      const bool shown = letters ? l.text == "Living"
                                 : l.text.starts_with("Living") && !std::regex_search(l.text, years);
      if (!shown) leaks.push_back(name + ": \"" + l.text + "\" for " + l.fragment);
    }
  }
  return leaks;
}

TEST(RealFilesPrivate, NoPageOfAPrivatePersonHoldsItsDatesPlacesOrNotes) {
  for (const bool site : {true, false}) {
    SCOPED_TRACE(site ? "--site" : "--living=private");
    for_each_real_file([&](const std::string& path) {
      TempDir all, kept;
      std::vector<std::string> args = {"--now-year", "2026"};
      if (site) args.push_back("--site");
      std::vector<std::string> show = args, hide = args;
      show.push_back("--living=show");
      hide.push_back("--living=private");
      convert(show, path, all.path());
      const std::optional<std::pair<long, long>> count =
          private_count(convert(hide, path, kept.path()).error);
      ASSERT_TRUE(count);
      const std::vector<FileRecord> records = file_records(path);
      const Pages kept_pages = pages_in(kept.path());
      long unknown = 0;
      const std::set<std::string> persons =
          private_persons(records, pages_in(all.path()), kept_pages, unknown);
      std::set<std::string> individuals;
      for (const FileRecord& r : records) {
        if (r.individual) individuals.insert(r.id);
      }
      EXPECT_EQ(count->second, static_cast<long>(individuals.size()));
      EXPECT_GE(count->first, static_cast<long>(persons.size()));
      EXPECT_LE(count->first, static_cast<long>(persons.size()) + unknown);
      const std::vector<std::string> leaks = leaks_of(records, persons, kept_pages);
      EXPECT_TRUE(leaks.empty()) << leaks.size() << " leaks, the first " << first_of(leaks);
      if (site) {
        const std::vector<std::string> named = named_leaks(persons, kept_pages);
        EXPECT_TRUE(named.empty()) << named.size() << " leaks, the first " << first_of(named);
      }
    });
  }
}

struct CountCase {
  std::vector<std::string> args;
  std::string line;  // on standard error, or empty for none
};

TEST(LivingFixture, TellsHowManyPersonsArePrivate) {
  const std::string fixture = kFixtures + "/living.ged";
  const std::string counted = "gedframes: 22 of 40 persons are private\n";
  const CountCase cases[] = {
      {{"--site", "--now-year", "2026"}, counted},
      {{"--living=private", "--now-year", "2026"}, counted},
      {{"--living", "private", "--now-year", "2026"}, counted},
      // A year later B1927, H1947, W1947, P1947 and K1907 are shown.
      {{"--site", "--living=private", "--now-year", "2027"},
       "gedframes: 17 of 40 persons are private\n"},
      {{"-q", "--site", "--now-year", "2026"}, ""},
      {{"--site", "--living=show", "--now-year", "2026"}, ""},
      {{"--now-year", "2026"}, ""},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir out;
    const std::string error = convert(c.args, fixture, out.path()).error;
    if (c.line.empty()) {
      EXPECT_EQ(error.find("private"), std::string::npos) << error;
    } else {
      EXPECT_NE(error.find(c.line), std::string::npos) << error;
    }
  }
}

// Without --site, showing every person is what the program did before the
// rule: the same pages, whatever the year.
TEST(RealFilesPrivate, ShowingEveryoneGivesThePagesOfARunWithoutOptions) {
  for_each_real_file([&](const std::string& path) {
    TempDir plain;
    convert({"-q"}, path, plain.path());
    const auto expected = folder_of(plain.path());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-q", "--living=show"},
          std::vector<std::string>{"-q", "--living", "show", "--now-year", "2026"},
          std::vector<std::string>{"-q", "--now-year", "1900"}}) {
      TempDir out;
      convert(args, path, out.path());
      EXPECT_EQ(differences(folder_of(out.path()), expected), std::vector<std::string>{})
          << ::testing::PrintToString(args);
    }
  });
}

}  // namespace
}  // namespace gedframes
