// Times the rule on living persons on one file: the lines read and split
// alone (the floor of each pass), the first pass that gathers
// the facts into an SQLite database on disk, the decision, and a second pass
// that filters every line as the pages would get them. Run it under
// /usr/bin/time for the peak memory:
//
//   living_bench FILE DATABASE [NOW_YEAR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "driver/database.h"
#include "driver/living_facts.h"
#include "driver/living_rule.h"
#include "driver/private_lines.h"
#include "gedcom/line.h"
#include "gedcom/source.h"
#include "gedcom/text_reader.h"

namespace {

using namespace gedframes;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Hands every line of the file that splits, up to the trailer, to `take`.
template <typename Take>
bool for_each_line(const char* path, Take take) {
  std::unique_ptr<FileSource> source = FileSource::open(path);
  if (!source) return false;
  TextReader reader(*source);
  while (!reader.eof()) {
    const std::optional<Line> line = split_line(reader.get_line());
    if (!line) continue;
    if (line->is_trailer()) break;
    take(*line);
  }
  return true;
}

// The settings a first pass on a temporary database takes: no journal, no
// flushes, a page cache of 8 MiB, temporary tables on disk, and the file
// locked once for the whole run instead of once a statement.
constexpr Sql kSettings =
    "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -8192;"
    "PRAGMA temp_store = FILE; PRAGMA locking_mode = EXCLUSIVE;";

bool first_pass(Database& db, const char* path) {
  db.exec("BEGIN");
  LivingFacts facts(db);
  const bool read = for_each_line(path, [&](const Line& line) { facts.take(line); });
  const bool written = facts.finish();
  db.exec("COMMIT");
  if (!written) std::fprintf(stderr, "living_bench: %s\n", facts.error().c_str());
  return read && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: living_bench FILE DATABASE [NOW_YEAR]\n");
    return 2;
  }
  const int now_year = argc > 3 ? std::atoi(argv[3]) : 2026;
  std::remove(argv[2]);
  std::string error;
  std::optional<Database> db = Database::open(argv[2], error);
  if (db && !db->exec(kSettings)) error = db->error();
  if (!db || !error.empty()) {
    std::fprintf(stderr, "living_bench: %s\n", error.c_str());
    return 1;
  }
  Clock::time_point start = Clock::now();
  long long read_lines = 0;
  for_each_line(argv[1], [&](const Line&) { ++read_lines; });
  std::printf("reading     %.2f s: %lld lines\n", seconds_since(start), read_lines);

  start = Clock::now();
  if (!first_pass(*db, argv[1])) return 1;
  std::printf("first pass  %.2f s\n", seconds_since(start));

  start = Clock::now();
  std::optional<LivingRule> rule = LivingRule::decide(*db, now_year, error);
  if (!rule) {
    std::fprintf(stderr, "living_bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("decision    %.2f s: %lld of %lld persons are private\n", seconds_since(start),
              static_cast<long long>(rule->counts().private_persons),
              static_cast<long long>(rule->counts().persons));

  start = Clock::now();
  PrivateFilter filter(*rule);
  long long lines = 0, shown = 0;
  for_each_line(argv[1], [&](const Line& line) {
    ++lines;
    if (filter.pass(line)) ++shown;
  });
  std::printf("second pass %.2f s: %lld of %lld lines shown\n", seconds_since(start), shown, lines);
  rule.reset();
  db.reset();
  if (std::getenv("LIVING_BENCH_KEEP") == nullptr) std::remove(argv[2]);
  return 0;
}
