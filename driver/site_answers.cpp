#include "driver/site_answers.h"

#include "gedcom/tags.h"

namespace gedframes {

SiteResolver::SiteResolver(SiteStore& store, LivingRule* rule)
    : store_(store), rule_(rule), starts_(store.part_starts()) {
  next_part_start();
}

void SiteResolver::work(LineBatch& batch) {
  auto* answers = dynamic_cast<SiteAnswers*>(batch.annex());
  if (answers == nullptr) {
    auto made = std::make_unique<SiteAnswers>();
    answers = made.get();
    batch.set_annex(std::move(made));
  }
  answers->lines.clear();
  answers->labels.clear();
  std::lock_guard lock(mutex_);
  for (const LineBatch::Entry& e : batch.entries()) {
    if (!e.split) continue;
    LineAnswer& answer = answers->lines.emplace_back();
    const Line line = batch.line(e);
    if (line.starts_record()) {
      record_line(line, answer);
    } else if (line.level > 0 && line.value.starts_with('@')) {
      pointer(line.value, answer, *answers);
    }
  }
  answers->failed = failed_ || store_.failed();
}

std::optional<RecordInfo> SiteResolver::find(std::string_view xref) {
  std::lock_guard lock(mutex_);
  const RecordInfo* info = store_.find(xref);
  if (info == nullptr) return std::nullopt;
  return *info;
}

bool SiteResolver::is_private(std::string_view person) {
  std::lock_guard lock(mutex_);
  return rule_ != nullptr && rule_->is_private(person);
}

bool SiteResolver::is_reduced(std::string_view family) {
  std::lock_guard lock(mutex_);
  return rule_ != nullptr && rule_->is_reduced(family);
}

// The records are counted as the first reading counted them.
void SiteResolver::record_line(const Line& line, LineAnswer& answer) {
  if (++records_ == next_start_) {
    answer.begins_part = start_part_;
    answer.part_kind = start_kind_;
    next_part_start();
  }
  if (rule_ == nullptr) return;
  const std::string_view kind = without_trailing_spaces(line.value);
  if (kind == "INDI") answer.private_person = rule_->is_private(line.tag);
  if (kind == "FAM") answer.reduced_family = rule_->is_reduced(line.tag);
}

void SiteResolver::pointer(std::string_view xref, LineAnswer& answer, SiteAnswers& answers) {
  const RecordInfo* info = store_.find(xref);
  if (info == nullptr) {
    answer.target = LineAnswer::Target::missing;
    return;
  }
  if (info->label && answers.labels.size() + info->label->size() > SiteAnswers::kLabelBytes) {
    answer.target = LineAnswer::Target::not_kept;
    return;
  }
  answer.target = LineAnswer::Target::found;
  answer.kind = info->kind;
  answer.part = info->part;
  if (info->label) {
    answer.labelled = true;
    answer.label_at = static_cast<std::uint32_t>(answers.labels.size());
    answer.label_size = static_cast<std::uint32_t>(info->label->size());
    answers.labels.append(*info->label);
  }
}

// The next record that begins a part, from the first reading.
void SiteResolver::next_part_start() {
  next_start_ = 0;
  if (starts_.next()) {
    next_start_ = starts_.seq();
    start_kind_ = starts_.kind();
    start_part_ = starts_.part();
  }
  failed_ = failed_ || starts_.failed();
}

}  // namespace gedframes
