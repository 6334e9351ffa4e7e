#include "driver/collation.h"

#include <unicode/utf16.h>

#include <functional>

#include "driver/icu_library.h"
#include "driver/site_names.h"
#include "gedcom/utf8.h"

namespace gedframes {
namespace {

// The most UTF-16 units of a first character and its combining marks that
// are looked at, and of its normal forms.
constexpr int kFirstUnits = 32;

// The first code point of UTF-16 text; U+FFFD for none.
char32_t first_code_point(const UChar* text, int length) {
  if (length <= 0) return 0xFFFD;
  int i = 0;
  UChar32 c;
  U16_NEXT(text, i, length, c);
  return static_cast<char32_t>(c);
}

// The first code point of text in a normal form (NFKD or NFC); nothing when
// it cannot be made.
std::optional<char32_t> first_normalized(const UNormalizer2* form, std::u16string_view text) {
  UChar out[kFirstUnits * 4];
  UErrorCode status = U_ZERO_ERROR;
  const int length = icu_library()->normalize(form, text.data(), static_cast<int>(text.size()), out,
                                      static_cast<int>(std::size(out)), &status);
  if (U_FAILURE(status) || length <= 0) return std::nullopt;
  return first_code_point(out, length);
}

}  // namespace

void Collation::Close::operator()(UCollator* collator) const { icu_library()->collator_close(collator); }

Collation::Collation(Collator all_strengths, Collator first_strength)
    : all_strengths_(std::move(all_strengths)), first_strength_(std::move(first_strength)) {}

std::optional<Collation> Collation::open() {
  if (icu_library() == nullptr) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  Collator all(icu_library()->collator_open("", &status));
  Collator first(icu_library()->collator_open("", &status));
  if (U_FAILURE(status) || !all || !first) return std::nullopt;
  icu_library()->collator_set_strength(all.get(), UCOL_TERTIARY);
  icu_library()->collator_set_strength(first.get(), UCOL_PRIMARY);
  return Collation(std::move(all), std::move(first));
}

void Collation::to_utf16(std::string_view text) {
  // A UTF-8 text never has fewer bytes than its UTF-16 form has units.
  utf16_.resize(text.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  icu_library()->from_utf8(utf16_.data(), static_cast<int32_t>(utf16_.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  utf16_.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
}

void Collation::append_key(std::string& key) {
  const std::size_t start = key.size();
  // A tertiary key has seldom more than four bytes for each unit.
  std::size_t room = 4 * utf16_.size() + 16;
  for (;;) {
    key.resize(start + room);
    const int32_t need = icu_library()->collator_sort_key(
        all_strengths_.get(), utf16_.data(), static_cast<int32_t>(utf16_.size()),
        reinterpret_cast<uint8_t*>(key.data() + start), static_cast<int32_t>(room));
    if (need <= 0) {
      key.resize(start);
      key.push_back('\0');
      return;
    }
    if (static_cast<std::size_t>(need) <= room) {
      key.resize(start + static_cast<std::size_t>(need));
      return;
    }
    room = static_cast<std::size_t>(need);
  }
}

std::string Collation::sort_key(std::string_view surname, std::string_view given) {
  surname = surname.substr(0, utf8_prefix(surname, kSortedBytes));
  given = given.substr(0, utf8_prefix(given, kSortedBytes));
  std::string key;
  append_key_of(surname, key);
  key.append(surname);
  key.push_back('\0');
  append_key_of(given, key);
  key.append(given);
  return key;
}

void Collation::append_key_of(std::string_view text, std::string& key) {
  KeptKey* kept = nullptr;
  if (text.size() <= kKeptBytes) {
    kept = &kept_[std::hash<std::string_view>{}(text) % kKeptKeys];
    if (kept->used && kept->text == text) {
      key.append(kept->key);
      return;
    }
  }
  const std::size_t start = key.size();
  to_utf16(text);
  append_key(key);
  if (kept == nullptr) return;
  kept->used = true;
  kept->text.assign(text);
  kept->key.assign(key, start);
}

char32_t Collation::page_letter(std::u16string_view first) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkd = icu_library()->nfkd(&status);
  const UNormalizer2* nfc = icu_library()->nfc(&status);
  const char32_t as_given = first_code_point(first.data(), static_cast<int>(first.size()));
  if (U_FAILURE(status)) return static_cast<char32_t>(icu_library()->to_upper(static_cast<UChar32>(as_given)));

  if (std::optional<char32_t> base = first_normalized(nfkd, first)) {
    const UChar32 upper = icu_library()->to_upper(static_cast<UChar32>(*base));
    UChar upper16[2];
    int length = 0;
    U16_APPEND_UNSAFE(upper16, length, upper);
    if (icu_library()->collator_compare(first_strength_.get(), first.data(), static_cast<int32_t>(first.size()),
                     upper16, length) == UCOL_EQUAL) {
      return static_cast<char32_t>(upper);
    }
  }
  const char32_t composed = first_normalized(nfc, first).value_or(as_given);
  return static_cast<char32_t>(icu_library()->to_upper(static_cast<UChar32>(composed)));
}

std::string Collation::letter(std::string_view surname) {
  // Most surnames begin with a Latin letter of ASCII that no combining mark
  // follows (the next byte is ASCII, or there is none): that letter is its
  // own page.
  if (!surname.empty() && (surname.size() == 1 || static_cast<unsigned char>(surname[1]) < 0x80)) {
    const char c = surname[0];
    if (c >= 'A' && c <= 'Z') return std::string(1, c);
    if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
  }
  // The first character and the combining marks after it.
  to_utf16(surname.substr(0, utf8_prefix(surname, kFirstUnits)));
  const int size = static_cast<int>(utf16_.size());
  if (size == 0) return std::string(kNoLetter);
  int end = 0;
  UChar32 c;
  U16_NEXT(utf16_.data(), end, size, c);
  while (end < size && end < kFirstUnits) {
    int next = end;
    U16_NEXT(utf16_.data(), next, size, c);
    if ((U_MASK(icu_library()->char_type(c)) & U_GC_M_MASK) == 0) break;
    end = next;
  }
  return letter_code(page_letter(std::u16string_view(utf16_.data(), static_cast<std::size_t>(end))));
}

}  // namespace gedframes
