// The GEDCOM vocabulary of the converter: exact tag tests, the event tags
// and the readable labels of tags.
#pragma once

#include <string_view>

namespace gedframes {

// Compares str1 and str2 in their first size + 1 positions, a string's end
// counting as a NUL: 1 when they agree there or up to a common end, else 0.
// With a bound at least as long as the key this is an exact, case-sensitive
// test of the whole string.
int compare_str(std::string_view str1, std::string_view str2, int size);

// 1 for the tags that open a dated event: BIRT, CHR, DEAT, MARR, BURI.
int is_date_start(std::string_view req_str);

// The label shown for a tag ("First/Last name : " for NAME), or the tag
// itself when it has none. The view is of static text or of req_str.
std::string_view trans_str(std::string_view req_str);

}  // namespace gedframes
