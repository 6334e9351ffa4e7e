// The HTML tokenizer of the page checks (page_tokens.h).
#include "fuzz/page_tokens.h"

#include <array>
#include <span>

#include "fuzz/broken_promise.h"

namespace gedframes::fuzz {
namespace {

// Every tag the page templates and the emitters write that has no run data
// in it.
constexpr std::array<std::string_view, 31> kFixedTags{
    "<HTML>", "</HTML>", "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">", "<HEAD>", "</HEAD>", "<TITLE>", "</TITLE>",
    "<FRAMESET COLS=\"50%,50%\">", "<FRAMESET ROWS=\"50%,50%\">", "</FRAMESET>",
    "<BODY bgcolor=\"#FFFFFF\">", "</BODY>",
    "<BASE TARGET=\"Description\">", "<BASE TARGET=\"Personen\">",
    "<BASE TARGET=\"Huwelijken\">", "<BASE TARGET=\"Namen\">",
    "<br>", "<hr>", "<H5>", "</H5>", "<H6>", "<lr>",
    "<FONT COLOR=\"#FF0000\">", "<FONT COLOR=\"#0000EE\">", "<FONT COLOR=\"#00AA00\">",
    "<FONT COLOR=\"#000000\">", "<FONT COLOR=\"#FFFFFF\">", "</FONT>",
    "<BOLD>", "</BOLD>", "</A>"};
// The tags that carry run data: an anchor named after a record, a link to a
// record, and a frame showing a page.
constexpr std::string_view kAnchorOpen = "<A NAME=\"";
constexpr std::string_view kAnchorClose = "\">";
constexpr std::string_view kLinkOpen = "<A HREF=\"";
constexpr std::array<std::string_view, 2> kLinkTargets{"Personen", "Huwelijken"};
constexpr std::string_view kFrameOpen = "<FRAME SRC=\"";
constexpr std::array<std::string_view, 4> kFrameNames{"Personen", "Namen", "Huwelijken", "Uitleg"};

bool needs_percent(unsigned char c) {
  return c <= 0x20 || c == 0x7F || std::string_view("\"#%<>?`{}").find(static_cast<char>(c)) !=
                                        std::string_view::npos;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are not what the program writes
}

// One entity at s[i], which is '&'; the character it stands for.
char entity(std::string_view s, std::size_t& i) {
  static constexpr std::array<std::pair<std::string_view, char>, 4> kEntities{
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}}};
  for (auto [name, c] : kEntities) {
    if (s.substr(i, name.size()) == name) {
      i += name.size();
      return c;
    }
  }
  fail("an '&' that begins no entity", s.substr(i));
}

// Text and anchor names: the four characters HTML gives a meaning are
// written as entities, and only they.
std::string decode_text(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    check(c != '<' && c != '>' && c != '"', "a raw < > or \" in text or a NAME", s.substr(i));
    if (c == '&') {
      out.push_back(entity(s, i));
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// One part of a URL: the bytes that must be percent-encoded are, and no
// others; '&' is written as &amp;. In a page name (the part before '#') a
// colon must be percent-encoded too.
std::string decode_href(std::string_view s, bool page_name) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '&') {
      check(entity(s, i) == '&', "an entity other than &amp; in a URL", s);
      out.push_back('&');
    } else if (c == '%') {
      int hi = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
      int lo = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
      check(hi >= 0 && lo >= 0, "a % without two upper-case hex digits in a URL", s.substr(i));
      unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
      check(needs_percent(b) || (page_name && b == ':'),
            "a byte percent-encoded that needs no encoding", s.substr(i));
      out.push_back(static_cast<char>(b));
      i += 3;
    } else {
      check(!needs_percent(c), "a byte in a URL that should have been percent-encoded",
            s.substr(i));
      check(!page_name || c != ':', "a colon in a page name in a URL", s);
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return out;
}

// The attribute value at page[i], up to its closing quote.
std::string_view attribute_value(std::string_view page, std::size_t& i) {
  std::size_t end = page.find('"', i);
  check(end != std::string_view::npos, "an attribute value without its closing quote",
        page.substr(i));
  std::string_view v = page.substr(i, end - i);
  check(v.find('<') == std::string_view::npos && v.find('>') == std::string_view::npos,
        "a < or > inside an attribute value", v);
  i = end;
  return v;
}

bool take(std::string_view page, std::size_t& i, std::string_view what) {
  // The second byte tells most tags apart; it saves a memcmp, which the
  // fuzzer's hooks make dear.
  if (page.size() - i < what.size() || page[i + 1] != what[1]) return false;
  if (page.substr(i, what.size()) != what) return false;
  i += what.size();
  return true;
}

// The rest of a tag after its first attribute value: the closing quote,
// then ATTRIBUTE="CHOICE"> for one of the choices; the choice it names.
std::string_view tag_end(std::string_view page, std::size_t& i, std::string_view attribute,
                         std::span<const std::string_view> choices, const char* what) {
  for (std::string_view choice : choices) {
    std::string rest = "\" " + std::string(attribute) + "=\"" + std::string(choice) + "\">";
    if (take(page, i, rest)) return choice;
  }
  fail(what, page.substr(i));
}

Token tag_at(std::string_view page, std::size_t& i) {
  for (std::string_view t : kFixedTags) {
    if (take(page, i, t)) return {Token::kFixed, std::string(t), {}, {}};
  }
  if (take(page, i, kAnchorOpen)) {
    std::string name = decode_text(attribute_value(page, i));
    check(take(page, i, kAnchorClose), "an anchor tag that does not end as written",
          page.substr(i));
    return {Token::kAnchor, name, {}, {}};
  }
  if (take(page, i, kLinkOpen)) {
    std::string_view v = attribute_value(page, i);
    std::size_t hash = v.find('#');
    check(hash != std::string_view::npos && v.find('#', hash + 1) == std::string_view::npos,
          "a link without exactly one #", v);
    Token t{Token::kLink, decode_href(v.substr(0, hash), true), decode_href(v.substr(hash + 1), false),
            {}};
    t.c = tag_end(page, i, "TARGET", kLinkTargets, "a link tag that does not end as written");
    return t;
  }
  if (take(page, i, kFrameOpen)) {
    std::string_view v = attribute_value(page, i);
    Token t{Token::kFrame, decode_href(v, true), {}, {}};
    t.c = tag_end(page, i, "NAME", kFrameNames, "a frame tag that does not end as written");
    return t;
  }
  fail("a '<' that begins none of the program's tags", page.substr(i));
}

}  // namespace

std::vector<Token> tokens_of(std::string_view page) {
  std::vector<Token> out;
  std::size_t i = 0;
  std::size_t text = 0;
  auto end_text = [&](std::size_t at) {
    if (at > text) out.push_back({Token::kText, decode_text(page.substr(text, at - text)), {}, {}});
  };
  while ((i = page.find('<', i)) != std::string_view::npos) {
    end_text(i);
    out.push_back(tag_at(page, i));
    text = i;
  }
  end_text(page.size());
  return out;
}

std::string link_text(const std::vector<Token>& tokens, std::size_t i) {
  std::string text;
  std::size_t j = i + 1;
  if (j < tokens.size() && tokens[j].kind == Token::kText) text = tokens[j++].a;
  check(j < tokens.size() && tokens[j].kind == Token::kFixed && tokens[j].a == "</A>",
        "a link whose text is not closed by </A>", text);
  return text;
}

}  // namespace gedframes::fuzz
