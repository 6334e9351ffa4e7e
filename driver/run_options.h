// How a run reads the GEDCOM file and what it makes of it; the defaults give
// the pages that the dialogue writes.
#pragma once

namespace gedframes {

struct RunOptions {};

}  // namespace gedframes
