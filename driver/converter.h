// The record converter: turns each split GEDCOM line into HTML in the persons
// or the marriages page, adds an entry to the names page for every name, and
// makes every cross-reference a link to the page its record is written to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "driver/labels.h"
#include "driver/page_set.h"
#include "gedcom/line.h"
#include "gedcom/tags.h"
#include "markup/markup.h"
#include "markup/sink.h"

namespace gedframes {

// Where the links of a site go, and what they show (driver/site.h).
class RecordLinks {
 public:
  // The record a pointer names: the part page it is in (escaped for a
  // link) and the text a link to it shows.
  struct Target {
    std::string_view page_href;
    std::string_view shown;
  };
  // Nothing when the file holds no record of that identifier. The views
  // stay valid until the next call.
  virtual std::optional<Target> find(std::string_view xref) = 0;

 protected:
  ~RecordLinks() = default;
};

// Which record the lines belong to, as the converter follows them: the
// record switch at any level, from the first line whose tag begins with @.
struct RecordSwitch {
  bool started = false;        // from the first line whose tag begins with @
  bool in_individual = false;  // the current record is an individual

  // Follows `line`; false while no record has begun, when nothing of the
  // line is shown.
  bool take(const Line& line) {
    if (line.tag.starts_with('@')) {
      started = true;
      in_individual = is_individual_value(line.value);
    }
    return started;
  }
};

// Whether converting `line` (of a record, after the first) leaves the line
// of its page open for what follows: after the label of an event and after
// a value below level 1, not after a record's heading, a pointer or a
// level-1 value, which end their line.
bool leaves_line_open(const Line& line);

class RecordConverter {
 public:
  // Writes to the persons, marriages and names pages of `pages`, which must
  // be open while lines are converted and outlive the converter.
  explicit RecordConverter(const PageSet& pages);
  // The converter of a site: records go to the pages set_pages() gives, a
  // pointer links to where `links` says, and no names page is written (the
  // site writes its names index from what the first reading kept).
  RecordConverter(RecordLinks& links, const PageSet& pages);

  // From the next line on, individuals go to `persons` and every other
  // record to `marriages`; both must stay open while they are used.
  void set_pages(Sink& persons, Sink& marriages) {
    persons_ = &persons;
    marriages_ = &marriages;
  }
  // Whether the line before the next one was left open, for a converter
  // that takes over a page from another (driver/part_writers.h).
  void set_line_open(bool open) { line_open_ = open; }

  // Converts one line. The record loop hands over every line that splits up
  // to the trailer, which itself writes nothing and is never handed over.
  // The tag holds no NUL byte (the reader drops them), so comparing it with
  // a tag of the vocabulary is a plain equality test.
  void convert(const Line& line);

 private:
  // The page of the current record.
  Sink& out() const { return record_.in_individual ? *persons_ : *marriages_; }

  void record_header(Sink& out, std::string_view xref);
  void name_entry(std::string_view name);
  void cross_reference(Sink& out, TagLabel label, bool person, std::string_view xref);
  void site_reference(Sink& out, TagLabel label, bool person, std::string_view xref);
  void event_line(Sink& out, TagLabel label);
  void attribute(Sink& out, TagLabel label, std::string_view value);
  void deeper_value(Sink& out, std::string_view value);

  Sink* persons_;
  Sink* marriages_;
  Sink* names_;          // none in a site
  RecordLinks* links_ = nullptr;  // a site's
  // The page names as they stand in a link, escaped once for the whole run.
  const std::string persons_href_;
  const std::string marriages_href_;

  // What the converter carries from one line to the next.
  RecordSwitch record_;
  std::string record_xref_;     // the identifier of the current record
  bool line_open_ = false;      // the pages' line-break flag (markup/markup.h)
};

}  // namespace gedframes
