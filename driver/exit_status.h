// What the program's exit status says, for the dialogue and the command.
#pragma once

namespace gedframes {

enum ExitStatus : int {
  kExitDone = 0,    // the pages are in place (or the help or version shown)
  kExitFailed = 1,  // the conversion failed; the pages of an earlier run stay
  kExitUsage = 2,   // the command line was refused; nothing was done
};

}  // namespace gedframes
