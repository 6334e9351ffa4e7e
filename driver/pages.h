// The fixed parts of the five pages.
#pragma once

#include <string_view>

#include "markup/sink.h"

namespace gedframes {

struct PageNames;

// The main page: two columns, each of two rows, for the frames Personen,
// Namen, Huwelijken and Uitleg.
void write_main_page(Sink& out, const PageNames& names);
// The explanation page; the same for every run.
void write_explanation_page(Sink& out);
// The heads of the persons, marriages and names pages; each ends in an open
// <H6> line that the first record continues.
void write_persons_head(Sink& out);
void write_marriages_head(Sink& out);
void write_names_head(Sink& out);
// The foot of each content page.
void write_foot(Sink& out);

}  // namespace gedframes
