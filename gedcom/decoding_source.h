// The first bytes of a GEDCOM file tell UTF-8 and UTF-16 apart from the
// 8-bit character sets: a byte-order mark, or a "0" (the level of the first
// line) written in UTF-16.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "gedcom/source.h"

namespace gedframes {

enum class FirstBytes {
  kNone,      // no mark and no UTF-16 pattern: the header's CHAR line decides
  kUtf8Mark,  // EF BB BF
  kUtf16le,   // FF FE, or 30 00 without a mark
  kUtf16be,   // FE FF, or 00 30 without a mark
};

// A source that hands on the bytes of another as UTF-8 where the first
// bytes tell the encoding: it drops the byte-order mark (one, if several
// follow each other) and turns UTF-16 into UTF-8 before any line end is
// looked for. In UTF-16 a surrogate pair becomes its one character, every
// surrogate without its partner becomes U+FFFD, and so does an odd last
// byte; U+0000 is dropped. Other input passes unchanged.
//
// `chosen`, when given, is the encoding the user chose, whatever the first
// bytes say: kUtf16le or kUtf16be, or kNone for bytes that pass as they are.
// A byte-order mark at the start (UTF-8's or either of UTF-16's) is dropped
// all the same.
class DecodingSource final : public Source {
 public:
  explicit DecodingSource(Source& in, std::optional<FirstBytes> chosen = std::nullopt);
  DecodingSource(const DecodingSource&) = delete;
  DecodingSource& operator=(const DecodingSource&) = delete;
  ~DecodingSource() override;

  // What the first bytes say, or the encoding chosen; reads them on the
  // first call (from then on they wait to be handed on by read()).
  FirstBytes first_bytes();

  std::ptrdiff_t read(char* buffer, std::size_t size) override;

 private:
  static constexpr std::size_t kHead = 3;
  // UTF-16 is read in pieces of this size and decoded into a buffer of its
  // own, from which read() copies.
  static constexpr std::size_t kRawChunk = 64 * 1024;
  static constexpr std::size_t kOutSize = kRawChunk / 2 * 3 + 16;

  void peek();
  std::ptrdiff_t read_utf16(char* buffer, std::size_t size);
  // Reads and decodes the next piece; sets done_ at the end or a failure.
  void decode_more();
  void decode(const unsigned char* p, std::size_t n);
  void put_unit(char16_t unit);
  void put(char32_t c);

  Source& in_;
  std::optional<FirstBytes> chosen_;
  bool peeked_ = false;
  FirstBytes first_ = FirstBytes::kNone;
  unsigned char head_[kHead];
  std::size_t head_pos_ = 0;
  std::size_t head_end_ = 0;
  bool failed_ = false;   // a read of in_ failed; no more reads of it
  bool drained_ = false;  // in_ has nothing more to give
  bool done_ = false;     // and all of it is decoded

  std::unique_ptr<unsigned char[]> raw_;
  std::unique_ptr<char[]> out_;
  std::size_t out_pos_ = 0;
  std::size_t out_end_ = 0;
  int odd_ = -1;         // the first byte of a code unit whose second is to come
  char16_t high_ = 0;    // a high surrogate that waits for its low one
};

}  // namespace gedframes
