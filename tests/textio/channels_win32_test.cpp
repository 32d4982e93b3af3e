// Channels on the Windows backend: the system's full names, its limit on the length of a
// name, and sharing modes that hold against every program, not only this one.
#include "textio/channels.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "channel_table.h"
#include "channels_detail.h"
#include "failure_facts.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace textio {
namespace {

using test_support::read_file;
using test_support::temp_dir;
using test_support::working_directory;

TEST(ProcessName, Cases) {
  const std::string drive = working_directory().substr(0, 2);
  struct row {
    std::string_view field;
    std::string expected;
    bool device;
  };
  const row rows[] = {
      {"  a.psv   ", working_directory() + "\\a.psv", false},
      {std::string_view("a.psv \0\0 ", 9), working_directory() + "\\a.psv", false},
      {"in name.psv", working_directory() + "\\in name.psv", false},
      {"C:\\x\\.\\y\\..\\z", "C:\\x\\z", false},
      {"C:/x//y/", "C:\\x\\y\\", false},
      {"C:\\..", "C:\\", false},
      {"/x/./y/../z", drive + "\\x\\z", false},
      {"sub\\..\\..\\q", std::filesystem::path(working_directory()).parent_path().string() + "\\q",
       false},
      // The verbatim form is used as it stands, and a name the system keeps a "?" in too.
      {"\\\\?\\C:\\x\\..\\y", "\\\\?\\C:\\x\\..\\y", false},
      {"a?b", "a?b", false},
      {"nul", "nul", true},
      {"CON.txt", "CON", true},
      {"con", "con", true},
      {"CONOUT$", "CONOUT$", true},
      {"AUX.dat", "AUX", true},
      {"", "", false},
      {"     ", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "'" << r.field << "'");
    const processed_name p = process_name(text_of(r.field), true);
    EXPECT_EQ(p.name, r.expected);
    EXPECT_EQ(p.device, r.device);
  }
  // What the system makes of these is its own business; they are no devices of ours.
  for (const std::string_view name : {"CONOUT$.txt", "LPT1.txt", "CON.", "sub\\CON"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(process_name(text_of(name), true).device);
  }
}

class Channels : public testing::Test {
 protected:
  void TearDown() override {
    for (channel c : {11, 13, 20}) (void)close_channel(c);
  }
  temp_dir dir;
};

// A name under the directory whose full name has exactly `length` characters.
std::string name_of_length(const temp_dir& dir, std::size_t length) {
  std::string name = dir / "";
  name.append(length - name.size(), 'n');
  return name;
}

TEST_F(Channels, FullNameLongerThan260IsWarning770) {
  const std::string longest = name_of_length(dir, 260);
  ASSERT_EQ(open_channel(20, text_of(longest), text_of("unknown")), success);
  EXPECT_EQ(close_channel(20), success);
  EXPECT_TRUE(std::filesystem::exists(longest));

  const std::string longer = name_of_length(dir, 261);
  EXPECT_EQ(open_channel(20, text_of(longer), text_of("unknown")), path_too_long);
  EXPECT_EQ(find_channel(20), nullptr);
  EXPECT_FALSE(std::filesystem::exists(longer));
  // The verbatim form lifts the limit.
  ASSERT_EQ(open_channel(20, text_of("\\\\?\\" + longer), text_of("unknown")), success);
  EXPECT_EQ(close_channel(20), success);
  EXPECT_TRUE(std::filesystem::exists(longer));
}

TEST_F(Channels, SharingHoldsAgainstOtherOpeners) {
  const std::string file = dir.write("held.psv", "kept\n");
  // Another opener writes the file and lets others only read it.
  const HANDLE other = CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ASSERT_EQ(open_channel(13, text_of(file), text_of("old")), success);
  EXPECT_EQ(find_channel(13)->granted, platform::access::read_only);
  ASSERT_EQ(close_channel(13), success);
  EXPECT_EQ(open_channel(13, text_of(file), text_of("replace")), error_during_write);
  EXPECT_EQ(last_failure().system.why, platform::reason::sharing_violation);
  EXPECT_EQ(last_failure().system.native, ERROR_SHARING_VIOLATION);
  CloseHandle(other);
  EXPECT_EQ(read_file(file), "kept\n");

  // While channel 11 holds the file, another program may read it but not write it.
  ASSERT_EQ(open_channel(11, text_of(file), text_of("old")), success);
  const HANDLE reader = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  const HANDLE writer = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

// The files behind the standard handles are held by the run, whatever sharing the program
// that opened them allowed: a channel does not empty the file its dialogue or its answers
// are in.
TEST_F(Channels, FilesOfTheStandardHandlesAreHeld) {
  const std::string file = dir.write("stream.txt", "the dialogue so far\n");
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE, STD_INPUT_HANDLE}) {
    SCOPED_TRACE(static_cast<long>(which));
    const HANDLE stream = CreateFileA(
        file.c_str(), which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(stream, INVALID_HANDLE_VALUE);
    const HANDLE saved = GetStdHandle(which);
    SetStdHandle(which, stream);
    const status replaced = open_channel(13, text_of(file), text_of("replace"));
    const platform::failure why = last_failure().system;
    (void)close_channel(13);
    const status read_again = open_channel(11, text_of(file), text_of("old"));
    const bool read_only =
        read_again == success && find_channel(11)->granted == platform::access::read_only;
    (void)close_channel(11);
    SetStdHandle(which, saved);
    CloseHandle(stream);
    EXPECT_EQ(replaced, error_during_write);
    EXPECT_EQ(why.native, ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(read_only);
    EXPECT_EQ(read_file(file), "the dialogue so far\n");
  }
}

TEST_F(Channels, SystemErrorLineIsTheSystemsText) {
  const platform::failure shared{platform::reason::sharing_violation, ERROR_SHARING_VIOLATION};
  const std::string text = platform::describe(shared);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.back() == ' ', false) << text;
  EXPECT_EQ(platform::describe({platform::reason::other, 0x7FFFFF00}), "");
}

// A parent may start the program without a standard handle; a file opened later that gets
// the handle's value must not be taken for that stream.
TEST(StandardStreams, MissingAtStartUpStaysMissing) {
  temp_dir dir;
  const std::string file = dir.write("held.psv", "kept\n");
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, nullptr);
  platform::prepare_process();
  const HANDLE opened = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  SetStdHandle(STD_ERROR_HANDLE, opened);
  const bool missing = !platform::standard_handle(platform::standard_stream::error).valid();
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(opened);
  platform::prepare_process();
  EXPECT_TRUE(missing);
  EXPECT_TRUE(platform::standard_handle(platform::standard_stream::error).valid());
  EXPECT_EQ(read_file(file), "kept\n");
}

}  // namespace
}  // namespace textio
