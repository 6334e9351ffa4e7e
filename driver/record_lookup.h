// The records of a site's database (driver/site_store.h) by identifier,
// through one connection, with the last answers kept: each connection that
// looks records up has one of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/database.h"
#include "driver/site_names.h"

namespace gedframes {

// A record as a look-up gives it.
struct RecordInfo {
  RecordKind kind = RecordKind::other;
  int part = 1;
  // What a link to it shows; nothing when it has no name to show.
  std::optional<std::string> label;
};

class RecordLookup {
 public:
  // Looks up in the record table of `db`, which must outlive it.
  explicit RecordLookup(const Database& db);

  // False when the look-up could not be prepared.
  bool ok() const { return find_.ok(); }
  // The first record of the file with the identifier `id`, exactly as its
  // record line's tag has it; nullptr when there is none (or on an error).
  // The answer stays valid until the next call.
  const RecordInfo* find(std::string_view id);
  // The answers kept go, for records that changed.
  void forget();
  // A look-up failed; all that follow answer nothing.
  bool failed() const { return failed_; }

 private:
  const RecordInfo* look_up(std::string_view id);

  // The last answers, by a hash of the identifier. A record with more text
  // than kCachedBytes is not kept.
  static constexpr std::size_t kCacheSlots = 4096;
  static constexpr std::size_t kCachedBytes = 512;
  struct CacheSlot {
    std::string id;
    bool used = false;
    std::optional<RecordInfo> info;
  };

  Statement find_;
  std::unique_ptr<CacheSlot[]> cache_;
  std::optional<RecordInfo> uncached_;
  bool failed_ = false;
};

}  // namespace gedframes
