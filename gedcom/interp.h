// Splitting a GEDCOM line into level, tag and value.
#pragma once

#include <string_view>

namespace gedframes {

// Splits in_line positionally:
//  - type: the level, the value of the first character when it is a digit
//    (only that one character counts: "10 X" has the level 1), else -1;
//  - req_str: the tag field, the first word after the level (for a record
//    line such as "0 @I1@ INDI" the identifier @I1@ with its @ characters);
//    one separator after the digit is consumed, so "1NAME x" gives NAME and
//    "1  NAME" an empty tag;
//  - data_str: everything after the tag and the spaces behind it, inner and
//    trailing spaces included.
// Returns 1 when the line begins with a digit, else 0 (both fields empty).
// The fields are views into in_line.
int interp(std::string_view in_line, int& type, std::string_view& req_str,
           std::string_view& data_str);

}  // namespace gedframes
