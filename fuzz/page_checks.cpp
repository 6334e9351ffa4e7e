// The checks of the pages (page_checks.h).
#include "fuzz/page_checks.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/broken_promise.h"
#include "fuzz/page_tokens.h"

namespace gedframes::fuzz {
namespace {

// substr clamps its length, so a text shorter than `p` compares unequal instead of throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  // The size test has to come first: for a shorter `s` the subtraction would wrap around and
  // substr would throw.
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  // The search resumes one byte after each hit, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (std::size_t i = s.find(what); i != std::string_view::npos; i = s.find(what, i + 1)) ++n;
  return n;
}

// Takes a copy, so the caller's value keeps its @ signs: "@I1@" gives "I1".
std::string without_at(std::string s) {
  std::erase(s, '@');
  return s;
}

constexpr std::string_view kFoot = "</BODY>\n</HTML>\n";
// Every page begins with these two lines, then what `begins` is given.
constexpr std::string_view kPageStart =
    "<HTML>\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n";
bool begins(std::string_view page, std::string_view rest) {
  // The left test guards the right one: once kPageStart has matched, the page is long enough for
  // the substr behind it.
  return starts_with(page, kPageStart) && starts_with(page.substr(kPageStart.size()), rest);
}
// Indexed by page: 0 persons, 1 marriages, 2 names. The first two indexes are those of
// Expected::anchors and Expected::refs.
constexpr std::array<std::string_view, 3> kHeads{
    "<HEAD>\n<TITLE>Persons</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n"
    "<BASE TARGET=\"Personen\">\n<H6>",
    "<TITLE>Marriages</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n"
    "<BASE TARGET=\"Huwelijken\">\n<H6>",
    "<TITLE>Names</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n"
    "<BASE TARGET=\"Namen\">\n<H6>"};

// The persons page (`which` 0) or the marriages page (1).
void check_record_page(const std::string& page, int which, const Expected& e,
                       const PageFileNames& n) {
  check(begins(page, kHeads[which]), "a content page that does not begin with its head", page);
  std::vector<Token> tokens = tokens_of(page);
  // Two cursors into the model's lists. Anchors and links each have to come in the model's order,
  // but how the two interleave is not checked.
  std::size_t anchors = 0, refs = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    check(t.kind != Token::kFrame, "a frame in a content page", t.a);
    if (t.kind == Token::kAnchor) {
      // The bound is tested before the list is indexed; since fail never returns, the next line
      // cannot read past the end.
      check(anchors < e.anchors[which].size(), "more anchors than level-0 lines converted", t.a);
      check(t.a == e.anchors[which][anchors], "an anchor not named after its record line", t.a);
      ++anchors;
    } else if (t.kind == Token::kLink) {
      check(refs < e.refs[which].size(), "more links than cross-references converted", t.b);
      const Expected::Ref& r = e.refs[which][refs++];
      // For the model's entry {"@F1@", true} the link must name n.huw, target Huwelijken, have the
      // fragment "@F1@" and show the text "F1".
      check(t.a == (r.to_marriages ? n.huw : n.per), "a link into the wrong page", t.a);
      check(t.c == (r.to_marriages ? "Huwelijken" : "Personen"), "a link to the wrong frame", t.c);
      check(t.b == r.value, "a link whose fragment is not the value it came from", t.b);
      check(link_text(tokens, i) == without_at(r.value), "a link text that is not its value",
            link_text(tokens, i));
    }
  }
  // The loop catches a surplus; only the cursor's final position shows that expected anchors never
  // came.
  check(anchors == e.anchors[which].size(), "fewer anchors than level-0 lines converted",
        which == 0 ? "persons" : "marriages");
  check(refs == e.refs[which].size(), "fewer links than cross-references converted",
        which == 0 ? "persons" : "marriages");
}

// Walks the links in step with e.names, one entry for each NAME line under a record. Unlike on the
// record pages, the text is compared with its @ signs kept.
void check_names_page(const std::string& page, const Expected& e, const PageFileNames& n) {
  check(begins(page, kHeads[2]), "the names page does not begin with its head", page);
  std::vector<Token> tokens = tokens_of(page);
  std::size_t entries = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    check(t.kind != Token::kFrame && t.kind != Token::kAnchor, "a frame or anchor in the names page",
          t.a);
    if (t.kind != Token::kLink) continue;
    check(entries < e.names.size(), "more names entries than NAME lines converted", t.b);
    const Expected::Name& want = e.names[entries++];
    // File and frame are tested as a pair, so the right file opened in the other page's frame
    // fails too.
    check(want.to_marriages ? t.a == n.huw && t.c == "Huwelijken" : t.a == n.per && t.c == "Personen",
          "a names entry that does not point to the page of its record", t.a);
    check(t.b == want.record, "a names entry that does not point to its record", t.b);
    check(link_text(tokens, i) == want.value, "a names entry whose text is not the name",
          link_text(tokens, i));
  }
  check(entries == e.names.size(), "fewer names entries than NAME lines converted");
}

void check_main_page(const std::string& page, const PageFileNames& n) {
  check(begins(page, "<HEAD>\n<TITLE>Genealogy</TITLE>\n") &&
            ends_with(page, "</HEAD>\n</HTML>\n"),
        "the main page does not begin and end as written", page);
  std::vector<Token> frames;
  for (Token& t : tokens_of(page)) {
    check(t.kind != Token::kAnchor && t.kind != Token::kLink, "an anchor or link in the main page",
          t.a);
    // Moving out is fine here: the tokens belong to a temporary vector that lives until the loop
    // ends.
    if (t.kind == Token::kFrame) frames.push_back(std::move(t));
  }
  // Must precede the comparison below, which indexes frames 0 to 3 without a bound of its own.
  check(frames.size() == 4, "the main page has not four frames");
  // In the order the frames stand in the page; the same four frames in another order fail.
  const std::array<std::pair<const std::string*, std::string_view>, 4> want{
      {{&n.per, "Personen"}, {&n.nam, "Namen"}, {&n.huw, "Huwelijken"}, {&n.exp, "Uitleg"}}};
  for (std::size_t i = 0; i < 4; ++i) {
    check(frames[i].a == *want[i].first && frames[i].c == want[i].second,
          "a frame that does not show its page", frames[i].a);
  }
}

void check_explanation_page(const std::string& page) {
  check(begins(page, "<HEAD>\n<TITLE>Description</TITLE>\n") &&
            ends_with(page, kFoot),
        "the explanation page does not begin and end as written", page);
  for (const Token& t : tokens_of(page)) {
    check(t.kind == Token::kFixed || t.kind == Token::kText,
          "run data in the explanation page", t.a);
  }
  // It holds no run data: every run writes the same bytes.
  static std::string first = page;
  // `first` is set by the first call in the process, which therefore compares the page with its
  // own copy. A difference can only show from the second run on.
  check(page == first, "the explanation page differs between runs", page);
}

}  // namespace

void check_pages(const std::map<std::string, std::string>& written, const Expected& e,
                 const PageFileNames& n) {
  // The count catches a file too many, which the lookups by name below would not notice.
  check(written.size() == 5, "the run did not create exactly the five pages");
  for (const std::string* name : n.all()) {
    // Reports a missing page by its name, before at() would throw for it.
    check(written.count(*name) == 1, "a page missing", *name);
  }
  const std::string& per = written.at(n.per);
  const std::string& huw = written.at(n.huw);
  const std::string& nam = written.at(n.nam);
  check_main_page(written.at(n.mai), n);
  check_explanation_page(written.at(n.exp));
  check_record_page(per, 0, e, n);
  check_record_page(huw, 1, e, n);
  check_names_page(nam, e, n);
  // The feet come once, at the end.
  for (const std::string* page : {&per, &huw, &nam}) {
    // Together the two tests say that the only </BODY> is the one in the closing foot, so nothing
    // was written behind an earlier foot.
    check(ends_with(*page, kFoot) && count(*page, "</BODY>") == 1,
          "a content page that does not end with its foot", *page);
  }
}

std::string pages_summary(const PageFileNames& n) {
  // The first line break ends the console line that "Working " and the dots can leave open.
  return "\n\n\nThe following files where created\n"
         "Copy all the files to the same directory\n"
         "and load the main file in the browser\n"
         "Main         :" + n.mai + "\n" +
         "Persons      :" + n.per + "\n" +
         "Marriages    :" + n.huw + "\n" +
         "Names        :" + n.nam + "\n" +
         "Explaination :" + n.exp + "\n";
}

}  // namespace gedframes::fuzz
