// The ends of a run by the signals that stand for console interrupts on POSIX.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/probe_runs.h"

namespace textio {
namespace {

using namespace test_support;

outcome probe(const temp_dir& dir, const std::string& how, int signal_number,
              int delay_microseconds = 0) {
  const std::string waiting = how == "race" ? "ready\r\n" : "waiting\r\n";
  return run_probe(
      dir, how,
      [&](const std::string& out, int pid) {
        if (out != waiting) return;
        // Give a waiting probe the time to reach its read.
        if (how == "wait") std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, signal_number);
      },
      delay_microseconds);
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
#ifndef __SANITIZE_THREAD__  // the thread sanitizer holds back the signal that asks for it
    // The trace is of the main thread, waiting in its console read.
    EXPECT_NE(o.err.find("read_formatted"), std::string::npos) << o.err;
#endif
    expect_record_written(dir);
  }
}

TEST(WaysToEnd, TerminateClosesFilesWithoutReport) {
  // SIGXCPU: a soft limit of processor time, as batch systems set, asks for the same end.
  for (const int signal_number : {SIGTERM, SIGXCPU}) {
    SCOPED_TRACE(strsignal(signal_number));
    temp_dir dir;
    const outcome o = probe(dir, "wait", signal_number);
    EXPECT_EQ(o.signal, signal_number);
    EXPECT_EQ(o.err, "");
    expect_record_written(dir);
  }
}

// A second signal of any kind while the end writes the held records to the file. Within half
// a second of the first it waits for the first one's end: when that end finishes in time,
// the process ends by the first signal, with its report and every record written, however
// soon the second came (a closed terminal's two SIGHUPs, control-C that a parent forwards).
// An end held up beyond that, or a second signal after it, ends the process by the second
// signal, but only once the write is done. The probe's flush stops halfway through its
// record for the pause, where a death would leave half a record.
TEST(WaysToEnd, SecondSignalDuringTheFlushLetsTheWriteFinish) {
  struct row {
    int first, second;
    int gap_ms, pause_ms;
    int ends_by;
  };
  const row rows[] = {
      // Within the grace, the flush shorter than it.
      {SIGINT, SIGTERM, 0, 200, SIGINT},
      {SIGHUP, SIGTERM, 0, 200, SIGHUP},
      {SIGHUP, SIGHUP, 20, 200, SIGHUP},
      {SIGTERM, SIGINT, 50, 200, SIGTERM},
      {SIGXCPU, SIGTERM, 50, 200, SIGXCPU},
      // Within the grace, the flush longer than it.
      {SIGINT, SIGTERM, 50, 2500, SIGTERM},
      // After the grace.
      {SIGINT, SIGTERM, 900, 2500, SIGTERM},
      {SIGHUP, SIGTERM, 900, 2500, SIGTERM},
      {SIGTERM, SIGINT, 900, 2500, SIGINT},
      {SIGINT, SIGINT, 900, 2500, SIGINT},
      {SIGXCPU, SIGQUIT, 900, 2500, SIGQUIT},
      {SIGTERM, SIGTERM, 900, 2500, SIGTERM},
  };
  const auto reports = [](const row& r) { return r.first != SIGTERM && r.first != SIGXCPU; };
  std::vector<std::thread> runs;
  std::mutex results_lock;
  struct result {
    const row* rw;
    const temp_dir* dir;
    outcome o;
  };
  std::vector<result> results;
  std::vector<std::unique_ptr<temp_dir>> dirs;
  for (const row& r : rows) {
#ifdef __SANITIZE_THREAD__
    // The thread sanitizer holds back the signal that asks for the trace of the report, for
    // longer than the flush takes: the second signal then meets the report, not the flush.
    if (reports(r)) continue;
#endif
    dirs.push_back(std::make_unique<temp_dir>());
    runs.emplace_back([&, rw = &r, dir = dirs.back().get()] {
      // The flush is the first write after the report of an interrupt, which is one write.
      const outcome o = run_process(
          {env_path("FRAME_PROBE", "frame_probe"), *dir / "out.txt", "split_wait",
           reports(*rw) ? "2" : "1", std::to_string(rw->pause_ms)},
          "",
          [&](const std::string& out, int pid) {
            if (out != "waiting\r\n") return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(pid, rw->first);
            if (rw->gap_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rw->gap_ms));
            kill(pid, rw->second);
          },
          /*keep_input_open=*/true);
      std::lock_guard lock(results_lock);
      results.push_back({rw, dir, o});
    });
  }
  for (std::thread& t : runs) t.join();
  for (const auto& [rw, dir, o] : results) {
    SCOPED_TRACE(testing::Message()
                 << strsignal(rw->first) << ", then " << strsignal(rw->second) << " " << rw->gap_ms
                 << " ms later, the flush held for " << rw->pause_ms << " ms");
    EXPECT_EQ(o.signal, rw->ends_by);
    EXPECT_EQ(read_file(*dir / "out.txt"), "one whole record\r\n");
    if (reports(*rw))
      EXPECT_TRUE(o.err.starts_with("forrtl: error (200): program aborting due to ")) << o.err;
    else
      EXPECT_EQ(o.err, "");
  }
}

// Standard output redirected to a disk file takes each line in a write of its own, which a
// further signal after the grace does not cut either: the file ends after a whole line.
TEST(WaysToEnd, SignalsDuringALineToRedirectedOutputLeaveItWhole) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the thread sanitizer holds the report's trace back past the grace";
#endif
  const temp_dir dir;
  const std::string console = dir / "console.txt";
  const outcome o =
      run_process({"/bin/sh", "-c", "echo started; exec \"$0\" \"$1\" split_console 1 2500 >\"$2\"",
                   env_path("FRAME_PROBE", "frame_probe"), dir / "out.txt", console},
                  "", [&](const std::string& out, int pid) {
                    if (out != "started\n") return;
                    // The first half of the line is in the file: the write is in its pause.
                    for (int waited = 0; read_file(console).empty() && waited < 10000; waited += 10)
                      std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    kill(pid, SIGINT);
                    std::this_thread::sleep_for(std::chrono::milliseconds(900));
                    kill(pid, SIGTERM);
                  });
  // By the first signal, whose end the write held up, or by the further one as the write ends.
  EXPECT_TRUE(o.signal == SIGINT || o.signal == SIGTERM) << o.signal;
  EXPECT_EQ(read_file(console), "one whole line\r\n");
  EXPECT_TRUE(o.err.starts_with("forrtl: error (200): program aborting due to control-C event"))
      << o.err;
}

// A signal the program was started to ignore stays ignored: nohup's SIGHUP, a shell's SIGINT
// and SIGQUIT for a background job of a script, any under `trap ''`. The probe waits on; the
// signal it does catch then ends it as usual.
TEST(WaysToEnd, IgnoredSignalStaysIgnored) {
  struct row {
    int ignored;
    int then;  // caught, and ends the run
    std::string_view event;
  };
  const row rows[] = {{SIGHUP, SIGINT, "control-C"},
                      {SIGINT, SIGTERM, ""},
                      {SIGQUIT, SIGHUP, "window-CLOSE"},
                      {SIGTERM, SIGQUIT, "control-BREAK"}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << strsignal(r.ignored) << " ignored");
    temp_dir dir;
    // The shell's `trap ''` sets the signal's action to ignore, which exec keeps.
    const outcome o = run_process(
        {"/bin/sh", "-c", "trap '' " + std::to_string(r.ignored) + "; exec \"$0\" \"$1\" wait",
         env_path("FRAME_PROBE", "frame_probe"), dir / "out.txt"},
        "",
        [&](const std::string& out, int pid) {
          if (out != "waiting\r\n") return;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          kill(pid, r.ignored);
          kill(pid, r.ignored);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          kill(pid, r.then);
        },
        /*keep_input_open=*/true);
    EXPECT_EQ(o.signal, r.then);
    if (r.event.empty())
      EXPECT_EQ(o.err, "");
    else
      expect_report_with_trace(o.err, "forrtl: error (200): program aborting due to " +
                                          std::string(r.event) + " event\n");
    expect_record_written(dir);
  }
}

// The same while the run ends by itself: the signal waits for the end's write.
TEST(WaysToEnd, SignalDuringTheNormalEndsFlushLetsTheWriteFinish) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    temp_dir dir;
    const outcome o = run_probe(dir, "split_end", [&](const std::string& out, int pid) {
      if (out != "ready\r\n") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(pid, signal_number);
    });
    EXPECT_EQ(o.signal, signal_number);
    EXPECT_EQ(o.err, "");
    expect_record_written(dir);
  }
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
