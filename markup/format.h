// Page templates written as printf-style literals, expanded at compile time.
//
//   print<"<A NAME=%c%s%c></A>\n">(out, text(tag));
//
// In a template every %c stands for the double quote that encloses an
// attribute value, %% for one percent sign, and each %s (a string) or %d (a
// number) for the next argument.
// The template is cut into its fixed pieces when the program is compiled, so
// writing it is a memcpy per piece; each argument says how it is escaped:
// text() for visible text and anchor names, href() for one part of a URL.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "markup/escape.h"
#include "markup/sink.h"

namespace gedframes {

struct Text {
  std::string_view s;
};
struct Href {
  std::string_view s;
};
struct Raw {
  std::string_view s;
};
inline Text text(std::string_view s) { return {s}; }
inline Href href(std::string_view s) { return {s}; }
// As it stands: for the console, which is not HTML.
inline Raw raw(std::string_view s) { return {s}; }

inline void emit_arg(Sink& out, Text a) { escape_text(out, a.s); }
inline void emit_arg(Sink& out, Href a) { escape_href(out, a.s); }
inline void emit_arg(Sink& out, Raw a) { out.write(a.s); }
void emit_arg(Sink& out, long number);
inline void emit_arg(Sink& out, int number) { emit_arg(out, static_cast<long>(number)); }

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
};

}  // namespace detail

template <Template T, typename... Args>
void print(Sink& out, Args... args) {
  using C = detail::Compiled<T>;
  static_assert(sizeof...(Args) == C::slots, "one argument per %s or %d");
  out.write(C::piece(0));
  std::size_t i = 0;
  ((emit_arg(out, args), out.write(C::piece(++i))), ...);
}

}  // namespace gedframes
