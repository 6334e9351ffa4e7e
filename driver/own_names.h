// The names of the files that the program keeps beside the pages of an
// identifier ID while it writes them. None of them can be the name of a
// page (every page name ends in .htm), and each tells whose it is:
//
//   .ID.XXXXXX.tmp  a page being written, or a scratch file of the run
//   .ID.XXXXXX.old  a second name of an old page while a commit replaces
//                   or removes it
//   .ID.commit      the record of a commit under way
//   .ID.lock        the lock of the identifier's pages while a run holds
//                   it
//
// XXXXXX is six random letters or digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gedframes {

enum class OwnKind { temporary, old_page, record, lock };

// A new name of that kind for the identifier (the random letters differ
// from call to call).
std::string own_name(std::string_view id, OwnKind kind);

struct OwnName {
  std::string id;
  OwnKind kind;
};

// Whose file, and of what kind, `name` is; nothing when it is none of the
// program's (also when its identifier could not be one: four characters,
// without / or \).
std::optional<OwnName> parse_own_name(std::string_view name);

// The identifier a page belongs to: the first four characters of its name
// (every page is named ID and its suffix: ID_per.htm, ID_namA_2.htm), as
// the identifier rule counts characters (driver/identifier.h).
std::string identifier_of_page(std::string_view page);

}  // namespace gedframes
