#include "driver/first_reading.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <new>
#include <system_error>

#include "driver/line_batch.h"
#include "driver/line_relay.h"
#include "driver/living_facts.h"
#include "driver/page_files.h"
#include "driver/record_loop.h"
#include "driver/site_collector.h"
#include "markup/format.h"

namespace gedframes {
namespace {

// A source that writes what it hands on into a copy.
class CopyingSource final : public Source {
 public:
  CopyingSource(Source& in, Sink& copy) : in_(in), copy_(copy) {}
  std::ptrdiff_t read(char* buffer, std::size_t size) override {
    const std::ptrdiff_t n = in_.read(buffer, size);
    if (n > 0) copy_.write(std::string_view(buffer, static_cast<std::size_t>(n)));
    return n;
  }
  bool shrank() const override { return in_.shrank(); }

 private:
  Source& in_;
  Sink& copy_;
};

// The lines of the first reading to the site's collector.
class CollectingTaker final : public LineTaker {
 public:
  explicit CollectingTaker(SiteCollector* collector) : collector_(collector) {}
  bool ok() const override { return true; }
  void take(const Line& line) override {
    if (collector_ != nullptr) collector_->take(line);
  }

 private:
  SiteCollector* collector_;
};

// The facts of the rule, gathered a batch at a time in the order of the
// batches: by the one helper of the reading when it has one, so that the
// reading thread only reads, else where the batch is read. Their lines are
// handed to threads of their own when there may be, so that neither the
// reading nor the site's records wait for them; the links of the families
// (`links`, or nullptr when the facts keep them) on a second thread.
class FactsWork final : public BatchWork {
 public:
  FactsWork(LivingFacts& facts, LinkFacts* links, const RunOptions& options)
      : facts_(facts), links_(links) {
    if (!options.reading_thread) return;
    relay_ = LineRelay::start([&facts](const Line& line) { facts.take(line); },
                              options.start_thread);
    if (relay_ && links != nullptr) {
      links_relay_ = LineRelay::start([links](const Line& line) { links->take(line); },
                                      options.start_thread);
    }
  }
  void work(LineBatch& batch) override { (void)batch; }
  void rest(LineBatch& batch) override { gather(batch); }
  // One helper, no more: it takes the batches one after the other, in the
  // order they were read, as the facts must be.
  std::unique_ptr<BatchHelper> helper() override {
    if (helped_) return nullptr;
    helped_ = true;
    return std::make_unique<Helper>(*this);
  }
  // Waits until the facts have taken every line.
  void finish() {
    if (relay_) relay_->finish();
    if (links_relay_) links_relay_->finish();
  }

 private:
  class Helper final : public BatchHelper {
   public:
    explicit Helper(FactsWork& work) : work_(work) {}
    void work(LineBatch& batch) override { work_.gather(batch); }

   private:
    FactsWork& work_;
  };

  void gather(LineBatch& batch) {
    for (const LineBatch::Entry& e : batch.entries()) {
      if (!e.split) continue;
      const Line line = batch.line(e);
      take(line, facts_, relay_.get(), LivingFacts::reads(line));
      if (links_ != nullptr) take(line, *links_, links_relay_.get(), LinkFacts::reads(line));
    }
    if (relay_) relay_->flush();
    if (links_relay_) links_relay_->flush();
  }
  // A line to its facts: through their thread, or here without one.
  template <typename Facts>
  static void take(const Line& line, Facts& facts, LineRelay* relay, bool read) {
    if (relay == nullptr) {
      facts.take(line);
    } else if (read) {
      relay->add(line);
    }
  }

  LivingFacts& facts_;
  LinkFacts* links_;
  std::unique_ptr<LineRelay> relay_, links_relay_;
  bool helped_ = false;
};

}  // namespace

int this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 1970;
  return local.tm_year + 1900;
}

bool FirstReading::open(const FirstReadingFiles& files, const RunOptions& options,
                        Report& report) {
  std::string error;
  if (options.site) {
    collation_ = Collation::open();
    if (!collation_) return run_file_not_written(kRunDatabase, "ICU has no root collation", report);
    store_ = SiteStore::create(files.site, files.names, *collation_, error,
                               options.reading_thread ? options.start_thread : nullptr);
    if (!store_) return run_file_not_written(kRunDatabase, error, report);
  }
  if (options.living == RunOptions::Living::private_persons) {
    living_ = Database::open_for_run(files.living, error);
    if (!living_) return run_file_not_written(kRunDatabase, error, report);
    living_path_ = files.living;
    // The links of the families are written beside the other facts when the
    // run gave them a file (it does where there may be a thread for each).
    if (!files.links.empty()) {
      // A quarter of the pages of the others: the peak memory of the run
      // stays where it was without this database.
      links_ = Database::open_for_run(files.links, error, Database::Pages::quarter);
      if (!links_) return run_file_not_written(kRunDatabase, error, report);
      links_path_ = files.links;
    }
  }
  return true;
}

std::unique_ptr<FirstReading> FirstReading::read(Source& in, const std::string& in_file_name,
                                                 const FirstReadingFiles& files, Report& report,
                                                 const RunOptions& options) {
  std::unique_ptr<FirstReading> reading(new FirstReading);
  if (!reading->open(files, options, report)) return nullptr;
  std::optional<SiteCollector> collector;
  if (reading->store_) collector.emplace(*reading->store_);
  CollectingTaker taker(collector ? &*collector : nullptr);
  std::optional<LivingFacts> facts;
  std::optional<LinkFacts> links;
  std::optional<FactsWork> facts_work;
  if (reading->living_) {
    // The facts are written in one transaction: far faster than each alone.
    for (Database* db : {&*reading->living_, reading->links_ ? &*reading->links_ : nullptr}) {
      if (db != nullptr && !db->exec("BEGIN;")) {
        return run_file_not_written(kRunDatabase, db->error(), report), nullptr;
      }
    }
    if (reading->links_) links.emplace(*reading->links_);
    facts.emplace(*reading->living_,
                  links ? LivingFacts::Links::elsewhere : LivingFacts::Links::kept);
    facts_work.emplace(*facts, links ? &*links : nullptr, options);
  }

  std::unique_ptr<Sink> copy;
  std::optional<CopyingSource> copying;
  if (!files.copy.empty()) {
    const int fd = ::open(files.copy.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return run_file_not_written(kInputCopy, "cannot open it", report), nullptr;
    copy = std::make_unique<FileSink>(fd, true);
    copying.emplace(in, *copy);
  }
  // The first reading says no more than that the file could not be read:
  // the second tells of its lines.
  if (!read_records(copying ? static_cast<Source&>(*copying) : in, in_file_name, taker, report,
                    options, {.line_messages = false, .no_trailer = false},
                    facts_work ? &*facts_work : nullptr)) {
    return nullptr;
  }
  if (facts_work) facts_work->finish();
  if (copy && !copy->close()) return run_file_not_written(kInputCopy, "cannot write it", report), nullptr;
  if (!reading->finish(collector ? &*collector : nullptr, facts ? &*facts : nullptr,
                       links ? &*links : nullptr, report, options)) {
    return nullptr;
  }
  return reading;
}

bool FirstReading::finish(SiteCollector* collector, LivingFacts* facts, LinkFacts* links,
                          Report& report, const RunOptions& options) {
  if (facts != nullptr && (!facts->finish() || !living_->exec("COMMIT;"))) {
    return run_file_not_written(kRunDatabase,
                                facts->error().empty() ? living_->error() : facts->error(), report);
  }
  if (links != nullptr && !attach_links(*links, report)) return false;
  // The rule is decided on its own database while the site's index is
  // built on the other, on a thread of its own where there may be one.
  std::optional<Decision> decision;
  if (facts != nullptr) decision.emplace(*living_, options);
  if (collector != nullptr && !collector->finish()) {
    return run_file_not_written(kRunDatabase, store_->error(), report);
  }
  return !decision || take(*decision, report);
}

// The links, written in their own database, are read by the rule from
// there: the file is attached to the facts' connection once its own has
// closed.
bool FirstReading::attach_links(LinkFacts& links, Report& report) {
  if (!links.finish() || !links_->exec("COMMIT;")) {
    return run_file_not_written(kRunDatabase,
                                links.error().empty() ? links_->error() : links.error(), report);
  }
  links_.reset();
  Statement attach = living_->prepare("ATTACH DATABASE ?1 AS links");
  const bool attached = attach.bind(1, links_path_).run() &&
                        living_->exec("PRAGMA links.cache_size = -1024;");
  links_attached_ = attached;
  return attached || run_file_not_written(kRunDatabase, living_->error(), report);
}

FirstReading::Decision::Decision(Database& db, const RunOptions& options)
    : db_(db), year_(options.now_year != 0 ? options.now_year : this_year()) {
  if (options.reading_thread) {
    try {
      thread_ = options.start_thread([this] { decide(); });
    } catch (const std::system_error&) {
    }
  }
  if (!thread_.joinable()) decide();
}

FirstReading::Decision::~Decision() {
  if (thread_.joinable()) thread_.join();
}

void FirstReading::Decision::decide() {
  try {
    rule_ = LivingRule::decide(db_, year_, error_);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
  }
}

std::optional<LivingRule> FirstReading::Decision::result(std::string& error) {
  if (thread_.joinable()) thread_.join();
  if (out_of_memory_) throw std::bad_alloc();
  error = error_;
  return std::move(rule_);
}

bool FirstReading::keep_few_pages(std::string& error) {
  for (Database* db : {store_ ? &store_->database() : nullptr, living_ ? &*living_ : nullptr}) {
    if (db != nullptr && !db->keep_pages(Database::Pages::quarter)) {
      error = db->error();
      return false;
    }
  }
  return true;
}

void FirstReading::close() {
  rule_.reset();
  store_.reset();
  living_.reset();
  links_.reset();
}

bool FirstReading::take(Decision& decision, Report& report) {
  std::string error;
  rule_ = decision.result(error);
  if (!rule_) return run_file_not_written(kRunDatabase, error, report);
  // Nothing reads the links any more: their pages in memory go.
  if (links_attached_ && !living_->exec("DETACH DATABASE links;")) {
    return run_file_not_written(kRunDatabase, living_->error(), report);
  }
  const LivingCounts counts = rule_->counts();
  report.private_persons(counts.private_persons, counts.persons);
  return true;
}

}  // namespace gedframes
