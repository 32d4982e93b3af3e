// Free-form integer reading on arbitrary fields of up to 16 bytes: the input is the field.
// Each field is read twice, with two different prior targets, from a heap buffer of exactly
// the field's length, so a read outside the field is a sanitizer report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include "textio/free_integer.h"

namespace {

using namespace textio;

constexpr std::size_t max_field = 16;
constexpr std::int32_t first_prior = 999999;
constexpr std::int32_t second_prior = -123456789;

[[noreturn]] void fail(const char* what, std::string_view field, status s, std::int32_t target) {
  std::fprintf(stderr, "fuzz_free_integer: %s (status %d, target %d, field of %zu bytes)\n", what,
               static_cast<int>(s), static_cast<int>(target), field.size());
  std::abort();
}

bool known_status(status s) {
  return s == success || s == end_of_data || s == list_directed_syntax || s == input_conversion ||
         s == repeat_count_not_unsigned || s == repeat_count_zero;
}

// The value of a field that holds nothing but blanks, one optionally signed run of decimal
// digits and blanks; nothing for any other field. `fits` says whether it is a 32-bit value.
struct plain_integer {
  std::int32_t value = 0;
  bool fits = true;
};
std::optional<plain_integer> plain_value(std::string_view field) {
  std::size_t i = 0;
  while (i < field.size() && field[i] == ' ') ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  const std::size_t digits_begin = i;
  std::int64_t magnitude = 0;
  bool fits = true;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (field[i] - '0');
    if (magnitude > std::int64_t{1} << 31) {
      fits = false;
      magnitude = std::int64_t{1} << 31;
    }
  }
  if (i == digits_begin) return std::nullopt;
  for (; i < field.size(); ++i)
    if (field[i] != ' ') return std::nullopt;
  const std::int64_t v = negative ? -magnitude : magnitude;
  if (v > std::numeric_limits<std::int32_t>::max()) fits = false;
  return plain_integer{fits ? static_cast<std::int32_t>(v) : 0, fits};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > max_field) return -1;
  const auto chars = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size > 0) std::memcpy(chars.get(), data, size);
  const text_view field(chars.get(), size);
  const std::string_view text(chars.get(), size);

  std::int32_t first = first_prior;
  const status s = read_free_integer(field, first);
  std::int32_t second = second_prior;
  const status again = read_free_integer(field, second);

  if (!known_status(s)) fail("status outside 0, -1, 59, 64, 494, 495", text, s, first);
  if (again != s) fail("the prior target changed the status", text, again, second);
  if (std::memcmp(chars.get(), data, size) != 0) fail("the field was changed", text, s, first);
  const bool unchanged = first == first_prior && second == second_prior;
  if (!unchanged && first != second) fail("the prior target changed the value", text, s, second);
  if (s == end_of_data || s == list_directed_syntax || s == repeat_count_not_unsigned ||
      s == repeat_count_zero) {
    if (!unchanged) fail("a failure changed the target", text, s, first);
  }
  if (s == input_conversion && !unchanged && first != 0)
    fail("error 64 set the target to a value other than 0", text, s, first);

  if (const std::optional<plain_integer> plain = plain_value(text)) {
    if (plain->fits && (s != success || first != plain->value))
      fail("a plain integer was read wrongly", text, s, first);
    if (!plain->fits && (s != input_conversion || first != 0 || second != 0))
      fail("an integer out of range was not error 64 with target 0", text, s, first);
  }
  return 0;
}
