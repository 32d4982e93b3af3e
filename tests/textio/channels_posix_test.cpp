// Name processing with the POSIX backend's full names: "/" separates, "." and ".." are
// resolved by the name alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "channels.h"

namespace textio {
namespace {

std::string cwd() { return std::filesystem::current_path().string(); }

TEST(ProcessName, Cases) {
  struct row {
    std::string_view field;
    std::string expected;
    bool device;
  };
  const row rows[] = {
      {"  a.psv   ", cwd() + "/a.psv", false},
      {std::string_view("a.psv \0\0 ", 9), cwd() + "/a.psv", false},
      {"in name.psv", cwd() + "/in name.psv", false},
      {"/x/./y/../z", "/x/z", false},
      {"//x///y/", "/x/y", false},
      {"/..", "/", false},
      {"sub/../../q", std::filesystem::path(cwd()).parent_path().string() + "/q", false},
      {"nul", "nul", true},
      {"CON.txt", "CON", true},
      {"con", "con", true},
      {"CONOUT$", "CONOUT$", true},
      {"CONOUT$.txt", cwd() + "/CONOUT$.txt", false},
      {"LPT1.txt", cwd() + "/LPT1.txt", false},
      {"AUX.dat", "AUX", true},
      {"CON.", cwd() + "/CON.", false},
      {"sub/CON", cwd() + "/sub/CON", false},
      {"", "", false},
      {"     ", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << "'" << r.field << "'");
    const processed_name p = process_name(text_of(r.field), true);
    EXPECT_EQ(p.name, r.expected);
    EXPECT_EQ(p.device, r.device);
  }
}

}  // namespace
}  // namespace textio
