// The real executable as a command: every form of its arguments, what it
// writes to each stream, its exit status, and what it leaves on disk. The
// pages must be those the dialogue gives for the same file and identifier.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "gedframes_config.h"
#include "tests/support/program.h"

namespace gedframes {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

// Runs the built program in scratch folders and compares its exit status, its streams and the
// files it leaves with exact expectations. Workspace fills a folder and takes a snapshot of it,
// run() starts the program there, and tree() is then compared with that snapshot, alone or with
// the expected pages added. Those pages come from dialogue_pages(), which feeds the same program
// two lines of input instead of arguments, so no page contents are stored here. Tables of cases
// drive the conversions, usage errors, failures and information options. Single tests cover
// unwritable output, progress dots, a file size limit and misstated character sets.
const std::string kExe = GEDFRAMES_EXE;
const std::string kSampleText = read_file(GEDFRAMES_SAMPLE);
const std::string kUsage =
    "Usage: gedframes [-o DIR] [-q] [--charset NAME] FILE [ID]\n"
    "Try 'gedframes --help' for more information.\n";

using Tree = std::map<std::string, std::string>;  // relative path -> contents

// Every regular file below `root`, by its path relative to it.
Tree tree_of(const std::string& root) {
  // Directories get no entry, so two trees that differ only by an empty folder compare equal. A
  // test that must notice such a folder has to look for it separately, as expect_refused() does
  // with site.
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      tree[fs::relative(entry.path(), root).string()] = read_file(entry.path());
  return tree;
}

// The pages the dialogue makes of the sample with the identifier id_str.
const Tree& dialogue_pages(const std::string& id_str) {
  // Pages are kept per identifier for the life of the process, because several cases share one and
  // each miss costs a run of the program. References to elements of a std::map survive later
  // insertions, so a caller's reference stays good when another identifier is added.
  static std::map<std::string, Tree> made;
  auto it = made.find(id_str);
  if (it != made.end()) return it->second;
  TempDir dir;
  write_file(dir.file("in.ged"), kSampleText);
  // The first line of input answers with the file and the second with the identifier. The file
  // name is relative, so the run has to start in dir, where the pages are then collected.
  testing::ProgramRun r = run_program(kExe, "in.ged\n" + id_str + "\n", dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  Tree pages = tree_of(dir.path());
  // The input file lies in the same folder as the pages and has to go before the count, which
  // would otherwise be 6 instead of 5.
  pages.erase("in.ged");
  EXPECT_EQ(pages.size(), 5u);
  return made[id_str] = pages;
}

// The folder a command runs in: work/ inside a scratch folder, holding the
// sample under several names and a folder with a file of its own.
class Workspace {
 public:
  // work/ is one level below the scratch root so that a case can write to ../up and still land
  // inside the tree that is compared and cleaned up with root_.
  Workspace() {
    fs::create_directories(root_.file("work/existing"));
    fs::create_directories(root_.file("work/sub"));
    for (const char* name :
         {"family.ged", "royal92.ged", "-dash.ged", "sub/smith.family.ged", "\u00e9t\u00e9s.ged"})
      write_file(work() + "/" + name, kSampleText);
    write_file(work() + "/existing/keep.txt", "kept\n");
    // The snapshot has to come after the last write above. A file added later would be missing
    // from before_ and make each comparison with it fail.
    before_ = tree();
  }
  std::string work() const { return root_.file("work"); }
  std::string path(const std::string& relative) const { return root_.file(relative); }
  // Everything in the scratch folder, by paths relative to it.
  Tree tree() const { return tree_of(root_.path()); }
  // The tree as it was before the run, with the pages of `id_str` in
  // `folder` (relative to work/).
  Tree with_pages(const std::string& folder, const std::string& id_str) const {
    // Starting from the full snapshot makes the comparison strict in both directions: a changed
    // input file, a stray extra file and a missing page all show up as a difference.
    Tree want = before_;
    // Keys are normalized because tree_of() yields plain relative paths. Folder "." gives
    // work/./roya_mai.htm, which becomes work/roya_mai.htm, and "../up" gives
    // work/../up/SMIT_mai.htm, which becomes up/SMIT_mai.htm.
    for (const auto& [name, contents] : dialogue_pages(id_str))
      want[fs::path("work/" + folder + "/" + name).lexically_normal().string()] = contents;
    return want;
  }
  const Tree& before() const { return before_; }

  // Arguments are resolved against work/, so the cases can use short relative names, and the
  // messages they expect repeat those names unchanged.
  testing::ProgramRun run(const std::vector<std::string>& args, const std::string& input = "") {
    return run_program(kExe, args, input, work());
  }

 private:
  TempDir root_;
  Tree before_;
};

// The list of pages on standard output; `shown` is the folder as the
// command names it.
std::string summary(const std::string& shown, const std::string& id_str) {
  // `shown` is put directly before the identifier, so it must be empty or end in a slash: "site/"
  // with "fami" gives site/fami_mai.htm. The cases expect this same form whether the option was
  // written as site or as site/.
  return "Main        : " + shown + id_str + "_mai.htm\n" +
         "Persons     : " + shown + id_str + "_per.htm\n" +
         "Marriages   : " + shown + id_str + "_huw.htm\n" +
         "Names       : " + shown + id_str + "_nam.htm\n" +
         "Explanation : " + shown + id_str + "_exp.htm\n";
}

// ---- conversions -------------------------------------------------------------

struct ConvertCase {
  // Becomes the last part of the test's name, so it must be unique within its table and consist of
  // letters and digits only, as GoogleTest requires.
  const char* name;
  std::vector<std::string> args;
  // When false the program gets empty input, so a case that names a file cannot pass by reading
  // the sample from standard input.
  bool sample_on_stdin;
  std::string id_str;  // the identifier the pages get
  std::string folder;  // where they land, relative to the working folder
  std::string output;  // standard output
  std::string error;   // standard error
};
// GoogleTest finds this overload through the namespace of the argument type. It has to stay in the
// same namespace as ConvertCase, or failures print the raw bytes of the struct instead of the case
// name.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class Converts : public ::testing::TestWithParam<ConvertCase> {};

// The tree is compared as a whole, so this checks the page names, their folder and their contents,
// and also that the input files and existing/keep.txt are untouched.
TEST_P(Converts, TheDialoguesPages) {
  const ConvertCase& c = GetParam();
  Workspace ws;
  testing::ProgramRun r = ws.run(c.args, c.sample_on_stdin ? kSampleText : "");
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.output, c.output);
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(ws.tree(), ws.with_pages(c.folder, c.id_str));
}

// Holds the complete standard error, prefix and newline included. The notice belongs to what -q
// silences: QuietShort passes the same SMITHS and expects an empty error.
const std::string kCutSmiths = "gedframes: the identifier 'SMITHS' is cut to SMIT\n";

INSTANTIATE_TEST_SUITE_P(
    Forms, Converts,
    ::testing::Values(
        // The identifier.
        ConvertCase{"DefaultIdFromTheName", {"royal92.ged"}, false, "roya", ".",
                    summary("", "roya"), ""},
        ConvertCase{"DefaultIdFromTheBaseName", {"sub/smith.family.ged"}, false, "smit", ".",
                    summary("", "smit"), ""},
        ConvertCase{"GivenId", {"family.ged", "SMIT"}, false, "SMIT", ".", summary("", "SMIT"),
                    ""},
        ConvertCase{"LongerIdIsCut", {"family.ged", "SMITHS"}, false, "SMIT", ".",
                    summary("", "SMIT"), kCutSmiths},
        ConvertCase{"SeparatorInTheCutPartIsNoMatter", {"family.ged", "ABCD/x"}, false, "ABCD",
                    ".", summary("", "ABCD"),
                    "gedframes: the identifier 'ABCD/x' is cut to ABCD\n"},
        // Characters are code points in an identifier that is UTF-8.
        ConvertCase{"Utf8IdIsCutInCharacters", {"family.ged", "a\u00e9\u20acxyz"}, false,
                    "a\u00e9\u20acx", ".", summary("", "a\u00e9\u20acx"),
                    "gedframes: the identifier 'a\u00e9\u20acxyz' is cut to a\u00e9\u20acx\n"},
        ConvertCase{"Utf8IdFromTheName", {"\u00e9t\u00e9s.ged"}, false, "\u00e9t\u00e9s", ".",
                    summary("", "\u00e9t\u00e9s"), ""},
        // Quiet.
        ConvertCase{"QuietShort", {"-q", "family.ged", "SMITHS"}, false, "SMIT", ".", "", ""},
        ConvertCase{"QuietLong", {"--quiet", "family.ged"}, false, "fami", ".", "", ""},
        // The output folder.
        ConvertCase{"OutputShort", {"-o", "site", "family.ged"}, false, "fami", "site",
                    summary("site/", "fami"), ""},
        ConvertCase{"OutputAttached", {"-osite", "family.ged"}, false, "fami", "site",
                    summary("site/", "fami"), ""},
        ConvertCase{"OutputLong", {"--output", "site", "family.ged"}, false, "fami", "site",
                    summary("site/", "fami"), ""},
        ConvertCase{"OutputLongWithEquals", {"--output=site", "family.ged"}, false, "fami",
                    "site", summary("site/", "fami"), ""},
        ConvertCase{"OutputWithSlash", {"-o", "site/", "family.ged"}, false, "fami", "site",
                    summary("site/", "fami"), ""},
        ConvertCase{"OutputExisting", {"-o", "existing", "family.ged"}, false, "fami",
                    "existing", summary("existing/", "fami"), ""},
        ConvertCase{"OutputRelativeUp", {"-o", "../up", "sub/smith.family.ged", "SMITHS"}, false,
                    "SMIT", "../up", summary("../up/", "SMIT"), kCutSmiths},
        // Order and the end of the options.
        ConvertCase{"OptionsAfterTheOperands", {"family.ged", "SMIT", "-q", "-o", "site"}, false,
                    "SMIT", "site", "", ""},
        ConvertCase{"OptionsBetweenTheOperands", {"family.ged", "-o", "site", "SMIT"}, false,
                    "SMIT", "site", summary("site/", "SMIT"), ""},
        ConvertCase{"DashDashEndsTheOptions", {"--", "-dash.ged"}, false, "-das", ".",
                    summary("", "-das"), ""},
        ConvertCase{"DashDashAfterOptions", {"-q", "-o", "site", "--", "-dash.ged", "-qxy"},
                    false, "-qxy", "site", "", ""},
        // Standard input.
        ConvertCase{"StandardInput", {"-", "ABCD"}, true, "ABCD", ".", summary("", "ABCD"), ""},
        ConvertCase{"StandardInputIntoAFolder", {"-o", "site", "-", "ABCD"}, true, "ABCD", "site",
                    summary("site/", "ABCD"), ""},
        // The character set.
        ConvertCase{"CharsetChosen", {"--charset", "utf-8", "family.ged"}, false, "fami", ".",
                    summary("", "fami"), ""},
        ConvertCase{"CharsetWithEquals", {"--charset=ASCII", "-", "ABCD"}, true, "ABCD", ".",
                    summary("", "ABCD"), ""}),
    [](const ::testing::TestParamInfo<ConvertCase>& test) { return test.param.name; });

// ---- usage errors ------------------------------------------------------------

struct UsageCase {
  // `message` is only the variable part. The test adds the program's prefix, the newline and the
  // two usage lines, so a row must not contain them.
  const char* name;
  std::vector<std::string> args;
  std::string message;  // the line before the usage
};
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// A run that stops with `status` and `error` and leaves every file as it was.
void expect_refused(const std::vector<std::string>& args, int status, const std::string& error) {
  // Shared by usage errors (status 2) and failures (status 1). Both promise an empty standard
  // output and an untouched folder, and differ in status and in the text of the error.
  Workspace ws;
  testing::ProgramRun r = ws.run(args);
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error, error);
  EXPECT_EQ(ws.tree(), ws.before());
  // The tree holds files only, so a site folder that was created and left empty would pass the
  // comparison above. Rows that test for a leftover folder therefore have to call it site.
  EXPECT_FALSE(fs::exists(ws.work() + "/site"));
}

TEST_P(UsageError, SaysWhyAndCreatesNothing) {
  expect_refused(GetParam().args, 2, "gedframes: " + GetParam().message + "\n" + kUsage);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, UsageError,
    ::testing::Values(
        UsageCase{"UnknownShortOption", {"-x", "family.ged"}, "unknown option -x"},
        UsageCase{"UnknownOptionInAGroup", {"-qx", "family.ged"}, "unknown option -x"},
        UsageCase{"UnknownLongOption", {"family.ged", "--frames"}, "unknown option --frames"},
        UsageCase{"UnknownLongOptionWithValue", {"--frames=4", "family.ged"},
                  "unknown option --frames"},
        UsageCase{"ValueForAFlag", {"--quiet=yes", "family.ged"},
                  "option --quiet takes no value"},
        UsageCase{"UnknownBeforeHelp", {"-x", "--help"}, "unknown option -x"},
        UsageCase{"OutputWithoutFolder", {"family.ged", "-o"}, "option -o needs a folder"},
        UsageCase{"OutputLongWithoutFolder", {"family.ged", "--output"},
                  "option --output needs a folder"},
        UsageCase{"OutputEmpty", {"-o", "", "family.ged"}, "the output folder's name is empty"},
        UsageCase{"NoFile", {"-q", "-o", "site"}, "no GEDCOM file given"},
        UsageCase{"NoFileAfterDashDash", {"--"}, "no GEDCOM file given"},
        UsageCase{"ThreeOperands", {"family.ged", "ABCD", "more"},
                  "too many arguments, from 'more' on: give FILE and ID only"},
        UsageCase{"ShortId", {"-o", "site", "family.ged", "ABC"},
                  "the identifier 'ABC' is shorter than four characters"},
        UsageCase{"ShortUtf8Id", {"family.ged", "a\u00e9\u00e9"},
                  "the identifier 'a\u00e9\u00e9' is shorter than four characters"},
        UsageCase{"EmptyId", {"family.ged", ""},
                  "the identifier '' is shorter than four characters"},
        UsageCase{"IdWithSlash", {"family.ged", "AB/C"},
                  "the identifier 'AB/C' may not contain / or \\"},
        UsageCase{"IdWithBackslash", {"family.ged", "A\\BCD"},
                  "the identifier 'A\\BC' may not contain / or \\"},
        UsageCase{"IdTooShortBeforeAMissingFile", {"absent.ged", "AB"},
                  "the identifier 'AB' is shorter than four characters"},
        UsageCase{"NameTooShortForAnId", {"-o", "site", "sub/ab.ged"},
                  "the name 'sub/ab.ged' has fewer than four characters for the identifier: "
                  "give ID after FILE"},
        UsageCase{"NameWithBackslash", {"a\\bcdef.ged"},
                  "the identifier 'a\\bc' from the name 'a\\bcdef.ged' may not contain / or \\: "
                  "give ID after FILE"},
        UsageCase{"StandardInputWithoutId", {"-o", "site", "-"},
                  "standard input has no name to take the identifier from: give ID after -"},
        UsageCase{"UnknownCharset", {"--charset", "KOI8-R", "family.ged"},
                  "unknown character set 'KOI8-R': give one of ANSEL, UTF-8 (UTF8, UNICODE, "
                  "ASCII), UTF-16LE (UTF16LE), UTF-16BE (UTF16BE), WINDOWS-1252 (ANSI, WINDOWS, "
                  "IBM WINDOWS, CP1252, LATIN1, ISO-8859-1), WINDOWS-1250 (CP1250), ISO-8859-2 "
                  "(LATIN2), ISO-8859-15 (LATIN9), CP437 (IBMPC, IBM PC), CP850 (MSDOS, IBM DOS), "
                  "MACINTOSH"},
        UsageCase{"CharsetWithoutName", {"family.ged", "--charset"},
                  "option --charset needs the name of a character set"}),
    [](const ::testing::TestParamInfo<UsageCase>& test) { return test.param.name; });

// ---- failures ----------------------------------------------------------------

struct FailureCase {
  // Unlike the message of a UsageCase, `error` is the entire standard error, with prefix and
  // newline, because no usage text follows a failure.
  const char* name;
  std::vector<std::string> args;
  std::string error;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class Fails : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Fails, WithStatusOneAndNothingCreated) { expect_refused(GetParam().args, 1, GetParam().error); }

// Only the last component of the output folder may be missing: site/deeper fails because site does
// not exist, and the parent is not created on the way. A missing input file must leave no output
// folder behind, which is why one of its rows also asks for site. The texts in parentheses are the
// system's own error descriptions.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fails,
    ::testing::Values(
        FailureCase{"MissingFile", {"absent.ged", "ABCD"},
                    "gedframes: Could not open absent.ged for reading\n"},
        FailureCase{"MissingFileMakesNoFolder", {"-o", "site", "absent.ged"},
                    "gedframes: Could not open absent.ged for reading\n"},
        FailureCase{"FolderAsFile", {"existing", "ABCD"},
                    "gedframes: Could not open existing for reading\n"},
        FailureCase{"FolderWithoutItsParent", {"-o", "site/deeper", "family.ged"},
                    "gedframes: Could not create folder site/deeper (No such file or "
                    "directory)\n"},
        FailureCase{"FolderUnderAFile", {"-o", "family.ged/site", "family.ged"},
                    "gedframes: Could not create folder family.ged/site (Not a directory)\n"},
        FailureCase{"FolderIsAFile", {"-o", "royal92.ged", "family.ged"},
                    "gedframes: Could not use royal92.ged as output folder: it is not a "
                    "folder\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& test) { return test.param.name; });

// ---- help and version --------------------------------------------------------

struct InfoCase {
  const char* name;
  std::vector<std::string> args;
  bool help;  // else the version
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

class Info : public ::testing::TestWithParam<InfoCase> {};

TEST_P(Info, GoesToStandardOutputAndConvertsNothing) {
  const InfoCase& c = GetParam();
  Workspace ws;
  testing::ProgramRun r = ws.run(c.args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, "");
  if (c.help) {
    // Only the first line of kUsage is required, up to and including its newline. The second line
    // points to --help and would make no sense inside the help itself.
    EXPECT_TRUE(r.output.starts_with(kUsage.substr(0, kUsage.find('\n') + 1))) << r.output;
    // The leading newline and two spaces tie each entry to the start of a line, so a mention of
    // the option in running text or in the usage line does not count. The trailing space keeps a
    // longer option name from matching.
    for (const char* option : {"\n  FILE ", "\n  ID ", "\n  -o, --output DIR ",
                               "\n  -q, --quiet ", "\n  --charset NAME ", "\n  -h, --help ",
                               "\n  -V, --version ", "\n  -- ", "Exit status"})
      EXPECT_NE(r.output.find(option), std::string::npos) << option;
  } else {
    EXPECT_EQ(r.output, "gedframes " + std::string(kVersion) + "\n");
  }
  EXPECT_EQ(ws.tree(), ws.before());
}

// The rows with a file show that help and version win over a complete conversion command, even
// when they come last.
INSTANTIATE_TEST_SUITE_P(
    Forms, Info,
    ::testing::Values(InfoCase{"HelpLong", {"--help"}, true},
                      InfoCase{"HelpShort", {"-h"}, true},
                      InfoCase{"HelpWithAFile", {"-o", "site", "family.ged", "--help"}, true},
                      InfoCase{"VersionLong", {"--version"}, false},
                      InfoCase{"VersionShort", {"-V"}, false},
                      InfoCase{"VersionWithAFile", {"family.ged", "-V"}, false}),
    [](const ::testing::TestParamInfo<InfoCase>& test) { return test.param.name; });

// One workspace serves all four runs, since none of them is meant to write a file.
TEST(Command, HelpAndVersionAreTheSameInBothForms) {
  Workspace ws;
  EXPECT_EQ(ws.run({"-h"}).output, ws.run({"--help"}).output);
  EXPECT_EQ(ws.run({"-V"}).output, ws.run({"--version"}).output);
}

TEST(Command, StandardOutputThatCannotBeWrittenIsAFailure) {
  Workspace ws;
  // With sh -c the argument after the command string becomes $0, so the program's path needs no
  // quoting of its own. exec replaces the shell, which makes the status that of the program.
  // Writing to /dev/full fails as on a full disk.
  testing::ProgramRun r =
      run_program("/bin/sh", {"-c", "exec \"$0\" --version >/dev/full", kExe}, "", ws.work());
  // Here the text on standard output is all the command was asked for, so losing it is a failure.
  // The next test expects status 0 for the same broken stream after a conversion.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.error, "gedframes: Could not write standard output\n");
}

// The pages are the product of a conversion: a list of them that cannot be
// shown changes nothing, as in the dialogue.
TEST(Command, PagesWrittenWhenTheirListCannotBeShown) {
  Workspace ws;
  // Only standard output is redirected to /dev/full, while the pages go to out as usual. The list
  // is lost without a message, and r.output has nothing to check.
  testing::ProgramRun r = run_program(
      "/bin/sh", {"-c", "exec \"$0\" -o out family.ged ABCD >/dev/full", kExe}, "", ws.work());
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(ws.tree(), ws.with_pages("out", "ABCD"));
}

// ---- messages during the conversion --------------------------------------------

// 250 header lines, a line of 2 MiB, 150 more and the trailer: 402 passes
// of the record loop, dots after the 101st, 202nd and 303rd.
std::string with_long_line() {
  std::string text;
  for (int i = 0; i < 250; ++i) text += "0 HEAD\n";
  // 2 << 20 is 2097152, twice the limit of 1048576 named in the message. The line is number 251,
  // so it falls between the second dot (202) and the third (303).
  text += "1 NOTE " + std::string(2 << 20, 'x') + "\n";
  for (int i = 0; i < 150; ++i) text += "0 HEAD\n";
  return text + "0 TRLR\n";
}

TEST(Command, MessageAfterDotsStartsALineOfItsOwn) {
  TempDir dir;
  write_file(dir.file("long.ged"), with_long_line());
  testing::ProgramRun r = run_program(kExe, {"long.ged"}, "", dir.path());
  EXPECT_EQ(r.status, 0);
  // Two dots are out when the long line is met, so a newline ends their line before the message.
  // The third dot follows on a fresh line, and a last newline closes it at the end of the run.
  EXPECT_EQ(r.error, "..\ngedframes: Line to large (Above 1048576)\n.\n");
  EXPECT_EQ(r.output, summary("", "long"));

  // Quiet drops the dots and the list but not the message, which now has no newline before it
  // because no line of dots is open. The upper-case identifier keeps these pages apart from those
  // of the first run, on a file system that distinguishes case.
  testing::ProgramRun quiet = run_program(kExe, {"-q", "long.ged", "LONG"}, "", dir.path());
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.error, "gedframes: Line to large (Above 1048576)\n");
  EXPECT_EQ(quiet.output, "");
  // The line that is too large must affect the page in the same way with and without dots.
  EXPECT_EQ(read_file(dir.file("long_per.htm")), read_file(dir.file("LONG_per.htm")));
}

TEST(Command, FullDiskAfterDotsIsReportedOnALineOfItsOwn) {
  TempDir dir;
  // The marriages page, some 10 KB, is the one a file size limit of 4 KiB
  // stops, when it is closed.
  std::string text = "0 @F1@ FAM\n";
  // With the FAM line and the trailer this makes 152 lines, enough for one dot after the 101st and
  // too few for a second. The error expected below therefore begins with a single dot and a
  // newline.
  for (int i = 0; i < 150; ++i) text += "1 NOTE n" + std::to_string(i) + "\n";
  write_file(dir.file("in.ged"), text + "0 TRLR\n");
  // Created beforehand, so the check at the end looks into a folder that exists whatever the
  // program does; fs::is_empty throws for a missing path.
  fs::create_directory(dir.file("site"));
  testing::ProgramRun r = run_program(kExe, {"-o", "site", "in.ged", "ABCD"}, "", dir.path(),
                                      {.file_size_limit = 4096});
  EXPECT_EQ(r.status, 1);
  // The message names the page without its folder, although the run was given -o site.
  EXPECT_EQ(r.error, ".\ngedframes: Could not write ABCD_huw.htm\n");
  EXPECT_EQ(r.output, "");
  // Not only the page that hit the limit but also those that fitted below it must be gone: a
  // failed conversion leaves no partial set.
  EXPECT_TRUE(fs::is_empty(dir.file("site")));
}

}  // namespace
}  // namespace gedframes

namespace gedframes {
namespace {

// ---- a file that misstates its character set -----------------------------------

// Says ASCII over windows-1250 bytes; its first line that is not UTF-8 is
// line 7, the first NAME line.
const std::string kMisstated =
    read_file(GEDFRAMES_BROWSER_FIXTURES "/charset-ascii-over-windows1250-sl.ged");

TEST(Command, MisstatedCharacterSetIsToldOnceAndCanBeChosen) {
  const struct {
    std::vector<std::string> options;
    std::string error;
    std::string name;  // in the names page
    std::string note;  // in the marriages page
  } cases[] = {
      {{},
       "gedframes: sl.ged says ASCII but line 7 is not: read as windows-1252 (use --charset to "
       "choose)\n",
       "Marija /Kova\u00e8i\u00e8/", "o\u00e8e, mati in h\u00e8i"},
      {{"--charset", "WINDOWS-1250"}, "", "Marija /Kova\u010di\u010d/", "o\u010de, mati in h\u010di"},
      {{"--charset=cp1250"}, "", "Marija /Kova\u010di\u010d/", "o\u010de, mati in h\u010di"},
      {{"--charset", "UTF-8"},
       "gedframes: line 7 of sl.ged is not UTF-8: read as windows-1252\n",
       "Marija /Kova\u00e8i\u00e8/", "o\u00e8e, mati in h\u00e8i"},
  };
  for (const auto& c : cases) {
    // The cases share one test body, so the trace adds the options to a failure to tell which of
    // them broke.
    SCOPED_TRACE(::testing::PrintToString(c.options));
    TempDir dir;
    write_file(dir.file("sl.ged"), kMisstated);
    std::vector<std::string> args = c.options;
    // The identifier has to be given because sl is too short to supply one. With -q the dots and
    // the list stay away, but the character set message is still expected, so the exact comparison
    // of r.error also shows that it comes just once.
    args.insert(args.end(), {"-q", "sl.ged", "SLOV"});
    testing::ProgramRun r = run_program(kExe, args, "", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, c.error);
    // The closing tag and the > in front pin the whole text of the link, so a name with extra or
    // damaged characters at either end does not match.
    EXPECT_NE(read_file(dir.file("SLOV_nam.htm")).find(">" + c.name + "</A>"), std::string::npos);
    EXPECT_NE(read_file(dir.file("SLOV_huw.htm")).find(c.note), std::string::npos);
  }
}

}  // namespace
}  // namespace gedframes
