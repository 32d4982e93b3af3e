/*
 * Reads short texts with read_free_integer and compares both the status it returns and the value
 * left in the target. The target starts at 999999, so a call that leaves it alone can be told from
 * one that stores zero. Most cases are rows of text, status and target that check_rows reads
 * twice, once blank-padded to at least ten characters and once in a field with no room to spare.
 * Long real numbers have a loop of their own. A seeded random run then checks which statuses may
 * come with a changed target, and that blanks added after the field change nothing.
 */
#include "textio/free_integer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "support/text.h"

namespace textio {
namespace {

using test_support::shown;

using namespace std::string_view_literals;

// What the tool sets its WBAN number to before reading it.
inline constexpr std::int32_t unset = 999999;
// Written as a subtraction because 2147483648 does not fit a 32-bit int, so negating that literal
// would not be an int expression. It is also what a real form beyond the integer range yields with
// success: "1e10" and "-1e10" both give it.
inline constexpr std::int32_t most_negative = -2147483647 - 1;

struct outcome {
  status result;
  std::int32_t target;
  // Compares both members, so a row fails when the status is right but the target was changed, or
  // left alone, wrongly.
  bool operator==(const outcome&) const = default;
};

// GoogleTest finds this through the argument's namespace and prints a mismatch as status and
// target instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const outcome& o) {
  return os << "{status " << o.result << ", target " << o.target << "}";
}

// Each call starts from a fresh unset target, so no value carries over from one row, or one field
// width, to the next.
outcome read_field(const text_field& f) {
  std::int32_t target = unset;
  const status s = read_free_integer(f, target);
  return {s, target};
}

// The text in a field of exactly its own length: any look past the text is a look past the
// field, which the sanitizer build catches, and the end of the field must act like a blank.
outcome read_exact(std::string_view text) {
  text_field f(text.size());
  store_text(f, text_of(text));
  return read_field(f);
}

// The tool's way: the answer in the 10-character `wban_text`, blank-padded; a longer text
// gets a field of its own length.
outcome read(std::string_view text) {
  // The template argument is spelled out so that size() and the literal 10 agree on one type.
  // "12345" gets five blanks after it, while "-2147483648", at 11 characters, gets none.
  text_field f(std::max<std::size_t>(text.size(), 10));
  store_text(f, text_of(text));
  return read_field(f);
}

struct row {
  // A view with its own length, so a text may hold a NUL; a plain C string would end there.
  std::string_view text;
  status result;
  std::int32_t target;
};

// One expectation serves both widths, so a row belongs here only if blanks after its text do not
// change the answer.
template <std::size_t n>
void check_rows(const row (&rows)[n]) {
  for (const row& r : rows) {
    SCOPED_TRACE(shown(r.text));
    const outcome expected{r.result, r.target};
    EXPECT_EQ(read(r.text), expected);
    EXPECT_EQ(read_exact(r.text), expected) << "in a field of the text's own length";
  }
}

TEST(FreeInteger, ToolAnswers) {
  // Failures differ in what they do to the target. "2147483648" is a plain integer out of range
  // and stores 0, while "1e999" is a real beyond double and stores nothing. A null value, as in
  // ",," or "3* 7", is a success that leaves 999999 in place.
  const row rows[] = {
      {"12345", success, 12345},
      {"  42", success, 42},
      {"-7", success, -7},
      {"+7", success, 7},
      {"0", success, 0},
      {"00042", success, 42},
      {"99999", success, 99999},
      {"123456", success, 123456},
      {"2147483647", success, 2147483647},
      {"2147483648", input_conversion, 0},
      {"9999999999", input_conversion, 0},
      {"12 34", success, 12},
      {"12,34", success, 12},
      {"12/", success, 12},
      {",", end_of_data, unset},
      {",5", success, 5},
      {",,", success, unset},
      {"/", success, unset},
      {"3*7", success, 7},
      {"3*", success, unset},
      {"3* 7", success, unset},
      {"0*5", repeat_count_zero, unset},
      {"-3*5", repeat_count_not_unsigned, unset},
      {"1.5", success, 1},
      {"-7.9", success, -7},
      {"1e3", success, 1000},
      {"1e10", success, most_negative},
      {"1e999", input_conversion, unset},
      {".T", success, -1},
      {".F", success, 0},
      {"T", list_directed_syntax, unset},
      {"abc", list_directed_syntax, unset},
      {"12a", list_directed_syntax, unset},
      {"0x1F", list_directed_syntax, unset},
      {"+", list_directed_syntax, unset},
      {"'12'", input_conversion, unset},
      {"INF", input_conversion, 0},
      {"\t         ", end_of_data, unset},
  };
  check_rows(rows);
}

TEST(FreeInteger, EmptyFieldIsEndOfData) {
  std::int32_t target = unset;
  // Passes a default-made view directly, without a text_field behind it.
  EXPECT_EQ(read_free_integer(text_view{}, target), end_of_data);
  EXPECT_EQ(target, unset);
}

TEST(FreeInteger, WhitespaceAndSlash) {
  // An octal escape takes at most three digits, so "\0005" is a NUL and then the character 5, and
  // the sv suffix keeps both. A slash before any value ends the read with success and no store,
  // whereas a field that runs out first is end_of_data.
  const row rows[] = {
      {"", end_of_data, unset},
      {"\n", end_of_data, unset},
      {" \t\n 7", success, 7},
      {"\n42", success, 42},
      {"\r5", list_directed_syntax, unset},  // only blank, tab and line feed are skipped
      {"\v5", list_directed_syntax, unset},
      {"\0005"sv, list_directed_syntax, unset},  // a NUL, then 5
      {" /5", success, unset},
      {",/5", success, unset},
      {"(/5", success, unset},
  };
  check_rows(rows);
}

// One comma before the value is passed over, so ",5" gives 5, but a second makes a null value.
// Blanks, tabs or an opening parenthesis between the two do not reset this: ",(,5" is null as
// well. With one comma and nothing after it, the read is end_of_data.
TEST(FreeInteger, Commas) {
  // A comma right after a line feed is a null value, like one right after another comma.
  const row rows[] = {
      {" , 5", success, 5},     {"\t,5", success, 5},      {", ", end_of_data, unset},
      {", ,5", success, unset}, {",\t,5", success, unset}, {",\n,5", success, unset},
      {"\n,5", success, unset}, {"(,5", success, 5},       {",(5", success, 5},
      {",(,5", success, unset}, {",,5", success, unset},
  };
  check_rows(rows);
}

TEST(FreeInteger, Parentheses) {
  // One opening parenthesis may stand before the value and a second is an error, even with a
  // repeat count in between. A closing one ends a value but cannot stand in for it, so "()" fails.
  const row rows[] = {
      {"(5", success, 5},
      {"(5)", success, 5},
      {"( 5 )", success, 5},
      {"(-7.9)", success, -7},
      {"(", end_of_data, unset},
      {"((5", list_directed_syntax, unset},
      {"( (5", list_directed_syntax, unset},
      {")5", list_directed_syntax, unset},
      {"()", list_directed_syntax, unset},
      {"5(", list_directed_syntax, unset},
      {"(3*(5", list_directed_syntax, unset},  // still before the value: the 3 is a count
      {"3*(5", success, 5},
  };
  check_rows(rows);
}

TEST(FreeInteger, QuotedValues) {
  // A quoted value that closes is a conversion error, and one that never closes is a syntax error.
  // A doubled quote inside stands for a quote and does not close: in "'''" the first opens, the
  // next two are such a pair, and the field ends still open.
  const row rows[] = {
      {"\"12\"", input_conversion, unset},
      {"'it''s'", input_conversion, unset},
      {"''", input_conversion, unset},
      {" ,'5' 6", input_conversion, unset},
      {"'it''s", list_directed_syntax, unset},
      {"'abc", list_directed_syntax, unset},
      {"'''", list_directed_syntax, unset},
      {"'12\"", list_directed_syntax, unset},  // only the opening kind closes
      {"\"1''", list_directed_syntax, unset},
  };
  check_rows(rows);
}

TEST(FreeInteger, TruthValues) {
  // Only the letter right after the period decides, in either case, and what follows it is not
  // checked: ".Tx" is still -1. A sign before the period, or a blank after it, is a syntax error.
  const row rows[] = {
      {".t", success, -1},
      {".f", success, 0},
      {".TRUE.", success, -1},
      {".FALSE.", success, 0},
      {".Tx", success, -1},
      {".T'", success, -1},
      {".F)", success, 0},
      {" (.T", success, -1},
      {".", list_directed_syntax, unset},
      {". T", list_directed_syntax, unset},
      {".x", list_directed_syntax, unset},
      {"-.T", list_directed_syntax, unset},
      {"F", list_directed_syntax, unset},
  };
  check_rows(rows);
}

TEST(FreeInteger, NumberForms) {
  // The exponent letter may be e, d or q in either case, and a sign alone also starts an exponent:
  // "5-3" is 0.005, which truncates to 0, and "1.5+2" is 150. A letter with no digits counts as
  // exponent zero. A result too small for a double becomes 0 with success, one too large is a
  // conversion error.
  const row rows[] = {
      {"5.", success, 5},
      {".5", success, 0},
      {"-.5", success, 0},
      {"2.5e1", success, 25},
      {"1d3", success, 1000},
      {"1D3", success, 1000},
      {"1q3", success, 1000},
      {"1Q-1", success, 0},
      {"25E-1", success, 2},
      {"1+5", success, 100000},
      {"5-3", success, 0},
      {"5+3", success, 5000},
      {"-5+3", success, -5000},
      {"1.5+2", success, 150},
      {"2.+1", success, 20},
      {"12e", success, 12},
      {"12D", success, 12},
      {"-3q", success, -3},
      {"-0", success, 0},
      {"+0", success, 0},
      {"0e9999", success, 0},
      {"1e-400", success, 0},
      {"-1e-400", success, 0},
      {"4.9e-324", success, 0},
      {"-3e9", success, most_negative},
      {"-1e10", success, most_negative},
      {"1e308", success, most_negative},
      {"1.8e308", input_conversion, unset},
      {"-1e999", input_conversion, unset},
      {"1+999", input_conversion, unset},
  };
  check_rows(rows);
}

TEST(FreeInteger, IncompleteOrBadlyEndedTokens) {
  // A line feed is skipped before a value but does not end one, so "12\n" fails. Once a blank,
  // comma or slash has ended the value, the rest is not looked at, which is why "5 '" succeeds. An
  // exponent sign must be followed by digits, though a bare exponent letter need not be.
  const row rows[] = {
      {"-", list_directed_syntax, unset},
      {"+.", list_directed_syntax, unset},
      {"--5", list_directed_syntax, unset},
      {"+-5", list_directed_syntax, unset},
      {"e5", list_directed_syntax, unset},
      {".e5", list_directed_syntax, unset},
      {"*5", list_directed_syntax, unset},
      {";", list_directed_syntax, unset},
      {"\x01", list_directed_syntax, unset},
      {"\xff", list_directed_syntax, unset},
      {"12e+", list_directed_syntax, unset},
      {"12e-", list_directed_syntax, unset},
      {"1+", list_directed_syntax, unset},
      {"5+ 3", list_directed_syntax, unset},
      {"1e5e3", list_directed_syntax, unset},
      {"1e5+3", list_directed_syntax, unset},
      {"1.5.3", list_directed_syntax, unset},
      {"1e3.5", list_directed_syntax, unset},
      {"12'", list_directed_syntax, unset},
      {"12\"", list_directed_syntax, unset},
      {"12;", list_directed_syntax, unset},
      {"12\n", list_directed_syntax, unset},
      {"12\r", list_directed_syntax, unset},
      {"12(", list_directed_syntax, unset},
      {"12.a", list_directed_syntax, unset},
      {"7 )", success, 7},
      {"12)", success, 12},
      {"12\t", success, 12},
      {"5 '", success, 5},
      {"5,(", success, 5},
      {"1/'", success, 1},
      {"-7.9/x", success, -7},
  };
  check_rows(rows);
}

TEST(FreeInteger, SpecialWords) {
  // A complete word is a conversion error that stores 0, unlike an overflowing number, which
  // stores nothing. Part of a word, such as "INFI", is a syntax error. NAN may carry letters and
  // digits in parentheses directly after it; in "NAN (a)" the blank has already ended the word.
  const row rows[] = {
      {"inf", input_conversion, 0},
      {"-Inf", input_conversion, 0},
      {"+INFINITY", input_conversion, 0},
      {"infinity", input_conversion, 0},
      {"NAN", input_conversion, 0},
      {"-nan", input_conversion, 0},
      {"NAN(abc)", input_conversion, 0},
      {"NaN(a1B2)", input_conversion, 0},
      {"NAN()", input_conversion, 0},
      {"NAN)", input_conversion, 0},
      {"INF,5", input_conversion, 0},
      {"(INF)", input_conversion, 0},
      {"IN", list_directed_syntax, unset},
      {"INFI", list_directed_syntax, unset},
      {"INFINIT", list_directed_syntax, unset},
      {"INFINITE", list_directed_syntax, unset},
      {"INFx", list_directed_syntax, unset},
      {"INFINITYX", list_directed_syntax, unset},
      {"NA", list_directed_syntax, unset},
      {"NANx", list_directed_syntax, unset},
      {"NAN(abc", list_directed_syntax, unset},
      {"NAN(a-b)", list_directed_syntax, unset},
      {"NAN(a)b", list_directed_syntax, unset},
      {"NAN (a)", input_conversion, 0},
  };
  check_rows(rows);
}

TEST(FreeInteger, HexadecimalForms) {
  // A hexadecimal form needs its p, which scales by a power of two: "-0x1Fp1" is -31 times 2, or
  // -62, and "0x.8p2" is 0.5 times 4, or 2. In "0x1E5" the E is a digit, so there is no exponent
  // and the text fails.
  const row rows[] = {
      {"-0x1F", list_directed_syntax, unset},
      {"0X1f", list_directed_syntax, unset},
      {"0x", list_directed_syntax, unset},
      {"0x1E5", list_directed_syntax, unset},
      {"0xp1", list_directed_syntax, unset},
      {"0x1p+", list_directed_syntax, unset},
      {"0x1G", list_directed_syntax, unset},
      {"0x1q3", list_directed_syntax, unset},
      {"00x1p0", list_directed_syntax, unset},
      {"0x1Fp0", success, 31},
      {"-0x1Fp1", success, -62},
      {"0X1.8P1", success, 3},
      {"0x.8p2", success, 2},
      {"0x1p", success, 1},
      {"0x1P+4", success, 16},
      {"0x1p-1", success, 0},
      {"0x1p31", success, most_negative},
      {"0x1p-9999", success, 0},
      {"0x1p99999", input_conversion, unset},
      {"0x1Fp0*2", input_conversion, unset},
  };
  check_rows(rows);
}

TEST(FreeInteger, RepeatCounts) {
  // A count is plain digits from 1 to 4294967295, with leading zeros free. A minus sign gives
  // repeat_count_not_unsigned; a plus sign, period or exponent gives a conversion error. The star
  // is seen before anything is stored, so "INF*2" leaves the target alone where "INF" sets it to
  // 0. After the star, a blank or tab means a null value, but a line feed is skipped.
  const row rows[] = {
      {"3*\t7", success, unset},
      {"3*,5", success, unset},  // a comma right after the "*" is a null value
      {"3*/", success, unset},
      {"3*\n5", success, 5},
      {"3*\n,5", success, unset},
      {"3*-7", success, -7},
      {"3*1.5", success, 1},
      {"3*.T", success, -1},
      {"3*INF", input_conversion, 0},
      {"3*'a'", input_conversion, unset},
      {"3*'a", list_directed_syntax, unset},
      {"3*)", list_directed_syntax, unset},
      {"3*x", list_directed_syntax, unset},
      {"3*1e999", input_conversion, unset},
      {"3*4*5", success, 4},  // one target: a count after the value is just its end
      {"(3*5)", success, 5},
      {"00*5", repeat_count_zero, unset},
      {"0*", repeat_count_zero, unset},
      {"-0*5", repeat_count_not_unsigned, unset},
      {"-1.5*2", repeat_count_not_unsigned, unset},
      {"-INF*2", repeat_count_not_unsigned, unset},
      {"+3*5", input_conversion, unset},
      {"1.5*2", input_conversion, unset},
      {"1e3*2", input_conversion, unset},
      {"3.*2", input_conversion, unset},
      {"12e*3", input_conversion, unset},
      {"1+2*3", input_conversion, unset},
      {"INF*2", input_conversion, unset},
      {"-*5", list_directed_syntax, unset},
      {"4294967295*5", success, 5},
      {"0000000000004*5", success, 5},
      {"4294967296*5", input_conversion, unset},
      {"99999999999999999999*5", input_conversion, unset},
  };
  check_rows(rows);
}

TEST(FreeInteger, IntegerRange) {
  // The range is judged by value and not by the number of digits, so leading zeros never overflow.
  const row rows[] = {
      {"-2147483648", success, most_negative},
      {"-2147483649", input_conversion, 0},
      {"-00000000002147483648", success, most_negative},
      {"000000000000000000000000042", success, 42},
      {"99999999999999999999999", input_conversion, 0},
      {"-99999999999999999999999", input_conversion, 0},
  };
  check_rows(rows);
}

// Longer fields than the tool's, for mantissas and exponents that only fit there.
TEST(FreeInteger, RealFormsTakeTheNearestDoubleThenTruncate) {
  struct long_row {
    // Owns its characters, because many rows are joined from temporary strings that a view would
    // outlive.
    std::string text;
    outcome expected;
  };
  const std::string zeros(1000, '0');
  const std::string nines(1000, '9');
  // The mantissa and exponent must be combined before the range is judged: 0.(1000 zeros)1e1005 is
  // 10 to the power -1001 times 10 to the power 1005, or 10000, although 1e1005 alone is beyond a
  // double. Rounding comes before truncation, so a text just under 3 can give 3.
  const long_row rows[] = {
      {"2.9999999999999999", {success, 3}},  // nearest double is 3
      {"2.9999999999999997", {success, 2}},
      {"0.9999999999999999999", {success, 1}},
      // Halfway between 3 and the double below it: ties to even, which is 3.
      {"2.9999999999999997779553950749686919152736663818359375", {success, 3}},
      {"2.99999999999999977795539507496869191527366638183593749", {success, 2}},
      {"2." + nines, {success, 3}},
      {"0." + zeros + "1e1005", {success, 10000}},
      {"1" + zeros + "e-1000", {success, 1}},
      {"12345" + zeros + "d-1000", {success, 12345}},
      {"-0." + zeros + "7e1003", {success, -700}},
      {"1" + zeros + "-998", {success, 100}},
      {"2147483647.9999", {success, 2147483647}},
      {"2147483647.99999999999", {success, most_negative}},  // rounds to 2 to the power 31
      {"2147483648.", {success, most_negative}},
      {"-2147483648.9", {success, most_negative}},
      {"-2147483649.", {success, most_negative}},
      {"1.7976931348623157e308", {success, most_negative}},
      {"1.7976931348623159e308", {input_conversion, unset}},  // beyond the largest double
      {"0x1.fffffffffffffp0", {success, 1}},
      {"0x1.ffffffffffffffffp0", {success, 2}},
      {"0x0000000000000000000000000000000000000000000000007p-1", {success, 3}},
      {"0x7" + zeros + "p-4000", {success, 7}},
  };
  for (const long_row& r : rows) {
    // Cut to 60 characters so that a failure does not print a thousand digits.
    SCOPED_TRACE(shown(r.text.size() > 60 ? r.text.substr(0, 60) + "..." : r.text));
    // These texts are all longer than ten characters, so the padded reader would build the same
    // field.
    EXPECT_EQ(read_exact(r.text), r.expected);
  }
}

// Random fields built from pieces that mean something to the reader, with some arbitrary bytes,
// each in an allocation of exactly ten bytes so that a look past the field is caught by the
// sanitizer build.
TEST(FreeInteger, RandomFieldsStayInTheirBoundsAndTheRules) {
  constexpr std::string_view pieces[] = {
      " ", " ", "\t", "\n", ",",   ",",     "/",   "(",    ")",  "'",     "\"", "*", "*",
      ".", ".", "+",  "-",  "0",   "1",     "3",   "7",    "12", "99999", "e",  "D", "2147483648",
      "q", "p", "0x", "1F", "INF", "inity", "NAN", "(a1)", ".T", ".f",    "\r", ";", "x"};
  constexpr std::size_t width = 10;
  // A fixed seed, used without a library distribution, gives the same fields on each run, so a
  // failure can be repeated.
  std::mt19937 random(20261222);
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    const std::size_t used = 1 + random() % width;
    while (text.size() < used) {
      const std::uint32_t pick = random();
      // The low four bits send one pick in sixteen to a raw byte from bits 8 to 15: 0x4120 gives
      // 0x41. Other picks drop those four bits before choosing a piece, so the test does not skew
      // the choice.
      if (pick % 16 == 0) {
        text += static_cast<char>(pick >> 8);
      } else {
        text += pieces[(pick >> 4) % std::size(pieces)];
      }
    }
    // Pads a short text and cuts one whose last piece ran over, so a piece such as "2147483648"
    // may be left with only its first digits.
    text.resize(width, ' ');
    const auto field = std::make_unique_for_overwrite<char[]>(width);
    std::memcpy(field.get(), text.data(), width);
    SCOPED_TRACE(shown(text));
    std::int32_t target = unset;
    const status s = read_free_integer(text_view(field.get(), width), target);
    switch (s) {
      // No check on the target here: it may be any integer, or still unset after a null value.
      case success: break;
      // Both are possible: a quoted value leaves the target alone, while INF or an integer out of
      // range sets it to 0.
      case input_conversion: ASSERT_TRUE(target == unset || target == 0) << target; break;
      case end_of_data:
      case list_directed_syntax:
      case repeat_count_not_unsigned:
      // These four statuses must leave the target as it was. The ASSERT forms end the test at the
      // first bad field, so one fault is not reported thousands of times.
      case repeat_count_zero: ASSERT_EQ(target, unset) << "status " << s; break;
      default: FAIL() << "status " << s;
    }
    // The end of the field reads as a blank: more blanks after it change nothing.
    ASSERT_EQ(read(text + "      "), (outcome{s, target}));
  }
}

}  // namespace
}  // namespace textio
