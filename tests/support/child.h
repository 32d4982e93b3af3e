// child.h: runs a program as a child process on POSIX with given standard input and collects
// what it leaves on standard output, standard error and in its exit status; runs side by side,
// signals on cue and the child's own descriptors for the tests that need them.
#ifndef TESTS_SUPPORT_CHILD_H
#define TESTS_SUPPORT_CHILD_H

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace test_support {

/// How the answers reach the child's standard input.
enum class answers_from : std::uint8_t { pipe, file };
/// "answers from a pipe" or "from a file", in test names and traces.
void PrintTo(answers_from from, std::ostream* os);

struct child_run {
  std::vector<std::string> argv;    // argv[0] is the program run
  std::vector<std::string> env;     // NAME=value, the whole environment
  std::filesystem::path directory;  // working directory
  std::string input;                // standard input bytes
  answers_from from = answers_from::pipe;
  std::filesystem::path input_file;  // where the bytes are put for answers_from::file
  std::chrono::seconds limit{20};
  bool keep_input_open = false;  // the pipe stays open after the input, until the child ends
  int stdout_fd = -1;            // the child's standard output, else collected
  int stderr_fd = -1;            // the child's standard error, else collected
  bool ignore_file_size_signal = false;
  // Asked each time more output arrives, and every few milliseconds while the child runs;
  // once it says yes, the child gets `interrupt_signal`.
  std::function<bool(const std::string& out, const std::string& err)> interrupt_when{};
  int interrupt_signal = SIGINT;
  // When set, a second signal that long after the first, if the child still runs.
  int second_signal = 0;
  std::chrono::milliseconds second_after{0};
};

struct child_result {
  std::string out, err;
  bool exited = false;  // ended by exit, with `status`
  int status = -1;      // exit status, or the signal number when !exited
  bool timed_out = false;
  std::string trouble;  // why the child could not be run, when it could not
  long max_rss_kb = 0;  // the child's peak resident memory
  // From the first signal to the child's end; negative when no signal was sent.
  std::chrono::milliseconds end_after_signal{-1};
};

/// Runs the child to its end, or kills its process group after the time limit.
child_result run_child(const child_run& run);

/// A child left running while the test starts another one; its answers are fed and its
/// output collected only inside wait_for and finish_child.
struct running_child {
  child_run run;
  int pid = -1;
  int in = -1, out = -1, err = -1;
  std::size_t sent = 0;
  bool fed = false, second_sent = false;
  std::optional<std::chrono::steady_clock::time_point> signalled;  // when the first signal went
  std::chrono::steady_clock::time_point deadline{};
  child_result result;
};
/// Starts the child; `result.trouble` says why when it could not be started.
void start_child(const child_run& run, running_child& child);
/// Feeds and collects until `reached` says yes (true), or until the child closed its output
/// or the time limit passed (false).
bool wait_for(running_child& child,
              const std::function<bool(const std::string& out, const std::string& err)>& reached);
/// Feeds and collects to the child's end, or kills its process group after the time limit.
child_result finish_child(running_child& child);

/// "exit status 3", "killed by signal 9", "killed after the time limit".
std::string describe_end(const child_result& result);

}  // namespace test_support

#endif
