// The first of two readings of a file, for a run that must know of other
// records before it writes one: a site (driver/site.h) needs the part, the
// name and the years of every record a link points to, and the rule on
// living persons (driver/living_rule.h) the dates of a person's families,
// children and parents. The first reading keeps them in an SQLite database
// on disk, beside the pages, so that memory stays the same whatever the
// size of the file; the second reading writes the pages.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "driver/collation.h"
#include "driver/living_rule.h"
#include "driver/report.h"
#include "driver/run_options.h"
#include "driver/site_store.h"
#include "gedcom/source.h"

namespace gedframes {

class FirstReading {
 public:
  // Reads `in` whole into a new database at db_path (a file of the run's
  // own) and, when copy_path is not empty, into a copy there, to be read the
  // second time (standard input cannot be read twice). Decides the rule on
  // living persons when the options keep them private, and tells how many
  // are. Nothing, with the message, when the file could not be read or the
  // database written.
  static std::unique_ptr<FirstReading> read(Source& in, const std::string& in_file_name,
                                            const std::string& db_path,
                                            const std::string& copy_path, Report& report,
                                            const RunOptions& options);

  SiteStore& store() { return *store_; }
  Collation& collation() { return *collation_; }
  // The rule, when living persons are kept private.
  LivingRule* rule() { return rule_ ? &*rule_ : nullptr; }

 private:
  FirstReading() = default;
  bool decide(Report& report, const RunOptions& options);

  std::optional<SiteStore> store_;
  std::optional<Collation> collation_;
  std::optional<LivingRule> rule_;
};

// This year, by the clock: the default of --now-year.
int this_year();

}  // namespace gedframes
