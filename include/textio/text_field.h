// text_field.h: fixed-length, blank-padded text. A field keeps no terminator and no length of
// its text; its text ends at its last non-blank byte. Only the space (32) is blank, bytes are
// compared by value, positions are 1-based as the tool's fields count them.
#ifndef TEXTIO_TEXT_FIELD_H
#define TEXTIO_TEXT_FIELD_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

namespace textio {

using text_view = std::span<const char>;  // a whole field, a value or a substring of one

inline constexpr char blank = ' ';

/// The letter in upper case; any other byte as it is. Only a to z have a case, whatever the
/// locale: names, format letters and numbers read the same on every system.
constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_sign(char c) { return c == '+' || c == '-'; }
/// Same length, and the same bytes once both are in upper case.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return upper(x) == upper(y); });
}

/// A literal or string as a text value.
inline text_view text_of(std::string_view s) { return {s.data(), s.size()}; }
inline std::string_view as_string(text_view v) { return {v.data(), v.size()}; }

/// A field of fixed length, all blank at first. Besides its characters it knows how far its
/// non-blank text can reach: every position past `reach()` is blank. That lets the long,
/// mostly blank record buffer be measured and re-blanked in time proportional to its text.
class text_field {
 public:
  explicit text_field(std::size_t length);

  std::size_t length() const { return length_; }
  /// All N characters.
  text_view view() const { return {chars_.get(), length_}; }
  operator text_view() const { return view(); }
  /// Upper bound of the text: positions reach()+1 .. N are blank.
  std::size_t reach() const { return reach_; }
  /// The first reach() characters: the field with part of its trailing blanks cut off.
  text_view used() const { return {chars_.get(), reach_}; }

  /// Characters [offset, offset+count) (0-based) for writing; the caller writes only there
  /// and then reports what it wrote with `wrote_range`.
  std::span<char> writable(std::size_t offset, std::size_t count) {
    return {chars_.get() + offset, count};
  }
  /// Blank offsets [offset, offset+count) quickly: what lies past reach() is blank already.
  void blank_range(std::size_t offset, std::size_t count) {
    const std::size_t end = offset + count < reach_ ? offset + count : reach_;
    if (end > offset) std::memset(chars_.get() + offset, blank, end - offset);
    if (offset + count >= reach_ && offset < reach_) reach_ = offset;
  }
  /// Puts the bytes at offsets [offset, offset+size) in place of what was there; the field
  /// then reaches at least to their end.
  void overwrite(std::size_t offset, text_view bytes);
  /// After a write into [offset, offset+count): everything written that may be non-blank
  /// ends before `end` (0-based, exclusive), and the range was blanked before the write.
  void wrote_range(std::size_t offset, std::size_t count, std::size_t end) {
    if (reach_ > offset + count) return;
    reach_ = std::max(std::min(reach_, offset), end);
  }

  text_field(const text_field&) = delete;
  text_field& operator=(const text_field&) = delete;
  text_field(text_field&&) = default;
  text_field& operator=(text_field&&) = default;
  /// A plain copy of all N characters from a field of the same length.
  void copy_from(const text_field& other);

 private:
  std::unique_ptr<char[]> chars_;
  std::size_t length_;
  std::size_t reach_ = 0;
};

/// Stores the value: its first N characters when it is longer, else the value and blanks.
/// Inline: every record read goes through it, and out of line it costs the pass 9.5
/// instructions a record (1.1%).
inline void store_text(text_field& field, text_view value) {
  // The value may be part of the field itself: move it before blanking the rest.
  const std::size_t n = std::min(value.size(), field.length());
  const std::size_t old_reach = field.reach();
  std::span<char> chars = field.writable(0, field.length());
  if (n > 0) std::memmove(chars.data(), value.data(), n);
  if (old_reach > n) std::memset(chars.data() + n, blank, old_reach - n);
  field.wrote_range(0, field.length(), n);
}

/// Position of the last non-blank byte; 0 for an empty or all-blank field.
inline std::size_t trimmed_length(text_view field) {
  std::size_t n = field.size();
  while (n > 0 && field[n - 1] == blank) --n;
  return n;
}
inline std::size_t trimmed_length(const text_field& field) { return trimmed_length(field.used()); }

/// Characters 1 to trimmed_length of the field.
inline text_view trimmed_value(text_view field) { return field.first(trimmed_length(field)); }
inline text_view trimmed_value(const text_field& field) { return trimmed_value(field.used()); }

/// The field's text from its first to its last non-blank byte: the field moved left over its
/// leading blanks, then trimmed. Empty for an all-blank field.
inline text_view left_adjusted_trimmed_value(text_view field) {
  const text_view value = trimmed_value(field);
  std::size_t k = 0;
  while (k < value.size() && value[k] == blank) ++k;
  return value.subspan(k);
}
inline text_view left_adjusted_trimmed_value(const text_field& field) {
  return left_adjusted_trimmed_value(field.used());
}

/// 1-based position of the first occurrence of the pattern; 1 for an empty pattern, 0 when
/// there is none.
std::size_t find_first(text_view field, text_view pattern);
std::size_t find_first(const text_field& field, text_view pattern);

}  // namespace textio

#endif
