// Inputs and outputs that are no files: FIFOs, pipes named by /dev/fd, devices. Each one ends
// as a file of the same bytes would, and a signal ends the run promptly also while the tool
// waits for one of them: the report, the death by the signal, and every record stamped kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"
#include "support/child.h"
#include "support/station_records.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::temp_dir;

// A header and `count` data records, and what they become.
std::string data_records(int count) {
  return "STATION|DATE\n" + test_support::data_records(count, 80);
}
std::string stamped_records(int count) {
  return "STATION|DATE\r\n" + test_support::stamped_records(count, 80);
}

struct stream_run {
  std::string script{};  // run by /bin/sh with the program in $WBANSTAMP_BIN; empty: the program
  std::string input{};   // standard input: the answers, and what follows them
  bool keep_input_open = false;
  int stderr_fd = -1;
  std::function<bool(const std::string& out, const std::string& err)> signal_when{};
  int signal_number = SIGINT;
  int second_signal = 0;
  std::chrono::milliseconds second_after = 1s;
};

child_result run_in(const fs::path& dir, const stream_run& run) {
  child_run child;
  if (run.script.empty()) {
    child.argv = {WBANSTAMP_BIN};
  } else {
    child.argv = {"/bin/sh", "-c", run.script};
  }
  for (char** e = environ; *e != nullptr; ++e) child.env.emplace_back(*e);
  child.env.push_back(std::string("WBANSTAMP_BIN=") + WBANSTAMP_BIN);
  child.directory = dir;
  child.input = run.input;
  child.keep_input_open = run.keep_input_open;
  child.stderr_fd = run.stderr_fd;
  child.limit = std::chrono::seconds(60);
  child.interrupt_when = run.signal_when;
  child.interrupt_signal = run.signal_number;
  child.second_signal = run.second_signal;
  child.second_after = run.second_after;
  const child_result r = run_child(child);
  EXPECT_EQ(r.trouble, "");
  EXPECT_FALSE(r.timed_out) << "the run did not end in time";
  // Generous: a run that waits for ever is what this catches, not a slow machine.
  if (r.end_after_signal.count() >= 0) {
    EXPECT_LT(r.end_after_signal, 10s);
  }
  return r;
}

std::string shown(const fs::path& dir, const std::string& name) {
  return shown_name((dir / name).string());
}

struct directory {
  temp_dir dir;
  fs::path path = fs::canonical(dir.path());
};

// Bytes in a pipe not read yet.
int pending(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

TEST(Streams, InputsAndOutputsThatAreNoFiles) {
  if (windows_program) GTEST_SKIP() << "names of this system's FIFOs and pipes";
  const std::string records = data_records(300), stamped = stamped_records(300);
  struct row {
    std::string name, script, answers_in, answers_out;
    std::string after_answers = "";  // more standard input after the three answers
    std::string result_file = "out.psv";
  };
  const row rows[] = {
      {"FifoInputWhoseProducerCloses",
       R"(mkfifo in.fifo; cat data.psv > in.fifo & "$WBANSTAMP_BIN"; s=$?; wait; exit $s)",
       "in.fifo", "out.psv"},
      {"DevStdinThatIsAPipe", "", "/dev/stdin", "out.psv", records},
      {"DevFdFromAPipe", R"(exec 4<&0; cat data.psv | "$WBANSTAMP_BIN" 3<&0 0<&4 4<&-)",
       "/dev/fd/3", "out.psv"},
      {"FifoOutputWithAReader",
       R"(mkfifo out.fifo; cat out.fifo > got.psv & "$WBANSTAMP_BIN"; s=$?; wait; exit $s)",
       "data.psv", "out.fifo", "", "got.psv"},
      {"DevFdToAPipe",
       R"sh(exec 5>&1; { "$WBANSTAMP_BIN" 3>&1 1>&5 5>&-; echo $? > status.txt; } | cat > got.psv;)sh"
       R"sh( exit "$(cat status.txt)")sh",
       "data.psv", "/dev/fd/3", "", "got.psv"},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    directory d;
    d.dir.write("data.psv", records);
    const child_result r = run_in(
        d.path, {.script = rw.script,
                 .input = rw.answers_in + "\n" + rw.answers_out + "\n14739\n" + rw.after_answers});
    ASSERT_TRUE(r.exited) << describe_end(r);
    EXPECT_EQ(r.status, 0);
    const auto full = [&](const std::string& n) {
      return n.starts_with("/") ? n : shown(d.path, n);
    };
    EXPECT_EQ(r.out, dialogue(full(rw.answers_in), full(rw.answers_out), 14739) + done_no_errors);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d.path / rw.result_file), stamped);
    EXPECT_EQ(read_file(d.path / "data.psv"), records);
  }
}

TEST(Streams, DevicesAsInputAndOutput) {
  if (windows_program) GTEST_SKIP() << "names of this system's devices";
  directory d;
  d.dir.write("data.psv", data_records(3));
  // Output to a device is written as to a pipe, and the device is not cut.
  const child_result to_null = run_in(d.path, {.input = "data.psv\n/dev/null\n14739\n"});
  EXPECT_TRUE(to_null.exited && to_null.status == 0) << describe_end(to_null);
  EXPECT_EQ(to_null.out, dialogue(shown(d.path, "data.psv"), "/dev/null", 14739) + done_no_errors);
  // A record without an end: the read error of its line as soon as it is known to be too long.
  const child_result from_zero = run_in(d.path, {.input = "/dev/zero\nout.psv\n14739\n"});
  EXPECT_TRUE(from_zero.exited && from_zero.status == 1) << describe_end(from_zero);
  EXPECT_EQ(from_zero.out, dialogue("/dev/zero", shown(d.path, "out.psv"), 14739) + read_error(1) +
                               done_with_errors);
  EXPECT_EQ(from_zero.err, "");
  EXPECT_EQ(read_file(d.path / "out.psv"), "");
  EXPECT_LT(from_zero.max_rss_kb, 64 * 1024);
}

// A FIFO input whose writer stays: every record sent is read, then the tool waits for more.
struct held_fifo {
  int fd = -1;
  held_fifo(const fs::path& name, const std::string& bytes) {
    if (mkfifo(name.c_str(), 0600) != 0) return;
    fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      close(fd);
      fd = -1;
    }
  }
  ~held_fifo() {
    if (fd >= 0) close(fd);
  }
  // The tool has taken every byte sent and had a moment to stamp them.
  bool drained() {
    if (pending(fd) != 0) return false;
    if (!drained_since) drained_since = std::chrono::steady_clock::now();
    return std::chrono::steady_clock::now() - *drained_since > 300ms;
  }
  std::optional<std::chrono::steady_clock::time_point> drained_since;
};

TEST(Streams, SignalWhileWaitingForAFifoInput) {
  if (windows_program) GTEST_SKIP() << "this system's FIFOs and signals";
  struct row {
    int signal_number;
    std::string event;  // the name in report 200; empty: no report
  };
  const row rows[] = {{SIGINT, "control-C"}, {SIGHUP, "window-CLOSE"}, {SIGTERM, ""}};
  for (const row& rw : rows) {
    SCOPED_TRACE(strsignal(rw.signal_number));
    directory d;
    held_fifo feed(d.path / "feed.psv", data_records(500));
    ASSERT_GE(feed.fd, 0);
    const child_result r = run_in(
        d.path,
        {.input = "feed.psv\nout.psv\n14739\n",
         .signal_when = [&](const std::string&, const std::string&) { return feed.drained(); },
         .signal_number = rw.signal_number});
    EXPECT_FALSE(r.exited) << describe_end(r);
    EXPECT_EQ(r.status, rw.signal_number);
    EXPECT_EQ(r.out, dialogue(shown(d.path, "feed.psv"), shown(d.path, "out.psv"), 14739));
    if (rw.event.empty())
      EXPECT_EQ(r.err, "");
    else
      expect_error_stream(
          {line("forrtl: error (200): program aborting due to " + rw.event + " event"), trace()},
          r.err);
    EXPECT_EQ(read_file(d.path / "out.psv"), stamped_records(500));
  }
}

TEST(Streams, SignalWhileWritingToAFifoNobodyReads) {
  if (windows_program) GTEST_SKIP() << "this system's FIFOs and signals";
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    directory d;
    // Far more than the FIFO holds.
    d.dir.write("data.psv", data_records(5000));
    ASSERT_EQ(mkfifo((d.path / "out.fifo").c_str(), 0600), 0);
    // A reader that never reads.
    const int reader = open((d.path / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int last = -1;
    const child_result r = run_in(d.path, {.input = "data.psv\nout.fifo\n14739\n",
                                           .signal_when =
                                               [&](const std::string&, const std::string&) {
                                                 // Full: the last write waits for room that never
                                                 // comes.
                                                 const int now = pending(reader);
                                                 const bool full = now > 60000 && now == last;
                                                 last = now;
                                                 return full;
                                               },
                                           .signal_number = signal_number});
    EXPECT_FALSE(r.exited) << describe_end(r);
    EXPECT_EQ(r.status, signal_number);
    EXPECT_EQ(r.out, dialogue(shown(d.path, "data.psv"), shown(d.path, "out.fifo"), 14739));
    if (signal_number == SIGINT)
      expect_error_stream(
          {line("forrtl: error (200): program aborting due to control-C event"), trace()}, r.err);
    else
      EXPECT_EQ(r.err, "");
    // What reached the FIFO: the records in order, one write each, so every one whole.
    std::string got(static_cast<std::size_t>(std::max(pending(reader), 0)), '\0');
    ASSERT_EQ(read(reader, got.data(), got.size()), static_cast<ssize_t>(got.size()));
    close(reader);
    const std::string all = stamped_records(5000);
    EXPECT_GT(got.size(), 60000u);
    EXPECT_EQ(got, all.substr(0, got.size()));
    EXPECT_TRUE(got.ends_with("\r\n"));
  }
}

// The end of the first signal cannot finish: the second ends the run by that signal, at once
// when it comes after the first one's half second of grace, else when that grace is over.
TEST(Streams, SecondSignalDuringAStuckEnd) {
  if (windows_program) GTEST_SKIP() << "this system's FIFOs and signals";
  for (const auto second_after : {1000ms, 0ms}) {
    SCOPED_TRACE(testing::Message() << "the second signal " << second_after.count() << " ms later");
    directory d;
    held_fifo feed(d.path / "feed.psv", data_records(3));
    ASSERT_GE(feed.fd, 0);
    // Standard error is a pipe that is full and never read: the report cannot be written, so
    // the end of the first signal cannot finish.
    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string filler(4096, 'z');
    while (write(err[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(err[1], F_SETFL, 0);
    const child_result r = run_in(
        d.path,
        {.input = "feed.psv\nout.psv\n14739\n",
         .stderr_fd = err[1],
         .signal_when = [&](const std::string&, const std::string&) { return feed.drained(); },
         .signal_number = SIGINT,
         .second_signal = SIGTERM,
         .second_after = second_after});
    close(err[0]);
    close(err[1]);
    EXPECT_FALSE(r.exited) << describe_end(r);
    EXPECT_EQ(r.status, SIGTERM);
    EXPECT_LT(r.end_after_signal, second_after + 8s);
    EXPECT_GE(r.end_after_signal, std::max<std::chrono::milliseconds>(second_after, 500ms))
        << "the first signal ended the run, or the second did within the grace";
    EXPECT_EQ(r.out, dialogue(shown(d.path, "feed.psv"), shown(d.path, "out.psv"), 14739));
  }
}

// A signal the run was started to ignore changes nothing in it: nohup's SIGHUP, SIGINT and
// SIGQUIT as a shell sets them for a background job of a script, SIGTERM under `trap ''`.
// The signals come halfway through the records of a FIFO, whose writer then sends the rest
// and closes: every record is stamped and the run ends normally.
TEST(Streams, IgnoredSignalsLeaveTheRunAlone) {
  if (windows_program) GTEST_SKIP() << "this system's FIFOs and signals";
  struct row {
    std::string name, script;
    int first, second;
  };
  const row rows[] = {
      {"nohup", R"(exec nohup "$WBANSTAMP_BIN")", SIGHUP, SIGHUP},
      {"a script's background job", R"(trap '' INT QUIT; exec "$WBANSTAMP_BIN")", SIGINT, SIGQUIT},
      {"trap '' TERM", R"(trap '' TERM; exec "$WBANSTAMP_BIN")", SIGTERM, SIGTERM},
  };
  const std::string all = data_records(500);
  // The first part ends after a whole record.
  const std::size_t half = all.find('\n', all.size() / 2) + 1;
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    directory d;
    held_fifo feed(d.path / "feed.psv", all.substr(0, half));
    ASSERT_GE(feed.fd, 0);
    child_run run;
    run.argv = {"/bin/sh", "-c", rw.script};
    for (char** e = environ; *e != nullptr; ++e) run.env.emplace_back(*e);
    run.env.push_back(std::string("WBANSTAMP_BIN=") + WBANSTAMP_BIN);
    run.directory = d.path;
    run.input = "feed.psv\nout.psv\n14739\n";
    run.limit = std::chrono::seconds(60);
    run.interrupt_when = [&](const std::string&, const std::string&) { return feed.drained(); };
    run.interrupt_signal = rw.first;
    run.second_signal = rw.second;
    run.second_after = 100ms;
    running_child c;
    start_child(run, c);
    ASSERT_EQ(c.result.trouble, "");
    ASSERT_TRUE(wait_for(c, [&](const std::string&, const std::string&) { return c.second_sent; }));
    std::this_thread::sleep_for(300ms);
    const std::string rest = all.substr(half);
    ASSERT_EQ(write(feed.fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(feed.fd);
    feed.fd = -1;
    const child_result r = finish_child(c);
    EXPECT_TRUE(r.exited && r.status == 0) << describe_end(r);
    EXPECT_EQ(r.out, dialogue(shown(d.path, "feed.psv"), shown(d.path, "out.psv"), 14739) +
                         done_no_errors);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d.path / "out.psv"), stamped_records(500));
  }
}

// The terminal of an interactive shell closed while the tool runs in the foreground: the
// system hangs up the terminal and signals the job, and the shell, ending, sends its jobs
// SIGHUP once more. The first one's end is let finish: every record read is in the file and
// the log holds report 200. The input is a FIFO whose writer stays, so that nothing but the
// signals ends the run and every record read waits in the output buffer.
TEST(Streams, TerminalClosedUnderAnInteractiveShell) {
  if (windows_program) GTEST_SKIP() << "this system's terminals and signals";
#ifdef __SANITIZE_THREAD__
  // The thread sanitizer holds back the signal that asks for the trace of the report, for
  // longer than the grace: the second SIGHUP then rightly ends a report that is held up.
  GTEST_SKIP() << "the report's trace outlasts the grace under the thread sanitizer";
#endif
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  directory d;
  held_fifo feed(d.path / "feed.psv", data_records(500));
  ASSERT_GE(feed.fd, 0);
  // Open in the tool until it ends: the end of the pipe tells it, the shell being gone.
  int alive[2];
  ASSERT_EQ(pipe2(alive, O_CLOEXEC), 0);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string("WBANSTAMP_BIN=") + WBANSTAMP_BIN);
  env.push_back("PS1=$ ");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string directory_name = d.path.string();
  int terminal = -1;
  const pid_t shell = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    if (dup2(alive[1], 9) < 0 || chdir(directory_name.c_str()) != 0) _exit(126);
    for (const int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) signal(s, SIG_DFL);
    char* argv[] = {const_cast<char*>("/bin/bash"), const_cast<char*>("--norc"),
                    const_cast<char*>("--noprofile"), const_cast<char*>("-i"), nullptr};
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  close(alive[1]);
  // What the terminal shows is read and dropped, so that nothing waits to write to it.
  const auto read_terminal = [&](std::chrono::milliseconds for_how_long) {
    const auto until = std::chrono::steady_clock::now() + for_how_long;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{terminal, POLLIN, 0};
      if (poll(&p, 1, 10) > 0 && read(terminal, buffer, sizeof buffer) <= 0) return;
    }
  };
  const std::string command =
      R"(sh -c 'echo $$ >tool.pid; exec "$WBANSTAMP_BIN" -w 14739 -o out.psv feed.psv 2>run.log')"
      "\n";
  ASSERT_EQ(write(terminal, command.data(), command.size()), static_cast<ssize_t>(command.size()));
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!feed.drained() && std::chrono::steady_clock::now() < give_up) read_terminal(20ms);
  ASSERT_TRUE(feed.drained()) << "the tool did not read its input";
  close(terminal);
  // The tool's end: the last holder of the pipe's write end is gone.
  pollfd ended{alive[0], POLLIN, 0};
  const bool in_time = poll(&ended, 1, 20000) > 0;
  if (!in_time) {
    const std::string pid = read_file(d.path / "tool.pid");
    if (!pid.empty()) kill(std::stoi(pid), SIGKILL);
  }
  close(alive[0]);
  int shell_status = 0;
  waitpid(shell, &shell_status, 0);
  ASSERT_TRUE(in_time) << "the tool did not end";
  EXPECT_EQ(read_file(d.path / "out.psv"), stamped_records(500));
  expect_error_stream(
      {line("forrtl: error (200): program aborting due to window-CLOSE event"), trace()},
      read_file(d.path / "run.log"));
}

// Standard input and output as the input and output files ("CON"): on both systems a pipe,
// one written record by record.
TEST(Streams, ConsolePipesAsInputAndOutput) {
  const std::string records = data_records(50), stamped = stamped_records(50);
  const std::string answers = "CON\nCON\n14739\n";
  const std::string echo = dialogue("CON", "CON", 14739);
  directory d;
  // The producer closes: the data ends as a file's would.
  const child_result done = run_in(d.path, {.input = answers + records});
  EXPECT_TRUE(done.exited && done.status == 0) << describe_end(done);
  EXPECT_EQ(done.out, echo + stamped + done_no_errors);
  EXPECT_EQ(done.err, "");
  // The producer stays: every record sent is stamped at once, then control-C ends the wait.
  const child_result stopped =
      run_in(d.path, {.input = answers + records,
                      .keep_input_open = true,
                      .signal_when = [&](const std::string& out, const std::string&) {
                        return out == echo + stamped;
                      }});
  if (windows_program) {
    EXPECT_TRUE(stopped.exited && stopped.status == interrupt_exit_status) << describe_end(stopped);
  } else {
    EXPECT_FALSE(stopped.exited) << describe_end(stopped);
    EXPECT_EQ(stopped.status, SIGINT);
  }
  EXPECT_EQ(stopped.out, echo + stamped);
  expect_error_stream(
      {line("forrtl: error (200): program aborting due to control-C event"), trace()}, stopped.err);
}

}  // namespace
}  // namespace e2e
