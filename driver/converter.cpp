#include "driver/converter.h"

#include "driver/xref.h"
#include "gedcom/tags.h"
#include "markup/escape.h"
#include "markup/format.h"
#include "markup/markup.h"

namespace gedframes {
namespace {

// Ends the line left open and starts a line with `label` in black; T writes
// the label, with the space before a value or a link where one follows.
template <Template T>
void label_line(Sink& out, bool& line_open, TagLabel label) {
  end_open_line(out, line_open);
  fontcoloron(out, kBlack);
  print<T>(out, label);
  fontcoloroff(out);
}

}  // namespace

bool leaves_line_open(const Line& line) {
  if (line.level == 0 || line.value.starts_with('@')) return false;
  return line.level != 1 || tag_info(line.tag).event;
}

RecordConverter::RecordConverter(const PageSet& pages)
    : persons_(&pages.out(Page::persons)),
      marriages_(&pages.out(Page::marriages)),
      names_(&pages.out(Page::names)),
      persons_href_(escaped_page_name(pages.name(Page::persons))),
      marriages_href_(escaped_page_name(pages.name(Page::marriages))) {}

RecordConverter::RecordConverter(RecordLinks& links, const PageSet& pages)
    : persons_(nullptr),
      marriages_(nullptr),
      names_(nullptr),
      links_(&links),
      persons_href_(escaped_page_name(pages.name(Page::persons))),
      marriages_href_(escaped_page_name(pages.name(Page::marriages))) {}

void RecordConverter::convert(const Line& line) {
  if (!record_.take(line)) return;

  Sink& out = this->out();
  if (line.level == 0) {
    record_header(out, line.tag);
    return;
  }

  // One look-up gives the label and the flags.
  const TagInfo info = tag_info(line.tag);
  const TagLabel label = tag_label(info, line.tag);
  if (line.tag == "NAME" && names_ != nullptr) name_entry(line.value);
  if (line.value.starts_with('@')) {
    if (links_ != nullptr) {
      site_reference(out, label, info.person, line.value);
    } else {
      cross_reference(out, label, info.person, line.value);
    }
  } else if (info.event) {
    event_line(out, label);
  } else if (line.level == 1) {
    attribute(out, label, line.value);
  } else {
    deeper_value(out, line.value);
  }
}

// A rule, then the record's anchor and its identifier in red and bold. The
// rule stands before the red heading, not inside it: a browser must split
// every inline element around a block within it, which on a page of
// thousands of records takes it minutes.
void RecordConverter::record_header(Sink& out, std::string_view xref) {
  end_open_line(out, line_open_);
  print<"<hr>\n">(out);
  fontcoloron(out, kRed);
  boldon(out);
  record_xref_.assign(xref);
  print<"<A NAME=%c%s%c></A>\n">(out, text(xref));
  write_xref_text(out, xref);
  print<"<br>\n">(out);
  boldoff(out);
  fontcoloroff(out);
}

// A link in the names page to the current record, in the page it is written
// to: the persons page in an individual, the marriages page in any other
// record.
void RecordConverter::name_entry(std::string_view name) {
  if (record_.in_individual) {
    print<"<A HREF=%c%s#%s%c TARGET=%c%s%c>%s</A><br>\n">(
        *names_, escaped(persons_href_), href(record_xref_), raw(row_of(Page::persons).frame),
        text(name));
  } else {
    print<"<A HREF=%c%s#%s%c TARGET=%c%s%c>%s</A><br>\n">(
        *names_, escaped(marriages_href_), href(record_xref_), raw(row_of(Page::marriages).frame),
        text(name));
  }
}

// A labelled link to the record a pointer names, in the page that record is
// written to: the persons page for the members of a family, an associate or
// an alias (`person`), the marriages page for every other pointer, from
// whichever page.
void RecordConverter::cross_reference(Sink& out, TagLabel label, bool person,
                                      std::string_view xref) {
  label_line<"%s ">(out, line_open_, label);
  if (person) {
    print<"<A HREF=%c%s#%s%c TARGET=%c%s%c>">(out, escaped(persons_href_), href(xref),
                                              raw(row_of(Page::persons).frame));
  } else {
    print<"<A HREF=%c%s#%s%c TARGET=%c%s%c>">(out, escaped(marriages_href_), href(xref),
                                              raw(row_of(Page::marriages).frame));
  }
  write_xref_text(out, xref);
  print<"</A><br>\n">(out);
}

// The same in a site: the link goes to the part that holds the record and
// shows its name; a pointer to a record the file does not hold is text.
void RecordConverter::site_reference(Sink& out, TagLabel label, bool person,
                                     std::string_view xref) {
  label_line<"%s ">(out, line_open_, label);
  const std::optional<RecordLinks::Target> target = links_->find(xref);
  if (!target) {
    write_xref_text(out, xref);
    print<"<br>\n">(out);
    return;
  }
  const Page page = person ? Page::persons : Page::marriages;
  print<"<A HREF=%c%s#%s%c TARGET=%c%s%c>%s</A><br>\n">(out, escaped(target->page_href), href(xref),
                                                        raw(row_of(page).frame), text(target->shown));
}

// The label of an event; its date and place continue the open line.
void RecordConverter::event_line(Sink& out, TagLabel label) {
  label_line<"%s">(out, line_open_, label);
  leave_line_open(line_open_);
}

// A level-1 attribute: label in black, value in green, a line of its own.
void RecordConverter::attribute(Sink& out, TagLabel label, std::string_view value) {
  label_line<"%s ">(out, line_open_, label);
  fontcoloron(out, kGreen);
  print<"%s <br>\n">(out, text_lines(value));
  fontcoloroff(out);
}

// A deeper value in green, continuing the open line.
void RecordConverter::deeper_value(Sink& out, std::string_view value) {
  fontcoloron(out, kGreen);
  print<"%s ">(out, text_lines(value));
  fontcoloroff(out);
  leave_line_open(line_open_);
}

}  // namespace gedframes
