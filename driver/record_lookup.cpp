#include "driver/record_lookup.h"

#include <functional>

namespace gedframes {

RecordLookup::RecordLookup(const Database& db)
    : find_(db.prepare("SELECT kind, part, label FROM record WHERE id = ?1")),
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
