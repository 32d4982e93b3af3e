/*
 * Fixed-length character fields padded with blanks, where reach_ bounds how far non-blank bytes
 * can lie. Copying and overwriting keep that bound up to date, and the field search relies on it
 * to skip the blank tail. Found positions count from 1, and 0 means no match.
 */
#include "textio/text_field.h"

#include <algorithm>
#include <cstring>

namespace textio {

text_field::text_field(std::size_t length)
    : chars_(std::make_unique<char[]>(length == 0 ? 1 : length)), length_(length) {
  std::memset(chars_.get(), blank, length_);
}

void text_field::copy_from(const text_field& other) {
  const std::size_t n = std::min(length_, other.length_);
  std::memcpy(chars_.get(), other.chars_.get(), n);
  reach_ = std::min(other.reach_, n);
  if (n < length_) std::memset(chars_.get() + n, blank, length_ - n);
}

// Out of line: the optimiser puts the stamp copy in line where the pass makes it all the same.
void text_field::overwrite(std::size_t offset, text_view bytes) {
  std::memcpy(chars_.get() + offset, bytes.data(), bytes.size());
  // Reach only grows here: blanks written over text leave it too high, which costs search time but
  // hides no match.
  if (reach_ < offset + bytes.size()) reach_ = offset + bytes.size();
}

std::size_t find_first(text_view field, text_view pattern) {
  const std::size_t m = pattern.size();
  if (m == 0) return 1;
  if (m > field.size()) return 0;
  const char* const begin = field.data();
  // The last start at which the whole pattern still fits, so the memcmp below stays inside the
  // field.
  const char* const last_start = begin + (field.size() - m);
  for (const char* p = begin; p <= last_start;) {
    const void* hit = std::memchr(p, pattern[0], static_cast<std::size_t>(last_start - p) + 1);
    if (hit == nullptr) return 0;
    p = static_cast<const char*>(hit);
    if (m == 1 || std::memcmp(p + 1, pattern.data() + 1, m - 1) == 0)
      return static_cast<std::size_t>(p - begin) + 1;
    ++p;
  }
  return 0;
}

std::size_t find_first(const text_field& field, text_view pattern) {
  // A match holds a non-blank byte of the pattern, which can only lie within reach().
  if (pattern.size() == 1 && pattern[0] != blank) {
    const text_view used = field.used();
    const void* hit = std::memchr(used.data(), pattern[0], used.size());
    return hit == nullptr
               ? 0
               : static_cast<std::size_t>(static_cast<const char*>(hit) - used.data()) + 1;
  }
  const bool all_blank = trimmed_length(pattern) == 0;
  // Blanks can match beyond reach, so such a pattern needs the whole field.
  if (all_blank || pattern.empty()) return find_first(field.view(), pattern);
  // With reach 5 and a pattern of 3 bytes, the last useful start is offset 4, so 7 bytes are
  // enough.
  const std::size_t scope = std::min(field.length(), field.reach() + pattern.size() - 1);
  return find_first(field.view().first(scope), pattern);
}

}  // namespace textio
