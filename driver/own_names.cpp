#include "driver/own_names.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>

#include "driver/identifier.h"

namespace gedframes {
namespace {

constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Six letters or digits, different for every call.
std::string random_letters() {
  static unsigned long counter = 0;
  unsigned long long bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    bits = static_cast<unsigned long long>(
               std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<unsigned long long>(getpid()) << 32);
  }
  bits += 0x9E3779B97F4A7C15ull * ++counter;
  std::string letters;
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    letters.push_back(kAlphabet[bits % kAlphabet.size()]);
    bits /= kAlphabet.size();
  }
  return letters;
}

// What follows the identifier in a name of each kind; the random letters
// stand before the tails of the first two.
struct Tail {
  OwnKind kind;
  std::string_view text;
  bool random;
};
constexpr Tail kTails[] = {{OwnKind::temporary, ".tmp", true},
                           {OwnKind::old_page, ".old", true},
                           {OwnKind::record, ".commit", false},
                           {OwnKind::lock, ".lock", false}};

bool is_identifier(std::string_view id) {
  Identifier checked = check_identifier(id);
  return checked.verdict == Identifier::Verdict::ok && !checked.cut && checked.id_str == id;
}

}  // namespace

std::string own_name(std::string_view id, OwnKind kind) {
  for (const Tail& tail : kTails) {
    if (tail.kind != kind) continue;
    std::string name(1, '.');
    name += id;
    if (tail.random) {
      name += '.';
      name += random_letters();
    }
    name += tail.text;
    return name;
  }
  return {};
}

std::optional<OwnName> parse_own_name(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  for (const Tail& tail : kTails) {
    if (!name.ends_with(tail.text)) continue;
    std::string_view rest = name.substr(1, name.size() - 1 - tail.text.size());
    if (tail.random) {
      if (rest.size() < kRandomLetters + 1) return std::nullopt;
      std::string_view letters = rest.substr(rest.size() - kRandomLetters);
      if (letters.find_first_not_of(kAlphabet) != std::string_view::npos) return std::nullopt;
      rest.remove_suffix(kRandomLetters);
      if (!rest.ends_with('.')) return std::nullopt;
      rest.remove_suffix(1);
    }
    if (!is_identifier(rest)) return std::nullopt;
    return OwnName{std::string(rest), tail.kind};
  }
  return std::nullopt;
}

std::string identifier_of_page(std::string_view page) {
  // Every identifier has four characters, counted as the identifier rule
  // counts them; what follows is the page's suffix.
  return check_identifier(page).id_str;
}

}  // namespace gedframes
