// Name processing with the POSIX backend's full names: "/" separates, "." and ".." are
// resolved by the name alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "channels.h"
#include "support/temp_dir.h"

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

// Cron and daemon wrappers start programs with standard descriptors closed: no file opened
// afterwards may take one, and the stream still counts as missing.
TEST(StandardStreams, ClosedAtStartUpAreHeldYetStayMissing) {
  const test_support::temp_dir dir;
  const std::string file = (dir.path() / "in.psv").string();
  EXPECT_EXIT(
      {
        close(0);
        close(2);
        platform::prepare_process();
        const platform::open_result o =
            platform::open_file(file, platform::access::read_write,
                                platform::sharing::others_read, platform::disposition::open_always);
        const bool held = o.h.value > 2 && fcntl(0, F_GETFD) != -1 && fcntl(2, F_GETFD) != -1;
        const bool missing = !platform::standard_handle(platform::standard_stream::input).valid() &&
                             !platform::standard_handle(platform::standard_stream::error).valid();
        const bool kept = platform::standard_handle(platform::standard_stream::output).valid();
        _exit(held && missing && kept ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace textio
