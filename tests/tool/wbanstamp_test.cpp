#include "wbanstamp.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "textio/field_editing.h"
#include "textio/termination.h"

namespace wbanstamp {
namespace {

using namespace textio;

struct outcome {
  std::string record;  // DATLINE up to its last non-blank character
  bool overflowed = false;
  int fatal = 0;  // exit status of a fatal end
  bool operator==(const outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const outcome& o) {
  return os << "{'" << o.record << "', overflowed " << o.overflowed << ", fatal " << o.fatal << "}";
}

struct run_ended {
  int exit_status;
};

[[noreturn]] void throw_end(int exit_status) { throw run_ended{exit_status}; }

// A fatal end comes back here as an exception instead of ending the test program.
class StampRecord : public testing::Test {
 protected:
  void SetUp() override { set_end_of_run_hook(throw_end); }
  void TearDown() override { set_end_of_run_hook(nullptr); }

  // One record through the fields that the records before it used.
  outcome stamp(std::string_view record, std::int32_t wban) {
    store_text(DATLINE, text_of(record));
    outcome o;
    try {
      const stamp_result r = stamp_record(DATLINE, wban, fields);
      o.overflowed = r.overflowed;
      // The write format handed back restores the record as the output file gets it.
      text_field written(DATLINE.length());
      EXPECT_EQ(write_formatted(written, *r.write_format, {left_adjusted_trimmed_value(DATLINE)}),
                success);
      EXPECT_EQ(trimmed_value(written).size(), static_cast<std::size_t>(r.line_length));
    } catch (const run_ended& e) {
      reset_after_end();
      o.fatal = e.exit_status;
    }
    const text_view text = trimmed_value(DATLINE);
    o.record.assign(text.data(), text.size());
    return o;
  }

  text_field DATLINE{10000};
  stamping_fields fields;
};

// What the fields keep from one record to the next (the stamp and the formats of a width or
// a length) must never leak into a record they do not fit, nor outlive a fatal end in the
// middle of building them.
TEST_F(StampRecord, FieldsCarriedFromRecordToRecord) {
  struct row {
    std::string_view record;
    std::int32_t wban;
    outcome expected;
  };
  const row rows[] = {
      {"ABC00000|a", 14739, {"ABC14739|a"}},
      {"ABC99999|b", 14739, {"ABC14739|b"}},
      {"ABC00000|c", 42, {"ABC00042|c"}},
      {"ABC12345678|d", 42, {"ABC00000042|d"}},
      {"ABC00000|e", 42, {"ABC00042|e"}},
      {"STATION|h", 42, {"STATION|h"}},
      {"Station_ID|Station_name", 42, {"Station_ID|Station_name"}},
      {"station|h", 42, {"station|h"}},
      {"STATI0N|h", 42, {"STA0042|h"}},
      {"ABCD|f", 42, {"ABC*|f", true}},
      {"ABCD|g", 42, {"ABC*|g", true}},
      {"ABCD|h", 7, {"ABC7|h"}},
      {"ABC00000|i", -5, {"ABC*****|i", true}},
      // No "|" at all: the stamp format of that width cannot be compiled.
      {"ABCDEFG", -5, {"ABCDEFG", false, format_syntax}},
      {"ABC00000|j", -5, {"ABC*****|j", true}},
      {"ABC00000|k", 7, {"ABC00007|k"}},
      {"AB|x", 7, {"AB|x", false, format_syntax}},
      {"ABC00000|l", 7, {"ABC00007|l"}},
      {"ABC00000|m", 14739, {"ABC14739|m"}},
      // A blank record has nothing to stamp, whatever width came before it.
      {"", 14739, {""}},
      {"ABC00000|n", 14739, {"ABC14739|n"}},
      {"     ", 14739, {""}},
      {"ABCD|o", 7, {"ABC7|o"}},
      {"", 7, {""}},
      {"\t", 7, {"\t", false, format_syntax}},
      {"  x", 7, {"  x", false, format_syntax}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.record << " with " << r.wban);
    EXPECT_EQ(stamp(r.record, r.wban), r.expected);
  }
}

// A record written from the input buffer in passing must be the record stamp_record makes in
// DATLINE, and in passing must be taken wherever the fields already hold what it needs: a
// header, or a data record of a width whose stamp for that WBAN number went through whole.
TEST_F(StampRecord, InPassingWritesWhatStampRecordWrites) {
  struct row {
    std::string_view record;
    std::int32_t wban;
    bool in_passing;
  };
  const row rows[] = {
      {"STATION|Station_name", 14739, true},
      {"Station_ID|x  ", 14739, true},
      {"STATIO", 14739, false},      // too short for a header: a data record without "|"
      {"ABC00000|a", 14739, false},  // no stamp kept yet
      {"ABC00000|a  |b   ", 14739, true},
      {"  C00000|leading blanks", 14739, true},
      {"ABC00000|", 14739, true},
      {"ABC000000|other width", 14739, false},
      {"ABC000000|that width", 14739, true},
      {"ABC00000|back", 14739, false},
      {"ABC00000|a", 42, false},  // another number
      {"ABC00000|b", 42, true},
      {"ABCD|c", 42, false},  // asterisks are not kept
      {"ABCD|d", 42, false},
      {"ABCD|e", 7, false},
      {"ABCD|f", 7, true},
      {"", 7, false},  // blank: through DATLINE
      {"    ", 7, false},
      {"AB|x", 7, false},  // no span: the pass's fatal end
      {"ABC|x", 7, false},
      {"ABC00000\t|x\t", 7, false},
      {"ABC0000\t|x\t", 7, false},
      {"ABC0000\t|\tx\t", 7, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "'" << r.record << "' with " << r.wban);
    std::array<text_view, 3> pieces;
    const bool in_passing = fields.stamp_in_passing(text_of(r.record), r.wban, pieces);
    EXPECT_EQ(in_passing, r.in_passing);
    const outcome o = stamp(r.record, r.wban);
    if (!in_passing) continue;
    std::string written;
    for (const text_view piece : pieces) written.append(piece.data(), piece.size());
    EXPECT_EQ(written, o.record);
  }
}

// A pass after another in one process: the first record of the second may carry a byte-order
// mark that widens its station field by three bytes to the width the first pass stamped. It
// must still be stamped without the mark, and the mark written back before it.
TEST(StampingPass, TheFirstRecordOfEachPassIsStampedWithoutItsMark) {
  const test_support::temp_dir dir;
  text_field input_name(700), output_name(700), read_format(20);
  store_text(read_format, text_of("(a10000)"));
  struct row {
    std::string_view input, output;
  };
  const row passes[] = {
      {"USW00000000000|a\n", "USW00000014739|a\r\n"},  // keeps the stamp of width 11
      {"\xEF\xBB\xBFUSW00000000|b\nUSW00000000000|c\n",
       "\xEF\xBB\xBFUSW00014739|b\r\nUSW00000014739|c\r\n"},
  };
  for (const row& pass : passes) {
    store_text(input_name, text_of(dir.write("in.psv", pass.input)));
    store_text(output_name, text_of(dir / "out.psv"));
    EXPECT_FALSE(stamping_pass().run(input_name, output_name, 14739, read_format,
                                     permissions_like(input_name)));
    EXPECT_EQ(test_support::read_file(dir / "out.psv"), pass.output);
  }
}

}  // namespace
}  // namespace wbanstamp
