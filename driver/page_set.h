// The five pages of one identifier, stated once: what each is called, the
// frame it is shown in, its title and the label it is listed with; and, for
// a run, the pages themselves while they are written.
//
// The page names carry no directory: the pages are created together in one
// directory (the current one, or the folder the command is given) and refer
// to each other by these bare names.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "markup/sink.h"

namespace gedframes {

// The pages, in the order of the summary.
enum class Page : std::size_t { main, persons, marriages, names, explanation };

struct PageRow {
  Page page;
  std::string_view suffix;       // after the identifier: the page name
  std::string_view frame;        // the frame of the main page that shows it
  std::string_view base_target;  // where a link of the page opens by default
  std::string_view title;
  bool head_tag;                 // the page opens its head with <HEAD>
  bool content;                  // records are written to it
  std::string_view console_label;  // in the dialogue's summary
  std::string_view command_label;  // in the command's list of pages
};

inline constexpr std::array<PageRow, 5> kPageRows{{
    {Page::main, "_mai.htm", "", "", "Genealogy", true, false, "Main         :",
     "Main        : "},
    {Page::persons, "_per.htm", "Personen", "Personen", "Persons", true, true, "Persons      :",
     "Persons     : "},
    {Page::marriages, "_huw.htm", "Huwelijken", "Huwelijken", "Marriages", false, true,
     "Marriages    :", "Marriages   : "},
    {Page::names, "_nam.htm", "Namen", "Namen", "Names", false, true, "Names        :",
     "Names       : "},
    {Page::explanation, "_exp.htm", "Uitleg", "Description", "Description", true, false,
     "Explaination :", "Explanation : "},
}};

constexpr const PageRow& row_of(Page page) { return kPageRows[static_cast<std::size_t>(page)]; }

static_assert([] {
  for (std::size_t i = 0; i < kPageRows.size(); ++i) {
    if (static_cast<std::size_t>(kPageRows[i].page) != i) return false;
  }
  return true;
}(), "kPageRows is indexed by Page");

// The pages of one identifier: their names and, while a run writes them,
// their sinks.
class PageSet {
 public:
  explicit PageSet(std::string_view id_str) {
    for (const PageRow& row : kPageRows) names_[index(row.page)] = std::string(id_str) + std::string(row.suffix);
  }

  const std::string& name(Page page) const { return names_[index(page)]; }

  // The open page; only between open() and the end of its writing.
  Sink& out(Page page) const { return *sinks_[index(page)]; }
  void open(Page page, std::unique_ptr<Sink> sink) { sinks_[index(page)] = std::move(sink); }
  bool is_open(Page page) const { return sinks_[index(page)] != nullptr; }
  // Lets a page go once it is closed.
  void release(Page page) { sinks_[index(page)].reset(); }

  // False once a write to one of the open pages failed.
  bool ok() const {
    for (const auto& sink : sinks_) {
      if (sink && !sink->ok()) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t index(Page page) { return static_cast<std::size_t>(page); }

  std::array<std::string, kPageRows.size()> names_;
  std::array<std::unique_ptr<Sink>, kPageRows.size()> sinks_;
};

}  // namespace gedframes
