#include "tests/support/memory_run.h"

#include "markup/sink.h"

namespace gedframes::testing {

std::string MemoryRun::body(const std::string& name) const {
  auto it = pages.find(name);
  if (it == pages.end()) return {};
  const std::string& page = it->second;
  const std::string foot = "</BODY>\n</HTML>\n";
  std::size_t start = page.find("<H6>");
  if (start == std::string::npos || page.size() < foot.size() ||
      page.compare(page.size() - foot.size(), foot.size(), foot) != 0) {
    return {};
  }
  start += 4;
  return page.substr(start, page.size() - foot.size() - start);
}

MemoryRun convert(MemoryFiles& files, const std::string& answers, const RunOptions& options) {
  MemoryRun result;
  MemorySource console_in(answers);
  {
    StringSink console_out(result.console);
    result.status = run(console_in, console_out, files, options);
  }
  result.pages = files.written;
  return result;
}

MemoryRun convert(const std::string& gedcom, const std::string& answers) {
  MemoryFiles files;
  files.inputs["in.ged"].data = gedcom;
  return convert(files, answers);
}

}  // namespace gedframes::testing
