#include "driver/first_reading.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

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

// The lines of the first reading to those who keep what they need of them.
class KeepingTaker final : public LineTaker {
 public:
  KeepingTaker(SiteCollector* collector, LivingFacts* facts) : collector_(collector), facts_(facts) {}
  bool ok() const override { return true; }
  void take(const Line& line) override {
    if (collector_ != nullptr) collector_->take(line);
    if (facts_ != nullptr) facts_->take(line);
  }

 private:
  SiteCollector* collector_;
  LivingFacts* facts_;
};

}  // namespace

int this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return 1970;
  return local.tm_year + 1900;
}

std::unique_ptr<FirstReading> FirstReading::read(Source& in, const std::string& in_file_name,
                                                 const std::string& db_path,
                                                 const std::string& copy_path, Report& report,
                                                 const RunOptions& options) {
  std::unique_ptr<FirstReading> reading(new FirstReading);
  std::string error;
  reading->store_ = SiteStore::create(db_path, error);
  reading->collation_ = Collation::open();
  if (!reading->store_ || !reading->collation_) {
    run_file_not_written(kRunDatabase, reading->store_ ? "ICU has no root collation" : error,
                    report);
    return nullptr;
  }
  const bool keep_private = options.living == RunOptions::Living::private_persons;
  std::optional<SiteCollector> collector;
  if (options.site) collector.emplace(*reading->store_, *reading->collation_);
  std::optional<LivingFacts> facts;
  if (keep_private) facts.emplace(reading->store_->database());
  KeepingTaker taker(collector ? &*collector : nullptr, facts ? &*facts : nullptr);

  std::unique_ptr<Sink> copy;
  std::optional<CopyingSource> copying;
  if (!copy_path.empty()) {
    const int fd = ::open(copy_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return run_file_not_written(kInputCopy, "cannot open it", report), nullptr;
    copy = std::make_unique<FileSink>(fd, true);
    copying.emplace(in, *copy);
  }
  // The first reading says no more than that the file could not be read:
  // the second tells of its lines.
  if (!read_records(copying ? static_cast<Source&>(*copying) : in, in_file_name, taker, report,
                    options, {.line_messages = false, .no_trailer = false})) {
    return nullptr;
  }
  if (copy && !copy->close()) return run_file_not_written(kInputCopy, "cannot write it", report), nullptr;
  if (facts && !facts->finish()) return run_file_not_written(kRunDatabase, facts->error(), report), nullptr;
  if (collector ? !collector->finish() : !reading->store_->end_load(0, 0)) {
    return run_file_not_written(kRunDatabase, reading->store_->error(), report), nullptr;
  }
  if (keep_private && !reading->decide(report, options)) return nullptr;
  return reading;
}

bool FirstReading::decide(Report& report, const RunOptions& options) {
  std::string error;
  const int year = options.now_year != 0 ? options.now_year : this_year();
  rule_ = LivingRule::decide(store_->database(), year, error);
  if (!rule_) return run_file_not_written(kRunDatabase, error, report);
  const LivingCounts counts = rule_->counts();
  report.private_persons(counts.private_persons, counts.persons);
  return true;
}

}  // namespace gedframes
