// The first of two readings of a file, for a run that must know of other
// records before it writes one: a site (driver/site.h) needs the part, the
// name and the years of every record a link points to, and the rule on
// living persons (driver/living_rule.h) the dates of a person's families,
// children and parents. The first reading keeps them in SQLite databases on
// disk, beside the pages, so that memory stays the same whatever the size
// of the file; the second reading writes the pages.
//
// What a site needs and the facts of the rule go into two databases, each
// written by a connection of its own: the facts on the reading thread, the
// site's records where the lines are taken, at the same time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "driver/collation.h"
#include "driver/database.h"
#include "driver/living_rule.h"
#include "driver/report.h"
#include "driver/run_options.h"
#include "driver/site_store.h"
#include "gedcom/source.h"

namespace gedframes {

class LinkFacts;
class LivingFacts;
class SiteCollector;

// The files of the run's own that the first reading writes: new or empty
// files, each empty when the run needs none.
struct FirstReadingFiles {
  std::string site;    // the database of a site
  std::string names;   // the database of a site's names index
  std::string living;  // the database of the facts of the rule on living persons
  std::string links;   // the database of the links of its families, where
                       // they are written on a thread of their own
  std::string copy;    // a copy of the input, to be read the second time
};

class FirstReading {
 public:
  // Reads `in` whole into the files (standard input cannot be read twice:
  // the copy). Decides the rule on living persons when the options keep
  // them private, and tells how many are. Nothing, with the message, when
  // the file could not be read or a database written.
  static std::unique_ptr<FirstReading> read(Source& in, const std::string& in_file_name,
                                            const FirstReadingFiles& files, Report& report,
                                            const RunOptions& options);

  // A site's records and names.
  SiteStore& store() { return *store_; }
  Collation& collation() { return *collation_; }
  // The rule, when living persons are kept private.
  LivingRule* rule() { return rule_ ? &*rule_ : nullptr; }
  // Its databases keep a quarter of their pages in memory from now on, for
  // a reading that asks them through connections of its own; false, with
  // SQLite's message, when one could not be told.
  bool keep_few_pages(std::string& error);
  // The database of the rule's facts and decisions.
  const std::string& living_path() const { return living_path_; }
  // Closes the databases, once the pages are written: nothing may ask
  // them, nor the store or the rule, any more.
  void close();

 private:
  // The rule decided on the database of its facts, on a thread of its own
  // where the options let it have one.
  class Decision {
   public:
    Decision(Database& db, const RunOptions& options);
    ~Decision();
    Decision(const Decision&) = delete;
    Decision& operator=(const Decision&) = delete;
    // Waits for the rule; nothing, with SQLite's message, when it failed.
    // Throws std::bad_alloc when the decision ran out of memory.
    std::optional<LivingRule> result(std::string& error);

   private:
    void decide();

    Database& db_;
    const int year_;
    std::optional<LivingRule> rule_;
    std::string error_;
    bool out_of_memory_ = false;
    std::thread thread_;
  };

  FirstReading() = default;
  bool open(const FirstReadingFiles& files, const RunOptions& options, Report& report);
  // Ends the loads of both databases once the file is read, and decides the
  // rule; false, with the message, when a database failed.
  bool finish(SiteCollector* collector, LivingFacts* facts, LinkFacts* links, Report& report,
              const RunOptions& options);
  bool attach_links(LinkFacts& links, Report& report);
  // Takes the rule and tells how many persons it keeps private; false, with
  // the message, when it could not be decided.
  bool take(Decision& decision, Report& report);

  // The collation first: the store's names thread uses it until the store
  // is gone, so it is destroyed after the store.
  std::optional<Collation> collation_;
  std::optional<SiteStore> store_;
  std::optional<Database> living_;
  std::string living_path_;
  std::optional<Database> links_;  // while its facts are written
  std::string links_path_;
  bool links_attached_ = false;  // to the facts' connection, until the rule is decided
  std::optional<LivingRule> rule_;
};

// This year, by the clock: the default of --now-year.
int this_year();

}  // namespace gedframes
