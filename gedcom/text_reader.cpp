#include "gedcom/text_reader.h"

#include "gedcom/line.h"

namespace gedframes {

TextDecoder::TextDecoder(FirstBytes first, std::size_t limit)
    : limit_(limit), in_header_(first == FirstBytes::kNone), ascii_limit_(in_header_ ? 0 : limit) {}

void TextDecoder::dropped(std::string_view kept, std::string_view bytes) {
  if (!overflow_) {
    overflow_ = true;
    overflow_check_ = {};
    overflow_check_.feed(kept);
  }
  overflow_check_.feed(bytes);
}

void TextDecoder::end_header() {
  in_header_ = false;
  ascii_limit_ = limit_;
}

bool TextDecoder::header_line(std::string_view raw) {
  const std::optional<Line> line = split_line(raw);
  if (!line) return true;
  if (line->tag.starts_with('@')) {
    end_header();
    return false;
  }
  if (line->level == 1 && line->tag == "CHAR") {
    charset_ = charset_named(without_trailing_spaces(line->value));
    end_header();
  }
  return true;
}

std::string_view TextDecoder::decode_slow(std::string_view raw, bool raw_cut) {
  const bool whole_valid = overflow_ && overflow_check_.valid();
  overflow_ = false;

  if (in_header_ && header_line(raw)) {
    too_long_ = raw_cut || raw.size() > limit_;
    return raw.substr(0, limit_);
  }
  bool cut = false;
  switch (charset_) {
    case Charset::kUtf8:
      // Most of the lines that are not ASCII are valid UTF-8, passed on as
      // they are.
      if (raw_cut ? whole_valid : valid_utf8(raw)) {
        std::size_t n = utf8_prefix(raw, limit_);
        too_long_ = raw_cut || n < raw.size();
        return raw.substr(0, n);
      }
      cut = decode_code_page(Charset::kWindows1252, raw, out_, limit_);
      break;
    case Charset::kAnsel:
      cut = ansel_.decode(raw, out_, limit_);
      break;
    default:
      cut = decode_code_page(charset_, raw, out_, limit_);
      break;
  }
  too_long_ = raw_cut || cut;
  return out_;
}

TextReader::TextReader(Source& in, std::size_t chunk, std::size_t limit)
    : source_(in), decoder_(source_.first_bytes(), limit), reader_(source_, chunk, 2 * limit) {
  reader_.set_overflow(&decoder_);
}

}  // namespace gedframes
