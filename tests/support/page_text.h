// Reading the pages the program writes as a reader's browser would: their
// links, anchors and escaped text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gedframes::testing {

// Text with the four entities the program writes (&lt; &gt; &quot; &amp;)
// turned back into their characters.
std::string html_unescape(std::string s);
// A URL part with its %XX escapes decoded.
std::string percent_decode(const std::string& s);
// Where s is not UTF-8 (RFC 3629: no overlong form, no surrogate, nothing
// above U+10FFFF, no sequence cut short), or npos.
std::size_t invalid_utf8_at(std::string_view s);

// One <A HREF=...> of a page: the page it names and its fragment, decoded,
// its TARGET (empty without one) and the text it shows, unescaped.
struct PageLink {
  std::string file;
  std::string fragment;
  bool has_fragment = false;
  std::string target;
  std::string text;
};

// Every link of a page, in the order they stand.
std::vector<PageLink> page_links(std::string_view page);
// The names of every <A NAME=...> of a page, unescaped, in the order they
// stand.
std::vector<std::string> page_anchors(std::string_view page);

}  // namespace gedframes::testing
