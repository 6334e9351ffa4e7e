// The one warning of a file that misstates its character set.
#pragma once

#include <string>

#include "driver/report.h"
#include "gedcom/text_reader.h"

namespace gedframes {

// Tells the user of the first line that was not UTF-8 where UTF-8 was said
// and was read as windows-1252: which line, and what said UTF-8.
void tell_fallback(Report& report, const std::string& in_file_name, const Fallback& fallback);

}  // namespace gedframes
