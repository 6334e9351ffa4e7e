// How a site cuts its records into parts, pages of about kPartBytes each.
//
// The records go to their parts in file order while the file is read the
// first time, before any page is written, so that every link can name the
// part its record is in. A record's share of a page is estimated then from
// its lines (estimated_page_bytes); the second reading writes the parts as
// they were assigned, whatever their pages then hold.
#pragma once

#include <algorithm>
#include <cstddef>

#include "gedcom/line.h"

namespace gedframes {

// The most bytes of records that one part holds, as estimated.
inline constexpr std::size_t kPartBytes = 256 * 1024;

// The estimated bytes of page that a record line becomes: a fixed part for
// the markup around every line, the value, and more for a pointer, which
// becomes a link and shows a name and years. Measured on the one-page
// persons and marriages of the real files and of the generated benchmark
// input, the markup of a line is about 50 bytes and a link about 50 more
// (the estimate without the name is within 12 % of those pages' size on
// each file); a name and years in place of an identifier add about 25.
inline constexpr std::size_t kLineMarkupBytes = 50;
inline constexpr std::size_t kPointerBytes = 75;

inline std::size_t estimated_page_bytes(const Line& line) {
  const bool pointer = line.value.starts_with('@');
  return kLineMarkupBytes + line.value.size() + (pointer ? kPointerBytes : 0);
}

// Assigns records, in file order, to parts numbered from 1. A part takes
// records while their bytes together stay within the bound; a record that
// would take it past the bound begins the next part, so a record larger than
// the bound is a part of its own.
class PartAssigner {
 public:
  explicit PartAssigner(std::size_t bound = kPartBytes) : bound_(bound) {}

  // The part of the next record, of `bytes` estimated bytes.
  int add(std::size_t bytes) {
    if (parts_ == 0 || (used_ > 0 && bytes > bound_ - std::min(used_, bound_))) {
      ++parts_;
      used_ = 0;
    }
    used_ += bytes;
    return parts_;
  }
  // The parts that records were assigned to: the number of the last one, 0
  // before the first record.
  int parts() const { return parts_; }

 private:
  std::size_t bound_;
  std::size_t used_ = 0;
  int parts_ = 0;
};

}  // namespace gedframes
