#include "termination.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/probe_runs.h"

namespace textio {
namespace {

using namespace test_support;

TEST(MessageTable, ReachableEntries) {
  struct row {
    status number;
    severity level;
    std::string_view text;
  };
  const row rows[] = {
      {9, severity::severe, "permission to access file denied, unit %d, file %s"},
      {24, severity::severe, "end-of-file during read, unit %d, file %s"},
      {38, severity::severe, "error during write, unit %d, file %s"},
      {58, severity::info, "format syntax error at or near %.*s"},
      {63, severity::error, "output conversion error, unit %d, file %s"},
      {66, severity::severe, "output statement overflows record, unit %d, file %s"},
      {200, severity::error, "program aborting due to %s event"},
      {770, severity::warning, "File-path is longer than Windows limit of 260"},
      {12345, severity::severe, "Message not found"},
      {1, severity::severe, "Message not found"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.number);
    const message m = look_up_message(r.number);
    EXPECT_EQ(m.number, r.number);
    EXPECT_EQ(m.level, r.level);
    EXPECT_EQ(m.text, r.text);
  }
}

TEST(ComposeReport, PrefixAndFilledText) {
  EXPECT_EQ(compose_report(24, -4, "CONIN$"),
            "forrtl: severe (24): end-of-file during read, unit -4, file CONIN$\n");
  EXPECT_EQ(compose_report(58, -5, ".   -4)"),
            "forrtl: info (58): format syntax error at or near .   -4)\n");
  EXPECT_EQ(compose_report(63, -1, "CONOUT$"),
            "forrtl: error (63): output conversion error, unit -1, file CONOUT$\n");
  EXPECT_EQ(compose_report(770, 13, "x"),
            "forrtl: warning (770): File-path is longer than Windows limit of 260\n");
  EXPECT_EQ(compose_report(777, 1, "f"), "forrtl: severe (777): Message not found\n");
  // A file name is shown as it is, never read as a format.
  EXPECT_EQ(compose_report(29, 11, "/tmp/%d%s%n"),
            "forrtl: severe (29): file not found, unit 11, file /tmp/%d%s%n\n");
}

TEST(WaysToEnd, Cases) {
  // `report` is what standard error starts with, before the trace; none when empty. The
  // probe's file stands where `{file}` is.
  struct row {
    std::string_view how;
    int exit_status;
    std::string_view report;
  };
  const row rows[] = {
      {"normal", 0, ""},
      {"stop", 1, ""},
      {"fatal", 62,
       "forrtl: info (58): format syntax error at or near \n"
       "forrtl: severe (62): syntax error in format, unit 20, file {file}\n"},
      {"error", 0,
       "forrtl: error (63): output conversion error, unit -5, file Internal Formatted Write\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.how);
    temp_dir dir;
    const outcome o = run_probe(dir, std::string(r.how));
    EXPECT_EQ(o.exit_status, r.exit_status);
    std::string report(r.report);
    if (const std::size_t at = report.find("{file}"); at != std::string::npos)
      report.replace(at, 6, dir / "out.txt");
    if (report.empty()) {
      EXPECT_EQ(o.err, "");
    } else {
      expect_report_with_trace(o.err, report);
    }
    expect_record_written(dir);
  }
}

TEST(Reports, TraceWithoutTheInterruptHandler) {
  // A program that never called start_up still gets its report and trace.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        note_failure(-5, "Internal Formatted Write");
        dispatch_failure(output_conversion);
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "output conversion error, unit -5.*\nImage ");
}

TEST(Reports, TraceThatDoesNotFitIsCutAfterAWholeLine) {
  // A name that leaves room for the header and a frame or two, not for the whole trace.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        note_failure(-5, std::string(16000, 'n'));
        dispatch_failure(output_conversion);
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "\nStack trace cut short: further frames are not shown\n$");
}

}  // namespace
}  // namespace textio
