#include "driver/private_lines.h"

#include <cstddef>

namespace gedframes {

std::string_view private_name(std::string_view name, std::string& storage) {
  storage = "Living";
  const NameValue parts = name_value(name);
  if (!parts.has_surname) return storage;
  const std::string_view surname =
      parts.closed ? parts.surname : without_trailing_spaces(parts.surname);
  storage.append(" /").append(surname).append("/");
  return storage;
}

std::optional<Line> PrivateFilter::pass(const Line& line) {
  if (line.level == 0) {
    shown_ = shown_of_record(line);
    return line;
  }
  if (shown_ == Shown::all) return line;
  if (line.level != 1) return std::nullopt;
  const std::string_view tag = line.tag;
  if (shown_ == Shown::reduced_family) {
    if (tag == "HUSB" || tag == "WIFE" || tag == "CHIL") return line;
    return std::nullopt;
  }
  if (tag == "SEX" || tag == "FAMS" || tag == "FAMC") return line;
  if (tag != "NAME") return std::nullopt;
  Line named = line;
  named.value = private_name(line.value, name_);
  return named;
}

PrivateFilter::Shown PrivateFilter::shown_of_record(const Line& line) {
  if (!line.starts_record()) return Shown::all;
  const std::string_view kind = without_trailing_spaces(line.value);
  if (kind == "INDI" && privacy_.is_private(line.tag)) return Shown::private_person;
  if (kind == "FAM" && privacy_.is_reduced(line.tag)) return Shown::reduced_family;
  return Shown::all;
}

}  // namespace gedframes
