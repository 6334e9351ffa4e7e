// The HTML tokenizer of the page checks: a page taken apart into text and
// the tags the page templates and the emitters can write, and nothing else.
// Any other '<', an '&' that begins no entity, a raw '<', '>' or '"' in text
// or an attribute, or a URL byte encoded where it need not be (or not where
// it must be) is a broken promise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gedframes::fuzz {

// A piece of a page, its entities and percent-encodings decoded.
struct Token {
  enum Kind { kText, kFixed, kAnchor, kLink, kFrame } kind;
  std::string a;  // text, tag, anchor name, link or frame file
  std::string b;  // link fragment
  std::string c;  // link target, frame name
};

// The tokens of `page`, in order.
std::vector<Token> tokens_of(std::string_view page);

// The text of the link that starts at tokens[i], which must be closed by </A>.
std::string link_text(const std::vector<Token>& tokens, std::size_t i);

}  // namespace gedframes::fuzz
