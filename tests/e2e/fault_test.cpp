// Faults from outside: a full disk, a standard output that cannot be written, read errors,
// files the user may not write or read, interrupts, a huge line, binary input. Whatever goes
// wrong, the input stays untouched, the output holds only whole records stamped before the
// failure, the report says what failed, and the exit status says that it failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"
#include "support/child.h"
#include "support/station_records.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

using test_support::data_records;
using test_support::stamped_records;

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::temp_dir;

struct fault_run {
  std::vector<std::string> wrapper{};  // a program the tool runs under, with its arguments
  std::string answers{};
  bool keep_input_open = false;  // answers from a pipe that stays open
  int stdout_fd = -1;            // the child's standard output, else collected
  bool ignore_file_size_signal = false;
  // Asked as output arrives; once it says yes, the tool gets SIGINT.
  std::function<bool(const std::string& out, const std::string& err)> interrupt_when{};
};

using fault_result = child_result;

// Standard error missing, a device named ERR cannot be opened on it.
constexpr int no_such_device_status = 42;

bool running_as_root() { return geteuid() == 0; }

// The same program as an unprivileged user, for whom permissions mean what they say.
std::vector<std::string> unprivileged() {
  if (!running_as_root()) return {};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// The tool in `dir`, with the environment of the tests.
child_run tool_child(const fs::path& dir, const fault_run& run) {
  child_run child;
  child.argv = run.wrapper;
  child.argv.push_back(WBANSTAMP_BIN);
  for (char** e = environ; *e != nullptr; ++e) child.env.emplace_back(*e);
  child.directory = dir;
  child.input = run.answers;
  child.limit = std::chrono::seconds(120);
  child.keep_input_open = run.keep_input_open;
  child.stdout_fd = run.stdout_fd;
  child.ignore_file_size_signal = run.ignore_file_size_signal;
  child.interrupt_when = run.interrupt_when;
  return child;
}

void expect_ended_in_time(const fault_result& r) {
  EXPECT_EQ(r.trouble, "");
  EXPECT_FALSE(r.timed_out) << "the run did not end in time";
}

fault_result run_tool(const fs::path& dir, const fault_run& run) {
  const fault_result r = run_child(tool_child(dir, run));
  expect_ended_in_time(r);
  return r;
}

// A directory the unprivileged user can work in, with the input file in it.
struct fixture {
  temp_dir dir;
  fs::path path = fs::canonical(dir.path());
  std::string input_bytes;
  fixture(std::string bytes) : input_bytes(std::move(bytes)) {
    fs::permissions(path, fs::perms::all);
    write("in.psv", input_bytes);
  }
  std::string full(const std::string& name) const { return (path / name).string(); }
  /// The full name as the program shows it.
  std::string shown(const std::string& name) const { return shown_name(full(name)); }
  void write(const std::string& name, const std::string& bytes) const {
    dir.write(name, bytes);
    fs::permissions(path / name, fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read);
  }
  void expect_input_untouched() const { EXPECT_EQ(read_file(path / "in.psv"), input_bytes); }
};

// The records below: an 11-byte station field, the bar, the rest; a line feed, or CR LF once
// stamped.
constexpr int rest_length = 87;
constexpr int record_text_length = 11 + 1 + rest_length;
constexpr int record_length = record_text_length + 1;
constexpr int stamped_record_length = record_text_length + 2;
// What one read of a file takes.
constexpr int file_read_size = 128 * 1024;
// The file-size limit of the limit tests, and the whole stamped records it holds.
constexpr int file_size_limit = 50000;
constexpr int records_under_limit = file_size_limit / stamped_record_length;

std::vector<std::string> under_file_size_limit() {
  return {"/usr/bin/prlimit", "--fsize=" + std::to_string(file_size_limit)};
}

void expect_exit(const fault_result& r, int status) {
  EXPECT_TRUE(r.exited) << "ended by signal " << r.status;
  EXPECT_EQ(r.status, status);
}

void expect_signal(const fault_result& r, int signal_number) {
  EXPECT_FALSE(r.exited) << "exited with " << r.status;
  EXPECT_EQ(r.status, signal_number);
}

// Ended by control-C, which Wine makes of the signal.
void expect_interrupted(const fault_result& r) {
  if (windows_program) return expect_exit(r, interrupt_exit_status);
  expect_signal(r, SIGINT);
}

// Wine's prefix belongs to the user who made it; no other user can run the program in it.
bool unprivileged_run_impossible() { return windows_program && running_as_root(); }

std::string answers(const fixture& f, const std::string& output = "") {
  (void)f;
  return "in.psv\n" + output + "\n14739\n";
}

// A write beyond the file-size limit (ulimit -f) fails as on a full disk: with its signal
// ignored by the parent, and with the signal as it comes, which must not kill the run in
// the middle of a record.
TEST(Faults, FileSizeLimit) {
  struct row {
    std::string_view name;
    bool ignore_file_size_signal;
    bool under_wine;  // Wine ends itself at the signal of a file-size limit
  };
  const row rows[] = {{"signal ignored, as a full disk", true, true},
                      {"signal as it comes", false, false}};
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    if (windows_program && !rw.under_wine) continue;
    fixture f(data_records(3000, rest_length));
    const fault_result r =
        run_tool(f.path, {.wrapper = under_file_size_limit(),
                          .answers = answers(f),
                          .ignore_file_size_signal = rw.ignore_file_size_signal});
    expect_exit(r, 38);
    EXPECT_EQ(r.out, dialogue(f.shown("in.psv"), f.shown("in.psv.new"), 14739));
    expect_error_stream(
        {system_line(),
         line("forrtl: severe (38): error during write, unit 13, file " + f.shown("in.psv.new")),
         trace()},
        r.err);
    // The whole records that fit under the limit; the part of one beyond them is cut off.
    EXPECT_EQ(read_file(f.path / "in.psv.new"), stamped_records(records_under_limit, rest_length));
    f.expect_input_untouched();
  }
}

// A soft limit of processor time, as batch systems set (ulimit -S -t): its SIGXCPU ends the
// run as SIGTERM does, with every record stamped in the output, and the death by the signal.
TEST(Faults, ProcessorTimeLimit) {
  if (windows_program) GTEST_SKIP() << "this system's resource limits";
  // Every record overflows its station field: each one is a report with a trace, so the
  // pass takes seconds of processor time.
  constexpr int count = 400000;
  std::string input, stamped;
  for (int i = 0; i < count; ++i) {
    input += "ABC1234|" + std::to_string(i) + "\n";
    stamped += "ABC****|" + std::to_string(i) + "\r\n";
  }
  fixture f(input);
  const fault_result r = run_tool(
      f.path, {.wrapper = {"/usr/bin/prlimit", "--cpu=1:60"}, .answers = "in.psv\n\n99999\n"});
  expect_signal(r, SIGXCPU);
  EXPECT_EQ(r.out, dialogue(f.shown("in.psv"), f.shown("in.psv.new"), 99999));
  // Whole records, and all of them: as many as the reports of their stamps, give or take the
  // one the signal met.
  const std::string output = read_file(f.path / "in.psv.new");
  EXPECT_TRUE(output.ends_with("\r\n"));
  EXPECT_EQ(output, stamped.substr(0, output.size()));
  EXPECT_LT(output.size(), stamped.size()) << "the run finished before its limit";
  const auto records = std::count(output.begin(), output.end(), '\n');
  std::ptrdiff_t reports = 0;
  for (std::size_t at = r.err.find("(63)"); at != std::string::npos;
       at = r.err.find("(63)", at + 1))
    ++reports;
  EXPECT_LE(std::abs(records - reports), 1) << records << " records, " << reports << " reports";
  f.expect_input_untouched();
}

TEST(Faults, StandardOutputThatCannotBeWritten) {
  struct row {
    std::string_view name;
    std::function<int()> make_stdout;
  };
  const row rows[] = {{"closed pipe",
                       [] {
                         int p[2];
                         if (pipe(p) != 0) return -1;
                         close(p[0]);
                         return p[1];
                       }},
                      {"full device", [] { return open("/dev/full", O_WRONLY); }}};
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    fixture f(data_records(3, rest_length));
    const int fd = rw.make_stdout();
    ASSERT_GE(fd, 0);
    const fault_result r = run_tool(f.path, {.answers = answers(f), .stdout_fd = fd});
    close(fd);
    expect_exit(r, 38);
    expect_error_stream(
        {system_line(), line("forrtl: severe (38): error during write, unit -1, file CONOUT$"),
         trace()},
        r.err);
    EXPECT_FALSE(fs::exists(f.path / "in.psv.new"));
    f.expect_input_untouched();
  }
}

TEST(Faults, ReadErrorInTheMiddleOfTheInput) {
  if (system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
  // The failure is injected into the read system call, which only the POSIX build reads
  // its files with.
  if (windows_program) GTEST_SKIP() << "Wine reads files by other system calls";
  // The first read of the input takes the whole records that fit in it, and maybe part of
  // the next; the second one fails, in that next record.
  constexpr int count = 2000, whole_records_read = file_read_size / record_length;
  static_assert(count * record_length > file_read_size, "the input must need a second read");
  fixture f(data_records(count, rest_length));
  const fault_result r = run_tool(
      f.path, {.wrapper = {"/usr/bin/strace", "-f", "-o", "/dev/null", "-P", f.full("in.psv"), "-e",
                           "trace=read", "-e", "inject=read:error=EIO:when=2+"},
               .answers = answers(f)});
  expect_exit(r, 1);
  EXPECT_EQ(r.out, dialogue(f.shown("in.psv"), f.shown("in.psv.new"), 14739) +
                       read_error(whole_records_read + 1) + done_with_errors);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(f.path / "in.psv.new"), stamped_records(whole_records_read, rest_length));
  f.expect_input_untouched();
}

TEST(Faults, InputThatFailsAtItsFirstRead) {
  fixture f("");
  const fault_result r =
      run_tool(f.path, {.answers = "/proc/self/mem\n" + f.full("out.psv") + "\n14739\n"});
  expect_exit(r, 1);
  EXPECT_EQ(r.out, dialogue(shown_name("/proc/self/mem"), f.shown("out.psv"), 14739) +
                       read_error(1) + done_with_errors);
  EXPECT_EQ(read_file(f.path / "out.psv"), "");
}

TEST(Faults, ReadOnlyExistingOutputKeepsItsContent) {
  if (unprivileged_run_impossible()) GTEST_SKIP() << "no other user can run Wine's prefix";
  fixture f(data_records(3, rest_length));
  f.write("out.psv", "keep me\n");
  fs::permissions(f.path / "out.psv",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const fault_result r =
      run_tool(f.path, {.wrapper = unprivileged(), .answers = answers(f, "out.psv")});
  expect_exit(r, 38);
  EXPECT_EQ(r.out, dialogue(f.shown("in.psv"), f.shown("out.psv"), 14739));
  // The system's own words for the refusal come before the report.
  expect_error_stream(
      {line(windows_program ? "forrtl: Access is denied." : "forrtl: Permission denied"),
       line("forrtl: severe (38): error during write, unit 13, file " + f.shown("out.psv")),
       trace()},
      r.err);
  EXPECT_EQ(read_file(f.path / "out.psv"), "keep me\n");
  f.expect_input_untouched();
}

TEST(Faults, UnreadableInput) {
  if (unprivileged_run_impossible()) GTEST_SKIP() << "no other user can run Wine's prefix";
  fixture f(data_records(3, rest_length));
  fs::permissions(f.path / "in.psv", fs::perms::none);
  const fault_result r = run_tool(f.path, {.wrapper = unprivileged(), .answers = answers(f)});
  fs::permissions(f.path / "in.psv", fs::perms::owner_read | fs::perms::owner_write);
  expect_exit(r, 9);
  EXPECT_EQ(r.out, dialogue(f.shown("in.psv"), f.shown("in.psv.new"), 14739));
  expect_error_stream({line("forrtl: severe (9): permission to access file denied, unit 11, file " +
                            f.shown("in.psv")),
                       trace()},
                      r.err);
  EXPECT_EQ(read_file(f.path / "in.psv.new"), "");
  f.expect_input_untouched();
}

const std::string interrupt_report = "forrtl: error (200): program aborting due to control-C event";

TEST(Faults, InterruptAtAPrompt) {
  fixture f(data_records(3, rest_length));
  const fault_result r = run_tool(
      f.path,
      {.keep_input_open = true, .interrupt_when = [](const std::string& out, const std::string&) {
         return out == input_prompt;
       }});
  expect_interrupted(r);
  EXPECT_EQ(r.out, input_prompt);
  expect_error_stream({line(interrupt_report), trace()}, r.err);
#ifndef __SANITIZE_THREAD__  // the thread sanitizer holds back the signal that asks for it
  // The trace is of the main thread, waiting in its console read.
  EXPECT_NE(r.err.find("read_formatted"), std::string::npos) << r.err;
#endif
  EXPECT_FALSE(fs::exists(f.path / "in.psv.new"));
}

TEST(Faults, InterruptInTheMiddleOfALongPass) {
  // Every record overflows its four-character station field, so each one is reported and
  // the pass is slow enough to be met in the middle.
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "ABC1234|" + std::to_string(i) + "\n";
  fixture f(input);
  const fault_result r =
      run_tool(f.path, {.answers = "in.psv\n\n99999\n",
                        .interrupt_when = [](const std::string&, const std::string& err) {
                          std::size_t reports = 0;
                          for (std::size_t at = err.find("(63)"); at != std::string::npos;
                               at = err.find("(63)", at + 1))
                            ++reports;
                          return reports >= 50;
                        }});
  expect_interrupted(r);
  EXPECT_EQ(r.out, dialogue(f.shown("in.psv"), f.shown("in.psv.new"), 99999));
  const std::size_t at = r.err.find(interrupt_report + "\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(r.err.substr(at + interrupt_report.size() + 1, 5), "Image");
  // Only whole records, each the stamp of the input record at its place.
  const std::string output = read_file(f.path / "in.psv.new");
  std::string expected;
  for (int i = 0; expected.size() < output.size(); ++i)
    expected += "ABC****|" + std::to_string(i) + "\r\n";
  EXPECT_EQ(output, expected);
  EXPECT_GE(output.size(), 50u * 11u);
  f.expect_input_untouched();
}

TEST(Faults, HugeInputWithoutALineFeed) {
  fixture f("");
  // Two gigabytes of NUL bytes that take no room on the disk.
  ASSERT_EQ(truncate((f.path / "in.psv").c_str(), 2LL << 30), 0);
  f.input_bytes.clear();
  const fault_result r = run_tool(f.path, {.answers = answers(f)});
  expect_exit(r, 1);
  EXPECT_EQ(r.out, dialogue(f.shown("in.psv"), f.shown("in.psv.new"), 14739) + read_error(1) +
                       done_with_errors);
  EXPECT_EQ(read_file(f.path / "in.psv.new"), "");
  // The record is never held whole: memory stays far below its size.
  EXPECT_LT(r.max_rss_kb, 200 * 1024);
  EXPECT_EQ(fs::file_size(f.path / "in.psv"), 2ULL << 30);
}

TEST(Faults, BinaryInput) {
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    std::string bytes(65536, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    fixture f(bytes);
    const fault_result r = run_tool(f.path, {.answers = answers(f)});
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_NE(r.status, 0);
    if (r.status == 1) {
      EXPECT_TRUE(r.out.ends_with(done_with_errors)) << r.out;
    } else {
      EXPECT_TRUE(r.err.find("forrtl: severe (" + std::to_string(r.status) + "): ") !=
                  std::string::npos)
          << r.err;
    }
    f.expect_input_untouched();
  }
}

// Two runs side by side on the same files, as overlapping batches or a rerun start them.
// Whatever the timing, each run either finishes or is refused with report 38 before it
// writes; no input is touched and no output mixes the records of two runs.
struct two_runs {
  std::string_view name;
  std::string first_in, first_out, second_in, second_out;
};
const two_runs pairs[] = {
    {"crossed", "a.psv", "b.psv", "b.psv", "a.psv"},
    {"crossed, the other way round", "b.psv", "a.psv", "a.psv", "b.psv"},
    {"same output", "a.psv", "out.psv", "b.psv", "out.psv"},
    {"same output, the other way round", "b.psv", "out.psv", "a.psv", "out.psv"},
};

std::string answers_for(const std::string& in, const std::string& out, int wban) {
  return in + "\n" + out + "\n" + std::to_string(wban) + "\n";
}

// Records whose station field is four characters wide: each stamp is report 63, so a run
// whose standard error is no longer read stops in the middle of its pass, holding its files.
std::string narrow_records(char mark, int count) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += std::string("AB") + mark + "1234|" + std::to_string(i) + "\n";
  return s;
}
std::string narrow_stamped(char mark, int count) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += std::string("AB") + mark + "****|" + std::to_string(i) + "\r\n";
  return s;
}

TEST(TwoRuns, OneHoldsItsFilesWhileTheOtherStarts) {
  constexpr int count = 3000;
  for (const two_runs& p : pairs) {
    SCOPED_TRACE(p.name);
    fixture f("");
    const std::map<std::string, std::string> inputs = {{"a.psv", narrow_records('A', count)},
                                                       {"b.psv", narrow_records('B', count)}};
    for (const auto& [name, bytes] : inputs) f.write(name, bytes);
    running_child first;
    start_child(tool_child(f.path, {.answers = answers_for(p.first_in, p.first_out, 14739)}),
                first);
    ASSERT_EQ(first.result.trouble, "");
    ASSERT_TRUE(wait_for(first, [](const std::string&, const std::string& err) {
      return err.find("(63)") != std::string::npos;
    })) << "the first run never reached its pass";
    const fault_result second =
        run_tool(f.path, {.answers = answers_for(p.second_in, p.second_out, 22222)});
    const fault_result held = finish_child(first);
    expect_ended_in_time(held);

    // The second run is refused at its output, before it writes anything...
    expect_exit(second, 38);
    EXPECT_EQ(second.out, dialogue(f.shown(p.second_in), f.shown(p.second_out), 22222));
    expect_error_stream(output_held(f.shown(p.second_out)), second.err);
    // ...and the first finishes its pass over every record.
    expect_exit(held, 1);
    EXPECT_EQ(held.out,
              dialogue(f.shown(p.first_in), f.shown(p.first_out), 14739) + done_with_errors);
    const char mark = p.first_in == "a.psv" ? 'A' : 'B';
    EXPECT_EQ(read_file(f.path / p.first_out), narrow_stamped(mark, count));
    for (const auto& [name, bytes] : inputs)
      if (name != p.first_out) {
        EXPECT_EQ(read_file(f.path / name), bytes) << name;
      }
  }
}

// `count` records of 100 bytes, line feed included, with the mark in the station field.
std::string station_records(char mark, int count) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += std::string("US") + mark + "00099999|" + std::string(rest_length, 'a' + i % 26) + "\n";
  return s;
}
std::string station_stamped(char mark, int count, int wban) {
  char station[9];
  std::snprintf(station, sizeof station, "%08d", wban);
  std::string s;
  for (int i = 0; i < count; ++i)
    s += std::string("US") + mark + station + "|" + std::string(rest_length, 'a' + i % 26) + "\r\n";
  return s;
}
// Whether `file` is what a run makes of the start of an input whose whole stamp is `whole`:
// its first records, and perhaps the beginning of the next one with a line end of its own,
// when the input was being written while it was read.
bool stamped_start(const std::string& file, const std::string& whole) {
  if (file.size() > whole.size() || (!file.empty() && !file.ends_with("\r\n"))) return false;
  const std::size_t kept = whole.compare(0, file.size(), file) == 0 ? file.size() : file.size() - 2;
  return whole.compare(0, kept, file, 0, kept) == 0;
}

// One run of a pair: finished with no errors, or refused at its output.
bool check_run(const fixture& f, const fault_result& r, const std::string& in,
               const std::string& out, int wban) {
  expect_ended_in_time(r);
  EXPECT_TRUE(r.exited && (r.status == 0 || r.status == 38)) << describe_end(r);
  const std::string console = dialogue(f.shown(in), f.shown(out), wban);
  if (r.status == 0) {
    EXPECT_EQ(r.out, console + done_no_errors);
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(r.out, console);
    expect_error_stream(output_held(f.shown(out)), r.err);
  }
  return r.exited && r.status == 0;
}

TEST(TwoRuns, StartedTogetherManyTimes) {
  // Two megabytes: a pass takes a few milliseconds, about as long as starting a run.
  constexpr int count = 20000;
  const std::map<std::string, std::string> inputs = {{"a.psv", station_records('A', count)},
                                                     {"b.psv", station_records('B', count)}};
  const int rounds = windows_program ? 8 : 15;
  std::map<std::string, int> outcomes;
  for (const two_runs& p : pairs) {
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(testing::Message() << p.name << ", round " << round);
      fixture f("");
      for (const auto& [name, bytes] : inputs) f.write(name, bytes);
      running_child first, second;
      start_child(tool_child(f.path, {.answers = answers_for(p.first_in, p.first_out, 11111)}),
                  first);
      // From the same moment to a few milliseconds apart, about the time a pass takes.
      std::this_thread::sleep_for(std::chrono::microseconds(700 * (round % 5)));
      start_child(tool_child(f.path, {.answers = answers_for(p.second_in, p.second_out, 22222)}),
                  second);
      const fault_result r1 = finish_child(first), r2 = finish_child(second);
      const bool ok1 = check_run(f, r1, p.first_in, p.first_out, 11111);
      const bool ok2 = check_run(f, r2, p.second_in, p.second_out, 22222);
      ++outcomes[std::string(p.name) + ": " + (ok1 ? "first finished" : "first refused") + ", " +
                 (ok2 ? "second finished" : "second refused")];

      const char mark1 = p.first_in == "a.psv" ? 'A' : 'B';
      const char mark2 = p.second_in == "a.psv" ? 'A' : 'B';
      const std::string out1 = read_file(f.path / p.first_out);
      const std::string out2 = read_file(f.path / p.second_out);
      if (p.first_out == p.second_out) {
        // One of them gets the output whatever the timing, and it holds one run's records.
        EXPECT_TRUE(ok1 || ok2) << "both runs were refused";
        EXPECT_TRUE((ok1 && out1 == station_stamped(mark1, count, 11111)) ||
                    (ok2 && out1 == station_stamped(mark2, count, 22222)))
            << "the output holds " << out1.size() << " bytes";
        for (const auto& [name, bytes] : inputs)
          EXPECT_TRUE(read_file(f.path / name) == bytes) << name << " changed";
        continue;
      }
      // Crossed: a refused run leaves its output, the other's input, as it was. A run that
      // finished stamped its input: all of it as it was, or, when it opened it after the
      // other had begun to write it, what it found of the other's output.
      const auto expect_output = [&](bool ok, bool other_ok, const std::string& out,
                                     const std::string& name, char own, char other, int wban) {
        if (!ok) {
          EXPECT_TRUE(out == inputs.at(name)) << name << " holds " << out.size() << " bytes";
          return;
        }
        EXPECT_TRUE(out == station_stamped(own, count, wban) ||
                    (other_ok && stamped_start(out, station_stamped(other, count, wban))))
            << name << " holds " << out.size() << " bytes";
      };
      expect_output(ok1, ok2, out1, p.first_out, mark1, mark2, 11111);
      expect_output(ok2, ok1, out2, p.second_out, mark2, mark1, 22222);
    }
  }
  for (const auto& [outcome, times] : outcomes) std::cout << outcome << ": " << times << "\n";
}

// Another program's lock over a whole file (lockf, fcntl, or an open-file-description lock)
// covers the bytes the runs of the tool lock among themselves. It keeps no run out: the run
// finishes, without waiting for that lock to go.
TEST(TwoRuns, AnotherProgramsLockKeepsNoRunOut) {
  if (windows_program) GTEST_SKIP() << "this system's record locks";
  struct held_lock {
    std::string file;
    short type;
    bool description = false;  // an open-file-description lock, not a process's
  };
  struct row {
    std::string_view name;
    std::vector<held_lock> locks;
  };
  const row rows[] = {
      {"a shared lock on the input", {{"in.psv", F_RDLCK}}},
      {"an exclusive lock on the input", {{"in.psv", F_WRLCK}}},
      {"a shared lock on the output", {{"out.psv", F_RDLCK}}},
      {"an exclusive lock on the output", {{"out.psv", F_WRLCK}}},
      {"exclusive locks on both", {{"in.psv", F_WRLCK}, {"out.psv", F_WRLCK}}},
      {"a description's exclusive lock on the input", {{"in.psv", F_WRLCK, true}}},
  };
  constexpr int count = 3000;
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    fixture f(data_records(count, rest_length));
    f.write("out.psv", "an earlier output\n");
    std::vector<int> held;
    for (const held_lock& l : rw.locks) {
      const int fd = open((f.path / l.file).c_str(), l.type == F_RDLCK ? O_RDONLY : O_RDWR);
      ASSERT_GE(fd, 0);
      struct flock whole {};
      whole.l_type = l.type;
      whole.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(fd, l.description ? F_OFD_SETLK : F_SETLK, &whole), 0);
      held.push_back(fd);
    }
    const fault_result r = run_tool(f.path, {.answers = answers(f, "out.psv")});
    for (const int fd : held) close(fd);
    expect_exit(r, 0);
    EXPECT_EQ(r.out, dialogue(f.shown("in.psv"), f.shown("out.psv"), 14739) + done_no_errors);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(f.path / "out.psv"), stamped_records(count, rest_length));
    f.expect_input_untouched();
  }
}

// Cron and daemon wrappers start programs with standard descriptors closed. No file the
// tool opens may take one of them: the reports of that stream would be written into it.
TEST(Faults, ClosedStandardDescriptors) {
  // The record of too narrow a station field lies beyond the first read of the input, so
  // its report 63 would land in the middle of the input file.
  const std::string records = data_records(2000, rest_length) + "ABC12|narrow\n";
  const std::string stamped = stamped_records(2000, rest_length) + "ABC**|narrow\r\n";
  enum class seen : std::uint8_t { nothing, first_prompt, dialogue, whole_pass };
  const std::vector<error_item> stdout_failed = {
      line("forrtl: severe (38): error during write, unit -1, file CONOUT$"), trace()};
  const std::vector<error_item> stdin_failed = {
      line("forrtl: severe (39): error during read, unit -4, file CONIN$"), trace()};
  struct row {
    std::string_view name, closing;  // shell redirections that close descriptors
    std::string output_answer;
    int status;
    seen out;
    std::vector<error_item> err;
  };
  const row rows[] = {
      {"standard error", "2>&-", "", 1, seen::whole_pass, {}},
      // The device of standard error, which the process does not have.
      {"standard error, written by name", "2>&-", "ERR", no_such_device_status, seen::dialogue, {}},
      {"standard output", ">&-", "", 38, seen::nothing, stdout_failed},
      {"standard output and error", ">&- 2>&-", "", 38, seen::nothing, {}},
      {"standard input", "<&-", "", 39, seen::first_prompt, stdin_failed},
      {"all three", "<&- >&- 2>&-", "", 38, seen::nothing, {}},
  };
  // Wine started with a standard descriptor closed can leave its server waiting on that
  // process for good, which stops every Wine program after it: the Windows program's own
  // check (a missing standard handle stays missing) is its unit test's.
  if (windows_program) GTEST_SKIP() << "Wine's server can hang on a closed standard descriptor";
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    fixture f(records);
    const fault_result r =
        run_tool(f.path, {.wrapper = {"/bin/sh", "-c", "exec \"$0\" " + std::string(rw.closing)},
                          .answers = answers(f, rw.output_answer)});
    expect_exit(r, rw.status);
    const std::string talk =
        dialogue(f.shown("in.psv"),
                 rw.output_answer.empty() ? f.shown("in.psv.new") : rw.output_answer, 14739);
    switch (rw.out) {
      case seen::nothing: EXPECT_EQ(r.out, ""); break;
      case seen::first_prompt: EXPECT_EQ(r.out, input_prompt); break;
      case seen::dialogue: EXPECT_EQ(r.out, talk); break;
      case seen::whole_pass: EXPECT_EQ(r.out, talk + done_with_errors); break;
    }
    expect_error_stream(rw.err, r.err);
    if (rw.out == seen::whole_pass) {
      EXPECT_EQ(read_file(f.path / "in.psv.new"), stamped);
    } else if (rw.output_answer.empty()) {
      EXPECT_FALSE(fs::exists(f.path / "in.psv.new"));
    }
    f.expect_input_untouched();
  }
}

// A full name cut to its 700-character field names another file: here the input's and the
// output's cut names are those of the existing station.psv, which must be neither read nor
// overwritten. The run stops before anything is opened or created.
TEST(Faults, FullNameLongerThanItsField) {
  fixture f(data_records(3, rest_length));
  // A directory whose full name, as the program shows it, has 688 characters.
  const std::string deep = deep_file(f.path, 688 - shown_name("").size() + 12, "station.psv",
                                     "STATION|X\nUSW00099999|keep\n");
  const std::string dir = deep.substr(0, deep.size() - 12);
  f.write(dir + "/station.psv.orig", data_records(2, rest_length));
  const std::string too_long = " has a full name longer than 700 characters, stopping program\r\n";
  struct row {
    std::string_view name;
    std::string answers, expect_stdout;
    std::vector<error_item> expect_stderr = {};
  };
  const std::string orig = dir + "/station.psv.orig", stamped = dir + "/station.psv.stamped";
  const row rows[] = {
      // Windows takes no name that long for its attributes: the input does not exist there.
      {"input", "  " + orig + "  \n\n14739\n",
       input_prompt + (windows_program ? not_found_stop(orig) : orig + too_long)},
      // Nor does it make a full name of a name that long, and the name stands as typed.
      {"output", "in.psv\n" + stamped + "\n14739\n",
       input_prompt + output_prompt +
           (windows_program ? not_found_stop(stamped) : stamped + too_long),
       windows_program ? std::vector<error_item>{system_line()} : std::vector<error_item>{}},
      {"missing input", dir + "/nothere.psv.orig\n\n14739\n",
       input_prompt + not_found_stop(dir + "/nothere.psv.orig")},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    const fault_result r = run_tool(f.path, {.answers = rw.answers});
    expect_exit(r, 1);
    EXPECT_EQ(r.out, rw.expect_stdout);
    expect_error_stream(rw.expect_stderr, r.err);
    EXPECT_EQ(read_file(f.path / deep), "STATION|X\nUSW00099999|keep\n");
    EXPECT_EQ(read_file(f.path / orig), data_records(2, rest_length));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(f.path / dir)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"station.psv", "station.psv.orig"}));
    EXPECT_FALSE(fs::exists(f.path / "in.psv.new"));
    f.expect_input_untouched();
  }
}

// Too many open files (ulimit -n): the output cannot be opened, and the report says why,
// with a trace although the program file cannot be opened to name the routines.
TEST(Faults, TooManyOpenFiles) {
  if (windows_program) GTEST_SKIP() << "Wine needs descriptors of its own";
  fixture f(data_records(3, rest_length));
  // The least limit the program loads under: one descriptor free, which the input takes, so
  // the output finds none left. (The descriptors the test runner passes on count too.)
  fault_result r;
  for (int limit = 3; limit < 64; ++limit) {
    fs::remove(f.path / "in.psv.new");
    r = run_tool(f.path, {.wrapper = {"/usr/bin/prlimit", "--nofile=" + std::to_string(limit)},
                          .answers = answers(f)});
    // The loader's own failure, before the program has run at all.
    if (!(r.exited && r.status == 127 && r.out.empty())) break;
  }
  expect_exit(r, 30);
  EXPECT_EQ(r.out, dialogue(f.shown("in.psv"), f.shown("in.psv.new"), 14739));
  expect_error_stream(
      {line("forrtl: Too many open files"),
       line("forrtl: severe (30): open failure, unit 13, file " + f.shown("in.psv.new")), trace()},
      r.err);
  EXPECT_EQ(read_file(f.path / "in.psv.new"), "");
  f.expect_input_untouched();
}

// However little memory the system grants, the run ends normally or with the report of
// memory that ran out, and leaves only whole stamped records.
TEST(Faults, AddressSpaceLimits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need more address space than any of the limits";
#endif
  if (windows_program) GTEST_SKIP() << "Wine needs more address space than any of the limits";
  fixture f(data_records(3000, rest_length));
  const std::string full_dialogue = dialogue(f.shown("in.psv"), f.shown("in.psv.new"), 14739);
  const std::string stamped = stamped_records(3000, rest_length);
  const std::string out_of_memory = "forrtl: severe (41): insufficient virtual memory\n";
  const std::string buffer_report =
      "forrtl: severe (98): cannot allocate memory for the file "
      "buffer - out of memory, unit ";
  int normal_ends = 0, reports = 0;
  bool started = false;
  // Up from where the system cannot even load the program, until runs end normally.
  for (long kib = 2048; kib <= 256 * 1024 && normal_ends < 8; kib += 64) {
    SCOPED_TRACE(testing::Message() << kib << " KiB");
    fs::remove(f.path / "in.psv.new");
    const fault_result r =
        run_tool(f.path, {.wrapper = {"/usr/bin/prlimit", "--as=" + std::to_string(kib * 1024)},
                          .answers = answers(f)});
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status << "\n" << r.err;
    // The loader's own failure, before the program has run at all.
    if (!started && r.status == 127 && r.out.empty()) continue;
    started = true;
    EXPECT_TRUE(full_dialogue.starts_with(r.out) || r.out == full_dialogue + done_no_errors)
        << r.out;
    if (r.status == 0) {
      ++normal_ends;
      EXPECT_EQ(r.out, full_dialogue + done_no_errors);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_file(f.path / "in.psv.new"), stamped);
    } else {
      ++reports;
      normal_ends = 0;
      ASSERT_TRUE(r.status == 41 || r.status == 98) << "exit status " << r.status << "\n" << r.err;
      EXPECT_TRUE(r.err.starts_with(r.status == 41 ? out_of_memory : buffer_report)) << r.err;
      // Where the routines cannot be named for want of memory, their addresses are shown.
      const std::size_t line_end = r.err.find('\n');
      ASSERT_NE(line_end, std::string::npos) << r.err;
      expect_error_stream({line(r.err.substr(0, line_end)), trace()}, r.err);
      if (fs::exists(f.path / "in.psv.new")) {
        const std::string output = read_file(f.path / "in.psv.new");
        EXPECT_TRUE(stamped.starts_with(output));
        EXPECT_TRUE(output.empty() || output.ends_with("\r\n"));
      }
    }
    f.expect_input_untouched();
  }
  EXPECT_TRUE(started);
  EXPECT_GT(reports, 0) << "no limit was small enough to make memory run out";
  EXPECT_EQ(normal_ends, 8) << "no limit was large enough for a normal end";
}

}  // namespace
}  // namespace e2e
