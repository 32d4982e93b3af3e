// Records on the POSIX backend's own objects: a file size limit, pipes, the always-full
// device and a shared standard input, each in a child process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "channel_table.h"
#include "failure_facts.h"
#include "platform/test_seam.h"
#include "record_stream.h"
#include "support/in_child.h"
#include "support/temp_dir.h"
#include "textio/channels.h"
#include "textio/termination.h"

namespace textio {
namespace {

using test_support::in_child;
using test_support::read_file;
using test_support::temp_dir;

constexpr channel file_channel = 20;

class Records : public testing::Test {
 protected:
  void TearDown() override {
    (void)close_channel(file_channel);
    platform::disarm_failures();
  }
  temp_dir dir;
};

// A file-size limit met by the first write of the buffer, and by a later one, after a
// megabyte of whole records has reached the file.
TEST_F(Records, FullDiskLeavesOnlyWholeRecords) {
  struct row {
    std::string_view name;
    rlim_t limit;
    int records;
  };
  const row rows[] = {{"FirstWrite", 1000, 50}, {"LaterWrite", 1536 * 1024, 20000}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    in_child([&] {
      const std::string file = dir / "out.psv";
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{r.limit, r.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      ASSERT_EQ(open_channel(file_channel, text_of(file), text_of("replace")), success);
      status s = success;
      for (int i = 0; i < r.records && s == success; ++i)
        s = write_record(file_channel, text_of(std::string(100, 'a' + i % 26)));
      if (s == success) s = close_channel(file_channel);
      EXPECT_EQ(s, error_during_write);
      EXPECT_EQ(last_failure().system.why, platform::reason::no_space);
      EXPECT_FALSE(last_failure().cut_back);
      const std::string content = read_file(file);
      EXPECT_EQ(content.size(), r.limit / 102 * 102);
      EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
    });
  }
}

// A standard output that takes no records: a pipe whose reader closed, the always-full device.
TEST_F(Records, StandardOutputThatCannotBeWritten) {
  struct row {
    std::string_view name;
    int (*make_stdout)();
    platform::reason why;
  };
  const row rows[] = {
      {"closed pipe",
       [] {
         int fds[2];
         if (pipe(fds) != 0) return -1;
         close(fds[0]);
         return fds[1];
       },
       platform::reason::broken_pipe},
      {"full device", [] { return open("/dev/full", O_WRONLY); }, platform::reason::no_space}};
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    in_child([&] {
      // Started up as the program is: a closed pipe then fails the write, not the child.
      start_up();
      const int fd = rw.make_stdout();
      ASSERT_GE(fd, 0);
      dup2(fd, 1);
      EXPECT_EQ(write_record(console_output_channel, text_of("lost")), error_during_write);
      EXPECT_EQ(last_failure().system.why, rw.why);
      EXPECT_EQ(last_failure().unit, console_output_channel);
      EXPECT_EQ(last_failure().file, "CONOUT$");
    });
  }
}

// A pipe that never ends its record: the limit is known to be passed without waiting for
// more, and nothing is read beyond what showed it.
TEST_F(Records, RecordOverTheLimitIsNotReadToItsEnd) {
  in_child([&] {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const std::string bytes(30000, 'x');
    ASSERT_EQ(write(p[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    const std::string name = "/dev/fd/" + std::to_string(p[0]);
    ASSERT_EQ(open_channel(file_channel, text_of(name), text_of("old")), success);
    ASSERT_EQ(limit_records(file_channel, 10000), success);
    record_view r;
    // The writer stays: a read for the record's end would wait for ever.
    EXPECT_EQ(read_record(file_channel, 10000, r), error_during_read);
    char rest[30000];
    EXPECT_GE(read(p[0], rest, sizeof rest), 30000 - 3 * 8192);
  });
}

TEST_F(Records, StandardInputPipeIsReadNoFurtherThanTheRecord) {
  in_child([&] {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string data = "first\r\nsecond\nrest of it\n";
    ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fds[1]);
    dup2(fds[0], 0);
    record_view r;
    ASSERT_EQ(read_record(console_input_channel, 700, r), success);
    EXPECT_EQ(std::string(r.bytes.data(), r.bytes.size()), "first");
    ASSERT_EQ(read_record(console_input_channel, 700, r), success);
    EXPECT_EQ(std::string(r.bytes.data(), r.bytes.size()), "second");
    char rest[64] = {};
    EXPECT_EQ(read(0, rest, sizeof rest), 11);
    EXPECT_STREQ(rest, "rest of it\n");
    EXPECT_EQ(read_record(console_input_channel, 700, r), end_of_data);
  });
}

TEST_F(Records, StandardInputFileStandsRightAfterEachRecord) {
  const std::string file = dir.write("answers.txt", "a.psv\n\n14739\nmore\nlines\n");
  in_child([&] {
    const int fd = open(file.c_str(), O_RDONLY);
    dup2(fd, 0);
    record_view r;
    for (const off_t after : {6, 7, 13}) {
      ASSERT_EQ(read_record(console_input_channel, 700, r), success);
      EXPECT_EQ(lseek(0, 0, SEEK_CUR), after);
    }
    EXPECT_EQ(std::string(r.bytes.data(), r.bytes.size()), "14739");
  });
}

}  // namespace
}  // namespace textio
