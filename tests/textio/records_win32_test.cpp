// Records on the Windows backend's own objects: pipes and a shared standard input, each in a
// child process of its own, with the standard handles set by the system's own call.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "channel_table.h"
#include "failure_facts.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "record_stream.h"
#include "support/in_child.h"
#include "support/temp_dir.h"
#include "textio/channels.h"
#include "textio/termination.h"

namespace textio {
namespace {

using test_support::in_child;
using test_support::temp_dir;

std::string str(const record_view& r) { return {r.bytes.data(), r.bytes.size()}; }

TEST(Records, WriteToAClosedPipeIsAFailedWrite) {
  in_child([&] {
    start_up();
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    CloseHandle(read_end);
    SetStdHandle(STD_OUTPUT_HANDLE, write_end);
    EXPECT_EQ(write_record(console_output_channel, text_of("lost")), error_during_write);
    EXPECT_EQ(last_failure().system.why, platform::reason::broken_pipe);
    EXPECT_EQ(last_failure().unit, console_output_channel);
    EXPECT_EQ(last_failure().file, "CONOUT$");
  });
}

// Each console event comes on a thread of its own, so the end of one may come while another
// thread writes records to a file: the write finishes before the process is ended. The write
// here stops halfway through its record for a while, where an end would leave half of it.
TEST(Records, AnEndDuringAWriteToAFileLetsItFinish) {
  // The child runs this test again from its start: it is given the parent's file.
  temp_dir dir;
  const char* given = std::getenv("WBANSTAMP_END_TEST_FILE");
  const std::string file = given != nullptr ? given : (dir.path() / "out.txt").string();
  _putenv_s("WBANSTAMP_END_TEST_FILE", file.c_str());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start_up();
        dispatch_failure(open_channel(20, text_of(file), text_of("replace")));
        dispatch_failure(write_record(20, text_of("one whole record")));
        platform::arm_split_write(1, 1500);
        std::thread ender([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          platform::end_by_interrupt(platform::interrupt_event::control_c);
        });
        ender.detach();
        (void)close_channel(20);
        // The end comes as the write is done.
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::_Exit(0);
      },
      testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
  EXPECT_EQ(test_support::read_file(file), "one whole record\r\n");
}

// A named pipe opened by its name: read to the end its writer makes, written without being
// cut or positioned.
TEST(Records, NamedPipesAsInputAndOutput) {
  in_child([&] {
    const char* in_name = R"(\\.\pipe\wbanstamp-records-in)";
    const char* out_name = R"(\\.\pipe\wbanstamp-records-out)";
    const HANDLE in_server =
        CreateNamedPipeA(in_name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    const HANDLE out_server =
        CreateNamedPipeA(out_name, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(in_server, INVALID_HANDLE_VALUE);
    ASSERT_NE(out_server, INVALID_HANDLE_VALUE);
    ASSERT_EQ(open_channel(21, text_of(in_name), text_of("old")), success);
    ASSERT_EQ(open_channel(23, text_of(out_name), text_of("replace")), success);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(in_server, "A|b\r\nC|d\n", 9, &n, nullptr));
    CloseHandle(in_server);
    record_view r;
    ASSERT_EQ(read_record(21, 100, r), success);
    EXPECT_EQ(str(r), "A|b");
    ASSERT_EQ(read_record(21, 100, r), success);
    EXPECT_EQ(str(r), "C|d");
    EXPECT_EQ(read_record(21, 100, r), end_of_data);
    EXPECT_EQ(write_record(23, text_of("one")), success);
    char got[16] = {};
    ASSERT_TRUE(ReadFile(out_server, got, sizeof got, &n, nullptr));
    EXPECT_EQ(std::string(got, n), "one\r\n");
    EXPECT_EQ(close_channel(21), success);
    EXPECT_EQ(close_channel(23), success);
    CloseHandle(out_server);
  });
}

TEST(Records, StandardInputPipeIsReadNoFurtherThanTheRecord) {
  in_child([&] {
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
    const std::string data = "first\r\nsecond\nrest of it\n";
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(write_end, data.data(), static_cast<DWORD>(data.size()), &put, nullptr));
    CloseHandle(write_end);
    SetStdHandle(STD_INPUT_HANDLE, read_end);
    record_view r;
    ASSERT_EQ(read_record(console_input_channel, 700, r), success);
    EXPECT_EQ(str(r), "first");
    ASSERT_EQ(read_record(console_input_channel, 700, r), success);
    EXPECT_EQ(str(r), "second");
    char rest[64] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(read_end, rest, sizeof rest, &got, nullptr));
    EXPECT_EQ(got, 11u);
    EXPECT_STREQ(rest, "rest of it\n");
    // The writer is gone: the pipe's end is the end of the data.
    EXPECT_EQ(read_record(console_input_channel, 700, r), end_of_data);
  });
}

TEST(Records, StandardInputFileStandsRightAfterEachRecord) {
  temp_dir dir;
  const std::string file = dir.write("answers.txt", "a.psv\n\n14739\nmore\nlines\n");
  in_child([&] {
    const HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_INPUT_HANDLE, h);
    record_view r;
    for (const DWORD after : {6u, 7u, 13u}) {
      ASSERT_EQ(read_record(console_input_channel, 700, r), success);
      EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), after);
    }
    EXPECT_EQ(str(r), "14739");
  });
}

}  // namespace
}  // namespace textio
