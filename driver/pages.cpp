#include "driver/pages.h"

#include <string_view>

#include "gedframes_config.h"
#include "markup/format.h"

namespace gedframes {
namespace {

// The start of every page: the pages are UTF-8 and say so, so that a browser
// reads them right from disk and from a web server that sends no charset.
void html_start(Sink& out) {
  print<"<HTML>\n">(out);
  print<"<META HTTP-EQUIV=%cContent-Type%c CONTENT=%ctext/html; charset=UTF-8%c>\n">(out);
}

// A page's head and the start of its body: its title and the frame that its
// links open in. Some pages have no <HEAD> tag, only the closing one.
void page_start(Sink& out, const PageRow& row) {
  html_start(out);
  if (row.head_tag) print<"<HEAD>\n">(out);
  print<"<TITLE>%s</TITLE>\n">(out, raw(row.title));
  print<"</HEAD>\n">(out);
  print<"<BODY bgcolor=%c#FFFFFF%c>\n">(out);
  print<"<BASE TARGET=%c%s%c>\n">(out, raw(row.base_target));
}

void frame(Sink& out, const PageSet& pages, Page page) {
  print<"<FRAME SRC=%c%s%c NAME=%c%s%c>\n">(out, page_href(pages.name(page)),
                                            raw(row_of(page).frame));
}

}  // namespace

void write_main_page(Sink& out, const PageSet& pages) {
  html_start(out);
  print<"<HEAD>\n">(out);
  print<"<TITLE>%s</TITLE>\n">(out, raw(row_of(Page::main).title));
  print<"<FRAMESET COLS=%c50%%,50%%%c>\n">(out);
  print<"<FRAMESET ROWS=%c50%%,50%%%c>\n">(out);
  frame(out, pages, Page::persons);
  frame(out, pages, Page::names);
  print<"</FRAMESET>\n">(out);
  print<"<FRAMESET ROWS=%c50%%,50%%%c>\n">(out);
  frame(out, pages, Page::marriages);
  frame(out, pages, Page::explanation);
  print<"</FRAMESET>\n">(out);
  print<"</FRAMESET>\n">(out);
  print<"</HEAD>\n">(out);
  print<"</HTML>\n">(out);
}

void write_explanation_page(Sink& out) {
  page_start(out, row_of(Page::explanation));
  print<"<br>\n">(out);
  print<"<H5>Description</H5>\n">(out);
  print<"<H6>">(out);
  print<"Each frame window contains part of the data<br>\n">(out);
  print<"<br>\n">(out);
  print<"Left above:Individuals<br>\n">(out);
  print<"Right above:Marriages<br>\n">(out);
  print<"Left below:Names<br>\n">(out);
  print<"Right below:Explaination<br>\n">(out);
  print<"Press the references to scroll the other windows<br>\n">(out);
  print<"<br>\n">(out);
  print<"<lr>\n">(out);
  print<"If you have any problems with it or find it usefull<br>\n">(out);
  print<"send me an email<br>\n">(out);
  print<"mailto:%s<br>\n">(out, text(kContactEmail));
  for (int i = 0; i < 11; ++i) print<"<br>\n">(out);
  print<"</BODY>\n">(out);
  print<"</HTML>\n">(out);
}

void write_head(Sink& out, Page page) {
  page_start(out, row_of(page));
  print<"<H6>">(out);
}

void write_foot(Sink& out) {
  print<"</BODY>\n">(out);
  print<"</HTML>\n">(out);
}

}  // namespace gedframes
