#include "termination.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace textio {
namespace {

using test_support::outcome;
using test_support::read_file;
using test_support::run_process;
using test_support::temp_dir;

const std::string trace_header =
    "Image              PC                Routine            Line        Source             \n";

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
  EXPECT_EQ(compose_report(58, -5, ".   -4)"), "forrtl: info (58): format syntax error at or near .   -4)\n");
  EXPECT_EQ(compose_report(63, -1, "CONOUT$"),
            "forrtl: error (63): output conversion error, unit -1, file CONOUT$\n");
  EXPECT_EQ(compose_report(770, 13, "x"),
            "forrtl: warning (770): File-path is longer than Windows limit of 260\n");
  EXPECT_EQ(compose_report(777, 1, "f"), "forrtl: severe (777): Message not found\n");
  // A file name is shown as it is, never read as a format.
  EXPECT_EQ(compose_report(29, 11, "/tmp/%d%s%n"),
            "forrtl: severe (29): file not found, unit 11, file /tmp/%d%s%n\n");
}

outcome probe(const temp_dir& dir, const std::string& how, int signal_number = 0,
             int delay_microseconds = 0) {
  const std::string waiting = how == "race" ? "ready\r\n" : "waiting\r\n";
  return run_process(
      {test_support::env_path("FRAME_PROBE", "frame_probe"), dir / "out.txt", how,
       std::to_string(delay_microseconds)},
      "",
      [&](const std::string& out, int pid) {
        if (signal_number == 0 || out != waiting) return;
        // Give a waiting probe the time to reach its read.
        if (how == "wait") std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, signal_number);
      },
      /*keep_input_open=*/how == "wait");
}

// After every end the exit handler has closed the channel: the held record is in the file.
void expect_record_written(const temp_dir& dir) {
  EXPECT_EQ(read_file(dir / "out.txt"), "one whole record\r\n");
}

// The report line, then a trace: its header and at least one routine.
void expect_report_with_trace(const std::string& err, const std::string& line) {
  ASSERT_EQ(err.substr(0, line.size()), line) << err;
  const std::string rest = err.substr(line.size());
  ASSERT_EQ(rest.substr(0, trace_header.size()), trace_header) << err;
  EXPECT_GT(rest.size(), trace_header.size() + 10) << err;
}

TEST(WaysToEnd, NormalEnd) {
  temp_dir dir;
  const outcome o = probe(dir, "normal");
  EXPECT_EQ(o.exit_status, 0);
  EXPECT_EQ(o.err, "");
  expect_record_written(dir);
}

TEST(WaysToEnd, Stop) {
  temp_dir dir;
  const outcome o = probe(dir, "stop");
  EXPECT_EQ(o.exit_status, 1);
  EXPECT_EQ(o.err, "");
  expect_record_written(dir);
}

TEST(WaysToEnd, FatalReportExitsWithItsNumber) {
  temp_dir dir;
  const outcome o = probe(dir, "fatal");
  EXPECT_EQ(o.exit_status, 62);
  expect_report_with_trace(o.err,
                           "forrtl: info (58): format syntax error at or near \n"
                           "forrtl: severe (62): syntax error in format, unit 20, file " +
                               dir / "out.txt" + "\n");
  expect_record_written(dir);
}

TEST(WaysToEnd, ErrorClassReportGoesOn) {
  temp_dir dir;
  const outcome o = probe(dir, "error");
  EXPECT_EQ(o.exit_status, 0);
  expect_report_with_trace(
      o.err, "forrtl: error (63): output conversion error, unit -5, file Internal Formatted Write\n");
  expect_record_written(dir);
}

TEST(WaysToEnd, InterruptsReportThenDieByTheirSignal) {
  struct row {
    int signal_number;
    std::string_view event;
  };
  const row rows[] = {{SIGINT, "control-C"}, {SIGQUIT, "control-BREAK"}, {SIGHUP, "window-CLOSE"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.event);
    temp_dir dir;
    const outcome o = probe(dir, "wait", r.signal_number);
    EXPECT_EQ(o.signal, r.signal_number);
    expect_report_with_trace(
        o.err, "forrtl: error (200): program aborting due to " + std::string(r.event) + " event\n");
    // The trace is of the main thread, waiting in its console read.
    EXPECT_NE(o.err.find("read_formatted"), std::string::npos) << o.err;
    expect_record_written(dir);
  }
}

TEST(WaysToEnd, TerminateClosesFilesWithoutReport) {
  temp_dir dir;
  const outcome o = probe(dir, "wait", SIGTERM);
  EXPECT_EQ(o.signal, SIGTERM);
  EXPECT_EQ(o.err, "");
  expect_record_written(dir);
}

TEST(WaysToEnd, InterruptRacingTheNormalEndIsOneOrTheOther) {
  constexpr int runs = 320, workers = 8;
  std::atomic<int> interrupted{0}, normal{0};
  std::mutex failures_lock;
  std::vector<std::string> failures;
  auto run = [&](int i) {
    temp_dir dir;
    // The end comes a little later each time, so the interrupt meets it at every stage.
    const outcome o = probe(dir, "race", SIGINT, (i * 7) % 400);
    const std::string report = "forrtl: error (200): program aborting due to control-C event\n";
    bool sound = read_file(dir / "out.txt") == "one whole record\r\n";
    if (o.signal == SIGINT) {
      ++interrupted;
      sound = sound && o.err.starts_with(report + trace_header) &&
              o.err.size() > report.size() + trace_header.size() + 10;
    } else {
      ++normal;
      sound = sound && o.exit_status == 0 && o.err.empty();
    }
    if (!sound) {
      std::lock_guard lock(failures_lock);
      failures.push_back("run " + std::to_string(i) + ": status " + std::to_string(o.exit_status) +
                         " signal " + std::to_string(o.signal) + "\n" + o.err);
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      for (int i = w; i < runs; i += workers) run(i);
    });
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  // Both ways must have been met, or the loop proved nothing.
  EXPECT_GT(interrupted.load(), 0);
  EXPECT_GT(normal.load(), 0);
}

}  // namespace
}  // namespace textio
