// ICU, loaded when a site first needs it: the collation of the names index
// and the Unicode data behind it. Only a site uses them, so the five pages
// run without ICU's libraries in memory (they map some 40 MB of address
// space, which a run under `ulimit -v` may not have).
#pragma once

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

namespace gedframes {

// The ICU functions the program calls, from the libraries of the version
// it was built with. The names are ICU's, version suffix and all.
struct IcuLibrary {
  decltype(&ucol_open) collator_open;
  decltype(&ucol_close) collator_close;
  decltype(&ucol_setStrength) collator_set_strength;
  decltype(&ucol_getSortKey) collator_sort_key;
  decltype(&ucol_strcoll) collator_compare;
  decltype(&u_strFromUTF8WithSub) from_utf8;
  decltype(&u_toupper) to_upper;
  decltype(&u_charType) char_type;
  decltype(&unorm2_getNFCInstance) nfc;
  decltype(&unorm2_getNFKDInstance) nfkd;
  decltype(&unorm2_normalize) normalize;
};

// The library, loaded on the first call; nullptr when it cannot be loaded.
const IcuLibrary* icu_library();

}  // namespace gedframes
