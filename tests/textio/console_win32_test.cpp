// Text that crosses a console: from its code pages to the file names' and back.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/console_text.h"

namespace textio::platform::win32 {
namespace {

TEST(Recode, BetweenCodePages) {
  struct row {
    std::string bytes;
    UINT from, to;
    std::string expected;
  };
  const row rows[] = {
      // "café" typed at a console of code page 437, as the file services of 1252 take it.
      {"caf\x82.psv", 437, 1252, "caf\xe9.psv"},
      {"caf\xe9.psv", 1252, 437, "caf\x82.psv"},
      {"caf\xc3\xa9.psv", 65001, 1252, "caf\xe9.psv"},
      {"caf\xe9.psv", 1252, 65001, "caf\xc3\xa9.psv"},
      // No form in the other code page: a name that reaches no file.
      {"\xe2\x82\xac.psv", 65001, 437, "?.psv"},
      {"in.psv", 437, 1252, "in.psv"},
      {"caf\x82", 437, 437, "caf\x82"},
      {"", 437, 1252, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.bytes);
    EXPECT_EQ(recode(r.bytes, r.from, r.to), r.expected);
  }
}

// A pipe or a file is no console: what it carries stays bytes.
TEST(Recode, OnlyAConsoleIsOne) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  EXPECT_FALSE(is_console(read_end));
  EXPECT_FALSE(is_console(write_end));
  CloseHandle(read_end);
  CloseHandle(write_end);
}

}  // namespace
}  // namespace textio::platform::win32
