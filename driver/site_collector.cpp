/*
 * Turns the lines of a file into stored facts, holding one record in memory at a time. A record
 * line closes the record before it, which is then given its part and stored; the lines below fill
 * in names, spouses and years. finish() must follow the last line, since only it stores the last
 * record.
 */
#include "driver/site_collector.h"

#include "driver/site_names.h"
#include "gedcom/dates.h"
#include "gedcom/tags.h"

namespace gedframes {

SiteCollector::SiteCollector(SiteStore& store, std::size_t part_bytes)
    : store_(store), individuals_(part_bytes), others_(part_bytes) {}

void SiteCollector::take(const Line& line) {
  if (ended_ || store_.failed()) return;
  if (line.is_trailer()) {
    ended_ = true;
    return;
  }
  if (line.starts_record()) start_record(line);
  if (!record_) return;
  record_->bytes += estimated_page_bytes(line);
  if (line.level > 0) record_line(line);
}

bool SiteCollector::finish() {
  // The last record goes in before the part counts are asked for, as it may open a new part.
  // Dropping it afterwards keeps a second call from storing it twice.
  if (record_) end_record();
  record_.reset();
  ended_ = true;
  return store_.end_load(individuals_.parts(), others_.parts());
}

void SiteCollector::start_record(const Line& line) {
  if (record_) end_record();
  CollectedRecord& record = record_.emplace();
  record.id.assign(line.tag);
  record.kind = is_individual_value(line.value) ? RecordKind::individual : RecordKind::other;
}

void SiteCollector::end_record() {
  CollectedRecord& record = *record_;
  PartAssigner& parts = record.kind == RecordKind::individual ? individuals_ : others_;
  RecordFacts facts;
  facts.id = record.id;
  facts.kind = record.kind;
  // Individuals and other records fill their parts separately, so each kind has its own part
  // numbers.
  facts.part = parts.add(record.bytes);
  if (record.name) facts.name = *record.name;
  facts.birth = record.birth;
  facts.death = record.death;
  facts.husband = record.husband;
  facts.wife = record.wife;
  facts.surname = record.surname;
  store_.add_record(facts);
}

// A line of the record below its record line.
void SiteCollector::record_line(const Line& line) {
  CollectedRecord& record = *record_;
  if (line.tag == "NAME" && record.kind == RecordKind::individual) name_line(line);
  if (line.level == 1) {
    // Set anew by each level-1 line, so a DATE below a BURI that follows a BIRT is not taken for a
    // birth.
    record.event = line.tag == "BIRT" ? 'B' : line.tag == "DEAT" ? 'D' : 0;
    if (record.kind == RecordKind::other) {
      if (line.tag == "HUSB" && record.husband.empty()) {
        record.husband.assign(without_trailing_spaces(line.value));
      } else if (line.tag == "WIFE" && record.wife.empty()) {
        record.wife.assign(without_trailing_spaces(line.value));
      }
    }
  } else if (line.level == 2 && line.tag == "DATE") {
    date_line(line);
  }
}

void SiteCollector::name_line(const Line& line) {
  CollectedRecord& record = *record_;
  const NameParts name = split_name(line.value);
  if (line.level == 1 && !record.name) record.name = name.shown;
  // A NAME line without a surname leaves this empty for a later one to fill.
  if (record.surname.empty()) record.surname.assign(name.surname);
  store_.add_name({name.surname, name.given});
}

void SiteCollector::date_line(const Line& line) {
  CollectedRecord& record = *record_;
  if (record.event == 0) return;
  std::optional<int>& year = record.event == 'B' ? record.birth : record.death;
  // A date that gave no year leaves the field open to the next DATE of the same event.
  if (!year) year = earliest_year(line.value);
}

}  // namespace gedframes
