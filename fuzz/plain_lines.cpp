// The plain reading of lines and fields (plain_lines.h).
#include "fuzz/plain_lines.h"

#include <algorithm>

#include "tests/support/memory_files.h"

namespace gedframes::fuzz {

using testing::kNever;

std::string PlainReader::get_line() {
  std::string line;
  std::size_t ctrl_z = 0;  // Ctrl-Z bytes not yet known to be text
  skip_partner();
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

// After a line end, NULs and then the other line end byte, if it comes next,
// belong to that line end.
void PlainReader::skip_partner() {
  if (partner_ == 0) return;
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

// The source fails every read at or behind fail_after, also at the end of
// the data; once it has ended or failed it is not asked again.
int PlainReader::peek() {
  if (gone_ != 0) return gone_;
  if (fail_after_ != kNever && pos_ >= fail_after_) return gone_ = kError;
  if (pos_ >= data_.size()) return gone_ = kEnd;
  return static_cast<unsigned char>(data_[pos_]);
}

std::optional<PlainFields> plain_fields(std::string line) {
  // Spaces and tabs before the level are skipped.
  line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
  if (line.empty() || line[0] < '0' || line[0] > '9') return std::nullopt;
  PlainFields s{line[0] - '0', {}, {}};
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

}  // namespace gedframes::fuzz
