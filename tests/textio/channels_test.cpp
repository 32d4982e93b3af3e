#include "textio/channels.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "channel_table.h"
#include "channels_detail.h"
#include "failure_facts.h"
#include "platform/test_seam.h"
#include "support/temp_dir.h"
#include "support/text.h"
#include "textio/records.h"

namespace textio {
namespace {

using test_support::read_file;
using test_support::str;
using test_support::temp_dir;

// A name in the current directory, in the platform's own form.
std::string in_cwd(std::string_view name) {
  return (std::filesystem::current_path() / name).string();
}

class Channels : public testing::Test {
 protected:
  void TearDown() override {
    for (channel c : {11, 13, 20, 21}) (void)close_channel(c);
    platform::disarm_failures();
  }
  temp_dir dir;
};

struct inquiry {
  bool exists;
  std::string full_name;
};

inquiry inquire(std::string_view name) {
  text_field full(700);
  bool exists = true;
  inquire_file(text_of(name), &exists, &full);
  return {exists, str(trimmed_value(full))};
}

TEST_F(Channels, InquireFile) {
  const std::string file = dir.write("in.psv", "x\n");
  std::filesystem::create_directory(dir / "sub");
  struct row {
    std::string name;
    bool exists;
    std::string full_name;
  };
  const row rows[] = {{"  " + file + "  ", true, file},
                      {dir / "sub", false, dir / "sub"},
                      {dir / "missing.psv", false, dir / "missing.psv"},
                      {"missing-here.psv", false, in_cwd("missing-here.psv")},
                      {"", false, ""},
                      {"    ", false, ""},
                      {"nul", true, "nul"},
                      {"CON.txt", true, "CON"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const inquiry i = inquire(r.name);
    EXPECT_EQ(i.exists, r.exists);
    EXPECT_EQ(i.full_name, r.full_name);
  }
}

// The inquiry cuts a full name to its field; what the name stands for is the whole of it.
TEST_F(Channels, FullNameLengthIsTheLengthBeforeTheCut) {
  struct row {
    std::string name;
    std::size_t expected;
  };
  const row rows[] = {{"  sub/in.psv  ", in_cwd("sub/in.psv").size()},
                      {"in.psv", in_cwd("in.psv").size()},
                      {"nul", 3},
                      {"   ", 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(full_name_length(text_of(r.name)), r.expected);
  }
  text_field cut(12);
  inquire_file(text_of("sub/in.psv"), nullptr, &cut);
  EXPECT_EQ(str(cut.view()), in_cwd("sub/in.psv").substr(0, 12));
}

// Where the platform can give no full name, the name as typed stands.
TEST_F(Channels, NameWithoutAFullNameStandsAsTyped) {
  const std::string longer_than_any(4200, 'n');
  for (const std::string& name : {longer_than_any, "sub/" + longer_than_any}) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(process_name(text_of("  " + name + " "), false).name, name);
    EXPECT_EQ(process_name(text_of(name), true).name, name);
    EXPECT_EQ(full_name_length(text_of(name)), name.size());
  }
}

TEST_F(Channels, InquiryKnowsWhatAChannelHolds) {
  const std::string file = dir / "made.psv";
  ASSERT_EQ(open_channel(13, text_of(file), text_of("unknown")), success);
  EXPECT_TRUE(inquire(file).exists);
  ASSERT_EQ(close_channel(13), success);
  EXPECT_TRUE(inquire(file).exists);
  EXPECT_EQ(read_file(file), "");
}

// Every way an open fails, made by the system where it makes it for any user and by the armed
// call for the rest. The numbers that name their cause show no system line in their reports,
// yet the reason is kept for a caller that took the status and stops in words of its own; the
// others show the system's reason.
TEST_F(Channels, OpenFailures) {
  namespace pf = platform;
  dir.write("in.psv", "x\n");
  std::filesystem::create_directory(dir / "sub");
  struct row {
    std::string name, how;
    pf::reason armed;  // none: the system fails the open itself
    status expected;
    pf::reason shown;  // the reason of the report's system line; none: no such line
    bool cause_kept;
  };
  const pf::reason none = pf::reason::none;
  const row rows[] = {
      {dir / "missing.psv", "old", none, file_not_found, none, true},
      {dir / "nodir/out.psv", "unknown", none, file_not_found, none, true},
      {dir / "nodir/out.psv", "replace", none, file_not_found, none, true},
      {dir / "sub", "unknown", none, permission_denied, none, true},
      {dir / "sub", "old", none, permission_denied, none, true},
      {dir / "in.psv/x", "unknown", none, file_not_found, none, true},
      {dir / "in.psv", "new", none, bad_status_text, none, false},
      {"PRN", "unknown", none, no_such_device, none, false},
      {std::string("a\0b", 3), "unknown", none, file_name_error, none, false},
      {dir / "x.psv", "unknown", pf::reason::other, open_failure, pf::reason::other, true},
      // Too many open files is no fault of the name: the report says which limit was met.
      {dir / "x.psv", "unknown", pf::reason::too_many_open_files, open_failure,
       pf::reason::too_many_open_files, true},
      {dir / "x.psv", "unknown", pf::reason::name_too_long, path_too_long, none, false},
      {"COM3.log", "old", none, no_such_device, none, false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name + " " + r.how);
    if (r.armed != none) pf::arm_failure(pf::call::open, 1, r.armed);
    EXPECT_EQ(open_channel(20, text_of(r.name), text_of(r.how)), r.expected);
    pf::disarm_failures();
    EXPECT_EQ(find_channel(20), nullptr);
    EXPECT_EQ(last_failure().unit, 20);
    EXPECT_EQ(last_failure().system.why, r.shown);
    if (r.armed != none) {
      EXPECT_EQ(last_failure().file, dir / "x.psv");
    }
    if (!r.cause_kept) continue;
    EXPECT_NE(last_failure().cause.why, none);
    EXPECT_FALSE(platform::describe(last_failure().cause).empty());
    if (r.armed == none) {
      EXPECT_NE(last_failure().cause.native, 0);
    }
  }
  // A device keeps its base name.
  EXPECT_EQ(last_failure().file, "COM3");
}

TEST_F(Channels, StatusTextIgnoresCaseAndTrailingBlanks) {
  const std::string file = dir.write("in.psv", "kept\n");
  EXPECT_EQ(open_channel(20, text_of(file), text_of("OLD   ")), success);
  EXPECT_EQ(close_channel(20), success);
  EXPECT_EQ(open_channel(20, text_of(file), text_of("Unknown")), success);
  EXPECT_EQ(close_channel(20), success);
  EXPECT_EQ(read_file(file), "kept\n");
}

TEST_F(Channels, ReplaceEmptiesInPlaceAndUnknownCreates) {
  const std::string big = dir.write("big.psv", std::string(3 << 20, 'x'));
  // A second name of the same file sees the emptying only if the file itself was emptied.
  std::filesystem::create_hard_link(big, dir / "big-link.psv");
  ASSERT_EQ(open_channel(13, text_of(big), text_of("replace")), success);
  EXPECT_EQ(std::filesystem::file_size(big), 0u);
  ASSERT_EQ(close_channel(13), success);
  EXPECT_EQ(std::filesystem::file_size(dir / "big-link.psv"), 0u)
      << "emptied in place, not made anew";

  ASSERT_EQ(open_channel(13, text_of(dir / "new.psv"), text_of("unknown")), success);
  ASSERT_EQ(close_channel(13), success);
  EXPECT_TRUE(std::filesystem::exists(dir / "new.psv"));
  // The number is free again at once.
  ASSERT_EQ(open_channel(13, text_of(dir / "new.psv"), text_of("replace")), success);
  EXPECT_EQ(close_channel(13), success);
}

TEST_F(Channels, ReplaceOfAFileAnotherChannelHoldsFails) {
  const std::string input = dir.write("in.psv", "STATION|x\nABC1|y\n");
  std::filesystem::create_hard_link(input, dir / "hard.psv");
  std::vector<std::string> names = {input, dir / "hard.psv", dir / "./in.psv"};
  // Not every platform's runtime can make a symbolic link.
  std::error_code no_link;
  std::filesystem::create_symlink(input, dir / "soft.psv", no_link);
  if (!no_link)
    names.push_back(dir / "soft.psv");
  else
    std::cout << "no symbolic link here: " << no_link.message() << "\n";
  ASSERT_EQ(open_channel(11, text_of(input), text_of("old")), success);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open_channel(13, text_of(name), text_of("replace")), error_during_write);
    EXPECT_EQ(last_failure().system.why, platform::reason::sharing_violation);
    EXPECT_EQ(find_channel(13), nullptr);
    EXPECT_EQ(read_file(input), "STATION|x\nABC1|y\n");
  }
  // Reading the same file twice is allowed; the second channel can only read.
  ASSERT_EQ(open_channel(13, text_of(dir / "hard.psv"), text_of("old")), success);
  EXPECT_EQ(find_channel(13)->granted, platform::access::read_only);
}

TEST_F(Channels, ReadOnlyFallbackAndReplaceOfAReadOnlyOpen) {
  const std::string file = dir.write("ro.psv", "ten lines\n");
  // The first open meets a refusal to write, as on a read-only file.
  platform::arm_failure(platform::call::open, 1, platform::reason::access_denied);
  ASSERT_EQ(open_channel(20, text_of(file), text_of("old")), success);
  EXPECT_EQ(find_channel(20)->granted, platform::access::read_only);
  ASSERT_EQ(close_channel(20), success);
  EXPECT_EQ(read_file(file), "ten lines\n");

  platform::arm_failure(platform::call::open, 1, platform::reason::access_denied);
  ASSERT_EQ(open_channel(20, text_of(file), text_of("replace")), success);
  EXPECT_EQ(find_channel(20)->granted, platform::access::read_only);
  EXPECT_EQ(read_file(file), "");
}

// The read-write open meets a holder that lets go before the next open: a channel that got
// the file only for reading must not empty it, or the holder's records are lost.
TEST_F(Channels, ReplaceNeverEmptiesAFileAnotherOpenerHeld) {
  const std::string file = dir.write("theirs.psv", "their records\n");
  platform::arm_failure(platform::call::open, 1, platform::reason::sharing_violation);
  EXPECT_EQ(open_channel(13, text_of(file), text_of("replace")), error_during_write);
  EXPECT_EQ(last_failure().system.why, platform::reason::sharing_violation);
  EXPECT_EQ(find_channel(13), nullptr);
  EXPECT_EQ(read_file(file), "their records\n");
  // Reading such a file is no harm.
  platform::arm_failure(platform::call::open, 1, platform::reason::sharing_violation);
  ASSERT_EQ(open_channel(11, text_of(file), text_of("old")), success);
  EXPECT_EQ(find_channel(11)->granted, platform::access::read_only);
}

// Every question about what an opened file is, failing from then on as on a stale handle: the
// open fails with the system's reason, and the file keeps its old bytes, or none where it was
// emptied before; it never keeps them under a channel that takes records.
TEST_F(Channels, ReplaceWhoseFileCannotBeAskedAboutFails) {
  const std::string old(3000, 'x');
  const std::string file = dir.write("out.psv", old);
  const int before = platform::calls_made(platform::call::stat);
  ASSERT_EQ(open_channel(13, text_of(file), text_of("replace")), success);
  const int asked = platform::calls_made(platform::call::stat) - before;
  ASSERT_EQ(close_channel(13), success);
  ASSERT_GT(asked, 0);
  for (int n = 1; n <= asked; ++n) {
    SCOPED_TRACE(n);
    dir.write("out.psv", old);
    platform::arm_failure(platform::call::stat, n, platform::reason::other,
                          platform::failure_mode::from_then_on);
    EXPECT_NE(open_channel(13, text_of(file), text_of("replace")), success);
    platform::disarm_failures();
    EXPECT_EQ(find_channel(13), nullptr);
    EXPECT_TRUE(last_failure().system) << "no reason of the system's";
    const std::string left = read_file(file);
    EXPECT_TRUE(left == old || left.empty()) << left.size() << " bytes";
  }
}

TEST_F(Channels, CloseOfAnUnconnectedChannelDoesNothing) { EXPECT_EQ(close_channel(42), success); }

TEST_F(Channels, UnconnectedFileChannelIsNeverOpenedImplicitly) {
  EXPECT_EQ(write_record(21, text_of("x")), open_failure);
  record_view record;
  EXPECT_EQ(read_record(21, 10, record), open_failure);
  EXPECT_EQ(last_failure().unit, 21);
  EXPECT_FALSE(std::filesystem::exists("fort.21"));
}

TEST_F(Channels, NestedStatementIsError40) {
  ASSERT_EQ(open_channel(20, text_of(dir / "n.psv"), text_of("unknown")), success);
  statement outer(20);
  EXPECT_EQ(outer.begun(), success);
  EXPECT_EQ(write_record(20, text_of("x")), recursive_io);
  statement inner(20);
  EXPECT_EQ(inner.begun(), recursive_io);
}

TEST_F(Channels, NullDeviceTakesWrites) {
  ASSERT_EQ(open_channel(20, text_of("NUL.txt"), text_of("unknown")), success);
  EXPECT_EQ(find_channel(20)->name, "NUL");
  EXPECT_EQ(write_record(20, text_of("gone")), success);
  EXPECT_EQ(close_channel(20), success);
}

// Spellings of a device name: as in the table, in lower case and in a mix of cases.
std::vector<std::string> spellings(std::string_view name) {
  std::string lower(name), mixed(name);
  for (std::size_t i = 0; i < name.size(); ++i) {
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    if (i % 2 == 1) mixed[i] = lower[i];
  }
  return {std::string(name), lower, mixed};
}

TEST_F(Channels, DeviceNamesInAnyCase) {
  struct row {
    std::string_view name;
    bool with_extension;            // still the device with an extension
    bool opened_here;               // the console or the null device, which every system has
    std::string_view channel_name;  // empty: the name as given, without its extension
  };
  const row rows[] = {
      {"CON", true, true, ""},      {"CONOUT$", false, true, ""},  {"CONIN$", false, true, ""},
      {"ERR", false, true, ""},     {"USER", false, true, "CON"},  {"NUL", true, true, ""},
      {"PRN", true, false, ""},     {"COM1", true, false, ""},     {"COM2", true, false, ""},
      {"COM3", true, false, ""},    {"COM4", true, false, ""},     {"LPT1", false, false, ""},
      {"LPT2", false, false, ""},   {"LPT3", false, false, ""},    {"LPT4", false, false, ""},
      {"AUX", true, false, "COM1"}, {"LINE", false, false, "COM1"}};
  for (const row& r : rows) {
    // A console device needs the standard stream, which a test run may lack: any spelling
    // ends as the table's own does.
    const status as_in_table =
        r.opened_here ? open_channel(20, text_of(r.name), text_of("unknown")) : success;
    (void)close_channel(20);
    if (r.name == "NUL") {
      EXPECT_EQ(as_in_table, success);
    }
    for (const std::string& base : spellings(r.name)) {
      for (const std::string& name : {base, base + ".txt", base + ".Dat"}) {
        SCOPED_TRACE(name);
        const bool device = name == base || r.with_extension;
        const processed_name p = process_name(text_of(name), true);
        EXPECT_EQ(p.device, device);
        if (!device) continue;
        EXPECT_EQ(p.name, base);
        EXPECT_TRUE(inquire(name).exists);
        if (!r.opened_here) continue;
        ASSERT_EQ(open_channel(20, text_of(name), text_of("unknown")), as_in_table);
        if (as_in_table != success) continue;
        EXPECT_EQ(find_channel(20)->name, r.channel_name.empty() ? base : r.channel_name);
        EXPECT_EQ(close_channel(20), success);
      }
    }
  }
  // The null device takes writes and gives no data, in any case.
  ASSERT_EQ(open_channel(20, text_of("nul.txt"), text_of("replace")), success);
  EXPECT_EQ(write_record(20, text_of("gone")), success);
  EXPECT_EQ(close_channel(20), success);
  ASSERT_EQ(open_channel(20, text_of("Nul"), text_of("old")), success);
  record_view record;
  EXPECT_EQ(read_record(20, 10, record), end_of_data);
  EXPECT_EQ(close_channel(20), success);
}

}  // namespace
}  // namespace textio
