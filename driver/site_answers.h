// The look-ups of a site's second reading, done on each batch of lines
// where it is read (driver/line_batch.h: on the reading thread when there
// is one), so that the databases are asked while the converter converts the
// batches before: for each line, what the converter and the filter of
// private records will want to know of it.
//
// Where the batch is read, its records are counted, in file order, for the
// parts they begin. The look-ups in the databases are the rest of the work:
// done by helpers on threads of their own, each through connections of its
// own, when there are any, else there too. An answer that could not be kept
// with its batch (a name larger than a batch keeps) is looked up when it is
// wanted, through the run's own connections, under the lock of the reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/line_batch.h"
#include "driver/living_rule.h"
#include "driver/site_store.h"

namespace gedframes {

// What one line of a batch wants to know.
struct LineAnswer {
  // A record line: whether the rule keeps the person private or reduces
  // the family.
  bool private_person = false, reduced_family = false;
  // A line below a record line whose value begins with @, a pointer: its
  // record, if the file holds one, with where and how a link to it goes.
  enum class Target : std::uint8_t { none, missing, found, not_kept } target = Target::none;
  RecordKind kind = RecordKind::individual;
  int part = 0;
  bool labelled = false;
  std::uint32_t label_at = 0, label_size = 0;  // in SiteAnswers::labels
};

// The answers of one batch, one for each line that split, in order.
struct SiteAnswers final : LineBatch::Annex {
  // The most bytes of labels a batch keeps.
  static constexpr std::size_t kLabelBytes = 1 << 20;

  std::vector<LineAnswer> lines;
  std::string labels;
  bool failed = false;  // a database failed on this batch or before

  std::string_view label(const LineAnswer& answer) const {
    return std::string_view(labels).substr(answer.label_at, answer.label_size);
  }
};

// The answer of the line at `index` of a batch's answers; nullptr when
// there are none (`answers` is nullptr) or fewer.
inline const LineAnswer* answer_at(const SiteAnswers* answers, std::size_t index) {
  return answers != nullptr && index < answers->lines.size() ? &answers->lines[index] : nullptr;
}

class SiteResolver final : public BatchWork {
 public:
  // `rule` is nullptr when no one is kept private. Both must outlive it;
  // their connections write nothing more while it does (they let the
  // helpers' connections in).
  SiteResolver(SiteStore& store, LivingRule* rule);

  // Nothing: the answers need no order.
  void work(LineBatch& batch) override { (void)batch; }
  // The answers of the batch's lines, looked up through the run's own
  // connections.
  void rest(LineBatch& batch) override;
  // A helper with connections of its own; nullptr when they cannot be had.
  std::unique_ptr<BatchHelper> helper() override;

  // The part the next record of the file begins, counted as the first
  // reading counted them: its kind and number, 0 when it begins none.
  // Nothing once the first reading's parts cannot be read.
  struct Begun {
    RecordKind kind = RecordKind::individual;
    int part = 0;
  };
  std::optional<Begun> next_record();

  // The look-ups themselves, for an answer not kept with its batch.
  std::optional<RecordInfo> find(std::string_view xref);
  bool is_private(std::string_view person);
  bool is_reduced(std::string_view family);

 private:
  void next_part_start();

  std::mutex mutex_;  // the run's own connections
  SiteStore& store_;
  LivingRule* rule_;
  bool readers_in_ = false;  // other connections may read the databases
  PartStartCursor starts_;
  long long records_ = 0;     // the records begun
  long long next_start_ = 0;  // the record that begins the next part; 0 for none
  RecordKind start_kind_ = RecordKind::individual;
  int start_part_ = 0;
  bool failed_ = false;
};

}  // namespace gedframes
