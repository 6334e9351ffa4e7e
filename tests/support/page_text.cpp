#include "tests/support/page_text.h"

#include <cctype>
#include <utility>

namespace gedframes::testing {
namespace {

// The text of an attribute written as NAME="...", from `at` on; empty, with
// `at` left as it was, when the page has no such attribute there.
bool attribute_at(std::string_view page, std::size_t& at, std::string_view name,
                  std::string& value) {
  const std::string opening = std::string(name) + "=\"";
  if (page.substr(at, opening.size()) != opening) return false;
  const std::size_t start = at + opening.size();
  const std::size_t end = page.find('"', start);
  if (end == std::string_view::npos) return false;
  value.assign(page.substr(start, end - start));
  at = end + 1;
  return true;
}

}  // namespace

std::string html_unescape(std::string s) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&amp;", '&'}};
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (auto [entity, c] : kEntities) {
      if (std::string_view(s).substr(i, entity.size()) == entity) {
        out.push_back(c);
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(s[i++]);
  }
  return out;
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::size_t invalid_utf8_at(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // How many continuation bytes follow the first.
    const std::size_t n = c < 0x80                ? 0
                          : c >= 0xC2 && c <= 0xDF ? 1
                          : c >= 0xE0 && c <= 0xEF ? 2
                          : c >= 0xF0 && c <= 0xF4 ? 3
                                                   : 4;
    if (n == 4) return i;
    unsigned char lo = 0x80, hi = 0xBF;  // the bounds of the second byte
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return i;
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return i;
    }
    i += n + 1;
  }
  return std::string_view::npos;
}

std::vector<PageLink> page_links(std::string_view page) {
  std::vector<PageLink> links;
  constexpr std::string_view kOpen = "<A ";
  for (std::size_t at = page.find(kOpen); at != std::string_view::npos;
       at = page.find(kOpen, at)) {
    at += kOpen.size();
    std::string href, target;
    if (!attribute_at(page, at, "HREF", href)) continue;
    if (page.substr(at, 1) == " ") {
      ++at;
      attribute_at(page, at, "TARGET", target);
    }
    if (page.substr(at, 1) != ">") continue;
    const std::size_t end = page.find("</A>", at);
    if (end == std::string_view::npos) continue;
    PageLink link;
    const std::size_t hash = href.find('#');
    link.has_fragment = hash != std::string::npos;
    link.file = percent_decode(html_unescape(href.substr(0, hash)));
    if (link.has_fragment) link.fragment = percent_decode(html_unescape(href.substr(hash + 1)));
    link.target = target;
    link.text = html_unescape(std::string(page.substr(at + 1, end - at - 1)));
    links.push_back(std::move(link));
    at = end;
  }
  return links;
}

std::vector<std::string> page_anchors(std::string_view page) {
  std::vector<std::string> anchors;
  constexpr std::string_view kOpen = "<A ";
  for (std::size_t at = page.find(kOpen); at != std::string_view::npos;
       at = page.find(kOpen, at)) {
    at += kOpen.size();
    std::string name;
    if (attribute_at(page, at, "NAME", name)) anchors.push_back(html_unescape(name));
  }
  return anchors;
}

}  // namespace gedframes::testing
