#include "driver/page_files.h"

#include "markup/format.h"

namespace gedframes {

std::unique_ptr<Sink> create_page(Files& files, const std::string& name, Report& report) {
  std::unique_ptr<Sink> page = files.open_write(name);
  if (!page) print<"Could not open %s for write\n">(report.message(), raw(name));
  return page;
}

bool close_page(Sink& page, const std::string& name, Report& report) {
  return page.close() || page_not_written(name, report);
}

bool page_not_written(const std::string& name, Report& report) {
  print<"Could not write %s\n">(report.message(), raw(name));
  return false;
}

bool run_file_not_written(std::string_view what, std::string_view why, Report& report) {
  print<"Could not write %s (%s)\n">(report.message(), raw(what), raw(why));
  return false;
}

}  // namespace gedframes
