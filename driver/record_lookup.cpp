#include "driver/record_lookup.h"

#include <functional>

namespace gedframes {

namespace {

// A person's label is kept with it; a family's is made from the names of
// its spouses as they are now: "Edward Hanover & Victoria Saxe-Coburg", or
// the one spouse known by a name; nothing when neither is.
// The spouses are joined, not asked in subqueries of their own: a family's
// look-up is then three searches and nothing more.
constexpr Sql kFind =
    "SELECT r.kind, r.part, CASE WHEN r.kind = 0 THEN r.label ELSE nullif(CASE"
    " WHEN coalesce(h.name, '') <> '' AND coalesce(w.name, '') <> ''"
    " THEN h.name || ' & ' || w.name ELSE coalesce(h.name, '') || coalesce(w.name, '') END, '')"
    " END FROM record r LEFT JOIN record h ON h.id = r.husband AND h.kind = 0"
    " LEFT JOIN record w ON w.id = r.wife AND w.kind = 0 WHERE r.id = ?1";

}  // namespace

RecordLookup::RecordLookup(const Database& db)
    : find_(db.prepare(kFind)),
      cache_(std::make_unique<CacheSlot[]>(kCacheSlots)),
      failed_(!find_.ok()) {}

const RecordInfo* RecordLookup::find(std::string_view id) {
  CacheSlot& slot = cache_[std::hash<std::string_view>{}(id) % kCacheSlots];
  if (slot.used && slot.id == id) return slot.info ? &*slot.info : nullptr;
  const RecordInfo* found = look_up(id);
  if (failed_) return nullptr;
  const std::size_t bytes = id.size() + (found && found->label ? found->label->size() : 0);
  if (bytes > kCachedBytes) return found;
  slot.used = true;
  slot.id.assign(id);
  slot.info = std::move(uncached_);
  return slot.info ? &*slot.info : nullptr;
}

void RecordLookup::forget() {
  for (std::size_t slot = 0; slot < kCacheSlots; ++slot) cache_[slot].used = false;
}

// The look-up itself, into uncached_.
const RecordInfo* RecordLookup::look_up(std::string_view id) {
  uncached_.reset();
  if (failed_) return nullptr;
  find_.bind(1, id);
  if (find_.next()) {
    RecordInfo& info = uncached_.emplace();
    info.kind = find_.number(0) == 0 ? RecordKind::individual : RecordKind::other;
    info.part = static_cast<int>(find_.number(1));
    if (!find_.is_null(2)) info.label.emplace(find_.text(2));
  }
  failed_ = find_.failed();
  find_.reset();
  return uncached_ ? &*uncached_ : nullptr;
}

}  // namespace gedframes
