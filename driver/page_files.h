// Creating, closing and failing to write a page, each with its message.
#pragma once

#include <memory>
#include <string>

#include "driver/files.h"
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

}  // namespace gedframes
