/*
 * Runs the channel calls against files in a temporary directory and compares what comes back, or
 * what reaches the disk, byte for byte. The reading tests write a file's bytes, open it as "old"
 * and read records up to the end of data or a failure. The writing tests open a channel for
 * output, write records and look at the file after the close, and in two cases before it, since
 * records wait in a buffer. The tests share one channel number, so each row of a table closes the
 * channel before the next row opens it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channel_table.h"
#include "failure_facts.h"
#include "platform/test_seam.h"
#include "record_stream.h"
#include "support/temp_dir.h"
#include "textio/channels.h"

namespace textio {
namespace {

using test_support::read_file;
using test_support::temp_dir;

constexpr channel file_channel = 20;

// The records of a channel until the end of data, as strings; a failure shows as "#n".
std::vector<std::string> records_of(channel c, std::size_t keep = 10000) {
  std::vector<std::string> out;
  // The bound ends the loop even if end_of_data never comes. It also cuts the list at 100 records,
  // so a test with more needs a higher one.
  for (int i = 0; i < 100; ++i) {
    record_view r;
    const status s = read_record(c, keep, r);
    if (s == end_of_data) break;
    if (s != success) {
      // The failure ends the list but keeps the records before it: a status of 39 after one good
      // record "A" gives {"A", "#39"}.
      out.push_back("#" + std::to_string(s));
      break;
    }
    out.emplace_back(r.bytes.data(), r.bytes.size());
  }
  return out;
}

class Records : public testing::Test {
 protected:
  // Runs also when a failed ASSERT has left the test early, with the channel still open or a
  // failure still armed for the next test. The status is dropped because the channel is usually
  // closed by then.
  void TearDown() override {
    (void)close_channel(file_channel);
    platform::disarm_failures();
  }
  // The checks are EXPECT, not ASSERT: ASSERT returns without a value, which a function with a
  // result can't do, and the close has to be reached even after a mismatch.
  std::vector<std::string> read_back(std::string_view bytes) {
    const std::string file = dir.write("in.psv", bytes);
    EXPECT_EQ(open_channel(file_channel, text_of(file), text_of("old")), success);
    std::vector<std::string> r = records_of(file_channel);
    EXPECT_EQ(close_channel(file_channel), success);
    return r;
  }
  temp_dir dir;
};

using list = std::vector<std::string>;

TEST_F(Records, Splitting) {
  struct row {
    std::string_view name;
    // Owns its bytes with their length, because one row holds a NUL: its literal is given the
    // length 6, where a plain C string would stop after "a\tb".
    std::string bytes;
    list expected;
  };
  // One CR goes with the LF, or with the end of the file, and any other stays. Control-Z ends the
  // data only when it is the whole record once the line end is off: "\x1a\r\n" hides the "B" after
  // it, while "x\x1a" is an ordinary record.
  const row rows[] = {
      {"CR LF and LF", "A|b\r\nC|d\n", {"A|b", "C|d"}},
      {"one CR dropped", "A|b\r\r\n", {"A|b\r"}},
      {"lone CR is data", "A|b\rC|d\n", {"A|b\rC|d"}},
      {"no final LF", "A|b\nC|d", {"A|b", "C|d"}},
      {"empty file", "", {}},
      {"lone LF", "\n", {""}},
      {"control-Z line ends the data", "A\n\x1a\r\nB\n", {"A"}},
      {"control-Z without LF", "A\n\x1a", {"A"}},
      {"control-Z elsewhere is data", "A\nx\x1a\n\x1a\x1a\n", {"A", "x\x1a", "\x1a\x1a"}},
      {"tab and NUL are data", std::string("a\tb\0c\n", 6), {std::string("a\tb\0c", 5)}},
      {"CR alone before the end", "A\r", {"A"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(read_back(r.bytes), r.expected);
  }
}

TEST_F(Records, LongRecordsAcrossBufferGrowth) {
  const std::string a(20000, 'a'), b(70000, 'b');
  const std::string file = dir.write("in.psv", a + "\n" + b + "\r\nc\n");
  ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("old")), success);
  const list records = records_of(file_channel, 1 << 20);
  // Has to stop the test on a mismatch, as the next line indexes three elements.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0] == a && records[1] == b && records[2] == "c");
}

TEST_F(Records, KeepsOnlyWhatTheCallerReadsButKnowsTheLength) {
  struct row {
    std::size_t length;
    std::string end;
    // The length without the LF and one CR before it: 10000 characters and "\r\r\n" make 10001, of
    // which 10000 are kept.
    std::size_t real_length;
  };
  // Around the kept part, including a CR that falls just beyond it.
  const row rows[] = {{9999, "\n", 9999},     {10000, "\n", 10000},   {10000, "\r\n", 10000},
                      {10001, "\n", 10001},   {12000, "\r\n", 12000}, {10000, "\r\r\n", 10001},
                      {300000, "\n", 300000}, {9999, "\r\n", 9999}};
  // With a record before it, a long record that came with the first read is taken from
  // the buffer, not read for.
  for (const std::string lead : {"", "first\n"}) {
    for (const row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.length << " " << r.end.size() << " " << lead.size());
      const std::string file =
          dir.write("long.psv", lead + std::string(r.length, 'x') + r.end + "next\n");
      ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("old")), success);
      record_view v;
      if (!lead.empty()) {
        ASSERT_EQ(read_record(file_channel, 10000, v), success);
      }
      ASSERT_EQ(read_record(file_channel, 10000, v), success);
      EXPECT_EQ(v.length, r.real_length);
      EXPECT_EQ(v.bytes.size(), std::min<std::size_t>(r.real_length, 10000));
      EXPECT_EQ(last_record_length(file_channel), r.real_length);
      // Getting "next" here shows that the part of the long record beyond the 10000 kept was
      // passed over, not left to be read as a record of its own.
      ASSERT_EQ(read_record(file_channel, 10000, v), success);
      EXPECT_EQ(std::string(v.bytes.data(), v.bytes.size()), "next");
      ASSERT_EQ(close_channel(file_channel), success);
    }
  }
}

TEST_F(Records, RecordLongerThanTheLimitIsAReadError) {
  struct row {
    std::size_t length;
    std::string end;
    status expected;
  };
  // One carriage return before the line feed is not part of the record; a second one is.
  const row rows[] = {{10000, "\n", success},
                      {10000, "\r\n", success},
                      {10000, "", success},
                      {10001, "\n", error_during_read},
                      {10000, "\r\r\n", error_during_read},
                      {10001, "", error_during_read},
                      {900000, "\n", error_during_read}};
  // Whole in the first read, or met only after more reads.
  for (const std::string& lead : {std::string(), std::string(130000, 'l') + "\n"}) {
    for (const row& r : rows) {
      SCOPED_TRACE(testing::Message() << r.length << " " << r.end.size() << " " << lead.size());
      const std::string file = dir.write("long.psv", lead + std::string(r.length, 'x') + r.end);
      ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("old")), success);
      // The leading record has 130000 characters, so the limit is first set to exactly that, 10000
      // + 120000, to let it through. It is lowered before the record under test is read.
      ASSERT_EQ(limit_records(file_channel, 10000 + (lead.empty() ? 0 : 120000)), success);
      record_view v;
      if (!lead.empty()) {
        ASSERT_EQ(read_record(file_channel, 10000, v), success);
      }
      ASSERT_EQ(limit_records(file_channel, 10000), success);
      EXPECT_EQ(read_record(file_channel, 10000, v), r.expected);
      // A record that is too long fails without a platform reason, as no system call has failed.
      EXPECT_FALSE(last_failure().system);
      ASSERT_EQ(close_channel(file_channel), success);
    }
  }
  // The last row has closed the channel, and a limit can't be set on one that isn't open.
  EXPECT_EQ(limit_records(file_channel, 10), open_failure);
}

// With nothing kept, the length is still counted and the control-Z record still recognised, so
// "after" is never reached.
TEST_F(Records, KeepingNothingStillKnowsTheRecords) {
  const std::string file = dir.write("in.psv", "xyz\n\x1a\nafter\n");
  ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("old")), success);
  record_view v;
  ASSERT_EQ(read_record(file_channel, 0, v), success);
  EXPECT_EQ(v.bytes.size(), 0u);
  EXPECT_EQ(v.length, 3u);
  EXPECT_EQ(read_record(file_channel, 0, v), end_of_data);
}

TEST_F(Records, ReadFailureKeepsItsReason) {
  const std::string file = dir.write("in.psv", "A\nB\n");
  ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("old")), success);
  // Armed after the open, so that it hits the read for the first record: the list is "#39" alone,
  // without "A".
  platform::arm_failure(platform::call::read, 1, platform::reason::other);
  EXPECT_EQ(records_of(file_channel), (list{"#39"}));
  EXPECT_EQ(last_failure().system.why, platform::reason::other);
  EXPECT_EQ(last_failure().file, file);
  EXPECT_EQ(last_failure().unit, file_channel);
  // The channel keeps its own reason, whatever fails after it.
  EXPECT_EQ(open_channel(21, text_of(dir / "missing.psv"), text_of("old")), file_not_found);
  // The failed open replaces what last_failure() tells, so the reason of the earlier read is then
  // found only in the channel's own stream.
  EXPECT_EQ(last_failure().unit, 21);
  EXPECT_EQ(find_channel(file_channel)->records.last_failure().why, platform::reason::other);
}

TEST_F(Records, EndOfFileReasonIsEndOfData) {
  const std::string file = dir.write("in.psv", "A\nB\n");
  ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("old")), success);
  // The file has two records, yet none is returned: a platform read that fails with this reason
  // counts as the end of the data, not as an error.
  platform::arm_failure(platform::call::read, 1, platform::reason::end_of_file);
  EXPECT_EQ(records_of(file_channel), list{});
}

TEST_F(Records, WrittenRecordsEndInCrLfAndReachTheFileByTheClose) {
  const std::string file = dir / "out.psv";
  ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("replace")), success);
  ASSERT_EQ(write_record(file_channel, text_of("A|b")), success);
  ASSERT_EQ(write_record(file_channel, text_of("")), success);
  // The three records take 5 + 2 + 200002 bytes with their line ends. The check for an empty file
  // below holds only while disk_output_buffer has room for all 200009.
  ASSERT_EQ(write_record(file_channel, text_of(std::string(200000, 'z'))), success);
  // Disk files hold whole records between platform writes.
  EXPECT_EQ(read_file(file), "");
  ASSERT_EQ(close_channel(file_channel), success);
  EXPECT_EQ(read_file(file), "A|b\r\n\r\n" + std::string(200000, 'z') + "\r\n");
}

// A record of pieces is their characters in order, empty pieces and none at all included,
// also where it does not fit in what the buffer has left.
TEST_F(Records, RecordOfPiecesIsTheirCharactersInOrder) {
  const std::string file = dir / "out.psv";
  ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("replace")), success);
  // With "ABC", "00042|y" and CR LF this record takes disk_output_buffer + 5 bytes, more than the
  // whole buffer, and 21 bytes of earlier records come before it.
  const std::string big(disk_output_buffer - 7, 'b');
  const std::vector<std::vector<std::string_view>> records = {
      {"ABC", "14739", "|x"}, {}, {"", "", ""}, {"", "A|b", ""}, {big, "ABC", "00042|y"}, {"z"}};
  std::string expected;
  for (const auto& pieces : records) {
    std::vector<text_view> views;
    for (const std::string_view piece : pieces) {
      views.push_back(text_of(piece));
      expected += piece;
    }
    expected += "\r\n";
    ASSERT_EQ(write_record(file_channel, std::span<const text_view>(views)), success);
  }
  ASSERT_EQ(close_channel(file_channel), success);
  EXPECT_EQ(read_file(file), expected);
}

TEST_F(Records, BufferIsWrittenWhenTheNextRecordDoesNotFit) {
  const std::string file = dir / "out.psv";
  ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("replace")), success);
  const std::string record(1000, 'r');
  std::size_t written = 0;
  // Counts CR LF with each record, 1002 bytes in all, and stops when one more would not fit. A
  // buffer filled exactly to its end is still not written.
  while (written + record.size() + 2 <= disk_output_buffer) {
    ASSERT_EQ(write_record(file_channel, text_of(record)), success);
    written += record.size() + 2;
  }
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
  ASSERT_EQ(write_record(file_channel, text_of(record)), success);
  // The record that did not fit is not in the file yet; it waits in the buffer for the close.
  EXPECT_EQ(std::filesystem::file_size(file), written) << "whole records only";
  ASSERT_EQ(close_channel(file_channel), success);
  EXPECT_EQ(std::filesystem::file_size(file), written + record.size() + 2);
}

TEST_F(Records, FirstWriteAfterAnOpenEndsTheFile) {
  std::string ten;
  // Ten lines of 23 bytes, far longer than the 5 bytes written over them, so that anything left of
  // the old file would show after "new".
  for (int i = 0; i < 10; ++i) ten += "line " + std::to_string(i) + " of the old file\n";
  const std::string file = dir.write("old.psv", ten);
  ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("unknown")), success);
  ASSERT_EQ(write_record(file_channel, text_of("new")), success);
  ASSERT_EQ(close_channel(file_channel), success);
  EXPECT_EQ(read_file(file), "new\r\n");
}

}  // namespace
}  // namespace textio
