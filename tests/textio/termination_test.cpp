#include "textio/termination.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "failure_facts.h"
#include "support/probe_runs.h"
#include "termination_detail.h"

namespace textio {
namespace {

using namespace test_support;

// Every entry of the message table as its report reaches the user: the line on standard
// error with the channel and file of the failure, then the trace (none for information and
// warnings); a severe one ends the run with its number, the others let it go on to its normal
// end. An unknown number is reported
// as one that has no message.
TEST(MessageTable, EveryEntryAsItsReportShowsIt) {
  struct row {
    status number;
    std::string_view line;
    bool severe;
    bool traced = true;
  };
  const row rows[] = {
      {9, "severe (9): permission to access file denied, unit 20, file {file}", true},
      {10, "severe (10): cannot overwrite existing file, unit 20, file {file}", true},
      {24, "severe (24): end-of-file during read, unit 20, file {file}", true},
      {28, "severe (28): close error, unit 20, file {file}", true},
      {29, "severe (29): file not found, unit 20, file {file}", true},
      {30, "severe (30): open failure, unit 20, file {file}", true},
      {38, "severe (38): error during write, unit 20, file {file}", true},
      {39, "severe (39): error during read, unit 20, file {file}", true},
      {40, "severe (40): recursive I/O operation, unit 20, file {file}", true},
      {41, "severe (41): insufficient virtual memory", true},
      {42, "severe (42): no such device, unit 20, file {file}", true},
      {43, "severe (43): file name specification error, unit 20, file {file}", true},
      {45, "severe (45): invalid open status, unit 20, file {file}", true},
      {58, "info (58): format syntax error at or near {file}", false, false},
      {59, "severe (59): list-directed I/O syntax error, unit 20, file {file}", true},
      {62, "severe (62): syntax error in format, unit 20, file {file}", true},
      {63, "error (63): output conversion error, unit 20, file {file}", false},
      {64, "severe (64): input conversion error, unit 20, file {file}", true},
      {66, "severe (66): output statement overflows record, unit 20, file {file}", true},
      {98,
       "severe (98): cannot allocate memory for the file buffer - out of memory, unit 20, "
       "file {file}",
       true},
      {200, "error (200): program aborting due to {file} event", false},
      {494, "severe (494): Input repeat count not unsigned integer", true},
      {495, "severe (495): Input repeat count of zero is an error", true},
      {500, "severe (500): Message not found", true},
      {770, "warning (770): File-path is longer than Windows limit of 260", false, false},
      {1, "severe (1): Message not found", true},
      {12345, "severe (12345): Message not found", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.number);
    temp_dir dir;
    const outcome o = run_probe(dir, "report", std::to_string(r.number));
    std::string line = "forrtl: " + std::string(r.line) + "\n";
    if (const std::size_t at = line.find("{file}"); at != std::string::npos)
      line.replace(at, 6, dir / "out.txt");
    if (r.traced) {
      expect_report_with_trace(o.err, line);
    } else {
      EXPECT_EQ(o.err, line);
    }
    // An exit status keeps only the low byte of a larger number on some systems.
    if (r.number < 256) {
      EXPECT_EQ(o.exit_status, r.severe ? r.number : 0);
    }
    expect_record_written(dir);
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
