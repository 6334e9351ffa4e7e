// The order of the names index and the letter each name is listed under,
// from ICU's root collation (the Unicode Collation Algorithm with the
// common locale data): letters first, then accents, then case; Ø and Ł
// sort as O and L with an accent, Æ as AE, Œ as OE, ß as ss.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct UCollator;

namespace gedframes {

class Collation {
 public:
  // The most bytes of a surname or of the given names that count for their
  // order (cut on a character boundary): names alike up to there sort as
  // equal. It bounds a key to a few kilobytes, whatever the line.
  static constexpr std::size_t kSortedBytes = 1000;

  // ICU's root collator; nothing when ICU cannot open it.
  static std::optional<Collation> open();

  // A sort key of a name, to be compared byte by byte (memcmp, as SQLite
  // compares BLOBs): the surname first, at every strength (letters, then
  // accents, then case), then the given names in the same way. Two
  // surnames that collate alike are told apart by their bytes before the
  // given names count, so that the names of one surname, as written, stay
  // together. Text that is not valid UTF-8 counts as U+FFFD where it fails.
  std::string sort_key(std::string_view surname, std::string_view given);

  // The letter code (driver/site_names.h) of the page that a surname is
  // listed on, from its first character and the combining marks after it:
  // the letter of its compatibility decomposition (NFKD) in upper case, A to
  // Z or another, where that letter collates alike at the first strength, at
  // which only base letters count (É, é, e with a combining acute and a
  // fullwidth Ｅ are E; Greek ά is Α); else the character itself, composed
  // (NFC), in upper case. So Ø, Æ, Ł, ß and Œ, which decompose to no base
  // letter, have pages of their own, as have the letters of other scripts,
  // digits and punctuation. An empty surname has kNoLetter.
  std::string letter(std::string_view surname);

 private:
  struct Close {
    void operator()(UCollator* collator) const;
  };
  using Collator = std::unique_ptr<UCollator, Close>;
  Collation(Collator all_strengths, Collator first_strength);

  // The UTF-16 form of the text in utf16_.
  void to_utf16(std::string_view text);
  // Appends the sort key of utf16_ to `key`, with its final zero byte.
  void append_key(std::string& key);
  // Appends the sort key of `text` to `key`, as append_key(): that of a
  // short text kept, since names repeat.
  void append_key_of(std::string_view text, std::string& key);
  // The code point the page of a first character is named by.
  char32_t page_letter(std::u16string_view first);

  Collator all_strengths_;   // tertiary strength: letters, accents, case
  Collator first_strength_;  // primary strength: the base letters alone
  std::u16string utf16_;
  // The keys of the last short texts, by a hash of the text.
  static constexpr std::size_t kKeptKeys = 2048, kKeptBytes = 48;
  struct KeptKey {
    bool used = false;
    std::string text, key;
  };
  std::unique_ptr<KeptKey[]> kept_ = std::make_unique<KeptKey[]>(kKeptKeys);
};

}  // namespace gedframes
