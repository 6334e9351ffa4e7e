// The fixed parts of the five pages.
#pragma once

#include "driver/page_set.h"
#include "markup/sink.h"

namespace gedframes {

// The main page: two columns, each of two rows, for the frames of the
// persons, names, marriages and explanation pages.
void write_main_page(Sink& out, const PageSet& pages);
// The explanation page; the same for every run.
void write_explanation_page(Sink& out);
// The head of a content page (persons, marriages or names); it ends in an
// open <H6> line that the first record continues.
void write_head(Sink& out, Page page);
// The foot of each content page.
void write_foot(Sink& out);

}  // namespace gedframes
