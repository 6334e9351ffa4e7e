// The checks of one run. Nothing here calls the converter's own reader,
// splitter, decoders or escapers: the lines of the input are found again by
// a plain byte-at-a-time reading of the rules, decoded with glibc's iconv and
// ICU's normalizer, and the pages are taken apart by a small parser that
// knows only the tags the page templates can write.
#include "fuzz/run_check.h"

#include <unicode/unorm2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/files.h"
#include "driver/run.h"
#include "gedcom/charset.h"
#include "gedcom/reader.h"
#include "gedcom/source.h"
#include "gedframes_config.h"
#include "markup/sink.h"
#include "tests/support/glibc_code_page.h"
#include "tests/support/memory_files.h"

namespace gedframes::fuzz {
namespace {

using testing::kNever;
using testing::MemoryFiles;
using testing::MemorySource;

constexpr const char* kGedcomName = "in.ged";

// ---------------------------------------------------------------- reporting

std::string shown(std::string_view s) {
  std::string out;
  for (unsigned char c : s.substr(0, 400)) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      out += code;
    }
  }
  if (s.size() > 400) out += "...";
  return out;
}

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "run check failed: %s\n", what);
  if (!detail.empty()) std::fprintf(stderr, "  at: %s\n", shown(detail).c_str());
  std::fflush(stderr);
  std::abort();
}

void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// ---------------------------------------------------------------- the setup

struct Scenario {
  std::string console;
  std::string gedcom;
  std::size_t max_chunk = kNever;
  std::size_t fail_after = kNever;
  int full_page = -1;  // index into Names::all(), or none
  std::size_t capacity = 0;
  RunOptions options;  // one thread unless the header asks for workers
};

Scenario decode(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  auto next = [&]() -> unsigned { return pos < size ? data[pos++] : 0u; };
  static constexpr std::array<std::size_t, 4> kChunks{kNever, 1, 16, 4093};
  Scenario s;
  unsigned flags = next();
  s.max_chunk = kChunks[flags & 3];
  s.console = std::string(kGedcomName) + "\n";
  if (flags & 4) {
    unsigned n = next() % 16;
    for (unsigned i = 0; i < n; ++i) s.console.push_back(static_cast<char>(next()));
  } else {
    s.console += "DEMO\n";
  }
  if (flags & 8) {
    unsigned lo = next();
    s.fail_after = lo + 256 * next();
  }
  if (flags & 16) {
    s.full_page = static_cast<int>(next() % 5);
    unsigned lo = next();
    s.capacity = lo + 256 * next();
  }
  s.options.workers = (flags >> 5) & 3;
  if (s.options.workers > 0) s.options.batch_bytes = 1 + 2 * next();
  s.gedcom.assign(reinterpret_cast<const char*>(data) + pos, size - pos);
  return s;
}

struct Names {
  explicit Names(const std::string& id)
      : per(id + "_per.htm"),
        huw(id + "_huw.htm"),
        nam(id + "_nam.htm"),
        mai(id + "_mai.htm"),
        exp(id + "_exp.htm") {}
  std::string per, huw, nam, mai, exp;
  std::array<const std::string*, 5> all() const { return {&per, &huw, &nam, &mai, &exp}; }
};

struct Outcome {
  int status = -1;
  std::string console;
  std::map<std::string, std::string> written;
};

Outcome run_in_memory(const Scenario& s, std::size_t max_chunk, const std::string* full_page,
                      const RunOptions& options) {
  MemoryFiles files;
  files.inputs[kGedcomName] = {s.gedcom, max_chunk, s.fail_after};
  if (full_page != nullptr) files.capacity[*full_page] = s.capacity;
  MemorySource console_in(s.console);
  Outcome o;
  {
    StringSink console(o.console);
    o.status = run(console_in, console, files, options);
    console.close();
  }
  o.written = std::move(files.written);
  return o;
}

// ---------------------------------------------------------------- the model

// What the run must print and write, found from the input by the rules alone.
struct Expected {
  std::string dialogue;  // the console up to and including "Working "
  std::optional<std::string> id;
  std::string loop;  // dots and messages of the record loop
  bool read_failed = false;

  struct Name {
    std::string record, value;
    bool to_marriages;  // the entry's record is not an individual
  };
  struct Ref {
    std::string value;
    bool to_marriages;
  };
  std::array<std::vector<std::string>, 2> anchors;  // persons, marriages
  std::array<std::vector<Ref>, 2> refs;
  std::vector<Name> names;
};

// Console answers: whole lines, CRs dropped, each cut at its first NUL; a
// last line without its LF still counts.
std::vector<std::string> answers_of(const std::string& console) {
  std::vector<std::string> out;
  std::string current;
  bool any = false;
  auto give = [&] {
    out.push_back(current.substr(0, current.find('\0')));
    current.clear();
  };
  for (char c : console) {
    any = true;
    if (c == '\n') {
      give();
      any = false;
    } else if (c != '\r') {
      current.push_back(c);
    }
  }
  if (any) give();
  return out;
}

// The characters of an answer, each as its bytes: its code points when it
// is valid UTF-8 (each decoded, and refused if overlong, a surrogate or
// above U+10FFFF), else its bytes.
std::vector<std::string> characters_of(const std::string& answer) {
  std::vector<std::string> bytes;
  for (char c : answer) bytes.emplace_back(1, c);
  std::vector<std::string> points;
  for (std::size_t i = 0; i < answer.size();) {
    const unsigned char lead = static_cast<unsigned char>(answer[i]);
    const std::size_t n = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    if (n == 0 || i + n > answer.size()) return bytes;
    std::uint32_t cp = n == 1 ? lead : lead & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char next = static_cast<unsigned char>(answer[i + k]);
      if ((next & 0xC0) != 0x80) return bytes;
      cp = cp << 6 | (next & 0x3Fu);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bytes;
    points.push_back(answer.substr(i, n));
    i += n;
  }
  return points;
}

void model_dialogue(const Scenario& s, Expected& e) {
  e.dialogue = "Version " + std::string(kVersion) + "\n";
  e.dialogue += "Gedcom data file             : ";
  std::vector<std::string> answers = answers_of(s.console);
  std::size_t next = 1;  // answers[0] is the file name
  for (;;) {
    std::vector<std::string> characters;
    while (characters.size() < 4) {
      e.dialogue += "HTML File Id string (4 char) : ";
      if (next == answers.size()) {
        e.dialogue += "\nNo answer given\n";
        return;
      }
      characters = characters_of(answers[next++]);
    }
    std::string id;
    for (std::size_t i = 0; i < 4; ++i) id += characters[i];
    if (characters.size() > 4) e.dialogue += "Truncated to " + id + "\n";
    if (id.find('/') == std::string::npos && id.find('\\') == std::string::npos) {
      e.id = id;
      e.dialogue += "Working ";
      return;
    }
    e.dialogue += "The identifier may not contain / or \\\n";
  }
}

// The GEDCOM file read one byte at a time, as late as the rules allow: a
// byte is asked for only when the line in hand needs it. A Ctrl-Z is text
// when anything but NULs follows it; otherwise it marks the end of the file.
// Lines come whole: the bound applies to their decoded text.
class PlainReader {
 public:
  PlainReader(const std::string& data, std::size_t fail_after)
      : data_(data), fail_after_(fail_after) {}

  bool eof = false;
  bool error = false;

  std::string get_line() {
    std::string line;
    std::size_t ctrl_z = 0;  // Ctrl-Z bytes not yet known to be text
    if (partner_ != 0) {
      for (;;) {
        int c = peek();
        if (c == kEnd || c == kError) break;
        if (c == 0) {
          ++pos_;
          continue;
        }
        if (c == partner_) ++pos_;
        break;
      }
      partner_ = 0;
    }
    for (;;) {
      int c = peek();
      if (c == kError) {
        error = true;
        return line;
      }
      if (c == kEnd) {
        // Ctrl-Z bytes that only NULs follow up to the end mark the end.
        eof = true;
        return line;
      }
      ++pos_;
      if (c == 0) continue;
      if (c == 0x1A) {
        ++ctrl_z;
        continue;
      }
      // Anything else shows that the Ctrl-Z bytes before it were text.
      line.append(ctrl_z, '\x1A');
      ctrl_z = 0;
      if (c == '\n' || c == '\r') {
        partner_ = c == '\n' ? '\r' : '\n';
        return line;
      }
      line.push_back(static_cast<char>(c));
    }
  }

 private:
  static constexpr int kEnd = -1;
  static constexpr int kError = -2;

  // The source fails every read at or behind fail_after, also at the end of
  // the data; once it has ended or failed it is not asked again.
  int peek() {
    if (gone_ != 0) return gone_;
    if (fail_after_ != kNever && pos_ >= fail_after_) return gone_ = kError;
    if (pos_ >= data_.size()) return gone_ = kEnd;
    return static_cast<unsigned char>(data_[pos_]);
  }

  const std::string& data_;
  std::size_t fail_after_;
  std::size_t pos_ = 0;
  int partner_ = 0;
  int gone_ = 0;
};

struct Split {
  int level;
  std::string tag, value;
};

std::optional<Split> split(std::string line) {
  // Spaces and tabs before the level are skipped.
  line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
  if (line.empty() || line[0] < '0' || line[0] > '9') return std::nullopt;
  Split s{line[0] - '0', {}, {}};
  if (line.size() == 1) return s;
  std::size_t i = line[1] == ' ' ? 2 : 1;
  while (i < line.size() && line[i] != ' ') s.tag.push_back(line[i++]);
  // At most 255 bytes of the tag count, and not part of a UTF-8 character:
  // up to three continuation bytes behind the cut take their lead byte away.
  if (s.tag.size() > 255) {
    std::size_t keep = 255;
    while (keep > 252 && (static_cast<unsigned char>(s.tag[keep]) & 0xC0) == 0x80) --keep;
    s.tag.resize(keep);
  }
  while (i < line.size() && line[i] == ' ') ++i;
  s.value = line.substr(i);
  return s;
}

bool is_individual(const std::string& value) {
  std::size_t end = value.size();
  while (end > 0 && value[end - 1] == ' ') --end;
  return value.compare(0, end, "INDI") == 0 && end == 4;
}

// ---------------------------------------------------------------- character sets

// What the line reader reads: the file after its first bytes have told its
// encoding.
struct FileText {
  std::string bytes;
  std::size_t fail_after = kNever;  // where reading it fails
  bool chosen = false;              // the first bytes chose UTF-8 or UTF-16
};

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// EF BB BF is UTF-8 and FF FE / FE FF UTF-16, each mark dropped; a "0" in
// UTF-16 without a mark is UTF-16 too. UTF-16 becomes UTF-8 unit by unit:
// pairs joined, a lone surrogate and an odd last byte U+FFFD, U+0000 gone.
// The first bytes are those read before the file fails, if it does.
FileText file_text(const std::string& raw, std::size_t fail_after) {
  const std::size_t readable = std::min(raw.size(), fail_after);
  const std::string head = raw.substr(0, std::min<std::size_t>(readable, 3));
  FileText t{raw, fail_after, true};
  std::size_t mark = 0;
  bool big = false;
  if (head == "\xEF\xBB\xBF") {
    t.bytes = raw.substr(3);
    if (fail_after != kNever) t.fail_after = fail_after - 3;
    return t;
  }
  if (head.starts_with("\xFF\xFE")) {
    mark = 2;
  } else if (head.starts_with("\xFE\xFF")) {
    mark = 2;
    big = true;
  } else if (head.starts_with(std::string_view("0\0", 2))) {
  } else if (head.starts_with(std::string_view("\0" "0", 2))) {
    big = true;
  } else {
    t.chosen = false;
    return t;
  }
  const bool fails = fail_after != kNever && fail_after <= raw.size();
  t.bytes.clear();
  char32_t high = 0;
  std::size_t i = mark;
  for (; i + 1 < readable; i += 2) {
    auto a = static_cast<unsigned char>(raw[i]), b = static_cast<unsigned char>(raw[i + 1]);
    char32_t u = big ? (a << 8 | b) : (b << 8 | a);
    if (high != 0 && u >= 0xDC00 && u < 0xE000) {
      append_utf8(t.bytes, 0x10000 + (high - 0xD800) * 0x400 + (u - 0xDC00));
      high = 0;
      continue;
    }
    if (high != 0) append_utf8(t.bytes, 0xFFFD);
    high = 0;
    if (u >= 0xD800 && u < 0xDC00) {
      high = u;
    } else if (u >= 0xDC00 && u < 0xE000) {
      append_utf8(t.bytes, 0xFFFD);
    } else if (u != 0) {
      append_utf8(t.bytes, u);
    }
  }
  // The decoded text fails where the file's bytes ran out, if they failed.
  if (fails) {
    t.fail_after = t.bytes.size();
  } else {
    // Past the end the file is read to its end: no read fails.
    t.fail_after = kNever;
    if (high != 0) append_utf8(t.bytes, 0xFFFD);
    if (i < readable) append_utf8(t.bytes, 0xFFFD);
  }
  return t;
}

// Valid UTF-8, read as the definition puts it: each sequence decoded, then
// its value checked against the shortest form, the surrogates and U+10FFFF.
bool plain_valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto f = static_cast<unsigned char>(s[i + k]);
      if ((f & 0xC0) != 0x80) return false;
      c = c << 6 | (f & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[n] || (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return false;
    i += n;
  }
  return true;
}

// A code page's byte as glibc has it; the bytes it leaves out in windows-1250
// and windows-1252 are the C1 controls, and Apple's logo is U+F8FF.
char32_t reference_char(Charset page, unsigned char b) {
  static std::map<std::pair<Charset, unsigned char>, char32_t> known;
  if (b < 0x80) return b;
  auto [it, fresh] = known.try_emplace({page, b}, b);
  if (!fresh) return it->second;
  if (std::optional<char32_t> c = testing::glibc_char(page, b)) it->second = *c;
  if (page == Charset::kMacRoman && b == 0xF0) it->second = 0xF8FF;
  return it->second;
}

std::string normalized(const std::u16string& text) {
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
  std::vector<UChar> out(2 * text.size() + 8);
  int32_t n = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(text.data()),
                               static_cast<int32_t>(text.size()), out.data(),
                               static_cast<int32_t>(out.size()), &error);
  check(U_SUCCESS(error), "ICU could not normalize");
  std::string utf8;
  for (int32_t i = 0; i < n; ++i) append_utf8(utf8, out[static_cast<std::size_t>(i)]);
  return utf8;
}

// ANSEL: each run of marks goes behind the character after it, which is
// then normalized with them; marks that end the line stay as they are.
std::string plain_ansel(const std::string& raw) {
  std::string out;
  std::u16string marks;
  for (char byte : raw) {
    AnselDecoder::Byte e = AnselDecoder::byte(static_cast<unsigned char>(byte));
    if (e.combining_class != 0) {
      marks.push_back(static_cast<char16_t>(e.c));
      continue;
    }
    if (marks.empty()) {
      append_utf8(out, e.c);
    } else {
      out += normalized(static_cast<char16_t>(e.c) + marks);
      marks.clear();
    }
  }
  for (char16_t m : marks) append_utf8(out, m);
  return out;
}

// The header's CHAR line, then each line decoded and cut to the bound.
class PlainDecoder {
 public:
  explicit PlainDecoder(bool chosen)
      : header_(!chosen), said_(chosen ? "UTF-8 (byte-order mark)" : "UTF-8 (no CHAR line)") {}

  std::string decode(const std::string& raw, bool& too_long) {
    ++lines_;
    fell_back_ = false;
    if (header_ && header_line(raw)) {
      too_long = raw.size() > kLineCapacity;
      return raw.substr(0, kLineCapacity);
    }
    std::string text;
    if (charset_ == Charset::kAnsel) {
      text = plain_ansel(raw);
    } else if (charset_ == Charset::kUtf8 && plain_valid_utf8(raw)) {
      text = raw;
    } else {
      if (charset_ == Charset::kUtf8 && fallback_line_ == 0) {
        fallback_line_ = lines_;
        fell_back_ = true;
      }
      Charset page = charset_ == Charset::kUtf8 ? Charset::kWindows1252 : charset_;
      for (char b : raw) append_utf8(text, reference_char(page, static_cast<unsigned char>(b)));
    }
    too_long = text.size() > kLineCapacity;
    if (!too_long) return text;
    std::size_t cut = kLineCapacity;
    while ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
  }

  // The warning that the line just decoded gives: the first line of the file
  // that was to be UTF-8 and is not.
  std::string warning() const {
    if (!fell_back_) return "";
    return "\ngedframes: " + std::string(kGedcomName) + " says " + said_ + " but line " +
           std::to_string(fallback_line_) +
           " is not: read as windows-1252 (use --charset to choose)\n";
  }

 private:
  bool header_line(const std::string& raw);

  bool header_ = true;
  Charset charset_ = Charset::kUtf8;
  std::string said_;  // what said UTF-8, as the warning shows it
  std::size_t lines_ = 0;
  std::size_t fallback_line_ = 0;
  bool fell_back_ = false;
};

// Lines of the header pass as they are up to the first CHAR line of level 1,
// which chooses, or the first line whose tag begins with @, which ends the
// search and is decoded as UTF-8 with all after it.
bool PlainDecoder::header_line(const std::string& raw) {
  std::optional<Split> l = split(raw);
  if (!l) return true;
  if (!l->tag.empty() && l->tag[0] == '@') {
    header_ = false;
    return false;
  }
  if (l->level == 1 && l->tag == "CHAR") {
    std::string name = l->value;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    charset_ = charset_named(name);
    header_ = false;
    if (name.empty()) return true;
    // At most 255 bytes, not ending inside a UTF-8 character; only printable
    // ASCII shown.
    if (name.size() > 255) {
      std::size_t cut = 255;
      for (int back = 0; back < 3 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80; ++back)
        --cut;
      name.resize(cut);
    }
    for (char& c : name) {
      if (c < 0x20 || c > 0x7E) c = '?';
    }
    said_ = name;
  }
  return true;
}

void model_loop(const Scenario& s, Expected& e) {
  const FileText file = file_text(s.gedcom, s.fail_after);
  PlainReader reader(file.bytes, file.fail_after);
  PlainDecoder decoder(file.chosen);
  int prog = 0;
  bool started = false;
  int page = -1;  // 0 persons, 1 marriages
  std::string last_number;
  bool cont = true;
  while (!reader.eof && cont) {
    if (++prog > 100) {
      e.loop += ".";
      prog = 0;
    }
    std::string raw = reader.get_line();
    if (reader.error) {
      e.loop += "Could not read " + std::string(kGedcomName) + "\n";
      e.read_failed = true;
      return;
    }
    bool too_long = false;
    std::string line = decoder.decode(raw, too_long);
    e.loop += decoder.warning();
    if (too_long) e.loop += "Line to large (Above " + std::to_string(kLineCapacity) + ")\n";
    std::optional<Split> l = split(line);
    if (!l) continue;
    cont = l->tag != "TRLR";
    if (!l->tag.empty() && l->tag[0] == '@') {
      started = true;
      page = is_individual(l->value) ? 0 : 1;
    }
    if (!cont || !started) continue;
    if (l->level == 0) {
      e.anchors[page].push_back(l->tag);
      last_number = l->tag;
      continue;
    }
    if (l->tag == "NAME") e.names.push_back({last_number, l->value, page == 1});
    // A pointer links to the page of the record it names: the persons page
    // for these tags, the marriages page for every other.
    const bool to_person = l->tag == "HUSB" || l->tag == "WIFE" || l->tag == "CHIL" ||
                           l->tag == "ASSO" || l->tag == "ALIA";
    if (!l->value.empty() && l->value[0] == '@') e.refs[page].push_back({l->value, !to_person});
  }
}

Expected model(const Scenario& s) {
  Expected e;
  model_dialogue(s, e);
  if (e.id) model_loop(s, e);
  return e;
}

// ---------------------------------------------------------------- the pages

// Every tag the page templates and the emitters write that has no run data
// in it.
constexpr std::array<std::string_view, 31> kFixedTags{
    "<HTML>", "</HTML>", "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">", "<HEAD>", "</HEAD>", "<TITLE>", "</TITLE>",
    "<FRAMESET COLS=\"50%,50%\">", "<FRAMESET ROWS=\"50%,50%\">", "</FRAMESET>",
    "<BODY bgcolor=\"#FFFFFF\">", "</BODY>",
    "<BASE TARGET=\"Description\">", "<BASE TARGET=\"Personen\">",
    "<BASE TARGET=\"Huwelijken\">", "<BASE TARGET=\"Namen\">",
    "<br>", "<hr>", "<H5>", "</H5>", "<H6>", "<lr>",
    "<FONT COLOR=\"#FF0000\">", "<FONT COLOR=\"#0000EE\">", "<FONT COLOR=\"#00AA00\">",
    "<FONT COLOR=\"#000000\">", "<FONT COLOR=\"#FFFFFF\">", "</FONT>",
    "<BOLD>", "</BOLD>", "</A>"};
// The tags that carry run data: an anchor named after a record, a link to a
// record, and a frame showing a page.
constexpr std::string_view kAnchorOpen = "<A NAME=\"";
constexpr std::string_view kAnchorClose = "\">";
constexpr std::string_view kLinkOpen = "<A HREF=\"";
constexpr std::array<std::string_view, 2> kLinkTargets{"Personen", "Huwelijken"};
constexpr std::string_view kFrameOpen = "<FRAME SRC=\"";
constexpr std::array<std::string_view, 4> kFrameNames{"Personen", "Namen", "Huwelijken", "Uitleg"};

struct Token {
  enum Kind { kText, kFixed, kAnchor, kLink, kFrame } kind;
  std::string a;  // text, tag, anchor name, link or frame file
  std::string b;  // link fragment
  std::string c;  // link target, frame name
};

bool needs_percent(unsigned char c) {
  return c <= 0x20 || c == 0x7F || std::string_view("\"#%<>?`{}").find(static_cast<char>(c)) !=
                                        std::string_view::npos;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are not what the program writes
}

// One entity at s[i], which is '&'; the character it stands for.
char entity(std::string_view s, std::size_t& i) {
  static constexpr std::array<std::pair<std::string_view, char>, 4> kEntities{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}}};
  for (auto [name, c] : kEntities) {
    if (s.substr(i, name.size()) == name) {
      i += name.size();
      return c;
    }
  }
  fail("an '&' that begins no entity", s.substr(i));
}

// Text and anchor names: the four characters HTML gives a meaning are
// written as entities, and only they.
std::string decode_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    check(c != '<' && c != '>' && c != '"', "a raw < > or \" in text or a NAME", s.substr(i));
    if (c == '&') {
      out.push_back(entity(s, i));
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// One part of a URL: the bytes that must be percent-encoded are, and no
// others; '&' is written as &amp;. In a page name (the part before '#') a
// colon must be percent-encoded too.
std::string decode_href(std::string_view s, bool page_name) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '&') {
      check(entity(s, i) == '&', "an entity other than &amp; in a URL", s);
      out.push_back('&');
    } else if (c == '%') {
      int hi = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
      check(hi >= 0 && lo >= 0, "a % without two upper-case hex digits in a URL", s.substr(i));
      unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
      check(needs_percent(b) || (page_name && b == ':'),
            "a byte percent-encoded that needs no encoding", s.substr(i));
      out.push_back(static_cast<char>(b));
      i += 3;
    } else {
      check(!needs_percent(c), "a byte in a URL that should have been percent-encoded",
            s.substr(i));
      check(!page_name || c != ':', "a colon in a page name in a URL", s);
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

// The attribute value at page[i], up to its closing quote.
std::string_view attribute_value(std::string_view page, std::size_t& i) {
  std::size_t end = page.find('"', i);
  check(end != std::string_view::npos, "an attribute value without its closing quote",
        page.substr(i));
  std::string_view v = page.substr(i, end - i);
  check(v.find('<') == std::string_view::npos && v.find('>') == std::string_view::npos,
        "a < or > inside an attribute value", v);
  i = end;
  return v;
}

bool take(std::string_view page, std::size_t& i, std::string_view what) {
  // The second byte tells most tags apart; it saves a memcmp, which the
  // fuzzer's hooks make dear.
  if (page.size() - i < what.size() || page[i + 1] != what[1]) return false;
  if (page.substr(i, what.size()) != what) return false;
  i += what.size();
  return true;
}

// The rest of a tag after its first attribute value: the closing quote,
// then ATTRIBUTE="CHOICE"> for one of the choices; the choice it names.
std::string_view tag_end(std::string_view page, std::size_t& i, std::string_view attribute,
                         std::span<const std::string_view> choices, const char* what) {
  for (std::string_view choice : choices) {
    std::string rest = "\" " + std::string(attribute) + "=\"" + std::string(choice) + "\">";
    if (take(page, i, rest)) return choice;
  }
  fail(what, page.substr(i));
}

Token tag_at(std::string_view page, std::size_t& i) {
  for (std::string_view t : kFixedTags) {
    if (take(page, i, t)) return {Token::kFixed, std::string(t), {}, {}};
  }
  if (take(page, i, kAnchorOpen)) {
    std::string name = decode_text(attribute_value(page, i));
    check(take(page, i, kAnchorClose), "an anchor tag that does not end as written",
          page.substr(i));
    return {Token::kAnchor, name, {}, {}};
  }
  if (take(page, i, kLinkOpen)) {
    std::string_view v = attribute_value(page, i);
    std::size_t hash = v.find('#');
    check(hash != std::string_view::npos && v.find('#', hash + 1) == std::string_view::npos,
          "a link without exactly one #", v);
    Token t{Token::kLink, decode_href(v.substr(0, hash), true), decode_href(v.substr(hash + 1), false),
            {}};
    t.c = tag_end(page, i, "TARGET", kLinkTargets, "a link tag that does not end as written");
    return t;
  }
  if (take(page, i, kFrameOpen)) {
    std::string_view v = attribute_value(page, i);
    Token t{Token::kFrame, decode_href(v, true), {}, {}};
    t.c = tag_end(page, i, "NAME", kFrameNames, "a frame tag that does not end as written");
    return t;
  }
  fail("a '<' that begins none of the program's tags", page.substr(i));
}

std::vector<Token> tokens_of(std::string_view page) {
  std::vector<Token> out;
  std::size_t i = 0;
  std::size_t text = 0;
  auto end_text = [&](std::size_t at) {
    if (at > text) out.push_back({Token::kText, decode_text(page.substr(text, at - text)), {}, {}});
  };
  while ((i = page.find('<', i)) != std::string_view::npos) {
    end_text(i);
    out.push_back(tag_at(page, i));
    text = i;
  }
  end_text(page.size());
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t i = s.find(what); i != std::string_view::npos; i = s.find(what, i + 1)) ++n;
  return n;
}

std::string without_at(std::string s) {
  std::erase(s, '@');
  return s;
}

// The text of the link that starts at tokens[i], which must be closed by </A>.
std::string link_text(const std::vector<Token>& tokens, std::size_t i) {
  std::string text;
  std::size_t j = i + 1;
  if (j < tokens.size() && tokens[j].kind == Token::kText) text = tokens[j++].a;
  check(j < tokens.size() && tokens[j].kind == Token::kFixed && tokens[j].a == "</A>",
        "a link whose text is not closed by </A>", text);
  return text;
}

constexpr std::string_view kFoot = "</BODY>\n</HTML>\n";
// Every page begins with these two lines, then what `begins` is given.
constexpr std::string_view kPageStart =
    "<HTML>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n";
bool begins(std::string_view page, std::string_view rest) {
  return starts_with(page, kPageStart) && starts_with(page.substr(kPageStart.size()), rest);
}
constexpr std::array<std::string_view, 3> kHeads{
    "<HEAD>\n<TITLE>Persons</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n"
    "<BASE TARGET=\"Personen\">\n<H6>",
    "<TITLE>Marriages</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n"
    "<BASE TARGET=\"Huwelijken\">\n<H6>",
    "<TITLE>Names</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n"
    "<BASE TARGET=\"Namen\">\n<H6>"};

void check_record_page(const std::string& page, int which, const Expected& e, const Names& n) {
  check(begins(page, kHeads[which]), "a content page that does not begin with its head", page);
  std::vector<Token> tokens = tokens_of(page);
  std::size_t anchors = 0, refs = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    check(t.kind != Token::kFrame, "a frame in a content page", t.a);
    if (t.kind == Token::kAnchor) {
      check(anchors < e.anchors[which].size(), "more anchors than level-0 lines converted", t.a);
      check(t.a == e.anchors[which][anchors], "an anchor not named after its record line", t.a);
      ++anchors;
    } else if (t.kind == Token::kLink) {
      check(refs < e.refs[which].size(), "more links than cross-references converted", t.b);
      const Expected::Ref& r = e.refs[which][refs++];
      check(t.a == (r.to_marriages ? n.huw : n.per), "a link into the wrong page", t.a);
      check(t.c == (r.to_marriages ? "Huwelijken" : "Personen"), "a link to the wrong frame", t.c);
      check(t.b == r.value, "a link whose fragment is not the value it came from", t.b);
      check(link_text(tokens, i) == without_at(r.value), "a link text that is not its value",
            link_text(tokens, i));
    }
  }
  check(anchors == e.anchors[which].size(), "fewer anchors than level-0 lines converted",
        which == 0 ? "persons" : "marriages");
  check(refs == e.refs[which].size(), "fewer links than cross-references converted",
        which == 0 ? "persons" : "marriages");
}

void check_names_page(const std::string& page, const Expected& e, const Names& n) {
  check(begins(page, kHeads[2]), "the names page does not begin with its head", page);
  std::vector<Token> tokens = tokens_of(page);
  std::size_t entries = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    check(t.kind != Token::kFrame && t.kind != Token::kAnchor, "a frame or anchor in the names page",
          t.a);
    if (t.kind != Token::kLink) continue;
    check(entries < e.names.size(), "more names entries than NAME lines converted", t.b);
    const Expected::Name& want = e.names[entries++];
    check(want.to_marriages ? t.a == n.huw && t.c == "Huwelijken" : t.a == n.per && t.c == "Personen",
          "a names entry that does not point to the page of its record", t.a);
    check(t.b == want.record, "a names entry that does not point to its record", t.b);
    check(link_text(tokens, i) == want.value, "a names entry whose text is not the name",
          link_text(tokens, i));
  }
  check(entries == e.names.size(), "fewer names entries than NAME lines converted");
}

void check_main_page(const std::string& page, const Names& n) {
  check(begins(page, "<HEAD>\n<TITLE>Genealogy</TITLE>\n") &&
            ends_with(page, "</HEAD>\n</HTML>\n"),
        "the main page does not begin and end as written", page);
  std::vector<Token> frames;
  for (Token& t : tokens_of(page)) {
    check(t.kind != Token::kAnchor && t.kind != Token::kLink, "an anchor or link in the main page",
          t.a);
    if (t.kind == Token::kFrame) frames.push_back(std::move(t));
  }
  check(frames.size() == 4, "the main page has not four frames");
  const std::array<std::pair<const std::string*, std::string_view>, 4> want{
      {{&n.per, "Personen"}, {&n.nam, "Namen"}, {&n.huw, "Huwelijken"}, {&n.exp, "Uitleg"}}};
  for (std::size_t i = 0; i < 4; ++i) {
    check(frames[i].a == *want[i].first && frames[i].c == want[i].second,
          "a frame that does not show its page", frames[i].a);
  }
}

void check_explanation_page(const std::string& page) {
  check(begins(page, "<HEAD>\n<TITLE>Description</TITLE>\n") &&
            ends_with(page, kFoot),
        "the explanation page does not begin and end as written", page);
  for (const Token& t : tokens_of(page)) {
    check(t.kind == Token::kFixed || t.kind == Token::kText,
          "run data in the explanation page", t.a);
  }
  // It holds no run data: every run writes the same bytes.
  static std::string first = page;
  check(page == first, "the explanation page differs between runs", page);
}

std::string summary(const Names& n) {
  return "\n\n\nThe following files where created\n"
         "Copy all the files to the same directory\n"
         "and load the main file in the browser\n"
         "Main         :" + n.mai + "\n" +
         "Persons      :" + n.per + "\n" +
         "Marriages    :" + n.huw + "\n" +
         "Names        :" + n.nam + "\n" +
         "Explaination :" + n.exp + "\n";
}

void check_against_model(const Outcome& o, const Expected& e) {
  if (!e.id) {
    check(o.console == e.dialogue, "console of a dialogue that ended early", o.console);
    check(o.status == 1, "exit status after the dialogue ended early");
    check(o.written.empty(), "a page created although the dialogue ended early");
    return;
  }
  const Names n(*e.id);
  std::string want = e.dialogue + e.loop + (e.read_failed ? "" : summary(n));
  if (o.console != want) {
    std::size_t at = 0;
    while (at < want.size() && at < o.console.size() && want[at] == o.console[at]) ++at;
    std::fprintf(stderr, "console expected: %s\n",
                 shown(std::string_view(want).substr(at > 40 ? at - 40 : 0)).c_str());
    fail("the console output differs from the rules", std::string_view(o.console).substr(at > 40 ? at - 40 : 0));
  }
  check(o.status == (e.read_failed ? 1 : 0), "exit status", e.read_failed ? "read failed" : "ok");
  if (e.read_failed) {
    check(o.written.empty(), "a page put in place after a read failure");
    return;
  }
  check(o.written.size() == 5, "the run did not create exactly the five pages");
  for (const std::string* name : n.all()) {
    check(o.written.count(*name) == 1, "a page missing", *name);
  }
  const std::string& per = o.written.at(n.per);
  const std::string& huw = o.written.at(n.huw);
  const std::string& nam = o.written.at(n.nam);
  check_main_page(o.written.at(n.mai), n);
  check_explanation_page(o.written.at(n.exp));
  check_record_page(per, 0, e, n);
  check_record_page(huw, 1, e, n);
  check_names_page(nam, e, n);
  // The feet come once, at the end.
  for (const std::string* page : {&per, &huw, &nam}) {
    check(ends_with(*page, kFoot) && count(*page, "</BODY>") == 1,
          "a content page that does not end with its foot", *page);
  }
}

void check_same(const Outcome& a, const Outcome& b, const char* what) {
  check(a.status == b.status, what, "exit status");
  check(a.console == b.console, what, b.console);
  check(a.written.size() == b.written.size(), what, "pages");
  for (const auto& [name, page] : a.written) {
    auto it = b.written.find(name);
    check(it != b.written.end() && it->second == page, what, name);
  }
}

// A run whose page `full` fills the disk after `capacity` bytes, against the
// same run on a disk with room. A write that fails stops the run at once,
// and no page is put in place.
void check_full_disk(const Outcome& roomy, const Outcome& full, const Expected& e,
                     const std::string& name, std::size_t capacity) {
  const Names n(*e.id);
  const std::string* whole = nullptr;
  if (auto it = roomy.written.find(name); it != roomy.written.end()) whole = &it->second;
  // A page that fits changes nothing. After a read failure the roomy run
  // put no page in place, so its size is not known: the run either is the
  // roomy one or stopped at the failed write.
  if ((whole != nullptr && whole->size() <= capacity) ||
      (whole == nullptr && full.console == roomy.console)) {
    check_same(roomy, full, "a page that fits changed the run");
    return;
  }
  check(full.status == 1, "exit status after a failed write");
  check(full.written.empty(), "a page put in place after a failed write");
  bool content = name == n.per || name == n.huw || name == n.nam;
  const std::string failed = "Could not write " + name + "\n";
  if (!content) {
    // The main and explanation pages are closed before the loop begins.
    check(full.console == e.dialogue + failed, "the console after a failed write", full.console);
    return;
  }
  // The loop stops before the line after the failed write, having printed
  // what it would have up to there.
  const std::string& console = full.console;
  check(console.starts_with(e.dialogue), "the dialogue before a failed write", console);
  std::string_view loop = std::string_view(console).substr(e.dialogue.size());
  check(loop.ends_with(failed), "the console after a failed write", console);
  loop.remove_suffix(failed.size());
  check(std::string_view(e.loop).starts_with(loop),
        "dots or messages that the loop does not print before a failed write", console);
}

}  // namespace

void check_one_run(const std::uint8_t* data, std::size_t size) {
  const Scenario s = decode(data, size);
  const Expected e = model(s);

  Outcome o = run_in_memory(s, s.max_chunk, nullptr, s.options);
  check_against_model(o, e);

  // However the file arrives, in one piece or in many, the run is the same.
  if (s.max_chunk != kNever) {
    check_same(o, run_in_memory(s, kNever, nullptr, s.options),
               "the run depends on how the file is read");
  }
  // So it is on worker threads: byte for byte what one thread does.
  if (s.options.workers > 0) {
    check_same(run_in_memory(s, s.max_chunk, nullptr, RunOptions{}), o,
               "the run on worker threads differs from the run on one");
  }

  if (s.full_page >= 0 && e.id) {
    const Names n(*e.id);
    const std::string& name = *n.all()[static_cast<std::size_t>(s.full_page)];
    check_full_disk(o, run_in_memory(s, s.max_chunk, &name, s.options), e, name, s.capacity);
  }
}

}  // namespace gedframes::fuzz
