#include "driver/command.h"

#include <getopt.h>

#include <charconv>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "driver/exit_status.h"
#include "driver/files.h"
#include "driver/identifier.h"
#include "driver/report.h"
#include "driver/run.h"
#include "gedcom/charset.h"
#include "gedframes_config.h"
#include "markup/format.h"

namespace gedframes {
namespace {

constexpr std::string_view kUsage =
    "Usage: gedframes [-o DIR] [-q] [--charset NAME] FILE [ID]\n"
    "Try 'gedframes --help' for more information.\n";

constexpr std::string_view kHelp =
    "Usage: gedframes [-o DIR] [-q] [--charset NAME] FILE [ID]\n"
    "       gedframes -h | --help\n"
    "       gedframes -V | --version\n"
    "       gedframes\n"
    "\n"
    "Turns the GEDCOM file FILE into five linked HTML pages that a browser shows\n"
    "as four frames: ID_mai.htm, the page to open, and ID_per.htm, ID_huw.htm,\n"
    "ID_nam.htm and ID_exp.htm beside it.\n"
    "\n"
    "  FILE              the GEDCOM file; - reads it from standard input\n"
    "  ID                four characters that begin the names of the pages; a\n"
    "                    longer one is cut to four, and / and \\ are not allowed.\n"
    "                    Without ID: the first four characters of FILE's name\n"
    "                    without its extension (royal92.ged gives roya)\n"
    "  -o, --output DIR  write the pages into DIR, created if missing (its parent\n"
    "                    must exist); by default into the current directory\n"
    "  -q, --quiet       no progress dots and no list of the pages written\n"
    "  --site            pages for a tree of any size: the persons and marriages\n"
    "                    in parts of about 256 KB, a names index sorted by surname\n"
    "                    with a page per initial letter, relatives shown by name,\n"
    "                    notes as text; living persons are private by default\n"
    "  --living=show|private\n"
    "                    private: a person taken as living (no death, burial or\n"
    "                    cremation, no date of 100 years ago or more, no family\n"
    "                    date or child's date of 80, no parent's date of 120;\n"
    "                    or a RESN confidential or privacy line) shows only\n"
    "                    Living /Surname/, its sex and its family links. The\n"
    "                    default is private with --site, show without it\n"
    "  --now-year YEAR   the current year of that rule (default: this year)\n"
    "  --charset NAME    read FILE in the character set NAME, whatever the file\n"
    "                    says (a byte-order mark is still dropped): ANSEL, UTF-8,\n"
    "                    UTF-16LE, UTF-16BE, WINDOWS-1252, WINDOWS-1250,\n"
    "                    ISO-8859-2, ISO-8859-15, CP437, CP850 or MACINTOSH\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "  --                end of the options: what follows is FILE and ID\n"
    "\n"
    "Messages and the progress dots go to standard error, the list of the pages\n"
    "written to standard output. Exit status: 0 done, 1 the conversion failed,\n"
    "2 a usage error.\n"
    "\n"
    "Without arguments gedframes asks for the file and the identifier on\n"
    "standard input and answers on standard output, as a dialogue.\n";

// The long options have values of their own, so that a value given to one
// that takes none (--quiet=x) is told apart from the short option.
enum LongOption {
  kLongOutput = 256,
  kLongQuiet,
  kLongHelp,
  kLongVersion,
  kLongSite,
  kLongLiving,
  kLongNowYear,
  kLongCharset,
};

constexpr option kLongOptions[] = {
    {"output", required_argument, nullptr, kLongOutput},
    {"quiet", no_argument, nullptr, kLongQuiet},
    {"help", no_argument, nullptr, kLongHelp},
    {"version", no_argument, nullptr, kLongVersion},
    {"site", no_argument, nullptr, kLongSite},
    {"living", required_argument, nullptr, kLongLiving},
    {"now-year", required_argument, nullptr, kLongNowYear},
    {"charset", required_argument, nullptr, kLongCharset},
    {nullptr, 0, nullptr, 0},
};

const char* long_name(int value) {
  for (const option& o : kLongOptions)
    if (o.name != nullptr && o.val == value) return o.name;
  return "";
}

// What the arguments ask for.
struct CommandLine {
  enum class Action { convert, help, version, usage_error };
  Action action = Action::convert;
  std::string file;
  std::string id_str;
  std::string id_given;  // ID as given, when it was cut
  std::optional<std::string> folder;
  bool quiet = false;
  RunOptions options = RunOptions::for_this_machine();
  std::optional<RunOptions::Living> living;  // as given; else by --site
};

// Writes one message line to standard error: kMessageStart, then the
// template filled with the arguments.
template <Template T, typename... Args>
void tell(Sink& err, Args... args) {
  err.write(kMessageStart);
  print<T>(err, args...);
}

CommandLine usage_error() {
  CommandLine line;
  line.action = CommandLine::Action::usage_error;
  return line;
}

// The identifier that ID or, without it, FILE gives; a usage error, with
// its message, when there is none.
CommandLine with_identifier(CommandLine line, const std::optional<std::string>& id_arg,
                            Sink& err) {
  if (id_arg) {
    Identifier id = check_identifier(*id_arg);
    if (id.verdict == Identifier::Verdict::too_short) {
      tell<"the identifier '%s' is shorter than four characters\n">(err, raw(*id_arg));
      return usage_error();
    }
    if (id.verdict == Identifier::Verdict::has_separator) {
      tell<"the identifier '%s' may not contain / or \\\n">(err, raw(id.id_str));
      return usage_error();
    }
    line.id_str = std::move(id.id_str);
    if (id.cut) line.id_given = *id_arg;
    return line;
  }
  if (line.file == "-") {
    tell<"standard input has no name to take the identifier from: give ID after -\n">(err);
    return usage_error();
  }
  const std::string stem = std::filesystem::path(line.file).stem().string();
  Identifier id = check_identifier(stem);
  if (id.verdict == Identifier::Verdict::too_short) {
    tell<"the name '%s' has fewer than four characters for the identifier: give ID after "
         "FILE\n">(err, raw(line.file));
    return usage_error();
  }
  if (id.verdict == Identifier::Verdict::has_separator) {
    tell<"the identifier '%s' from the name '%s' may not contain / or \\: give ID after "
         "FILE\n">(err, raw(id.id_str), raw(line.file));
    return usage_error();
  }
  line.id_str = std::move(id.id_str);
  return line;
}

// The message for the option that getopt_long has just refused.
void tell_refused_option(char** argv, Sink& err) {
  if (optopt >= kLongOutput) {
    tell<"option --%s takes no value\n">(err, raw(long_name(optopt)));
  } else if (optopt != 0) {
    tell<"unknown option -%s\n">(err, raw(std::string(1, static_cast<char>(optopt))));
  } else {
    // An unknown long option; getopt_long has passed over it.
    std::string_view arg = argv[optind - 1];
    tell<"unknown option %s\n">(err, raw(arg.substr(0, arg.find('='))));
  }
}

// The message for an option given without its value.
void tell_missing_value(Sink& err) {
  switch (optopt) {
    case 'o':
    case kLongOutput:
      tell<"option %s needs a folder\n">(err, raw(optopt == 'o' ? "-o" : "--output"));
      break;
    case kLongLiving:
      tell<"option --living needs show or private\n">(err);
      break;
    case kLongCharset:
      tell<"option --charset needs the name of a character set\n">(err);
      break;
    default:
      tell<"option --now-year needs a year\n">(err);
      break;
  }
}

// The value of --living or --now-year into `line`; false, with the
// message, when it is not one.
bool take_value(int option, std::string_view value, CommandLine& line, Sink& err) {
  if (option == kLongLiving) {
    if (value == "show" || value == "private") {
      line.living = value == "show" ? RunOptions::Living::show : RunOptions::Living::private_persons;
      return true;
    }
    tell<"--living takes show or private, not '%s'\n">(err, raw(value));
    return false;
  }
  int year = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), year);
  if (ec != std::errc() || end != value.data() + value.size() || year < 1 || year > 9999) {
    tell<"--now-year takes a year from 1 to 9999, not '%s'\n">(err, raw(value));
    return false;
  }
  line.options.now_year = year;
  return true;
}

// The options into `line`: true when the operands are to be read next,
// false when `line` is the whole answer (help, version or a usage error).
bool parse_options(int argc, char** argv, CommandLine& line, Sink& err) {
  // getopt_long's own messages are replaced by ours; a leading ':' tells a
  // missing value apart from an unknown option. Options and operands may
  // come in any order: getopt_long moves the operands behind the options.
  opterr = 0;
  optind = 0;
  for (;;) {
    int c = getopt_long(argc, argv, ":o:qhV", kLongOptions, nullptr);
    if (c == -1) return true;
    switch (c) {
      case 'o':
      case kLongOutput:
        line.folder = optarg;
        break;
      case 'q':
      case kLongQuiet:
        line.quiet = true;
        break;
      case 'h':
      case kLongHelp:
        line.action = CommandLine::Action::help;
        return false;
      case 'V':
      case kLongVersion:
        line.action = CommandLine::Action::version;
        return false;
      case kLongSite:
        line.options.site = true;
        break;
      case kLongCharset:
        line.options.text.charset = charset_called(optarg);
        if (!line.options.text.charset) {
          tell<"unknown character set '%s': give one of %s\n">(err, raw(optarg),
                                                                 raw(charset_names()));
          line = usage_error();
          return false;
        }
        break;
      case kLongLiving:
      case kLongNowYear:
        if (!take_value(c, optarg, line, err)) {
          line = usage_error();
          return false;
        }
        break;
      case ':':
        tell_missing_value(err);
        line = usage_error();
        return false;
      default:
        tell_refused_option(argv, err);
        line = usage_error();
        return false;
    }
  }
}

// FILE and ID, which getopt_long has left behind the options, and the
// output folder's name, which only counts once there is a FILE.
CommandLine parse_operands(CommandLine line, int argc, char** argv, Sink& err) {
  const int operands = argc - optind;
  if (operands == 0) {
    tell<"no GEDCOM file given\n">(err);
    return usage_error();
  }
  if (operands > 2) {
    tell<"too many arguments, from '%s' on: give FILE and ID only\n">(err,
                                                                       raw(argv[optind + 2]));
    return usage_error();
  }
  if (line.folder && line.folder->empty()) {
    tell<"the output folder's name is empty\n">(err);
    return usage_error();
  }
  line.file = argv[optind];
  std::optional<std::string> id_arg;
  if (operands == 2) id_arg = argv[optind + 1];
  return with_identifier(std::move(line), id_arg, err);
}

CommandLine parse(int argc, char** argv, Sink& err) {
  CommandLine line;
  if (!parse_options(argc, argv, line, err)) return line;
  line.options.living = line.living.value_or(line.options.site ? RunOptions::Living::private_persons
                                                               : RunOptions::Living::show);
  return parse_operands(std::move(line), argc, argv, err);
}

// Makes sure the output folder exists; false, with the message, when it
// cannot be created.
bool make_folder(const std::string& folder, Sink& err) {
  std::error_code ec;
  std::filesystem::create_directory(folder, ec);
  if (ec == std::errc::file_exists) {
    tell<"Could not use %s as output folder: it is not a folder\n">(err, raw(folder));
    return false;
  }
  if (ec) {
    tell<"Could not create folder %s (%s)\n">(err, raw(folder), raw(ec.message()));
    return false;
  }
  return true;
}

// The help and the version are all that their command gives: when they did
// not reach standard output, the command failed. (The list of pages after a
// conversion is a courtesy: the pages are its product, and the status says
// whether they were written.)
int info_written(Sink& std_out, Sink& std_err) {
  if (std_out.flush()) return kExitDone;
  tell<"Could not write standard output\n">(std_err);
  return kExitFailed;
}

}  // namespace

int run_command(int argc, char** argv, Source& std_in, Sink& std_out, Sink& std_err) {
  CommandLine line = parse(argc, argv, std_err);
  switch (line.action) {
    case CommandLine::Action::usage_error:
      std_err.write(kUsage);
      return kExitUsage;
    case CommandLine::Action::help:
      std_out.write(kHelp);
      return info_written(std_out, std_err);
    case CommandLine::Action::version:
      print<"gedframes %s\n">(std_out, raw(kVersion));
      return info_written(std_out, std_err);
    case CommandLine::Action::convert:
      break;
  }

  const bool from_std_in = line.file == "-";
  const std::string in_file_name = from_std_in ? "standard input" : line.file;
  std::string shown_folder;
  if (line.folder) shown_folder = line.folder->ends_with('/') ? *line.folder : *line.folder + "/";
  CommandReport report(std_out, std_err, shown_folder, line.quiet);
  DiskFiles files(line.folder.value_or("."));
  std::unique_ptr<Source> opened;
  if (!from_std_in) {
    opened = open_gedcom(files, line.file, report);
    if (!opened) return kExitFailed;
  }
  if (line.folder && !make_folder(*line.folder, std_err)) return kExitFailed;
  if (!line.id_given.empty() && !line.quiet) {
    tell<"the identifier '%s' is cut to %s\n">(std_err, raw(line.id_given), raw(line.id_str));
  }
  files.on_notice([&](DiskFiles::Notice kind, std::string_view text) {
    if (kind == DiskFiles::Notice::waiting && line.quiet) return;
    Sink& err = report.message();
    err.write(text);
    err.put('\n');
    err.flush();
  });
  line.options.from_standard_input = from_std_in;
  return convert(from_std_in ? std_in : *opened, in_file_name, line.id_str, files, report,
                 line.options);
}

}  // namespace gedframes
