#include "driver/icu_library.h"

#include <dlfcn.h>

#include <optional>

#include <unicode/uvernum.h>

namespace gedframes {
namespace {

// The name of an ICU function as its library exports it: the headers
// rename each one with the version (ucol_open becomes ucol_open_72).
#define GEDFRAMES_EXPORTED_NAME(function) GEDFRAMES_QUOTED(function)
#define GEDFRAMES_QUOTED(name) #name
#define GEDFRAMES_LIBRARY(name) "lib" name ".so." GEDFRAMES_EXPORTED_NAME(U_ICU_VERSION_MAJOR_NUM)

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

std::optional<IcuLibrary> load() {
  // Kept loaded for the rest of the run.
  void* uc = dlopen(GEDFRAMES_LIBRARY("icuuc"), RTLD_NOW | RTLD_LOCAL);
  void* i18n = uc == nullptr ? nullptr : dlopen(GEDFRAMES_LIBRARY("icui18n"), RTLD_NOW | RTLD_LOCAL);
  if (i18n == nullptr) return std::nullopt;
  IcuLibrary icu{};
  const bool found =
      find(i18n, GEDFRAMES_EXPORTED_NAME(ucol_open), icu.collator_open) &&
      find(i18n, GEDFRAMES_EXPORTED_NAME(ucol_close), icu.collator_close) &&
      find(i18n, GEDFRAMES_EXPORTED_NAME(ucol_setStrength), icu.collator_set_strength) &&
      find(i18n, GEDFRAMES_EXPORTED_NAME(ucol_getSortKey), icu.collator_sort_key) &&
      find(i18n, GEDFRAMES_EXPORTED_NAME(ucol_strcoll), icu.collator_compare) &&
      find(uc, GEDFRAMES_EXPORTED_NAME(u_strFromUTF8WithSub), icu.from_utf8) &&
      find(uc, GEDFRAMES_EXPORTED_NAME(u_toupper), icu.to_upper) &&
      find(uc, GEDFRAMES_EXPORTED_NAME(u_charType), icu.char_type) &&
      find(uc, GEDFRAMES_EXPORTED_NAME(unorm2_getNFCInstance), icu.nfc) &&
      find(uc, GEDFRAMES_EXPORTED_NAME(unorm2_getNFKDInstance), icu.nfkd) &&
      find(uc, GEDFRAMES_EXPORTED_NAME(unorm2_normalize), icu.normalize);
  if (!found) return std::nullopt;
  return icu;
}

}  // namespace

const IcuLibrary* icu_library() {
  static const std::optional<IcuLibrary> icu = load();
  return icu ? &*icu : nullptr;
}

}  // namespace gedframes
