// How a run check reports a broken promise: a message on stderr, then an
// abort, which libFuzzer and the replay both take as a finding.
#pragma once

#include <string>
#include <string_view>

namespace gedframes::fuzz {

// `s` as one line of ASCII: its first 400 bytes, each byte outside printable
// ASCII (and the backslash) as \xHH, then "..." when there was more.
std::string shown(std::string_view s);

// Prints "run check failed: WHAT" and, when given, the place it was found.
[[noreturn]] void fail(const char* what, std::string_view detail = {});

// fail(what, detail) unless `ok`. Inline: the page checks call it for every
// byte of a page.
inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

}  // namespace gedframes::fuzz
