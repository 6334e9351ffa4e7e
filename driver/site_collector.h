// The first reading of the file for a site: takes the split lines in file
// order and keeps in the store what the second reading needs of each record
// (driver/site_store.h), and assigns the records to their parts.
//
// A record begins at its record line (Line::starts_record) and takes every
// line up to the next one; the lines before the first record and from the
// trailer on belong to none. A record is an individual when the value of
// its record line is INDI once trailing spaces are dropped.
//
// Of an individual it keeps every NAME line, at any level below 0, for the
// names index, and the shown name of its first level-1 NAME line; of every
// record the years of birth and death: the earliest year of the first
// level-2 DATE that names a year under a level-1 BIRT or DEAT line; of any
// other record the first level-1 HUSB and WIFE pointers, for a reference to
// a family by its spouses' names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "driver/site_parts.h"
#include "driver/site_store.h"
#include "gedcom/line.h"

namespace gedframes {

// What the first reading gathers of the record being read.
struct CollectedRecord {
  std::string id;
  RecordKind kind = RecordKind::other;
  std::size_t bytes = 0;  // estimated page bytes
  std::optional<std::string> name;
  std::optional<int> birth, death;
  std::string husband, wife;
  std::string surname;  // the first that its NAME lines give
  // The level-1 event whose dates are read: 'B' in a BIRT, 'D' in a
  // DEAT, 0 elsewhere.
  char event = 0;
};

class SiteCollector {
 public:
  // The store must outlive the collector.
  explicit SiteCollector(SiteStore& store, std::size_t part_bytes = kPartBytes);

  // The next line of the file.
  void take(const Line& line);
  // Ends the last record and the load; false when the store failed (its
  // error() says why), then or before.
  bool finish();
  bool failed() const { return store_.failed(); }

 private:
  void start_record(const Line& line);
  void end_record();
  void record_line(const Line& line);
  void name_line(const Line& line);
  void date_line(const Line& line);

  SiteStore& store_;
  PartAssigner individuals_, others_;
  std::optional<CollectedRecord> record_;  // none before the first record line
  bool ended_ = false;            // the trailer came
};

}  // namespace gedframes
