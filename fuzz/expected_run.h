// The model of what a run must give: the console dialogue, the dots and
// messages of the record loop, and the anchors, links and names entries the
// pages must hold, all found from the scenario by the rules alone.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/scenario.h"

namespace gedframes::fuzz {

// What the run must print and write.
struct Expected {
  std::string dialogue;  // the console up to and including "Working "
  std::optional<std::string> id;
  std::string loop;  // dots and messages of the record loop
  bool stopped = false;  // the loop ends the run: a read failed, or no line has a level

  struct Name {
    std::string record, value;
    bool to_marriages;  // the entry's record is not an individual
  };
  struct Ref {
    std::string value;
    bool to_marriages;
  };
  std::array<std::vector<std::string>, 2> anchors;  // persons, marriages
  std::array<std::vector<Ref>, 2> refs;
  std::vector<Name> names;
};

// What the run of `s` must give; the record loop only when the dialogue
// gave an identifier.
Expected expected_run(const Scenario& s);

}  // namespace gedframes::fuzz
