// What the program prints on the console around a run with the identifier
// ABCD: the prompts before the answers, and the list of pages at the end.
#pragma once

#include <string>

namespace gedframes::testing {

inline const std::string kIdPrompt = "HTML File Id string (4 char) : ";
inline const std::string kPrompts = "Version 1.0\nGedcom data file             : " + kIdPrompt;
inline const std::string kSummary =
    "\n\n\nThe following files where created\n"
    "Copy all the files to the same directory\n"
    "and load the main file in the browser\n"
    "Main         :ABCD_mai.htm\n"
    "Persons      :ABCD_per.htm\n"
    "Marriages    :ABCD_huw.htm\n"
    "Names        :ABCD_nam.htm\n"
    "Explaination :ABCD_exp.htm\n";

}  // namespace gedframes::testing
