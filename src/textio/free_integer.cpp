#include "textio/free_integer.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <limits>
#include <string_view>
#include <system_error>

namespace textio {
namespace {

inline constexpr std::int32_t true_value = -1;
inline constexpr std::int32_t false_value = 0;
inline constexpr std::uint64_t largest_repeat_count = 4294967295;
inline constexpr std::uint64_t int32_magnitude_limit = 2147483648;  // of the most negative value
// A real form whose truncated value does not fit becomes the most negative value.
inline constexpr std::int32_t real_out_of_range = std::numeric_limits<std::int32_t>::min();
// Keeping this many significant digits, plus one nonzero digit standing for whatever nonzero
// digits were dropped, rounds like the whole mantissa: no rounding boundary of a double has
// more significant digits than that.
inline constexpr std::size_t kept_digits = 800;
// Far beyond the exponent of any double: a scale past it is infinite or zero either way.
inline constexpr std::int64_t scale_limit = 100'000'000;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_exponent_letter(char c) { return upper(c) == 'E' || upper(c) == 'D' || upper(c) == 'Q'; }

enum class form : std::uint8_t { integer, real, hex_real, special };

// A number token as the syntax took it; positions are 0-based offsets into the field.
struct token {
  std::size_t begin = 0, end = 0;                    // the whole token, sign included
  std::size_t mantissa_begin = 0, mantissa_end = 0;  // digits and point, without sign or 0x
  std::size_t exponent_begin = 0, exponent_end = 0;  // its optional sign and digits
  form kind = form::integer;
  bool complete = false;
};

struct scanner {
  text_view field;
  std::size_t pos = 0;
  bool delimiter_seen = false;    // a comma was skipped
  bool parenthesis_seen = false;  // the one "(" allowed before a value was passed over
};

// What the search for the start of a value found: a number token at the scanner's position,
// or the end of the reading with its status.
struct value_start {
  bool number;
  status outcome;
};

// Digits (or hexadecimal digits) with at most one point among or around them.
std::size_t take_mantissa(text_view f, std::size_t p, bool hex, bool& has_digit) {
  has_digit = false;
  bool point = false;
  for (; p < f.size(); ++p) {
    if (hex ? is_hex_digit(f[p]) : is_digit(f[p])) {
      has_digit = true;
    } else if (f[p] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  return p;
}

// An exponent from p: a letter and an optional sign, or (decimal only) a sign right after the
// mantissa; then digits. A sign without digits after it leaves the token incomplete.
std::size_t take_exponent(text_view f, std::size_t p, bool hex, token& t) {
  t.exponent_begin = t.exponent_end = p;
  if (p >= f.size()) return p;
  const bool letter = hex ? upper(f[p]) == 'P' : is_exponent_letter(f[p]);
  const bool bare_sign = !hex && is_sign(f[p]);
  if (!letter && !bare_sign) return p;
  if (letter) ++p;
  t.exponent_begin = p;
  const bool sign = p < f.size() && is_sign(f[p]);
  if (sign) ++p;
  const std::size_t digits = p;
  while (p < f.size() && is_digit(f[p])) ++p;
  t.exponent_end = p;
  if (sign && p == digits) t.complete = false;
  return p;
}

// INF, INFINITY or NAN, in any case, complete only when whole; NAN may carry a parenthesised
// run of letters and digits.
std::size_t take_special_word(text_view f, std::size_t p, token& t) {
  t.kind = form::special;
  const bool nan = upper(f[p]) == 'N';
  const std::string_view word = nan ? "NAN" : "INFINITY";
  std::size_t matched = 0;
  for (; matched < word.size() && p < f.size() && upper(f[p]) == word[matched]; ++p) ++matched;
  t.complete = matched == word.size() || (!nan && matched == 3);
  if (!nan || !t.complete || p >= f.size() || f[p] != '(') return p;
  for (++p; p < f.size() && (is_letter(f[p]) || is_digit(f[p]));) ++p;
  t.complete = p < f.size() && f[p] == ')';
  return t.complete ? p + 1 : p;
}

// The longest run from `begin` that the number syntax accepts.
token take_token(text_view f, std::size_t begin) {
  token t;
  t.begin = begin;
  std::size_t p = begin;
  if (p < f.size() && is_sign(f[p])) ++p;
  if (p < f.size() && (upper(f[p]) == 'I' || upper(f[p]) == 'N')) {
    t.end = take_special_word(f, p, t);
    return t;
  }
  const bool hex = p + 1 < f.size() && f[p] == '0' && upper(f[p + 1]) == 'X';
  if (hex) p += 2;
  t.mantissa_begin = p;
  bool has_digit = false;
  p = take_mantissa(f, p, hex, has_digit);
  t.mantissa_end = p;
  t.complete = has_digit;
  if (has_digit) p = take_exponent(f, p, hex, t);
  t.end = p;
  const std::string_view mantissa(f.data() + t.mantissa_begin, t.mantissa_end - t.mantissa_begin);
  const bool exponent = p != t.mantissa_end;
  if (hex) {
    // Hexadecimal digits are a number only as a real form, with a P exponent.
    t.kind = form::hex_real;
    if (!exponent) t.complete = false;
  } else if (exponent || mantissa.find('.') != std::string_view::npos) {
    t.kind = form::real;
  }
  return t;
}

bool may_follow_token(text_view f, std::size_t p) {
  if (p >= f.size()) return true;
  switch (f[p]) {
    case ' ':
    case '\t':
    case ',':
    case '/':
    case ')':
    case '*': return true;
    default: return false;
  }
}

// Decimal digits as an unsigned magnitude; anything above `cap` comes back as cap + 1.
std::uint64_t magnitude(text_view f, std::size_t begin, std::size_t end, std::uint64_t cap) {
  std::uint64_t m = 0;
  for (std::size_t p = begin; p < end; ++p) {
    m = m * 10 + static_cast<std::uint64_t>(f[p] - '0');
    if (m > cap) return cap + 1;
  }
  return m;
}

std::int64_t exponent_value(text_view f, const token& t) {
  std::size_t p = t.exponent_begin;
  const bool negative = p < t.exponent_end && f[p] == '-';
  if (p < t.exponent_end && is_sign(f[p])) ++p;
  const auto m = static_cast<std::int64_t>(
      magnitude(f, p, t.exponent_end, static_cast<std::uint64_t>(scale_limit)));
  return negative ? -m : m;
}

// The significant digits of the mantissa into `out`, at most kept_digits of them and then a
// 1 when nonzero digits were dropped; `point` gets the number of digits the point lies after
// the first of them (negative when zeros follow the point). Returns 0 for a zero mantissa.
std::size_t significant_digits(text_view f, const token& t, char* out, std::int64_t& point) {
  std::size_t n = 0;
  std::int64_t before_point = 0, leading_zeros = 0;
  bool seen_point = false, dropped = false;
  for (std::size_t p = t.mantissa_begin; p < t.mantissa_end; ++p) {
    const char c = f[p];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (!seen_point) ++before_point;
    if (n == 0 && c == '0') {
      ++leading_zeros;
    } else if (n < kept_digits) {
      out[n++] = c;
    } else if (c != '0') {
      dropped = true;
    }
  }
  if (dropped) out[n++] = '1';
  point = before_point - leading_zeros;
  return n;
}

// The nearest double of a real form; false when it lies beyond the double range. The token
// is rewritten as 0.<significant digits> and a plain exponent in a bounded buffer, so the
// conversion sees one form whatever exponent letter or length the token had.
bool real_value(text_view f, const token& t, double& value) {
  const bool hex = t.kind == form::hex_real;
  char text[2 + kept_digits + 1 + 1 + 24] = {'0', '.'};
  std::int64_t point = 0;
  const std::size_t digits = significant_digits(f, t, text + 2, point);
  value = 0;
  if (digits == 0) return true;
  const std::int64_t digit_bits = hex ? 4 : 1;  // a hexadecimal digit is four binary places
  const std::int64_t scale =
      std::clamp(digit_bits * point + exponent_value(f, t), -scale_limit, scale_limit);
  char* const exponent = text + 2 + digits;
  *exponent = hex ? 'p' : 'e';
  const char* const end = std::to_chars(exponent + 1, std::end(text), scale).ptr;
  double v = 0;
  const auto r =
      std::from_chars(text, end, v, hex ? std::chars_format::hex : std::chars_format::general);
  // Out of range at a scale of at most 0 is a value too small for a double: it becomes 0.
  if (r.ec == std::errc::result_out_of_range) return scale <= 0;
  value = f[t.begin] == '-' ? -v : v;
  return true;
}

status assign_integer(text_view f, const token& t, std::int32_t& target) {
  const bool negative = f[t.begin] == '-';
  const std::uint64_t m = magnitude(f, t.mantissa_begin, t.mantissa_end, int32_magnitude_limit);
  if (m > (negative ? int32_magnitude_limit : int32_magnitude_limit - 1)) {
    target = 0;
    return input_conversion;
  }
  const auto value = static_cast<std::int64_t>(m);
  target = static_cast<std::int32_t>(negative ? -value : value);
  return success;
}

status assign(text_view f, const token& t, std::int32_t& target) {
  switch (t.kind) {
    case form::integer: return assign_integer(f, t, target);
    case form::special: target = 0; return input_conversion;
    case form::real:
    case form::hex_real: break;
  }
  double v = 0;
  if (!real_value(f, t, v)) return input_conversion;
  const bool fits = v > -2147483649.0 && v < 2147483648.0;
  target = fits ? static_cast<std::int32_t>(v) : real_out_of_range;
  return success;
}

status check_repeat_count(text_view f, const token& t) {
  if (f[t.begin] == '-') return repeat_count_not_unsigned;
  if (t.kind != form::integer || f[t.begin] == '+') return input_conversion;
  const std::uint64_t r = magnitude(f, t.mantissa_begin, t.mantissa_end, largest_repeat_count);
  if (r > largest_repeat_count) return input_conversion;
  if (r == 0) return repeat_count_zero;
  return success;
}

// A closed quoted text cannot be an integer; an unclosed one is a syntax error.
status quoted_value(text_view f, std::size_t open) {
  const char quote = f[open];
  for (std::size_t p = open + 1; p < f.size(); ++p) {
    if (f[p] != quote) continue;
    if (p + 1 < f.size() && f[p + 1] == quote) {
      ++p;  // a doubled quote stands for one quote character
      continue;
    }
    return input_conversion;
  }
  return list_directed_syntax;
}

// A comma stands for a value left out when a comma came before it, right before or with
// blanks and tabs between (the first one, skipped, set delimiter_seen), or when it comes
// right after a line feed or after the "*" of a repeat count. A comma leading the field, or
// after blanks and tabs only, just separates.
bool is_null_value(const scanner& s) {
  if (s.delimiter_seen) return true;
  if (s.pos == 0) return false;
  const char before = s.field[s.pos - 1];
  return before == '\n' || before == '*';
}

value_start find_value_start(scanner& s, std::int32_t& target) {
  const text_view f = s.field;
  for (;; ++s.pos) {
    if (s.pos >= f.size()) return {false, end_of_data};
    switch (f[s.pos]) {
      case ' ':
      case '\t':
      case '\n': continue;
      case '/': return {false, success};
      case ',':
        if (is_null_value(s)) return {false, success};
        s.delimiter_seen = true;
        continue;
      case '\'':
      case '"': return {false, quoted_value(f, s.pos)};
      case '(':
        if (s.parenthesis_seen) return {false, list_directed_syntax};
        s.parenthesis_seen = true;
        continue;
      case ')': return {false, list_directed_syntax};
      case '.': {
        // .T, .TRUE., .Fx: the letter decides, the rest of the word is passed over.
        const char letter = s.pos + 1 < f.size() ? upper(f[s.pos + 1]) : '\0';
        if (letter != 'T' && letter != 'F') return {true, success};
        target = letter == 'T' ? true_value : false_value;
        return {false, success};
      }
      default: return {true, success};
    }
  }
}

status read_value(scanner& s, std::int32_t& target, bool after_repeat_count);

// `count` is followed by "*". Only one target is read, so the count itself has no effect.
status read_repeated(scanner& s, const token& count, std::int32_t& target) {
  if (const status st = check_repeat_count(s.field, count); st != success) return st;
  s.pos = count.end + 1;
  // "r*" followed by a blank, a tab or the end stands for r null values.
  if (s.pos >= s.field.size() || s.field[s.pos] == ' ' || s.field[s.pos] == '\t') return success;
  return read_value(s, target, true);
}

status read_value(scanner& s, std::int32_t& target, bool after_repeat_count) {
  const value_start start = find_value_start(s, target);
  if (!start.number) return start.outcome;
  const token t = take_token(s.field, s.pos);
  if (!t.complete || !may_follow_token(s.field, t.end)) return list_directed_syntax;
  const bool starred = t.end < s.field.size() && s.field[t.end] == '*';
  if (starred && !after_repeat_count) return read_repeated(s, t, target);
  return assign(s.field, t, target);
}

}  // namespace

status read_free_integer(text_view field, std::int32_t& target) {
  scanner s{field};
  return read_value(s, target, false);
}

}  // namespace textio
