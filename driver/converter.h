// The record converter: turns each split GEDCOM line into HTML in the persons
// or the marriages page, adds an entry to the names page for every name, and
// makes every cross-reference a link to the page its record is written to.
#pragma once

#include <string>
#include <string_view>

#include "driver/labels.h"
#include "driver/page_set.h"
#include "gedcom/line.h"
#include "markup/sink.h"

namespace gedframes {

class RecordConverter {
 public:
  // Writes to the persons, marriages and names pages of `pages`, which must
  // be open while lines are converted and outlive the converter.
  explicit RecordConverter(const PageSet& pages);

  // Converts one line. The record loop hands over every line that splits up
  // to the trailer, which itself writes nothing and is never handed over.
  // The tag holds no NUL byte (the reader drops them), so comparing it with
  // a tag of the vocabulary is a plain equality test.
  void convert(const Line& line);

 private:
  // The page of the current record.
  Sink& out() const { return in_individual_ ? persons_ : marriages_; }

  void record_header(Sink& out, std::string_view xref);
  void name_entry(std::string_view name);
  void cross_reference(Sink& out, TagLabel label, bool person, std::string_view xref);
  void event_line(Sink& out, TagLabel label);
  void attribute(Sink& out, TagLabel label, std::string_view value);
  void deeper_value(Sink& out, std::string_view value);

  Sink& persons_;
  Sink& marriages_;
  Sink& names_;
  // The page names as they stand in a link, escaped once for the whole run.
  const std::string persons_href_;
  const std::string marriages_href_;

  // What the converter carries from one line to the next.
  bool started_ = false;        // from the first line whose tag begins with @
  bool in_individual_ = false;  // the current record is an individual
  std::string record_xref_;     // the identifier of the current record
  bool line_open_ = false;      // the pages' line-break flag (markup/markup.h)
};

}  // namespace gedframes
