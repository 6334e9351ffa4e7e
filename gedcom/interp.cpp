#include "gedcom/interp.h"

namespace gedframes {

int interp(std::string_view in_line, int& type, std::string_view& req_str,
           std::string_view& data_str) {
  req_str = {};
  data_str = {};
  if (in_line.empty() || in_line[0] < '0' || in_line[0] > '9') {
    type = -1;
    return 0;
  }
  type = in_line[0] - '0';
  if (in_line.size() == 1) return 1;

  std::size_t count1 = in_line[1] == ' ' ? 2 : 1;
  std::size_t tag_end = in_line.find(' ', count1);
  if (tag_end == std::string_view::npos) tag_end = in_line.size();
  req_str = in_line.substr(count1, tag_end - count1);

  count1 = in_line.find_first_not_of(' ', tag_end);
  if (count1 != std::string_view::npos) data_str = in_line.substr(count1);
  return 1;
}

}  // namespace gedframes
