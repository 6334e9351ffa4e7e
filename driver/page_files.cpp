#include "driver/page_files.h"

#include "driver/pages.h"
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

bool write_fixed_page(const PageSet& pages, Page page, Files& files, Report& report) {
  const std::string& name = pages.name(page);
  std::unique_ptr<Sink> out = create_page(files, name, report);
  if (!out) return false;
  if (page == Page::main) {
    write_main_page(*out, pages);
  } else {
    write_explanation_page(*out);
  }
  return close_page(*out, name, report);
}

bool run_file_not_written(std::string_view what, std::string_view why, Report& report) {
  print<"Could not write %s (%s)\n">(report.message(), raw(what), raw(why));
  return false;
}

}  // namespace gedframes
