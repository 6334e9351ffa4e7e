// The real executable, driven through its standard input in a directory of
// its own: the pages and the console must match to the byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "gedcom/line.h"
#include "gedcom/reader.h"
#include "gedcom/source.h"
#include "gedcom/text_reader.h"
#include "gedcom/utf8.h"
#include "tests/support/page_text.h"
#include "tests/support/program.h"
#include "tests/support/real_files.h"

namespace gedframes {
namespace {

namespace fs = std::filesystem;
using testing::html_unescape;
using testing::invalid_utf8_at;
using testing::percent_decode;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

// These tests run the built program with scripted answers or arguments in a temporary directory,
// then compare its exit status, console text and the pages it leaves. The first group works on
// fixtures and small generated files, where the expected text is known in advance. The real-file
// group goes through for_each_real_file, which converts a file under the identifier REAL and hands
// the folder of pages to a check. The checks read the GEDCOM file a second time to learn which
// records it holds, pull anchors and links from the pages with regular expressions, and compare
// the two sets.
const std::string kExe = GEDFRAMES_EXE;
const std::string kExpected = GEDFRAMES_EXPECTED_DIR;

// Gives bare entry names without descending into subdirectories, which count as entries too. A set
// makes the comparison independent of the order in which the system lists a directory.
std::set<std::string> files_in(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text
// does not loop: "a" replaced by "aa" in "ba" gives "baa" and stops. The searched text must not be
// empty, since an empty string is found at every position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

TEST(Program, WorkedRecordGivesTheFivePagesToTheByte) {
  TempDir dir;
  fs::copy_file(kExpected + "/worked/worked.ged", dir.file("worked.ged"));
  // The two input lines answer the two prompts: the file name, then the identifier. The file name
  // is relative because the program runs with the temporary directory as its working directory.
  testing::ProgramRun r = run_program(kExe, "worked.ged\nABCD\n", dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, read_file(kExpected + "/worked/console.txt"));
  EXPECT_EQ(r.error, "");
  const char* pages[] = {"ABCD_mai.htm", "ABCD_per.htm", "ABCD_huw.htm", "ABCD_nam.htm",
                         "ABCD_exp.htm"};
  for (const char* page : pages) {
    // The stored pages hold a placeholder where the contact address goes, so the fixture does not
    // depend on the address the build was given.
    std::string expected = replace_all(read_file(kExpected + "/worked/" + page), "@CONTACT@",
                                       GEDFRAMES_CONTACT_EMAIL);
    EXPECT_EQ(read_file(dir.file(page)), expected) << page;
  }
  // The five pages and the copied input make six; a leftover temporary file would make seven.
  EXPECT_EQ(files_in(dir.path()).size(), 6u);
}

TEST(Program, MissingFileCreatesNoPage) {
  TempDir dir;
  // The identifier is supplied although it must not be asked for: the expected output ends with
  // the open error and holds no identifier prompt.
  testing::ProgramRun r = run_program(kExe, "absent.ged\nABCD\n", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "Version 1.0\nGedcom data file             : Could not open absent.ged for reading\n");
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(Program, DirectoryAsInputCreatesNoPage) {
  TempDir dir;
  // On POSIX systems a directory can be opened for reading and fails only when it is read. The
  // program must still report it as a file it could not open, before it asks for the identifier.
  fs::create_directory(dir.file("family.ged"));
  testing::ProgramRun r = run_program(kExe, "family.ged\nABCD\n", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "Version 1.0\nGedcom data file             : Could not open family.ged for reading\n");
  EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"family.ged"});
}

TEST(Program, InputEndingInTheDialogueCreatesNoPage) {
  TempDir dir;
  write_file(dir.file("in.ged"), "0 HEAD\n0 TRLR\n");
  // "AB" is too short, so the identifier is asked for a second time, and only then does the end of
  // the input stop the run. That is why the prompt appears twice in the expected output.
  testing::ProgramRun r = run_program(kExe, "in.ged\nAB", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "Version 1.0\nGedcom data file             : HTML File Id string (4 char) : "
            "HTML File Id string (4 char) : \nNo answer given\n");
  EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"in.ged"});
}

TEST(Program, FullDiskIsReported) {
  // A file size limit fills the disk: the marriages page reaches it first.
  TempDir dir;
  std::string gedcom;
  // Each turn adds one family with one attribute, and both go to the marriages page. The input
  // comes to about 109,000 bytes, which is over the limit itself, but the test writes it before
  // the limited process starts.
  for (int i = 0; i < 5000; ++i) gedcom += "0 @F" + std::to_string(i) + "@ FAM\n1 DIV Y\n";
  write_file(dir.file("in.ged"), gedcom);
  testing::ProgramRun r =
      run_program(kExe, "in.ged\nABCD\n", dir.path(), {.file_size_limit = 65536});
  EXPECT_EQ(r.status, 1);
  // Only the start and the end of the console are compared. The progress dots between them depend
  // on how far the conversion got before the write failed.
  EXPECT_TRUE(r.output.starts_with(
      "Version 1.0\nGedcom data file             : HTML File Id string (4 char) : Working "));
  EXPECT_TRUE(r.output.ends_with("Could not write ABCD_huw.htm\n")) << r.output;
  // Neither the page that failed nor any page finished before it may stay behind.
  EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"in.ged"});
}

TEST(Program, BundledSampleConverts) {
  TempDir dir;
  testing::ProgramRun r =
      run_program(kExe, std::string(GEDFRAMES_SAMPLE) + "\nDEMO\n", dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  std::string persons = read_file(dir.file("DEMO_per.htm"));
  std::string marriages = read_file(dir.file("DEMO_huw.htm"));
  for (const char* id : {"@I1@", "@I2@", "@I3@", "@I4@", "@I5@"})
    EXPECT_NE(persons.find(std::string("<A NAME=\"") + id + "\">"), std::string::npos) << id;
  // @S1@ is not a family, yet its anchor is expected here: the persons page takes individuals, and
  // the other records go to the marriages page.
  for (const char* id : {"@F1@", "@F2@", "@S1@"})
    EXPECT_NE(marriages.find(std::string("<A NAME=\"") + id + "\">"), std::string::npos) << id;
}

// ---- character sets ---------------------------------------------------------

struct CharsetFixture {
  // A name in the charsets folder; the test copies the file to in.ged before each run, so the
  // warning text can name a fixed file.
  const char* file;
  std::string name;   // the NAME line's value, in UTF-8
  std::string place;  // the PLAC line's value, in UTF-8
  std::string warning = "";  // the warning line after the prompts, if any
};

TEST(Program, EveryCharacterSetComesOutInUtf8) {
  // U+10348 lies above U+FFFF, so UTF-16 stores it as a surrogate pair and UTF-8 as four bytes. A
  // decoder that turned each 16-bit unit into a character of its own would fail here.
  const std::string cyrillic = "\u0418\u0432\u0430\u043d /\u041a\u0443\u0437\u043d\u0435\u0446\u043e\u0432 "
                               "\U00010348/";
  const std::string moscow = "\u041c\u043e\u0441\u043a\u0432\u0430 \U0001F600";
  // The wide encodings and UTF-8 come with and without a byte order mark, so both ways of
  // recognising them are run. In windows-1252 byte 0x80 is the euro sign and 0x81 has no
  // character, which is expected as U+0081. In the last fixture the byte 0xE8 is U+010D in
  // windows-1250 but U+00E8 in windows-1252, hence the changed letter in the expected name.
  const CharsetFixture fixtures[] = {
      {"ansel.ged", "Ren\u00e9 /M\u00fcller/", "K\u00f6ln \u2260 \u0141\u00f3d\u017a"},
      {"utf16le-mark.ged", cyrillic, moscow},
      {"utf16le.ged", cyrillic, moscow},
      {"utf16be-mark.ged", cyrillic, moscow},
      {"utf16be.ged", cyrillic, moscow},
      {"windows-1252.ged", "Fran\u00e7ois /Lef\u00e8vre/", "K\u00f6ln \u20ac \u0081"},
      {"utf8-mark.ged", "S\u00f8ren /\u00d8degaard/", "\u00c5rhus \u20ac"},
      {"utf8.ged", "S\u00f8ren /\u00d8degaard/", "\u00c5rhus \u20ac"},
      // A file that says ASCII over windows-1250 bytes: its lines are not
      // UTF-8, so they are read as windows-1252, and the first is named.
      {"ascii-over-1250.ged", "Ivana /Zeln\u00ed\u00e8kov\u00e1/", "Brno",
       "gedframes: in.ged says ASCII but line 6 is not: read as windows-1252 (use --charset to "
       "choose)\n"},
  };
  for (const CharsetFixture& f : fixtures) {
    SCOPED_TRACE(f.file);
    TempDir dir;
    fs::copy_file(kExpected + "/charsets/" + f.file, dir.file("in.ged"));
    testing::ProgramRun r = run_program(kExe, "in.ged\nABCD\n", dir.path());
    // A failed ASSERT leaves the whole test, so the fixtures after this one are not run; the trace
    // above tells which one it was.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find("Line to large"), std::string::npos);
    // A warning stands on a line of its own after the prompts.
    const std::string working = "HTML File Id string (4 char) : Working ";
    // Without a warning this only finds the prompt and "Working ", and says nothing about what
    // follows it. The next check covers that side.
    EXPECT_NE(r.output.find(working + (f.warning.empty() ? "" : "\n" + f.warning)),
              std::string::npos) << r.output;
    // Compares two truths: a line from the program must be there exactly when the fixture expects
    // a warning, so an unexpected one fails as well as a missing one.
    EXPECT_EQ(r.output.find("gedframes: ") != std::string::npos, !f.warning.empty()) << r.output;
    const std::string persons = read_file(dir.file("ABCD_per.htm"));
    const std::string marriages = read_file(dir.file("ABCD_huw.htm"));
    const std::string names = read_file(dir.file("ABCD_nam.htm"));
    // The same texts are looked for in different surroundings: a name as the full text of a link
    // and as an attribute ending in a break, the place as a deeper line in the persons page and as
    // an attribute in the marriages page. The markup behind the value shows that nothing was added
    // to its end.
    EXPECT_NE(names.find(">" + f.name + "</A>"), std::string::npos) << names;
    EXPECT_NE(persons.find(f.name + " <br>"), std::string::npos) << persons;
    EXPECT_NE(persons.find(f.place + " </FONT>"), std::string::npos) << persons;
    EXPECT_NE(marriages.find(f.place + " <br>"), std::string::npos) << marriages;
    for (const char* page : {"ABCD_mai.htm", "ABCD_per.htm", "ABCD_huw.htm", "ABCD_nam.htm",
                             "ABCD_exp.htm"}) {
      EXPECT_TRUE(valid_utf8(read_file(dir.file(page)))) << page;
    }
  }
}

// ---- real-world files -----------------------------------------------------

// The identifiers of the individual records that a run converts, read with
// the program's own line reader and decoding.
struct Individuals {
  // Kept in file order and with duplicates; the last element is the individual whose lines are
  // being read.
  std::vector<std::string> all;
  std::set<std::string> named;  // those with a NAME line
};

// Follows the rules of the converter in small: lines without a level are skipped, reading stops at
// the trailer, and a NAME belongs to the latest level-0 line. A file that cannot be opened throws,
// which fails the test instead of giving an empty and therefore passing result.
Individuals individuals_in(const std::string& path) {
  Individuals found;
  auto source = FileSource::open(path);
  if (!source) throw std::runtime_error("cannot open " + path);
  TextReader reader(*source);
  bool started = false;
  std::string current;
  while (!reader.eof()) {
    const std::optional<Line> line = split_line(reader.get_line());
    if (!line) continue;
    if (line->is_trailer()) break;
    if (line->tag.starts_with('@')) {
      started = true;
      // The record type is compared without trailing spaces, so "0 @I1@ INDI  " counts as an
      // individual.
      if (line->level == 0 && without_trailing_spaces(line->value) == "INDI") {
        found.all.emplace_back(line->tag);
      }
    }
    // Every level-0 line ends the record before it, even one without an identifier. After "0 @I1@
    // INDI" and "0 NOTE loose", current is "NOTE", so a NAME that follows is not credited to @I1@.
    if (line->level == 0 && started) current = line->tag;
    // The comparison with the last individual keeps out names in other records: a NAME under "0
    // @R1@ REPO" leaves the set unchanged.
    if (line->level > 0 && started && line->tag == "NAME" && !found.all.empty() &&
        current == found.all.back()) {
      found.named.insert(current);
    }
  }
  return found;
}

// Collects the first group of every match, without duplicates. HTML entities are undone before
// percent codes, the reverse of the order of writing. The other way round, "%26amp;" would become
// "&amp;" and then "&", though it stands for the text "&amp;". Anchor names are not URLs, so for
// them a percent sign is kept as it is.
std::set<std::string> captures(const std::string& page, const std::regex& pattern,
                               bool is_url) {
  std::set<std::string> found;
  for (std::sregex_iterator it(page.begin(), page.end(), pattern), end; it != end; ++it) {
    std::string value = html_unescape((*it)[1].str());
    found.insert(is_url ? percent_decode(value) : value);
  }
  return found;
}

// Converts every GEDCOM file of the real-world folder in a folder of its own
// and hands each to `check` with that folder; fails when the folder is
// missing in CI, skips elsewhere.
template <typename Check>
void for_each_real_file(Check check) {
  // A failed ASSERT leaves only this lambda, so the check is not called for a file whose run
  // failed. The folder lives as long as one call, so a check has to read the pages before it
  // returns.
  testing::for_each_real_gedcom(GEDFRAMES_SHARED_GEDCOM, [&](const std::string& path) {
    TempDir out;
    testing::ProgramRun r = run_program(kExe, path + "\nREAL\n", out.path());
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_NE(r.output.find("The following files where created"), std::string::npos);
    check(path, out);
  });
}

// The match ends at the first quote, which works because a quote within an identifier is written
// as an entity.
const std::regex kAnchor("<A NAME=\"([^\"]*)\"></A>");

TEST(RealFiles, EveryIndividualLandsInThePersonsPageWithItsNameLink) {
  // The target is part of the pattern, so names that link to the marriages page are left out. The
  // group holds what follows the first #, which is the identifier of the record.
  const std::regex name_link("<A HREF=\"[^\"#]*#([^\"]*)\" TARGET=\"Personen\">");
  for_each_real_file([&](const std::string& path, const TempDir& out) {
    Individuals people = individuals_in(path);
    std::set<std::string> anchors = captures(read_file(out.file("REAL_per.htm")), kAnchor, false);
    std::set<std::string> links = captures(read_file(out.file("REAL_nam.htm")), name_link, true);
    for (const std::string& id : people.all) EXPECT_TRUE(anchors.count(id)) << id;
    // Individuals without a NAME line have no entry in the names page, so only the named ones are
    // required there.
    for (const std::string& id : people.named) EXPECT_TRUE(links.count(id)) << "names link " << id;
    // Every link of the names page that points at an individual finds it.
    std::set<std::string> ids(people.all.begin(), people.all.end());
    for (const std::string& target : links) {
      // Links to other identifiers are passed over, because a name can be sent to the persons page
      // from a record that began as something else, and its fragment then names that record.
      if (ids.count(target)) {
        EXPECT_TRUE(anchors.count(target)) << target;
      }
    }
  });
}

// The command makes the dialogue's pages, byte for byte, of the same file
// with the same identifier, whether it reads the file by name or from
// standard input.
TEST(RealFiles, CommandGivesTheDialoguesPages) {
  for_each_real_file([&](const std::string& path, const TempDir& dialogue) {
    TempDir by_name, piped;
    // The first run works in the folder of the second but is told to write elsewhere. This shows
    // that the output option is followed and not merely equal to the working directory.
    testing::ProgramRun r =
        run_program(kExe, {"-q", "-o", by_name.path(), path, "REAL"}, "", piped.path());
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output + r.error, "");
    r = run_program(kExe, {"-", "REAL"}, read_file(path), piped.path());
    ASSERT_EQ(r.status, 0) << r.error;
    std::map<std::string, std::string> pages = testing::files_with_contents(dialogue.path());
    EXPECT_EQ(pages.size(), 5u);
    // Comparing whole maps checks the file names as well as the contents, so a page too many fails
    // too.
    EXPECT_EQ(testing::files_with_contents(by_name.path()), pages);
    EXPECT_EQ(testing::files_with_contents(piped.path()), pages);
  });
}

// Where a link goes: the page and the anchor, decoded, and the frame.
struct Link {
  std::string file, fragment, target;
};

// Lists links in page order with duplicates, split at the first #. Both halves are decoded so that
// they can be compared with file names and identifiers: "C%3Axy_per.htm#@I:1@" gives the file
// "C:xy_per.htm" and the fragment "@I:1@". The frame name is taken as written.
std::vector<Link> links_in(const std::string& page) {
  static const std::regex link("<A HREF=\"([^\"#]*)#([^\"]*)\" TARGET=\"([^\"]*)\">");
  std::vector<Link> found;
  for (std::sregex_iterator it(page.begin(), page.end(), link), end; it != end; ++it) {
    found.push_back({percent_decode(html_unescape((*it)[1].str())),
                     percent_decode(html_unescape((*it)[2].str())), (*it)[3].str()});
  }
  return found;
}

// The identifiers of the records a run converts: every level-0 line whose
// tag begins with @, up to the trailer, read with the program's own reader.
std::set<std::string> records_in(const std::string& path) {
  std::set<std::string> ids;
  auto source = FileSource::open(path);
  if (!source) throw std::runtime_error("cannot open " + path);
  LineReader reader(*source);
  while (!reader.eof()) {
    const std::optional<Line> line = split_line(reader.get_line());
    if (!line) continue;
    // Records behind the trailer are not converted, so a pointer to one of them counts as a
    // pointer to a record that is absent.
    if (line->is_trailer()) break;
    if (line->starts_record()) ids.emplace(line->tag);
  }
  return ids;
}

// Puts each link in one of five classes: good, wrong page or frame, anchor in the other page,
// record present but without an anchor, and record absent from the file. The first passes, the
// middle three fail the test, and the last is only counted, since the converter cannot repair the
// data.
TEST(RealFiles, NoLinkIsDeadButPointersToRecordsTheFileLacks) {
  for_each_real_file([&](const std::string& path, const TempDir& out) {
    const std::set<std::string> records = records_in(path);
    const std::string per = "REAL_per.htm", huw = "REAL_huw.htm", nam = "REAL_nam.htm";
    std::map<std::string, std::set<std::string>> anchors;
    for (const std::string& page : {per, huw}) {
      anchors[page] = captures(read_file(out.file(page)), kAnchor, false);
    }
    // A link has to name a page and the frame that belongs to it. The names page is not in the
    // map, so a link to it is reported.
    const std::map<std::string, std::string> frame_of{{per, "Personen"}, {huw, "Huwelijken"}};
    std::vector<std::string> dead;
    int missing_records = 0;
    for (const std::string& page : {per, huw, nam}) {
      for (const Link& l : links_in(read_file(out.file(page)))) {
        const std::string where = page + ": #" + l.fragment + " in " + l.file + " (" + l.target + ")";
        auto frame = frame_of.find(l.file);
        if (frame == frame_of.end() || frame->second != l.target) {
          dead.push_back(where + ": not a page of the set in its frame");
        } else if (anchors[l.file].count(l.fragment) == 0) {
          // This branch is reached only when the linked page lacks the anchor, so a hit in either
          // set means that the other page has it.
          bool elsewhere = anchors[per].count(l.fragment) || anchors[huw].count(l.fragment);
          if (elsewhere) {
            dead.push_back(where + ": the anchor is in the other page");
          } else if (records.count(l.fragment)) {
            dead.push_back(where + ": the file holds that record, but no page has its anchor");
          } else {
            ++missing_records;  // a pointer to a record the file does not hold
          }
        }
      }
    }
    // The message shows at most five dead links. The minimum keeps the end of the range within the
    // vector when there are fewer.
    EXPECT_TRUE(dead.empty()) << dead.size() << " dead links (" << missing_records
                              << " more to records the file lacks), the first: "
                              << ::testing::PrintToString(std::vector<std::string>(
                                     dead.begin(), dead.begin() + std::min<std::size_t>(5, dead.size())));
    // The frames of the main page show pages of the set.
    static const std::regex frame_src("<FRAME SRC=\"([^\"]*)\"");
    // The sources are decoded as URLs first, because they are looked up as file names on disk.
    for (const std::string& src : captures(read_file(out.file("REAL_mai.htm")), frame_src, true)) {
      EXPECT_TRUE(fs::is_regular_file(out.file(src))) << "frame source " << src;
    }
  });
}

TEST(Utf8Check, TellsValidFromInvalid) {
  // Two of these are the last values before a forbidden range: ED 9F BF is U+D7FF, just below the
  // surrogates, and F4 8F BF BF is U+10FFFF, the highest code point.
  for (const char* ok : {"", "plain", "Zeln\xC3\xAD\xC4\x8Dkov\xC3\xA1", "\xE2\x82\xAC",
                         "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF"})
    EXPECT_EQ(invalid_utf8_at(ok), std::string_view::npos) << ok;
  // The expected number is where the faulty sequence starts, not where it breaks: for E2 82
  // followed by "x" it is 0, not 2. The cases cover overlong forms (C0 AF, E0 80 AF), a surrogate
  // (ED A0 80), values above U+10FFFF (F4 90, F5), a lone continuation byte and sequences cut
  // short.
  const std::pair<const char*, std::size_t> bad[] = {
      {"Zeln\xED", 4},          {"a\xC3", 1},           {"\xC0\xAF", 0},
      {"\xE0\x80\xAF", 0},     {"\xED\xA0\x80", 0},   {"\xF4\x90\x80\x80", 0},
      {"\xF5\x80\x80\x80", 0}, {"ab\x80", 2},          {"\xE2\x82", 0},
      {"\xE2\x82x", 0},         {"\xF0\x9F\x98", 0}};
  for (auto [s, at] : bad) EXPECT_EQ(invalid_utf8_at(s), at) << s;
}

TEST(RealFiles, EveryPageIsUtf8) {
  for_each_real_file([&](const std::string&, const TempDir& out) {
    for (const char* page : {"REAL_mai.htm", "REAL_per.htm", "REAL_huw.htm", "REAL_nam.htm",
                             "REAL_exp.htm"}) {
      const std::string text = read_file(out.file(page));
      const std::size_t at = invalid_utf8_at(text);
      // The failure message quotes up to 40 bytes from the faulty one on, which is enough to find
      // the text in the source file.
      EXPECT_EQ(at, std::string::npos)
          << page << " is not UTF-8 at byte " << at << ": "
          << ::testing::PrintToString(text.substr(at == std::string::npos ? 0 : at, 40));
    }
  });
}

}  // namespace
}  // namespace gedframes
