// subprocess.h: runs a program with given standard input and collects what it printed and
// how it ended.
#ifndef TESTS_SUPPORT_SUBPROCESS_H
#define TESTS_SUPPORT_SUBPROCESS_H

#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct outcome {
  std::string out, err;
  int exit_status = -1;  // when it exited
  int signal = 0;        // when a signal ended it
};

/// Runs argv[0] with the arguments. `on_output` is called with the standard output so far
/// each time more arrives, and the child's pid; it may signal the child.
outcome run_process(const std::vector<std::string>& argv, const std::string& input,
                    const std::function<void(const std::string& out, int pid)>& on_output = {},
                    bool keep_input_open = false);

/// The path the test build sets in the environment variable, else the program `beside` in
/// the test's own folder.
std::string env_path(const char* name, const char* beside);

}  // namespace test_support

#endif
