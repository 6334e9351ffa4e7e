#include "driver/site_answers.h"

#include "gedcom/tags.h"

namespace gedframes {
namespace {

// The batch's answers, made with it the first time.
SiteAnswers& answers_of(LineBatch& batch) {
  auto* answers = dynamic_cast<SiteAnswers*>(batch.annex());
  if (answers == nullptr) {
    auto made = std::make_unique<SiteAnswers>();
    answers = made.get();
    batch.set_annex(std::move(made));
  }
  return *answers;
}

void answer_pointer(const RecordInfo* info, LineAnswer& answer, SiteAnswers& answers) {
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

// The look-ups of a batch whose answers work() made, in `records` (a
// SiteStore or a RecordLookup) and the rule (nullptr for none).
template <typename Records>
void look_up(LineBatch& batch, Records& records, LivingRule* rule) {
  SiteAnswers& answers = answers_of(batch);
  answers.lines.clear();
  answers.labels.clear();
  for (const LineBatch::Entry& e : batch.entries()) {
    if (!e.split) continue;
    LineAnswer& answer = answers.lines.emplace_back();
    const Line line = batch.line(e);
    if (line.starts_record()) {
      if (rule == nullptr) continue;
      const std::string_view kind = without_trailing_spaces(line.value);
      if (kind == "INDI") answer.private_person = rule->is_private(line.tag);
      if (kind == "FAM") answer.reduced_family = rule->is_reduced(line.tag);
    } else if (line.level > 0 && line.value.starts_with('@')) {
      answer_pointer(records.find(line.value), answer, answers);
    }
  }
  answers.failed = records.failed();
}

// A helper of the resolver: the look-ups through connections of its own.
class SiteHelper final : public BatchHelper {
 public:
  SiteHelper(Database store, std::optional<Database> living, const LivingRule* rule)
      : store_(std::move(store)), living_(std::move(living)), records_(store_) {
    if (rule != nullptr && living_) rule_ = rule->through(*living_);
  }
  bool ok() const { return records_.ok() && (living_.has_value() == rule_.has_value()); }
  void work(LineBatch& batch) override { look_up(batch, records_, rule_ ? &*rule_ : nullptr); }

 private:
  Database store_;
  std::optional<Database> living_;
  RecordLookup records_;
  std::optional<LivingRule> rule_;
};

}  // namespace

SiteResolver::SiteResolver(SiteStore& store, LivingRule* rule)
    : store_(store), rule_(rule), starts_(store.part_starts()) {
  // Before the first read of the part starts, which lasts the reading.
  readers_in_ = store.database().let_readers_in() &&
                (rule == nullptr || rule->database().let_readers_in());
  next_part_start();
}

std::optional<SiteResolver::Begun> SiteResolver::next_record() {
  std::lock_guard lock(mutex_);
  Begun begun;
  if (++records_ == next_start_) {
    begun = {start_kind_, start_part_};
    next_part_start();
  }
  if (failed_) return std::nullopt;
  return begun;
}

void SiteResolver::rest(LineBatch& batch) {
  std::lock_guard lock(mutex_);
  look_up(batch, store_, rule_);
}

std::unique_ptr<BatchHelper> SiteResolver::helper() {
  if (!readers_in_) return nullptr;
  std::string error;
  // A helper keeps fewer pages than a reader alone: the helpers' pages are
  // the most of the run's memory while the pages are written. The rule's
  // are asked only for a private set too large to be held.
  std::optional<Database> store =
      Database::open_to_read(store_.database().path(), error, Database::Pages::eighth);
  if (!store) return nullptr;
  std::optional<Database> living;
  if (rule_ != nullptr) {
    living = Database::open_to_read(rule_->database().path(), error, Database::Pages::sixteenth);
    if (!living) return nullptr;
  }
  auto helper = std::make_unique<SiteHelper>(std::move(*store), std::move(living), rule_);
  if (!helper->ok()) return nullptr;
  return helper;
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
