// Page templates written as printf-style literals, expanded at compile time.
//
//   print<"<A NAME=%c%s%c></A>\n">(out, text(tag));
//
// In a template every %c stands for the double quote that encloses an
// attribute value, %% for one percent sign, and each %s (a string) or %d (a
// number) for the next argument.
// The template is cut into its fixed pieces when the program is compiled, so
// writing it is a memcpy per piece; each argument says how it is escaped:
// text() for visible text and anchor names, href() for one part of a URL,
// page_href() for a page name in a URL.
// Another kind of argument is a type of namespace gedframes with its own
// bound() and the two emit_arg() below.
// A template is written with one test for room: when the sink's buffer has
// room for the most its arguments can become, every piece and argument goes
// straight into it.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

#include "markup/escape.h"
#include "markup/sink.h"

namespace gedframes {

struct Text {
  std::string_view s;
};
struct TextLines {
  std::string_view s;
};
struct Href {
  std::string_view s;
};
struct PageHref {
  std::string_view s;
};
struct Raw {
  std::string_view s;
};
inline Text text(std::string_view s) { return {s}; }
// Text whose line feeds are line breaks.
inline TextLines text_lines(std::string_view s) { return {s}; }
inline Href href(std::string_view s) { return {s}; }
// A page name as the target of a link or frame.
inline PageHref page_href(std::string_view s) { return {s}; }
// As it stands: for the console, which is not HTML.
inline Raw raw(std::string_view s) { return {s}; }
// Text that was escaped beforehand (a page name in a link, once for a run).
inline Raw escaped(std::string_view s) { return {s}; }

// The most bytes an argument can become: an escaped byte takes up to six
// ("&quot;"), a number up to 20 digits and its sign.
inline std::size_t bound(Text a) { return kEscapeGrowth * a.s.size(); }
inline std::size_t bound(TextLines a) { return kEscapeGrowth * a.s.size(); }
inline std::size_t bound(Href a) { return kEscapeGrowth * a.s.size(); }
inline std::size_t bound(PageHref a) { return kEscapeGrowth * a.s.size(); }
inline std::size_t bound(Raw a) { return a.s.size(); }
inline std::size_t bound(long) { return 21; }

// Writing an argument into room the sink has already set aside.
inline char* emit_arg(char* p, Text a) { return escape_text(p, a.s); }
inline char* emit_arg(char* p, TextLines a) { return escape_text_lines(p, a.s); }
inline char* emit_arg(char* p, Href a) { return escape_href(p, a.s); }
inline char* emit_arg(char* p, PageHref a) { return escape_page_name(p, a.s); }
inline char* emit_arg(char* p, Raw a) {
  std::memcpy(p, a.s.data(), a.s.size());
  return p + a.s.size();
}
char* emit_arg(char* p, long number);

inline void emit_arg(Sink& out, Text a) { escape_text(out, a.s); }
inline void emit_arg(Sink& out, TextLines a) { escape_text_lines(out, a.s); }
inline void emit_arg(Sink& out, Href a) { escape_href(out, a.s); }
inline void emit_arg(Sink& out, PageHref a) { escape_page_name(out, a.s); }
inline void emit_arg(Sink& out, Raw a) { out.write(a.s); }
void emit_arg(Sink& out, long number);

template <std::size_t N>
struct Template {
  char text[N]{};
  consteval Template(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

namespace detail {

template <std::size_t N>
struct Expanded {
  std::array<char, N> chars{};
  // Piece i is chars[bounds[i], bounds[i + 1]); there is one piece more
  // than there are %s slots.
  std::array<std::size_t, N + 1> bounds{};
  std::size_t pieces = 0;
};

template <std::size_t N>
consteval Expanded<N> expand(const char (&t)[N]) {
  Expanded<N> e;
  std::size_t out = 0;
  e.bounds[0] = 0;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (t[i] != '%') {
      e.chars[out++] = t[i];
      continue;
    }
    char k = t[++i];
    if (k == 'c') {
      e.chars[out++] = '"';
    } else if (k == '%') {
      e.chars[out++] = '%';
    } else if (k == 's' || k == 'd') {
      e.bounds[++e.pieces] = out;
    } else {
      throw "unknown conversion in template";  // a compile error
    }
  }
  e.bounds[++e.pieces] = out;
  return e;
}

template <Template T>
struct Compiled {
  static constexpr auto expanded = expand(T.text);
  static constexpr std::size_t slots = expanded.pieces - 1;
  static constexpr std::string_view piece(std::size_t i) {
    return std::string_view(expanded.chars.data() + expanded.bounds[i],
                            expanded.bounds[i + 1] - expanded.bounds[i]);
  }
  // The bytes of all pieces together.
  static constexpr std::size_t fixed = expanded.bounds[expanded.pieces];
};

// Copies piece I of the template to p; its length is known when compiling, so
// the copy is a few moves.
template <typename C, std::size_t I>
inline char* put_piece(char* p) {
  constexpr std::string_view piece = C::piece(I);
  if constexpr (!piece.empty()) std::memcpy(p, piece.data(), piece.size());
  return p + piece.size();
}

template <typename C, std::size_t... I, typename... Args>
inline void print_into(Sink& out, std::index_sequence<I...>, Args... args) {
  std::size_t need = C::fixed + (std::size_t{0} + ... + bound(args));
  if (char* start = out.room(need)) {
    // One test for the whole template: everything goes straight into the
    // buffer.
    char* p = put_piece<C, 0>(start);
    ((p = put_piece<C, I + 1>(emit_arg(p, args))), ...);
    out.commit(static_cast<std::size_t>(p - start));
    return;
  }
  // A buffer too small for it: piece by piece, flushing as it fills.
  out.write(C::piece(0));
  ((emit_arg(out, args), out.write(C::piece(I + 1))), ...);
}

}  // namespace detail

template <Template T, typename... Args>
void print(Sink& out, Args... args) {
  using C = detail::Compiled<T>;
  static_assert(sizeof...(Args) == C::slots, "one argument per %s or %d");
  detail::print_into<C>(out, std::index_sequence_for<Args...>{}, args...);
}

}  // namespace gedframes
