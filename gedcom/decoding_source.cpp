#include "gedcom/decoding_source.h"

#include <algorithm>
#include <cstring>

#include "gedcom/utf8.h"

#if defined(__SSE2__) && !defined(GEDFRAMES_NO_SIMD)
#include <emmintrin.h>
#endif

namespace gedframes {

DecodingSource::DecodingSource(Source& in, std::optional<FirstBytes> chosen)
    : in_(in), chosen_(chosen) {}

DecodingSource::~DecodingSource() = default;

FirstBytes DecodingSource::first_bytes() {
  if (!peeked_) peek();
  return first_;
}

// Reads up to three bytes, as many as a mark has, however few each read
// gives.
void DecodingSource::peek() {
  peeked_ = true;
  while (head_end_ < kHead) {
    std::ptrdiff_t n = in_.read(reinterpret_cast<char*>(head_) + head_end_, kHead - head_end_);
    if (n <= 0) {
      failed_ = n < 0;
      drained_ = true;
      break;
    }
    head_end_ += static_cast<std::size_t>(n);
  }
  const unsigned char* h = head_;
  const std::size_t n = head_end_;
  if (n >= 3 && h[0] == 0xEF && h[1] == 0xBB && h[2] == 0xBF) {
    first_ = FirstBytes::kUtf8Mark;
    head_pos_ = 3;
  } else if (n >= 2 && h[0] == 0xFF && h[1] == 0xFE) {
    first_ = FirstBytes::kUtf16le;
    head_pos_ = 2;
  } else if (n >= 2 && h[0] == 0xFE && h[1] == 0xFF) {
    first_ = FirstBytes::kUtf16be;
    head_pos_ = 2;
  } else if (n >= 2 && h[0] == '0' && h[1] == 0) {
    first_ = FirstBytes::kUtf16le;
  } else if (n >= 2 && h[0] == 0 && h[1] == '0') {
    first_ = FirstBytes::kUtf16be;
  }
  if (chosen_) first_ = *chosen_;
  if (first_ == FirstBytes::kUtf16le || first_ == FirstBytes::kUtf16be) {
    raw_ = std::make_unique_for_overwrite<unsigned char[]>(kRawChunk);
    out_ = std::make_unique_for_overwrite<char[]>(kOutSize);
  }
}

std::ptrdiff_t DecodingSource::read(char* buffer, std::size_t size) {
  if (!peeked_) peek();
  if (raw_) return read_utf16(buffer, size);
  if (head_pos_ < head_end_) {
    std::size_t n = std::min(size, head_end_ - head_pos_);
    std::memcpy(buffer, head_ + head_pos_, n);
    head_pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  if (drained_) return failed_ ? -1 : 0;
  std::ptrdiff_t n = in_.read(buffer, size);
  if (n <= 0) {
    failed_ = n < 0;
    drained_ = true;
  }
  return n;
}

std::ptrdiff_t DecodingSource::read_utf16(char* buffer, std::size_t size) {
  while (out_pos_ == out_end_) {
    if (done_) return failed_ ? -1 : 0;
    decode_more();
  }
  std::size_t n = std::min(size, out_end_ - out_pos_);
  std::memcpy(buffer, out_.get() + out_pos_, n);
  out_pos_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

void DecodingSource::decode_more() {
  out_pos_ = out_end_ = 0;
  if (head_pos_ < head_end_) {
    std::size_t n = head_end_ - head_pos_;
    std::memcpy(raw_.get(), head_ + head_pos_, n);
    head_pos_ = head_end_;
    decode(raw_.get(), n);
    return;
  }
  if (!drained_) {
    std::ptrdiff_t n = in_.read(reinterpret_cast<char*>(raw_.get()), kRawChunk);
    if (n > 0) {
      decode(raw_.get(), static_cast<std::size_t>(n));
      return;
    }
    drained_ = true;
    failed_ = n < 0;
  }
  done_ = true;
  // The end: what waits for its partner is not a character. After a failed
  // read the run stops anyway.
  if (failed_) return;
  if (high_ != 0) put(0xFFFD);
  if (odd_ >= 0) put(0xFFFD);
  high_ = 0;
  odd_ = -1;
}

namespace {

#if defined(__SSE2__) && !defined(GEDFRAMES_NO_SIMD)
// Eight code units at p that are all ASCII, other than U+0000: written to
// out as eight bytes, and true; false, with nothing written, otherwise.
inline bool ascii_units(const unsigned char* p, bool big_endian, char* out) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (big_endian) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  const __m128i zero = _mm_setzero_si128();
  const __m128i wide = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(-128)), zero);
  const __m128i nul = _mm_cmpeq_epi16(v, zero);
  if (_mm_movemask_epi8(_mm_andnot_si128(nul, wide)) != 0xFFFF) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(v, v));
  return true;
}
#endif

}  // namespace

void DecodingSource::decode(const unsigned char* p, std::size_t n) {
  const bool big_endian = first_ == FirstBytes::kUtf16be;
  auto unit = [big_endian](unsigned char a, unsigned char b) {
    return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  std::size_t i = 0;
  if (odd_ >= 0 && n > 0) {
    put_unit(unit(static_cast<unsigned char>(odd_), p[0]));
    odd_ = -1;
    i = 1;
  }
  while (n - i >= 2) {
#if defined(__SSE2__) && !defined(GEDFRAMES_NO_SIMD)
    if (high_ == 0 && n - i >= 16 && ascii_units(p + i, big_endian, out_.get() + out_end_)) {
      out_end_ += 8;
      i += 16;
      continue;
    }
#endif
    // One block's worth one unit at a time, then the fast test again.
    const std::size_t stop = i + std::min<std::size_t>(16, (n - i) & ~std::size_t{1});
    for (; i < stop; i += 2) put_unit(unit(p[i], p[i + 1]));
  }
  if (i < n) odd_ = p[i];
}

void DecodingSource::put_unit(char16_t u) {
  if (high_ != 0) {
    if (u >= 0xDC00 && u <= 0xDFFF) {
      put(0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (u - 0xDC00));
      high_ = 0;
      return;
    }
    put(0xFFFD);
    high_ = 0;
  }
  if (u >= 0xD800 && u <= 0xDBFF) {
    high_ = u;
  } else if (u >= 0xDC00 && u <= 0xDFFF) {
    put(0xFFFD);
  } else if (u != 0) {
    put(u);
  }
}

void DecodingSource::put(char32_t c) { out_end_ += encode_utf8(c, out_.get() + out_end_); }

}  // namespace gedframes
