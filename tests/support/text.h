// text.h: what the unit tests share for text values: as strings, in fields, and made visible
// in failure messages.
#ifndef TESTS_SUPPORT_TEXT_H
#define TESTS_SUPPORT_TEXT_H

#include <string>
#include <string_view>

#include "textio/text_field.h"

namespace test_support {

/// The characters of a text value.
inline std::string str(textio::text_view v) { return {v.data(), v.size()}; }

/// A field exactly as long as the text, holding it.
inline textio::text_field field_of(std::string_view s) {
  textio::text_field f(s.size());
  textio::store_text(f, textio::text_of(s));
  return f;
}

/// The text in quotes, tabs, line ends and every byte outside printable ASCII made visible,
/// so that a failing row shows where they are.
inline std::string shown(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 32 || byte > 126) {
      constexpr char digits[] = "0123456789abcdef";
      out += "\\x";
      out += digits[byte >> 4];
      out += digits[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace test_support

#endif
