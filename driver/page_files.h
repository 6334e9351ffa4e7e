// Creating, closing and failing to write a page, each with its message.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "driver/files.h"
#include "driver/page_set.h"
#include "driver/report.h"
#include "markup/sink.h"

namespace gedframes {

// A new page of that name; nothing, with the message, when it cannot be
// created.
std::unique_ptr<Sink> create_page(Files& files, const std::string& name, Report& report);
// Closes a page; false, with the message, when it could not be written
// completely.
bool close_page(Sink& page, const std::string& name, Report& report);
// Tells that the page could not be written; false.
bool page_not_written(const std::string& name, Report& report);
// Writes the main page or the explanation page of `pages` whole, from its
// creation to its close; false, with the message, when it could not be.
bool write_fixed_page(const PageSet& pages, Page page, Files& files, Report& report);

// The files of the run's own, which the user never sees by their names.
inline constexpr std::string_view kRunDatabase = "the database of the run";
inline constexpr std::string_view kInputCopy = "the copy of standard input";
// Tells that such a file could not be written, and why; false.
bool run_file_not_written(std::string_view what, std::string_view why, Report& report);

}  // namespace gedframes
