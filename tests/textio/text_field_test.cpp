/*
 * Checks fixed-length text padded with blanks, held either in a plain view or in a text_field that
 * also keeps a reach, a bound past which there are only blanks. The tables for searching and
 * trimming put the same rows through both forms, so a result taken with the reach must agree with
 * one taken from the characters alone. The later tests change a field by storing, copying,
 * overwriting or writing in place, then look at the whole field as well as its trimmed length.
 * Writing in place goes in order: blank_range, writable, wrote_range.
 */
#include "textio/text_field.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text.h"

namespace textio {
namespace {

using test_support::field_of;
using test_support::str;

TEST(TrimmedLength, Cases) {
  struct row {
    std::string_view field;
    std::size_t expected;
  };
  // Only the space counts as a blank, so a tab or a NUL ends the trimming. The NUL row gives its
  // length of 3 because a view built from the bare literal would stop at the NUL.
  const row rows[] = {{"", 0},     {"    ", 0},  {"AB  ", 2},
                      {"  AB", 4}, {"A\t  ", 2}, {std::string_view("A\0 ", 3), 2}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "'" << r.field << "'");
    EXPECT_EQ(trimmed_length(text_of(r.field)), r.expected);
    EXPECT_EQ(trimmed_length(field_of(r.field)), r.expected);
  }
}

TEST(TrimmedLength, LongFieldUsesItsReach) {
  text_field f(10000);
  store_text(f, text_of("X"));
  EXPECT_EQ(trimmed_length(f), 1u);
  EXPECT_EQ(trimmed_length(f.view()), 1u);
  store_text(f, text_of(std::string(10000, 'y')));
  EXPECT_EQ(trimmed_length(f), 10000u);
  store_text(f, text_of("short"));
  EXPECT_EQ(trimmed_length(f), 5u);
  // The view has no reach to go by, so 5 comes out only if the other 9995 characters really are
  // blanks.
  EXPECT_EQ(trimmed_length(f.view()), 5u) << "old text must be blanked, not just hidden";
}

TEST(LeftAdjustedTrimmedValue, Cases) {
  struct row {
    std::string_view field, adjusted_trimmed;
  };
  const row rows[] = {{"  AB ", "AB"},         {"     ", ""},      {"\tA ", "\tA"},
                      {"     10000", "10000"}, {"  a b  ", "a b"}, {"", ""}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "'" << r.field << "'");
    text_field f = field_of(r.field);
    EXPECT_EQ(str(left_adjusted_trimmed_value(f)), r.adjusted_trimmed);
    EXPECT_EQ(str(left_adjusted_trimmed_value(text_of(r.field))), r.adjusted_trimmed);
  }
}

TEST(TrimmedValue, DropsTrailingBlanksOnly) {
  EXPECT_EQ(str(trimmed_value(text_of("  ab c  "))), "  ab c");
  EXPECT_EQ(str(trimmed_value(field_of("    "))), "");
}

TEST(FindFirst, Cases) {
  struct row {
    std::string_view field, pattern;
    std::size_t expected;
  };
  // Positions count from 1, and 0 means not found. An empty pattern is found at 1 even in an empty
  // field. Blanks in a pattern must match too. In "xaaab" the try at 2 reads "aaa" and fails, and
  // the one at 3 reads "aab", so a failed partial match must not skip characters.
  const row rows[] = {{"ABC|D|", "|", 4},  {"|x", "|", 1},      {"ABC   ", "|", 0},
                      {"any", "", 1},      {"", "", 1},         {"", "|", 0},
                      {"ab", "abc", 0},    {"abab|c", "b|", 4}, {"a  b ", "  ", 2},
                      {"ab   ", "b  ", 2}, {"xaaab", "aab", 3}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "'" << r.field << "' / '" << r.pattern << "'");
    EXPECT_EQ(find_first(text_of(r.field), text_of(r.pattern)), r.expected);
    EXPECT_EQ(find_first(field_of(r.field), text_of(r.pattern)), r.expected);
  }
}

TEST(FindFirst, PatternReachingIntoTheBlankTail) {
  text_field f(20);
  store_text(f, text_of("ab"));
  EXPECT_EQ(find_first(f, text_of("b   ")), 2u);
  EXPECT_EQ(find_first(f, text_of("    ")), 3u);
  EXPECT_EQ(find_first(f, text_of("|")), 0u);
}

TEST(StoreText, CutsOrPads) {
  struct row {
    std::string_view value, expected;
  };
  const row rows[] = {{"abc", "abc  "}, {"abcdef", "abcde"}, {"abcde", "abcde"}, {"", "     "}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    text_field f(5);
    // The old z's show whether the padding is written: without it "abc" would leave "abczz".
    store_text(f, text_of("zzzzz"));
    store_text(f, text_of(r.value));
    EXPECT_EQ(str(f.view()), r.expected);
  }
}

TEST(StoreText, FromItsOwnStorage) {
  text_field f = field_of("  abc");
  // Source and target overlap: offsets 2 to 4 move to 0 to 2. Blanking the tail before the copy
  // would wipe out the "bc" still to be read.
  store_text(f, f.view().subspan(2, 3));
  EXPECT_EQ(str(f.view()), "abc  ");
}

TEST(CopyFrom, CopiesAllCharacters) {
  text_field a = field_of("name.psv   ");
  text_field b(11);
  store_text(b, text_of("longer text"));
  b.copy_from(a);
  EXPECT_EQ(str(b.view()), "name.psv   ");
  EXPECT_EQ(trimmed_length(b), 8u);
}

TEST(WroteRange, ReachCoversWhatAWriteLeft) {
  text_field f(30);
  store_text(f, text_of("abcdefghij"));
  f.blank_range(3, 4);
  auto span = f.writable(3, 4);
  span[0] = '1';
  // The last argument is the offset just past the last character put in, 3 + 1 = 4. The reach must
  // still stay at 10, or used() would lose "hij".
  f.wrote_range(3, 4, 4);
  EXPECT_EQ(str(f.used()), "abc1   hij");
  text_field g(30);
  store_text(g, text_of("ab"));
  g.blank_range(0, 30);
  g.writable(0, 30)[24] = ')';
  // Here the reach has to grow, from the 2 of "ab" to 24 + 1 = 25.
  g.wrote_range(0, 30, 25);
  EXPECT_EQ(trimmed_length(g), 25u);
}

// What lies past the bytes put in keeps its place; the reach covers them wherever they land.
TEST(Overwrite, ReachCoversTheBytes) {
  struct row {
    std::string_view before;
    std::size_t offset;
    std::string_view bytes, after;
  };
  const row rows[] = {{"USW00099999|x", 3, "00014739", "USW00014739|x"},
                      {"ab", 3, "0001", "ab 0001"},
                      {"", 0, "12", "12"},
                      {"abcdef", 1, "", "abcdef"},
                      {"abc", 3, "   ", "abc"}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "'" << r.before << "' at " << r.offset);
    text_field f(20);
    store_text(f, text_of(r.before));
    f.overwrite(r.offset, text_of(r.bytes));
    EXPECT_EQ(str(f.view()), std::string(r.after) + std::string(20 - r.after.size(), ' '));
    // The reach may lie beyond the last nonblank: three blanks put at offset 3 of "abc" take it to
    // at least 6, while the trimmed length stays 3.
    EXPECT_GE(f.reach(), r.offset + r.bytes.size());
    EXPECT_EQ(trimmed_length(f), r.after.size());
  }
}

// Only a to z have a case: a byte of UTF-8 or Latin-1 never matches another.
TEST(EqualIgnoringCase, Cases) {
  struct row {
    std::string_view a, b;
    bool expected;
  };
  // The pairs "@" and "`", "[" and "{", and the two high bytes differ by 0x20, just as "A" and "a"
  // do, so a comparison that merely masks that bit would wrongly match them.
  const row rows[] = {{"replace", "REPLACE", true}, {"Old", "old", true},    {"NUL", "nul", true},
                      {"old", "olds", false},       {"", "", true},          {"a1_z", "A1_Z", true},
                      {"\xe9", "\xc9", false},      {"@[`{", "`{@[", false}, {"ab", "ba", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "'" << r.a << "' / '" << r.b << "'");
    EXPECT_EQ(equal_ignoring_case(r.a, r.b), r.expected);
  }
}

}  // namespace
}  // namespace textio
