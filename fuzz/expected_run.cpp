// The model of what a run must give (expected_run.h).
#include "fuzz/expected_run.h"

#include <cstddef>

#include "fuzz/plain_lines.h"
#include "fuzz/reference_charsets.h"
#include "gedcom/reader.h"
#include "gedframes_config.h"

namespace gedframes::fuzz {
namespace {

// Console answers: lines, CRs dropped, each its first 4096 bytes cut at its
// first NUL; a last line without its LF still counts; a line of a mebibyte
// or more without its LF ends the answers.
std::vector<std::string> answers_of(const std::string& console) {
  std::vector<std::string> out;
  std::string current;
  std::size_t length = 0;
  auto give = [&] {
    out.push_back(current.substr(0, current.find('\0')));
    current.clear();
    length = 0;
  };
  for (char c : console) {
    if (length == 1024 * 1024) return out;
    ++length;
    if (c == '\n') {
      give();
    } else if (c != '\r' && current.size() < 4096) {
      current.push_back(c);
    }
  }
  if (length > 0 && length < 1024 * 1024) give();
  return out;
}

// The characters of an answer, each as its bytes: its code points when it
// is valid UTF-8 (each decoded, and refused if overlong, a surrogate or
// above U+10FFFF), else its bytes.
std::vector<std::string> characters_of(const std::string& answer) {
  std::vector<std::string> points;
  for (std::size_t i = 0; i < answer.size();) {
    const std::size_t n = plain_utf8_length(answer, i);
    if (n == 0) {
      std::vector<std::string> bytes;
      for (char c : answer) bytes.emplace_back(1, c);
      return bytes;
    }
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

bool is_individual(const std::string& value) {
  std::size_t end = value.size();
  while (end > 0 && value[end - 1] == ' ') --end;
  return value.compare(0, end, "INDI") == 0 && end == 4;
}

void model_loop(const Scenario& s, Expected& e) {
  const FileText file = file_text(s.gedcom, s.fail_after);
  PlainReader reader(file.bytes, file.fail_after);
  PlainDecoder decoder(file.chosen);
  int prog = 0;
  bool started = false;
  int page = -1;  // 0 persons, 1 marriages
  std::string record_xref;
  bool cont = true;
  bool any_line = false;
  while (!reader.eof && cont) {
    if (++prog > 100) {
      e.loop += ".";
      prog = 0;
    }
    std::string raw = reader.get_line();
    if (reader.error) {
      e.loop += "Could not read " + std::string(kGedcomName) + "\n";
      e.stopped = true;
      return;
    }
    bool too_long = false;
    std::string line = decoder.decode(raw, too_long);
    e.loop += decoder.warning();
    if (too_long) e.loop += "Line to large (Above " + std::to_string(kLineCapacity) + ")\n";
    std::optional<PlainFields> l = plain_fields(line);
    if (!l) continue;
    any_line = true;
    cont = l->tag != "TRLR";
    if (!l->tag.empty() && l->tag[0] == '@') {
      started = true;
      page = is_individual(l->value) ? 0 : 1;
    }
    if (!cont || !started) continue;
    if (l->level == 0) {
      e.anchors[page].push_back(l->tag);
      record_xref = l->tag;
      continue;
    }
    if (l->tag == "NAME") e.names.push_back({record_xref, l->value, page == 1});
    // A pointer links to the page of the record it names: the persons page
    // for these tags, the marriages page for every other.
    const bool to_person = l->tag == "HUSB" || l->tag == "WIFE" || l->tag == "CHIL" ||
                           l->tag == "ASSO" || l->tag == "ALIA";
    if (!l->value.empty() && l->value[0] == '@') e.refs[page].push_back({l->value, !to_person});
  }
  // A file in which no line has a level is refused.
  if (!any_line) {
    e.loop += "No GEDCOM lines in " + std::string(kGedcomName) + "\n";
    e.stopped = true;
  }
}

}  // namespace

Expected expected_run(const Scenario& s) {
  Expected e;
  model_dialogue(s, e);
  if (e.id) model_loop(s, e);
  return e;
}

}  // namespace gedframes::fuzz
