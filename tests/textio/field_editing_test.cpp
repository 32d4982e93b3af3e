/*
 * Runs format texts through compilation, through writes into internal records and a file channel,
 * and through reads from that channel, then compares the exact characters left behind. Most tests
 * are tables: each row carries a format, its items and the expected record, and the loop below it
 * runs one statement per row. Tests that look at failure facts first plant a stale failure, run
 * one statement and then read last_failure(), so nothing else may run in between. The channel
 * tests share one channel number and close it before reading the file back.
 */
#include "textio/field_editing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "channel_table.h"
#include "failure_facts.h"
#include "field_editing_detail.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "textio/channels.h"

namespace textio {
namespace {

using test_support::field_of;
using test_support::shown;
using test_support::str;

using namespace std::string_view_literals;

// One channel number serves the file tests, so each test closes it before the next one opens it on
// another name.
inline constexpr channel file_channel = 20;
// Its text, -2147483648, has eleven characters and so never fits (I10), while the largest number
// has ten and fills that field exactly.
inline constexpr std::int32_t most_negative = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t most_positive = std::numeric_limits<std::int32_t>::max();

std::string blanks(std::size_t n) { return std::string(n, ' '); }
std::string zeros(std::size_t n) { return std::string(n, '0'); }

// A failure noted before each statement, so that the facts checked come from that statement.
void note_stale_failure() {
  // Unit 77 and the text "stale" match no value these tests expect, so a statement that fails
  // without noting its own facts shows up in the comparison.
  note_failure(77, "stale");
  note_excerpt("stale");
}

// Status and record are compared as one value, so a table row can state both and a mismatch prints
// both.
struct written {
  status result;
  std::string target;
  bool operator==(const written&) const = default;
};

std::ostream& operator<<(std::ostream& os, const written& w) {
  return os << "{status " << w.result << ", target " << shown(w.target) << "}";
}

// The items written through the format text into a field that held `initial` before.
written render(std::string_view format_text, const std::vector<output_item>& items,
               std::string_view initial) {
  // The length of `initial` is the length of the record, and its characters show whether the
  // record was touched: a statement that starts writing blanks it first, while a format text that
  // does not compile leaves the "#" signs standing.
  text_field target = field_of(initial);
  const status s = write_formatted(target, text_of(format_text), items);
  return {s, str(target.view())};
}

// The tool's text formats: n written with (I10), then "(a", its digits and ")" with (3(A)).
text_field text_format_for(std::int32_t n) {
  // Static, so the format is compiled once and then reused by the thousands of calls the loops
  // below make.
  static const fixed_format i10{"(I10)"};
  static const fixed_format three_a{"(3(A))"};
  text_field length_text(10);
  text_field format(20);
  EXPECT_EQ(write_formatted(length_text, i10, {n}), success);
  // For n = 187 the first write gives seven blanks and "187". Adjusting and trimming drops the
  // blanks, and the three items make "(a187)" followed by 14 blanks. Without the adjustment the
  // blanks would land inside the format text.
  EXPECT_EQ(write_formatted(format, three_a, {"(a", left_adjusted_trimmed_value(length_text), ")"}),
            success);
  return format;
}

// The tool's stamp format: "(i", w, ".", w and ")" with each w in ten columns.
text_field stamp_format_for(std::int32_t w) {
  // The layout takes 2 + 10 + 1 + 10 + 1 = 24 characters, so a field of 30 ends in six blanks. The
  // blanks inside the width fields do no harm, because blanks are skipped in a format text: with w
  // = 8 the result reads as (i8.8).
  static const fixed_format layout{"(A2,I10,A1,I10,A1)"};
  text_field format(30);
  EXPECT_EQ(write_formatted(format, layout, {"(i", w, ".", w, ")"}), success);
  return format;
}

// Opens the file channel on `name` with the status text, or fails the test.
void open_file(const std::string& name, std::string_view how) {
  // A failed ASSERT leaves this helper only, not the test that called it; the test runs on with
  // the channel not opened and reports further failures.
  ASSERT_EQ(open_channel(file_channel, text_of(name), text_of(how)), success);
}

// ---------------------------------------------------------------------------------------
// The stamp: WBAN numbers written through the stamp format into DATLINE(4:p-1).

TEST(StampFormat, TextCarriesTheBlanksOfItsWidthFields) {
  EXPECT_EQ(str(stamp_format_for(8).view()),
            "(i" + blanks(9) + "8." + blanks(9) + "8)" + blanks(6));
  EXPECT_EQ(str(stamp_format_for(-4).view()), "(i        -4.        -4)      ");
  EXPECT_EQ(str(stamp_format_for(300).view()),
            "(i" + blanks(7) + "300." + blanks(7) + "300)" + blanks(6));
}

// The width comes from the position p of a "|" and is not checked before it reaches the format, so
// the rows run from widths that fit, through zero, to negative ones, and each outcome must leave
// the rest of the record alone.
TEST(StampWrite, Cases) {
  struct row {
    std::int32_t w, wban;
    std::string span;
    status result;
  };
  // Eight digits and a sign need nine columns, so -5 in width 8 becomes asterisks. At width 300
  // the digits stop at 255, which leaves room: 44 blanks, the sign and 255 digits. Width 0 means
  // as many columns as needed, at least one, and the span is empty, so even 0 overflows the
  // record.
  const row rows[] = {
      {8, 14739, "00014739", success},
      {8, 99999, "00099999", success},
      {8, 0, "00000000", success},
      {8, 123456789, "********", output_conversion},
      {8, -5, "********", output_conversion},
      {5, 99999, "99999", success},
      {4, 14739, "****", output_conversion},
      {1, 7, "7", success},
      {1, 42, "*", output_conversion},
      {300, 14739, blanks(45) + zeros(250) + "14739", success},
      {300, -5, blanks(44) + "-" + zeros(254) + "5", success},
      {0, 14739, "", record_overflow},
      {0, 0, "", record_overflow},
      {0, -5, "", record_overflow},
      {-1, 14739, "", format_syntax},
      {-2, 14739, "", format_syntax},
      {-3, 0, "", format_syntax},
      {-4, 14739, "", format_syntax},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "w " << r.w << ", wban " << r.wban);
    // p is the one-based position of the "|". For w = 8 it is 12 and the span is positions 4 to
    // 11; for w = -1 it is 3, which cuts "ABC" to "AB" before the "|"; for w = -4 it is 0, a
    // record without any "|".
    const std::int32_t p = r.w + 4;
    // ABC, the span and its "|"; a first "|" in positions 1 to 3, or none at all, for w < 0.
    std::string record = "ABC" + std::string(static_cast<std::size_t>(std::max(r.w, 0)), 'x');
    if (p > 0) {
      record.resize(static_cast<std::size_t>(p - 1));
      record += "|tail|z";
    } else {
      record += "DEFGH";
    }
    text_field DATLINE(10000);
    store_text(DATLINE, text_of(record));
    const text_field stamp_format = stamp_format_for(r.w);
    // Noted after the stamp format is built, because building it runs a formatted write of its
    // own.
    note_stale_failure();

    // Positions are one-based and include the end, so an end of 3 after a start of 4 is an empty
    // span. The clamp matters for negative widths: w = -4 gives p - 1 = -1, which would turn into
    // a huge unsigned position in the cast.
    const internal_record span(DATLINE, 4, static_cast<std::size_t>(std::max(p - 1, 3)));
    EXPECT_EQ(write_formatted(span, stamp_format, {r.wban}), r.result);

    std::string expected = record;
    // A field that overflowed is still written, as asterisks, so the span changes in that case
    // too. After record_overflow on the empty span or a format that does not compile, the record
    // must equal what was stored.
    if (r.result == success || r.result == output_conversion)
      expected.replace(3, r.span.size(), r.span);
    EXPECT_EQ(str(trimmed_value(DATLINE)), expected);
    if (r.result == success) continue;
    EXPECT_EQ(last_failure().unit, internal_channel);
    EXPECT_EQ(last_failure().file, "Internal Formatted Write");
    if (r.result == format_syntax) {
      // From the "." to the end of the 30-character field.
      const std::string width = std::to_string(r.w);
      // The text fails at the character after the negative width, which is the "." in column 13.
      // For w = -4 the excerpt is ".", eight blanks, "-4)" and the six blanks that pad the field.
      EXPECT_EQ(last_failure().excerpt, "." + blanks(10 - width.size()) + width + ")" + blanks(6));
    }
  }
}

// ---------------------------------------------------------------------------------------
// Writes into internal records.

TEST(InternalWrite, FixedFormats) {
  struct row {
    std::string_view format;
    std::vector<output_item> items;
    std::string_view initial;
    written expected;
  };
  const row rows[] = {
      {"(I10)", {10000}, "##########", {success, "     10000"}},
      {"(I10)", {-4}, "##########", {success, "        -4"}},
      {"(I10)", {0}, "##########", {success, "         0"}},
      {"(I10)", {most_positive}, "##########", {success, "2147483647"}},
      {"(I10)", {most_negative}, "##########", {output_conversion, "**********"}},
      {"(3(A))", {"(a", "10000", ")"}, "####################", {success, "(a10000)" + blanks(12)}},
      {"(3(A))", {"(a", "0", ")"}, "####################", {success, "(a0)" + blanks(16)}},
      {"(A,1X,A)", {"ab", "cd"}, "#######", {success, "ab cd  "}},
      {"(A,1X,I10)", {"n", 42}, "############", {success, "n         42"}},
      // An overflowed field keeps its asterisks and the write goes on with the next item.
      {"(A2,I10,A1,I10,A1)",
       {"(i", most_negative, ".", 5, ")"},
       "########################",
       {output_conversion, "(i**********.         5)"}},
      {"(A,A4)", {"ab", ".new"}, "#######", {success, "ab.new "}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.format);
    text_field target = field_of(r.initial);
    // Made anew for each row, so each text is compiled by the one write that uses it.
    const fixed_format f{r.format};
    const status s = write_formatted(target, f, r.items);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside them would split the macro's arguments.
    EXPECT_EQ((written{s, str(target.view())}), r.expected);
  }
}

TEST(InternalWrite, DefaultOutputNameOverflowsAfterTheFirstField) {
  // 697 characters and the four of ".new" make 701, one more than the field holds. The second
  // field then writes nothing, not even a part of itself, and the name is followed by three
  // blanks.
  const std::string name(697, 'n');
  text_field output_name(700);
  store_text(output_name, text_of(std::string(700, '#')));
  note_stale_failure();
  EXPECT_EQ(write_formatted(output_name, fixed_format("(A,A4)"), {text_of(name), ".new"}),
            record_overflow);
  EXPECT_EQ(str(output_name.view()), name + blanks(3));
  EXPECT_EQ(last_failure().unit, internal_channel);
  EXPECT_EQ(last_failure().file, "Internal Formatted Write");

  store_text(output_name, text_of(std::string(700, '#')));
  // One character less gives 696 + 4 = 700, which fills the field to its last column and is no
  // overflow.
  EXPECT_EQ(write_formatted(output_name, fixed_format("(A,A4)"),
                            {std::string_view(name).substr(1), ".new"}),
            success);
  EXPECT_EQ(str(output_name.view()), name.substr(1) + ".new");
}

TEST(InternalWrite, OverflowReportedAfterTheStatementCompleted) {
  text_field target = field_of("#########");
  note_stale_failure();
  // 123 does not fit two columns, yet "ok" and "-45" are still written. The conversion status is
  // remembered and returned at the end, so a caller that gets it finds a complete record with
  // asterisks in it.
  EXPECT_EQ(write_formatted(target, text_of("(I2,A,I3)"), {123, "ok", -45}), output_conversion);
  EXPECT_EQ(str(target.view()), "**ok-45  ");
  EXPECT_EQ(last_failure().unit, internal_channel);
  EXPECT_EQ(last_failure().file, "Internal Formatted Write");
}

// 42 in one column becomes "*", which alone would give output_conversion. The five columns of the
// next field do not fit the two that are left, so the statement stops there and returns
// record_overflow instead.
TEST(InternalWrite, FieldThatDoesNotFitWinsOverAnEarlierAsterisk) {
  // The statement fails at the field that does not fit; the fields before it stay.
  EXPECT_EQ(render("(I1,A5)", {42, "abcdef"}, "###"), (written{record_overflow, "*  "}));
}

TEST(InternalWrite, TargetIsASubstring) {
  text_field f = field_of("ABCDEFGHIJ");
  // Positions 3 to 6 hold "CDEF"; they become "0042" and the neighbours on both sides stay.
  EXPECT_EQ(write_formatted({f, 3, 6}, text_of("(I4.4)"), {42}), success);
  EXPECT_EQ(str(f.view()), "AB0042GHIJ");
  // A span with its end before its start is a record of length 0.
  EXPECT_EQ(write_formatted({f, 5, 4}, text_of("(A0)"), {"x"}), success);
  EXPECT_EQ(write_formatted({f, 5, 4}, text_of("(A)"), {""}), success);
  // A record of length 0 accepts fields that come to no characters, as (A0) and (A) with an empty
  // value do above. The number 0 still needs one column, so it overflows.
  EXPECT_EQ(write_formatted({f, 5, 4}, text_of("(I0)"), {0}), record_overflow);
  EXPECT_EQ(str(f.view()), "AB0042GHIJ");
  // The whole span is blanked first, also where the format writes nothing.
  EXPECT_EQ(write_formatted({f, 2, 9}, text_of("(1X,A2)"), {"xy"}), success);
  EXPECT_EQ(str(f.view()), "A xy     J");
}

// ---------------------------------------------------------------------------------------
// The walk: the items consumed in order, and where it stops.

TEST(Walk, StopsAtTheFirstFieldWithoutAnItem) {
  struct row {
    std::string_view format;
    std::vector<output_item> items;
    std::string_view initial;
    written expected;
  };
  // A field takes the next item; when none is left the walk ends there with success, keeping what
  // was written. A skip only moves the position, so an overflow shows at the next field that
  // writes, as in the row where "c" would land far past the end. Stepping through the nested
  // groups of skips one by one would take about 4.6 * 10^18 steps, so their count has to be
  // handled without walking them and without wrapping.
  const row rows[] = {
      {"(3(A))", {"(a", "12"}, "########", {success, "(a12    "}},
      {"(2(2(A)))", {"a", "b", "c", "d"}, "#####", {success, "abcd "}},
      {"(2(A,1X),A)", {"a", "b", "c"}, "######", {success, "a b c "}},
      {"(2I3)", {1, -2}, "######", {success, "  1 -2"}},
      // The second field is never reached, so it cannot overflow the record.
      {"(A,I5)", {"ab"}, "##", {success, "ab"}},
      {"(A,A)", {"ab"}, "##", {success, "ab"}},
      // A skip writes nothing: past the end of the record it is no overflow.
      {"(A,1X,A)", {"ab"}, "##", {success, "ab"}},
      {"(A,1X)", {"ab"}, "##", {success, "ab"}},
      {"(A,5X)", {"ab"}, "###", {success, "ab "}},
      {"(A)", {}, "###", {success, "   "}},
      // Groups of skips repeated without end in sight still end at once.
      {"(2147483647(2147483647(X)))", {"ab"}, "##", {success, "  "}},
      {"(A,2147483647(1000X),A)", {"ab", "c"}, "##", {record_overflow, "ab"}},
      {"(2(1X),A)", {"ab"}, "####", {success, "  ab"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.format << " with " << r.items.size() << " items");
    EXPECT_EQ(render(r.format, r.items, r.initial), r.expected);
  }
}

// ---------------------------------------------------------------------------------------
// Compiling format texts.

TEST(CompileFormat, TextItems) {
  struct row {
    std::string format;
    std::string initial;
    std::string expected;  // "abc" written through the format
  };
  // White space is skipped anywhere, even between the digits of a number: "A1 0" is A10, so "abc"
  // follows seven blanks. Letters count in either case, and what follows the parenthesis that
  // closes the format is ignored. Eight nested pairs of parentheses still compile; the error table
  // below has the ninth.
  const row rows[] = {
      {"(A)", "#####", "abc  "},
      {"(A5)", "#####", "  abc"},
      {"(a5)", "#####", "  abc"},
      {"(A1 0)", "############", blanks(7) + "abc  "},
      {"(A 1\t0 )", "############", blanks(7) + "abc  "},
      {"( a\n5\r)", "#####", "  abc"},
      {" \t\n\v\f\r(A5)", "#####", "  abc"},
      {"(A2)", "#####", "ab   "},
      {"(A0)", "#####", "     "},
      {"(1A5)", "#####", "  abc"},
      {"(X,A)", "#####", " abc "},
      {"(1X,A)", "#####", " abc "},
      {"(2x,A)", "#####", "  abc"},
      {"(2 0X,A)", std::string(25, '#'), blanks(20) + "abc  "},
      {"(2(1X),A)", "#####", "  abc"},
      {"(((((((( A ))))))))", "###", "abc"},
      {"(A)xyz(", "#####", "abc  "},
      {"(A))", "#####", "abc  "},
      {"(A5)" + std::string(100, ' ') + "Q", "#####", "  abc"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(shown(r.format));
    EXPECT_EQ(render(r.format, {"abc"}, r.initial), (written{success, r.expected}));
    // Compiled once more by itself, since the write above reports success only for the statement
    // as a whole.
    compiled_format f;
    EXPECT_EQ(compile_format(text_of(r.format), f), success);
  }
}

TEST(CompileFormat, IntegerItems) {
  struct row {
    std::string format;
    std::int32_t value;
    std::string initial;
    std::string expected;
  };
  // With a digit count of 0 the value 0 has no digits and leaves the field blank. Width 0 takes as
  // many columns as the number needs: 7 with three digits is "007". The row with 254 digits has
  // one blank more than those from 255 up, which puts the cap exactly at 255. In the last row the
  // sign and 255 digits take 256 of 258 columns.
  const row rows[] = {
      {"(I5)", 42, "#####", "   42"},
      {"(i5)", 42, "#####", "   42"},
      {"(I5.3)", 42, "#####", "  042"},
      {"( i 5 . 3 )", 42, "#####", "  042"},
      {"(\ti\t5\n.\r3\v)\f", 42, "#####", "  042"},
      {"(i" + blanks(9) + "8." + blanks(9) + "8)" + blanks(6), 14739, "########", "00014739"},
      {"(I5.0)", 0, "#####", "     "},
      {"(I0)", 14739, "########", "14739   "},
      {"(I0)", -5, "########", "-5      "},
      {"(I0)", 0, "###", "0  "},
      {"(I0.0)", 0, "###", "   "},
      {"(I0.3)", 7, "####", "007 "},
      // The digit count is kept in eight bits: anything above 255 counts as 255.
      {"(I300.255)", 14739, std::string(300, '#'), blanks(45) + zeros(250) + "14739"},
      {"(I300.256)", 14739, std::string(300, '#'), blanks(45) + zeros(250) + "14739"},
      {"(I300.300)", 14739, std::string(300, '#'), blanks(45) + zeros(250) + "14739"},
      {"(I300.9999)", -5, std::string(300, '#'), blanks(44) + "-" + zeros(254) + "5"},
      {"(I300.254)", 14739, std::string(300, '#'), blanks(46) + zeros(249) + "14739"},
      {"(I0.300)", -5, std::string(258, '#'), "-" + zeros(254) + "5  "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << shown(r.format) << " with " << r.value);
    EXPECT_EQ(render(r.format, {r.value}, r.initial), (written{success, r.expected}));
  }
}

// Formats of up to three items are kept in place, longer ones elsewhere: both must survive
// a copy, a move and a compile into a format that held the other kind.
TEST(CompiledFormat, ShortAndLongFormatsCopiedMovedAndReused) {
  // The same three items go through either kind of format, so the text in the twelve columns tells
  // which one the object holds, and a damaged item would change it.
  const auto through = [](const compiled_format& f) {
    text_field target(12);
    const status s = write_formatted(target, f, {"ab", 7, "c"});
    return written{s, str(target.view())};
  };
  // (A10) takes only "ab", set to the right of ten columns; the other two items are left over.
  const written short_result{success, "        ab  "};
  // "ab", one skip, 7 in three columns, two skips and "c" in two columns make ten characters. The
  // last A finds no item and ends the walk, leaving two blanks.
  const written long_result{success, "ab   7   c  "};
  compiled_format shorter, longer;
  ASSERT_EQ(compile_format(text_of("(A10)"), shorter), success);
  ASSERT_EQ(compile_format(text_of("(A,1X,I3,2X,A2,1X,A)"), longer), success);
  EXPECT_EQ(through(shorter), short_result);
  EXPECT_EQ(through(longer), long_result);

  // Copied before the move, and both results are checked afterwards, so a copy that merely shared
  // the items of the source would be found out.
  compiled_format copy_of_longer = longer;
  compiled_format moved = std::move(longer);
  EXPECT_EQ(through(copy_of_longer), long_result);
  EXPECT_EQ(through(moved), long_result);

  // The moved-from format takes a new text, and each kind replaces the other.
  ASSERT_EQ(compile_format(text_of("(A10)"), longer), success);
  EXPECT_EQ(through(longer), short_result);
  ASSERT_EQ(compile_format(text_of("(A,1X,I3,2X,A2,1X,A)"), shorter), success);
  EXPECT_EQ(through(shorter), long_result);
  // Here both sides hold long formats. The copy is read only after its source has been assigned
  // over, so it must own its items, and each target must give up its earlier ones.
  copy_of_longer = shorter;
  shorter = std::move(moved);
  EXPECT_EQ(through(copy_of_longer), long_result);
  EXPECT_EQ(through(shorter), long_result);
}

TEST(CompileFormat, MinimalWidthZeroWithoutDigitsIsOneBlank) {
  EXPECT_EQ(render("(I0.0,A)", {0, "x"}, "###"), (written{success, " x "}));
  EXPECT_EQ(render("(I0,A)", {-5, "x"}, "####"), (written{success, "-5x "}));
  // The single blank that stands for 0 is a real field of one column, so a record of length 0
  // cannot take it.
  EXPECT_EQ(render("(I0.0)", {0}, ""), (written{record_overflow, ""}));
}

TEST(CompileFormat, Errors) {
  struct row {
    std::string format;
    const char* excerpt;  // null where the rules leave the exact character open
  };
  const row rows[] = {
      {"A10)", "A10)"},
      {"  x(A)", "x(A)"},
      {"", ""},
      {"     ", ""},
      {"(A", ""},
      {"(A5     ", ""},
      {"(F5.2)", "F5.2)"},
      {"(A5,Q)", "Q)"},
      {"(i        -4.        -4)      ", ".        -4)      "},
      {"(i -4.4)", ".4)"},
      {"(i 4. -4)", "-4)"},
      {"(I5.)", ")"},
      {"(I5.+3)", "+3)"},
      {"(-2A)", nullptr},
      {"(+2A)", nullptr},
      {"(A-5)", nullptr},
      {"(I+5)", nullptr},
      {"(-2X,A)", nullptr},
      {"(-2(A))", nullptr},
      {"(0A)", nullptr},
      {"(0I5)", nullptr},
      {"(0X,A)", nullptr},
      {"(00A5)", nullptr},
      {"(A5.3)", nullptr},
      {"(I5.3.2)", nullptr},
      {"(5)", nullptr},
      {"(A,5)", nullptr},
      {"(((((((((A)))))))))", "(A)))))))))"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(shown(r.format));
    note_stale_failure();
    // The target keeps its "####": the whole text is compiled before the record is blanked, so a
    // text with an error near its end writes nothing either.
    EXPECT_EQ(render(r.format, {"abc"}, "####"), (written{format_syntax, "####"}));
    EXPECT_EQ(last_failure().unit, internal_channel);
    EXPECT_EQ(last_failure().file, "Internal Formatted Write");
    if (r.excerpt != nullptr) {
      EXPECT_EQ(last_failure().excerpt, r.excerpt);
    }
    compiled_format f;
    EXPECT_EQ(compile_format(text_of(r.format), f), format_syntax);
  }
}

// A count, width or digit count goes up to the largest 32-bit number; the digit that passes
// it is where the text is wrong, also where the number would wrap back into range.
TEST(CompileFormat, NumbersEndAtTheLargestThirtyTwoBitNumber) {
  struct row {
    std::string format;
    const char* excerpt;  // null: the text compiles
  };
  // The check comes with each digit, not after the last. 4294967304 is 2^32 + 8 and would wrap to
  // a harmless 8; reading stops at its final 4, because 429496730 is still in range and ten times
  // that is not. In "99999999999A" the tenth 9 is already too much, so two of them are in the
  // excerpt. Blanks between digits do not restart the number.
  const row rows[] = {
      {"(2147483647X,A)", nullptr}, {"(A2147483647)", nullptr}, {"(A2147483648)", "8)"},
      {"(A4294967304)", "4)"},      {"(A5000000000)", "0)"},    {"(99999999999A)", "99A)"},
      {"(I5.2147483648)", "8)"},    {"(I5.4294967304)", "4)"},  {"(21 47 48 36 48 X)", "8 X)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.format);
    note_stale_failure();
    compiled_format f;
    const status s = compile_format(text_of(r.format), f);
    if (r.excerpt == nullptr) {
      EXPECT_EQ(s, success);
      continue;
    }
    EXPECT_EQ(s, format_syntax);
    EXPECT_EQ(last_failure().excerpt, r.excerpt);
  }
}

// A format compiled again and again into the same place, as the tool does: a text that
// fails leaves nothing that could be taken for a format.
TEST(CompileFormat, AFailedTextLeavesTheFormatEmpty) {
  struct row {
    std::string_view before, failing;
  };
  // In the first pair the failing text breaks off after several good items, over a longer format.
  // In the second it has read the same A5 as the text before it. Either could leave items behind
  // that look like a usable format.
  const row rows[] = {{"(A,1X,I3,2X,A2,1X,A)", "(A,1X,I3,Q)"},
                      {"(A5)", "(A5,"},
                      {"(a8)", "(i        -4.        -4)"}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.before << " then " << r.failing);
    compiled_format f;
    ASSERT_EQ(compile_format(text_of(r.before), f), success);
    EXPECT_EQ(compile_format(text_of(r.failing), f), format_syntax);
    EXPECT_TRUE(f.empty());
    EXPECT_FALSE(f.single_text_field());
  }
}

TEST(CompileFormat, ExcerptIsAtMostEightyCharactersAndEndsWithTheText) {
  struct row {
    std::string format, excerpt;
  };
  // "Q" and 79 digits make the 80 characters. With 78 digits the closing parenthesis is the 80th
  // and still appears; with 79 it is cut off. Blanks after the failing character belong to the
  // excerpt, those before it do not, and a text of nothing but blanks to its end gives an empty
  // one.
  const row rows[] = {
      {"(Q" + std::string(100, '1') + ")", "Q" + std::string(79, '1')},
      {"(Q" + std::string(78, '1') + ")", "Q" + std::string(78, '1') + ")"},
      {"(Q" + std::string(79, '1') + ")", "Q" + std::string(79, '1')},
      {"(A5 Q)" + blanks(24), "Q)" + blanks(24)},
      {"(A5" + blanks(150) + "Q)", "Q)"},
      {"(A5" + blanks(197), ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.format.size() << " characters");
    note_stale_failure();
    text_field format = field_of(r.format);
    text_field target = field_of("####");
    EXPECT_EQ(write_formatted(target, format, {"abc"}), format_syntax);
    EXPECT_EQ(last_failure().excerpt, r.excerpt);
  }
}

// A fixed format is made before the program starts without running anything (constinit says
// so) and compiled by the first statement that uses it, whichever thread that is.
constinit const fixed_format shared_suffix{"(A,A4)"};

TEST(FixedFormat, CompiledOnceAtTheFirstStatementOfAnyThread) {
  // Both vectors get their full size before a thread starts, and each thread writes only the
  // elements at its own index, so the results need no lock. The starting status is a failure, so a
  // thread that stored nothing is noticed.
  std::vector<std::string> got(8);
  std::vector<status> statuses(8, format_syntax);
  std::vector<std::thread> threads;
  // The index is captured by value, because the loop changes its own t while the threads run.
  for (std::size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      text_field target(10);
      const std::string name = std::to_string(t);
      statuses[t] = write_formatted(target, shared_suffix, {text_of(name), ".new"});
      got[t] = str(trimmed_value(target));
    });
  // The results may be read only after the joins, which make what the threads wrote visible here.
  for (std::thread& t : threads) t.join();
  for (std::size_t t = 0; t < got.size(); ++t) {
    EXPECT_EQ(statuses[t], success);
    EXPECT_EQ(got[t], std::to_string(t) + ".new");
  }
  // The same address twice means the compiled form is kept and handed out again, not rebuilt at
  // each use.
  const compiled_format* first = shared_suffix.compiled();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(shared_suffix.compiled(), first);
  EXPECT_EQ(first->items.size(), 3u);
}

// ---------------------------------------------------------------------------------------
// A format text is compiled by every statement that takes it: the same text again, and texts
// that differ.

TEST(FormatTextPerStatement, DistinctTextsAreNotConfused) {
  text_field write_format(20);
  text_field target(200);
  for (int pass = 0; pass < 2; ++pass) {
    // 187 and 188 differ in one digit, and 18 and 1 are beginnings of 187, so a comparison of too
    // few characters would take one text for another. Storing them in the same field gives them
    // the same address and length as well.
    for (const std::int32_t n : {187, 188, 187, 18, 1, 0, 200}) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << ", n " << n);
      store_text(write_format, text_format_for(n));
      EXPECT_EQ(write_formatted(target, write_format, {"x"}), success);
      // "x" stands at the right end of a field n wide, so the trimmed length is the width that was
      // really used; for n = 0 nothing is written and it is 0.
      EXPECT_EQ(trimmed_length(target), static_cast<std::size_t>(n));
    }
  }
}

TEST(FormatTextPerStatement, EveryRecordLengthOfTheToolTwice) {
  text_field target(10000);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::int32_t n = 0; n <= 10000; ++n) {
      const text_field write_format = text_format_for(n);
      const status s = write_formatted(target, write_format, {"x"});
      // Tested with a plain condition and left at the first mismatch: the two passes make 20002
      // writes, and a wrong width would otherwise fill the log.
      if (s != success || trimmed_length(target) != static_cast<std::size_t>(n)) {
        ADD_FAILURE() << "pass " << pass << ", n " << n << ": status " << s << ", length "
                      << trimmed_length(target);
        return;
      }
    }
  }
}

// Many texts that must all be told apart, with failing ones compiled in between.
TEST(FormatTextPerStatement, StampFormatsOfManyWidthsAroundFailures) {
  text_field DATLINE(10000);
  const auto stamp = [&DATLINE](std::int32_t w) {
    // For w = 8 the span is positions 4 to 11, exactly w columns. Negative widths give the empty
    // span 4 to 3, not a position below zero.
    return write_formatted({DATLINE, 4, static_cast<std::size_t>(std::max(w + 3, 3))},
                           stamp_format_for(w), {7});
  };
  const auto check_all = [&](int pass) {
    for (std::int32_t w = 1; w <= 2000; ++w) {
      store_text(DATLINE, text_view{});
      const status s = stamp(w);
      const auto width = static_cast<std::size_t>(w);
      // Up to 255 the digit count equals the width and zeros fill it. Beyond that the digits stay
      // at 255 and blanks come first: w = 256 gives one blank, 254 zeros and "7".
      const std::string expected =
          width <= 255 ? zeros(width - 1) + "7" : blanks(width - 255) + zeros(254) + "7";
      if (s != success || str(trimmed_value(DATLINE)) != blanks(3) + expected) {
        ADD_FAILURE() << "pass " << pass << ", w " << w << ": status " << s;
        return;
      }
    }
  };
  check_all(1);
  // The failures come between two full passes, so the second pass shows that they changed nothing
  // for the widths that work.
  for (std::int32_t w = -4; w <= -1; ++w) EXPECT_EQ(stamp(w), format_syntax) << "w " << w;
  check_all(2);
}

TEST(FormatTextPerStatement, SameMeaningInFieldsOfOtherLengths) {
  EXPECT_EQ(render("(a5)", {"ab"}, "#####"), (written{success, "   ab"}));
  EXPECT_EQ(render("(a5)" + blanks(16), {"ab"}, "#####"), (written{success, "   ab"}));
  EXPECT_EQ(render("(a5)" + blanks(26), {"ab"}, "#####"), (written{success, "   ab"}));
  EXPECT_EQ(render("(a5)" + blanks(100), {"ab"}, "#####"), (written{success, "   ab"}));
  EXPECT_EQ(render("(a5" + blanks(100) + ")", {"ab"}, "#####"), (written{success, "   ab"}));
  // This text has the length of the second one above and differs from it in one digit, so length
  // alone must not decide what a text means.
  EXPECT_EQ(render("(a4)" + blanks(16), {"ab"}, "#####"), (written{success, "  ab "}));
}

TEST(FormatTextPerStatement, AFailureIsReportedEveryTime) {
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(testing::Message() << "pass " << pass);
    note_stale_failure();
    // The same bad text comes back on each pass with another bad one and a good one in between.
    // Its excerpt is checked again each time, because the status alone would not show whose facts
    // were noted.
    EXPECT_EQ(render("(i  -4.  -4)", {5}, "##"), (written{format_syntax, "##"}));
    EXPECT_EQ(last_failure().excerpt, ".  -4)");
    EXPECT_EQ(render("(i   4.   4)", {5}, "####"), (written{success, "0005"}));
    note_stale_failure();
    EXPECT_EQ(render("(i  -3.  -3)", {5}, "##"), (written{format_syntax, "##"}));
    EXPECT_EQ(last_failure().excerpt, ".  -3)");
  }
}

TEST(FormatTextPerStatement, AFieldRewrittenInPlace) {
  // The tool rewrites the same stamp format field for every record.
  text_field stamp_format(30);
  text_field DATLINE(10000);
  // Width 8 returns after a narrower width and after a failing one, so neither may leave anything
  // behind for it. The field, its address and its length stay the same throughout; only the
  // characters change.
  for (const std::int32_t w : {8, 5, 8, -4, 8, 1}) {
    SCOPED_TRACE(testing::Message() << "w " << w);
    store_text(stamp_format, stamp_format_for(w));
    store_text(DATLINE, text_of("ABCxxxxxxxx|"));
    const status s = write_formatted({DATLINE, 4, static_cast<std::size_t>(std::max(w + 3, 3))},
                                     stamp_format, {7});
    if (w < 0) {
      EXPECT_EQ(s, format_syntax);
      EXPECT_EQ(str(trimmed_value(DATLINE)), "ABCxxxxxxxx|");
      continue;
    }
    EXPECT_EQ(s, success);
    // subspan counts from 0, so 3 is position 4, the first of the span.
    EXPECT_EQ(str(DATLINE.view().subspan(3, static_cast<std::size_t>(w))),
              zeros(static_cast<std::size_t>(w) - 1) + "7");
  }
}

// ---------------------------------------------------------------------------------------
// Writes onto a file channel: every record break and the end of a statement write a record.

TEST(ChannelWrite, RecordsAndTheirLineEnds) {
  struct row {
    std::string_view name;
    std::string_view format;
    std::vector<output_item> items;
    std::string file;
  };
  // Each "/" ends a record and the end of the statement ends one more, so "(A/)" writes two. Where
  // the items run out decides the rest: "(A/A)" has already passed its break when the second A
  // finds no item and gives two records, while "(A,A/)" stops before the break and gives one. With
  // no items there is still one empty record.
  const row rows[] = {
      {"text then empty record", "(A/)", {"Enter GHCNh filename"}, "Enter GHCNh filename\r\n\r\n"},
      {"break before the field with no item", "(A/A)", {"x"}, "x\r\n\r\n"},
      {"two breaks", "(A//)", {"x"}, "x\r\n\r\n\r\n"},
      {"stop before a break", "(A,A/)", {"x"}, "x\r\n"},
      {"stop before a second break", "(A/A/)", {"x"}, "x\r\n\r\n"},
      {"empty first record", "(/A,1X,A)", {"Input file:", "in.psv"}, "\r\nInput file: in.psv\r\n"},
      {"echo of the WBAN", "(/A,1X,I5)", {"WBAN:", 99999}, "\r\nWBAN: 99999\r\n"},
      {"echo of a small WBAN", "(/A,1X,I5)", {"WBAN:", 7}, "\r\nWBAN:     7\r\n"},
      {"one blank between", "(A,1X,A)", {"a", "b"}, "a b\r\n"},
      {"integer field", "(A,1X,I10)", {"line", -4}, "line         -4\r\n"},
      {"no items", "(A)", {}, "\r\n"},
      {"empty value", "(A)", {""}, "\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    test_support::temp_dir dir;
    const std::string name = dir / "out.txt";
    open_file(name, "replace");
    const fixed_format f{r.format};
    const status s = write_formatted(file_channel, f, r.items);
    EXPECT_EQ(s, success);
    EXPECT_EQ(close_channel(file_channel), success);
    EXPECT_EQ(test_support::read_file(name), r.file);
  }
}

TEST(ChannelWrite, StatementsFollowOneAnother) {
  test_support::temp_dir dir;
  const std::string name = dir / "out.txt";
  open_file(name, "replace");
  EXPECT_EQ(write_formatted(file_channel, fixed_format("(A)"), {"one"}), success);
  EXPECT_EQ(write_formatted(file_channel, fixed_format("(A/)"), {"two"}), success);
  EXPECT_EQ(write_formatted(file_channel, fixed_format("(A)"), {"three"}), success);
  EXPECT_EQ(close_channel(file_channel), success);
  EXPECT_EQ(test_support::read_file(name), "one\r\ntwo\r\n\r\nthree\r\n");
}

TEST(ChannelWrite, OverflowedFieldIsWrittenThenReported) {
  test_support::temp_dir dir;
  const std::string name = dir / "out.txt";
  open_file(name, "replace");
  note_stale_failure();
  // -12345 has six characters for five columns. The record goes out with the asterisks in it, and
  // the status reports them only afterwards, so the channel is ready for the next statement.
  EXPECT_EQ(write_formatted(file_channel, fixed_format("(/A,1X,I5)"), {"WBAN:", -12345}),
            output_conversion);
  EXPECT_EQ(last_failure().unit, file_channel);
  EXPECT_EQ(last_failure().file, name);
  EXPECT_EQ(write_formatted(file_channel, fixed_format("(A)"), {"next"}), success);
  EXPECT_EQ(close_channel(file_channel), success);
  EXPECT_EQ(test_support::read_file(name), "\r\nWBAN: *****\r\nnext\r\n");
}

TEST(ChannelWrite, BadFormatTextWritesNothingAndNamesTheChannel) {
  test_support::temp_dir dir;
  const std::string name = dir / "out.txt";
  open_file(name, "replace");
  note_stale_failure();
  EXPECT_EQ(write_formatted(file_channel, text_of("(A,Q)"), {"x"}), format_syntax);
  EXPECT_EQ(last_failure().excerpt, "Q)");
  EXPECT_EQ(last_failure().unit, file_channel);
  EXPECT_EQ(last_failure().file, name);
  EXPECT_EQ(close_channel(file_channel), success);
  // Not even an empty record is written, since the text is compiled before the channel gets
  // anything.
  EXPECT_EQ(test_support::read_file(name), "");
}

TEST(ChannelWrite, WriteFormatRestoresTheRecord) {
  // The value is the left-adjusted, trimmed record; the text format is n wide.
  struct row {
    std::int32_t n;
    std::string value, record;
  };
  std::string long_value;
  // The letters run on in order, so a shift or a lost character would show, which a value of one
  // repeated letter could hide.
  for (int i = 0; i < 180; ++i) long_value += static_cast<char>('a' + i % 26);
  // The value has lost the blanks that led its record; a width equal to the record's length puts
  // them back: 187 - 180 = 7. A value longer than n keeps its first n characters, and n = 0 leaves
  // just the line end.
  const row rows[] = {
      {187, long_value, blanks(7) + long_value},
      {0, "", ""},
      {5, "abcdefg", "abcde"},
      {8, "AB|x", "    AB|x"},
      {10000, std::string(10000, 'v'), std::string(10000, 'v')},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "n " << r.n << ", value of " << r.value.size());
    test_support::temp_dir dir;
    const std::string name = dir / "out.txt";
    open_file(name, "replace");
    const text_field write_format = text_format_for(r.n);
    EXPECT_EQ(write_formatted(file_channel, write_format, {text_of(r.value)}), success);
    EXPECT_EQ(close_channel(file_channel), success);
    EXPECT_EQ(test_support::read_file(name), r.record + "\r\n");
  }
}

// ---------------------------------------------------------------------------------------
// Reads from a file channel.

TEST(ChannelRead, TextFields) {
  struct row {
    std::string_view format, record;
    std::size_t length;
    std::string_view expected;
  };
  // A without a width reads as many characters as the variable holds. A field wider than the
  // variable gives its last characters: A5 on "abcdefg" into three is "cde", and on "ab" it is
  // three blanks, because the short record counts as padded with blanks. A narrower field is set
  // to the left and padded. The sv suffix keeps the characters after the zero byte.
  const row rows[] = {
      {"(A)", "abcdefg", 5, "abcde"}, {"(A)", "abc", 10, "abc       "},
      {"(A)", "", 4, "    "},         {"(A)", "a\tb\0c"sv, 6, "a\tb\0c "sv},
      {"(A5)", "abcdefg", 3, "cde"},  {"(A5)", "ab", 3, "   "},
      {"(A5)", "abcd", 3, "cd "},     {"(A2)", "abcdefg", 5, "ab   "},
      {"(A,1X,A)", "ab cd", 2, "ab"}, {"(A5)", "abcde", 3, "cde"},
      {"(A2)", "ab", 5, "ab   "},     {"(A3)", "abc", 0, ""},
      {"(A5)", "  ab ", 5, "  ab "},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.format << " from " << shown(r.record) << " into " << r.length);
    test_support::temp_dir dir;
    // The two records end differently, the first in "\r\n" and the second in "\n"; neither line
    // end may show up in a variable.
    const std::string name = dir.write("in.txt", std::string(r.record) + "\r\nnext\n");
    open_file(name, "old");
    text_field variable = field_of(std::string(r.length, '#'));
    EXPECT_EQ(read_formatted(file_channel, fixed_format(r.format), {&variable}), success);
    EXPECT_EQ(str(variable.view()), r.expected);
    EXPECT_EQ(trimmed_length(variable), trimmed_length(text_of(r.expected)));
    // The rest of the record is dropped: the next read starts at the next record.
    text_field next(6);
    EXPECT_EQ(read_formatted(file_channel, fixed_format("(A)"), {&next}), success);
    EXPECT_EQ(str(next.view()), "next  ");
    EXPECT_EQ(read_formatted(file_channel, fixed_format("(A)"), {&next}), end_of_data);
    EXPECT_EQ(close_channel(file_channel), success);
  }
}

// However many variables a statement names, each one gets its field.
TEST(ChannelRead, EveryVariableOfALongList) {
  test_support::temp_dir dir;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  const std::string name = dir.write("in.txt", letters + "\n");
  open_file(name, "old");
  std::vector<text_field> variables;
  for (std::size_t i = 0; i < letters.size(); ++i) variables.push_back(field_of("#"));
  std::vector<text_field*> items;
  // The addresses are taken only once the vector is complete, because growing it could move the
  // fields and leave the pointers dangling.
  for (text_field& v : variables) items.push_back(&v);
  EXPECT_EQ(read_formatted(file_channel, fixed_format("(26A1)"), items), success);
  std::string got;
  for (const text_field& v : variables) got += str(v.view());
  EXPECT_EQ(got, letters);
  EXPECT_EQ(close_channel(file_channel), success);
}

TEST(ChannelRead, ReadFormatKeepsTheFirstTenThousandCharacters) {
  test_support::temp_dir dir;
  // The record is longer than the field. Its last 2000 characters must be dropped, not left for
  // the next read, which has to begin at "short|x".
  const std::string first = std::string(10000, 'a') + std::string(2000, 'b');
  const std::string name = dir.write("in.psv", first + "\nshort|x\r\n");
  open_file(name, "old");
  const text_field read_format = text_format_for(10000);
  EXPECT_EQ(str(read_format.view()), "(a10000)" + blanks(12));
  text_field DATLINE(10000);
  EXPECT_EQ(read_formatted(file_channel, read_format, {&DATLINE}), success);
  EXPECT_EQ(str(DATLINE.view()), std::string(10000, 'a'));
  EXPECT_EQ(read_formatted(file_channel, read_format, {&DATLINE}), success);
  EXPECT_EQ(str(trimmed_value(DATLINE)), "short|x");
  EXPECT_EQ(trimmed_length(DATLINE.view()), 7u) << "the longer record before must be blanked";
  EXPECT_EQ(read_formatted(file_channel, read_format, {&DATLINE}), end_of_data);
  EXPECT_EQ(close_channel(file_channel), success);
}

// ---------------------------------------------------------------------------------------
// The field renderers.

TEST(RenderIntegerField, Cases) {
  struct row {
    std::int32_t v;
    std::size_t w;
    unsigned m;
    std::string expected;
    bool overflowed;
  };
  // The digits are filled with zeros up to m, the sign takes a column besides them, and blanks
  // fill the rest of w. So -5 with three digits fits four columns as "-005" but not three. The
  // smallest number needs care, because its magnitude does not fit a signed 32-bit integer.
  const row rows[] = {
      {14739, 8, 8, "00014739", false},
      {99999, 8, 8, "00099999", false},
      {0, 8, 8, "00000000", false},
      {123456789, 8, 8, "********", true},
      {-5, 8, 8, "********", true},
      {99999, 5, 5, "99999", false},
      {14739, 4, 4, "****", true},
      {7, 1, 1, "7", false},
      {42, 1, 1, "*", true},
      {10000, 10, 1, "     10000", false},
      {-4, 10, 1, "        -4", false},
      {0, 10, 1, "         0", false},
      {0, 3, 0, "   ", false},
      {0, 1, 0, " ", false},
      {5, 3, 0, "  5", false},
      {123, 3, 0, "123", false},
      {1234, 3, 1, "***", true},
      {-5, 4, 3, "-005", false},
      {-5, 3, 3, "***", true},
      {-5, 2, 1, "-5", false},
      {-5, 1, 1, "*", true},
      {-5, 2, 2, "**", true},
      {most_negative, 11, 1, "-2147483648", false},
      {most_negative, 10, 1, "**********", true},
      {most_positive, 10, 10, "2147483647", false},
      {most_positive, 12, 11, " 02147483647", false},
      {14739, 300, 255, blanks(45) + zeros(250) + "14739", false},
      {-5, 300, 255, blanks(44) + "-" + zeros(254) + "5", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.v << " in " << r.w << " with " << r.m << " digits");
    // Exactly w characters, with no room for a terminator: the renderer fills the whole width,
    // with asterisks when it returns true.
    std::string out(r.w, '#');
    EXPECT_EQ(render_integer_field(r.v, r.w, r.m, out.data()), r.overflowed);
    EXPECT_EQ(out, r.expected);
  }
}

TEST(RenderMinimalInteger, Cases) {
  struct row {
    std::int32_t v;
    unsigned m;
    std::string expected;
  };
  const row rows[] = {
      {14739, 1, "14739"},
      {-5, 1, "-5"},
      {0, 1, "0"},
      {0, 0, " "},
      {7, 3, "007"},
      {most_negative, 1, "-2147483648"},
      {most_positive, 0, "2147483647"},
      {-7, 20, "-" + zeros(19) + "7"},
      {-5, 255, "-" + zeros(254) + "5"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.v << " with " << r.m << " digits");
    // The longest result is a sign and 255 digits, 256 characters. The renderer returns how many
    // it wrote and leaves the rest of the buffer out of account, so only that part is compared.
    std::string out(256, '#');
    const std::size_t n = render_minimal_integer(r.v, r.m, out.data());
    ASSERT_LE(n, out.size());
    EXPECT_EQ(out.substr(0, n), r.expected);
  }
}

// A text field is the value right-justified in its width, or the value's first characters.
TEST(InternalWrite, TextFieldsRightJustifiedOrCut) {
  struct row {
    std::string_view format, value, expected;
  };
  // Blanks inside a value count as characters: " a " has three and gets one more in front in width
  // 4. A tab counts as one character as well.
  const row rows[] = {{"(A5)", "abc", "  abc"},     {"(A3)", "abc", "abc"},
                      {"(A5)", "abcdefg", "abcde"}, {"(A3)", "", "   "},
                      {"(A0)", "abc", ""},          {"(A)", "", ""},
                      {"(A4)", " a ", "  a "},      {"(A4)", "a\tb", " a\tb"}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << shown(r.value) << " through " << r.format);
    // The record is exactly as long as the field, so a field one column too wide would overflow
    // instead of passing unnoticed.
    EXPECT_EQ(render(r.format, {r.value}, std::string(r.expected.size(), '#')),
              (written{success, std::string(r.expected)}));
  }
}

}  // namespace
}  // namespace textio
