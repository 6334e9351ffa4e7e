// The pages of a site: the same frame set of four frames, made for a tree of
// any size.
//
//   ID_mai.htm, ID_exp.htm            as for the five pages
//   ID_per.htm, ID_per2.htm, ...      the individuals, in parts of about
//   ID_huw.htm, ID_huw2.htm, ...      256 KB, in the order of the file; each
//                                     part ends with links to the one before
//                                     and the one after
//   ID_nam.htm                        the initial letters of the surnames,
//                                     each with its number of names
//   ID_namA.htm, ID_namA_2.htm, ...   the names of a letter, sorted by
//                                     surname and given names, under a
//                                     heading for each surname
//
// A link to a record goes to the part that holds it and shows its name: a
// person's name and years, a family's spouses; a pointer to a record the
// file does not hold is text. The second reading of the file writes the
// parts from what the first kept (driver/first_reading.h); the names pages
// come from the database alone.
#pragma once

#include <string>
#include <string_view>

#include "driver/files.h"
#include "driver/first_reading.h"
#include "driver/private_lines.h"
#include "driver/report.h"
#include "driver/run_options.h"
#include "gedcom/source.h"

namespace gedframes {

// Makes the names that the first reading kept of private persons what the
// pages show of them, Living and the surname, and the labels of their
// families with them. The names index follows when the site is written.
bool make_names_private(FirstReading& first, Report& report);

// The second reading: writes the site of `in` and puts it in place as one
// set, removing the parts of an earlier, larger site of the identifier.
// Returns the exit status. Private records show what the first reading's
// rule lets them show.
int write_site(Source& in, const std::string& in_file_name, std::string_view id_str,
               Files& files, Report& report, const RunOptions& options, FirstReading& first);

}  // namespace gedframes
