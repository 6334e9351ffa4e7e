// The checks of the five pages a run put in place: each page's head and
// foot, the anchors, links and names entries the model expects in the
// content pages, the four frames of the main page and the fixed explanation
// page; and the console's list of the pages at the end of a run.
#pragma once

#include <map>
#include <string>

#include "fuzz/expected_run.h"
#include "fuzz/scenario.h"

namespace gedframes::fuzz {

// Checks that `written` (file name to bytes) is exactly the five pages of
// `n`, each as the model `e` has it.
void check_pages(const std::map<std::string, std::string>& written, const Expected& e,
                 const PageFileNames& n);

// What the console shows after the record loop of a run that wrote its pages.
std::string pages_summary(const PageFileNames& n);

}  // namespace gedframes::fuzz
