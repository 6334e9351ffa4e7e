#include "gedcom/text_reader.h"

#include "gedcom/line.h"

namespace gedframes {

TextDecoder::TextDecoder(FirstBytes first, std::size_t limit, std::optional<Charset> chosen)
    : limit_(limit),
      in_header_(!chosen && first == FirstBytes::kNone),
      ascii_limit_(in_header_ ? 0 : limit) {
  // UTF-16 becomes valid UTF-8 in the source: no line of it falls back.
  if (chosen) {
    charset_ = *chosen;
    said_.said_by = Fallback::SaidBy::choice;
  } else if (first == FirstBytes::kUtf8Mark) {
    said_.said_by = Fallback::SaidBy::byte_order_mark;
  }
}

void TextDecoder::dropped(std::string_view kept, std::string_view bytes) {
  if (!overflow_) {
    overflow_ = true;
    overflow_check_ = {};
    overflow_check_.feed(kept);
  }
  overflow_check_.feed(bytes);
}

void TextDecoder::take_whole(const Utf8Check& whole) {
  overflow_ = true;
  overflow_check_ = whole;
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
    const std::string_view value = without_trailing_spaces(line->value);
    charset_ = charset_named(value);
    if (!value.empty()) {
      said_.said_by = Fallback::SaidBy::char_line;
      said_.name = value.substr(0, utf8_prefix(value, kTagCapacity));
    }
    end_header();
  }
  return true;
}

std::string_view TextDecoder::decode_slow(std::string_view raw, bool raw_cut, std::size_t lines) {
  const bool whole_valid = overflow_ && overflow_check_.valid();
  overflow_ = false;

  if (in_header_ && header_line(raw)) {
    marks_ = raw_cut || raw.size() > limit_ ? kTooLong : 0;
    return raw.substr(0, limit_);
  }
  bool cut = false;
  unsigned char first = 0;
  switch (charset_) {
    case Charset::kUtf8:
      // Most of the lines that are not ASCII are valid UTF-8, passed on as
      // they are.
      if (raw_cut ? whole_valid : valid_utf8(raw)) {
        std::size_t n = utf8_prefix(raw, limit_);
        marks_ = raw_cut || n < raw.size() ? kTooLong : 0;
        return raw.substr(0, n);
      }
      if (!fallback_) {
        fallback_ = said_;
        fallback_->line = lines_ - lines + 1;
        first = kFirstFallback;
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
  marks_ = static_cast<unsigned char>((raw_cut || cut ? kTooLong : 0) | first);
  return out_;
}

namespace {

// What the source decodes for a character set the user chose: UTF-16, or
// the bytes as they are.
std::optional<FirstBytes> source_encoding(std::optional<Charset> chosen) {
  if (!chosen) return std::nullopt;
  if (*chosen == Charset::kUtf16le) return FirstBytes::kUtf16le;
  if (*chosen == Charset::kUtf16be) return FirstBytes::kUtf16be;
  return FirstBytes::kNone;
}

// The character set the decoder reads the source's text in, for a choice.
std::optional<Charset> decoded_as(std::optional<Charset> chosen) {
  if (chosen == Charset::kUtf16le || chosen == Charset::kUtf16be) return Charset::kUtf8;
  return chosen;
}

}  // namespace

template <Continuations kContinuations>
TextReader<kContinuations>::TextReader(Source& in, const TextOptions& options, std::size_t chunk,
                                       std::size_t limit)
    : source_(in, source_encoding(options.charset)),
      decoder_(source_.first_bytes(), limit, decoded_as(options.charset)),
      reader_(source_, chunk, 2 * limit) {
  if constexpr (kJoin) {
    joiner_ = std::make_unique<LineJoiner>(reader_, 2 * limit);
    reader_.set_overflow(joiner_.get());
  } else {
    reader_.set_overflow(&decoder_);
  }
}

template <Continuations kContinuations>
std::string_view TextReader<kContinuations>::get_joined_line() {
  std::string_view raw = joiner_->get_line();
  if (joiner_->too_long()) decoder_.take_whole(joiner_->whole());
  return decoder_.decode(raw, joiner_->too_long(), joiner_->physical_lines());
}

template class TextReader<Continuations::keep>;
template class TextReader<Continuations::join>;

}  // namespace gedframes
