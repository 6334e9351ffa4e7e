// Times the first reading of a site on its own: reads a GEDCOM file,
// splits its lines and fills the store, then (with --second) reads the file
// again and looks up every pointer as the second reading would, and streams
// every letter of the names index.
//
//   site_collect [--second] FILE DATABASE
//
// The names go into DATABASE-names, loaded on a thread of their own.
//
// Prints what it did and how long each step took; peak memory is measured
// from outside (/usr/bin/time -f %M).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "driver/collation.h"
#include "driver/site_collector.h"
#include "driver/site_store.h"
#include "gedcom/line.h"
#include "gedcom/source.h"
#include "gedcom/text_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool first_reading(const char* path, gedframes::SiteStore& store) {
  auto source = gedframes::FileSource::open(path);
  if (!source) return false;
  gedframes::SiteCollector collector(store);
  gedframes::TextReader reader(*source);
  const Clock::time_point start = Clock::now();
  while (!reader.eof()) {
    if (std::optional<gedframes::Line> line = gedframes::split_line(reader.get_line())) {
      collector.take(*line);
    }
  }
  std::printf("  lines taken: %.3f s\n", seconds_since(start));
  return collector.finish();
}

// Every pointer looked up; returns how many were found.
long second_reading(const char* path, gedframes::SiteStore& store, long& pointers) {
  auto source = gedframes::FileSource::open(path);
  if (!source) return -1;
  gedframes::TextReader reader(*source);
  long found = 0;
  while (!reader.eof()) {
    std::optional<gedframes::Line> line = gedframes::split_line(reader.get_line());
    if (!line || !line->value.starts_with('@')) continue;
    ++pointers;
    if (store.find(gedframes::without_trailing_spaces(line->value)) != nullptr) ++found;
  }
  return found;
}

long stream_letters(gedframes::SiteStore& store, long& letters) {
  long names = 0;
  gedframes::LetterCursor cursor = store.letters();
  while (cursor.next()) {
    ++letters;
    gedframes::NameCursor entries = store.names_of(cursor.code());
    while (entries.next()) names += entries.entry().part > 0;
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  const bool second = argc > 1 && std::strcmp(argv[1], "--second") == 0;
  if (argc != 3 + second) {
    std::fprintf(stderr, "usage: site_collect [--second] FILE DATABASE\n");
    return 2;
  }
  const char* in = argv[1 + second];
  std::string error;
  std::optional<gedframes::Collation> collation = gedframes::Collation::open();
  if (!collation) {
    std::fprintf(stderr, "site_collect: ICU has no root collation\n");
    return 1;
  }
  const std::string database = argv[2 + second];
  std::optional<gedframes::SiteStore> store = gedframes::SiteStore::create(
      database, database + "-names", *collation, error, gedframes::start_system_thread);
  if (!store) {
    std::fprintf(stderr, "site_collect: %s\n", error.c_str());
    return 1;
  }
  Clock::time_point start = Clock::now();
  if (!first_reading(in, *store)) {
    std::fprintf(stderr, "site_collect: %s\n", store->error().c_str());
    return 1;
  }
  std::printf("first reading: %.3f s, %d + %d parts\n", seconds_since(start),
              store->parts(gedframes::RecordKind::individual),
              store->parts(gedframes::RecordKind::other));
  if (!second) return 0;
  start = Clock::now();
  long pointers = 0;
  const long found = second_reading(in, *store, pointers);
  std::printf("look-ups: %.3f s, %ld pointers, %ld found\n", seconds_since(start), pointers, found);
  start = Clock::now();
  long letters = 0;
  const long names = stream_letters(*store, letters);
  std::printf("letters: %.3f s, %ld letters, %ld names\n", seconds_since(start), letters, names);
  return store->failed() ? 1 : 0;
}
