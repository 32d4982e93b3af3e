/*
 * Runs a program on POSIX by handing the work to start_child, wait_for and finish_child, then
 * reduces their child_result to an outcome. The callback runs on the calling thread, while
 * wait_for feeds and collects.
 */
#include "support/subprocess.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "support/child.h"

namespace test_support {

outcome run_process(const std::vector<std::string>& argv, const std::string& input,
                    const std::function<void(const std::string&, int)>& on_output,
                    bool keep_input_open) {
  child_run run;
  run.argv = argv;
  run.directory = std::filesystem::current_path();
  run.input = input;
  run.keep_input_open = keep_input_open;
  for (char** e = environ; *e != nullptr; ++e) run.env.emplace_back(*e);
  running_child child;
  start_child(run, child);
  if (on_output) {
    // The condition is also asked when only standard error grew or a poll timed out, so `seen`
    // limits the callback to new output.
    std::size_t seen = 0;
    // Never reached: it only watches the output until the child closes it.
    (void)wait_for(child, [&](const std::string& out, const std::string&) {
      if (out.size() > seen) {
        seen = out.size();
        on_output(out, child.pid);
      }
      return false;
    });
  }
  const child_result r = finish_child(child);
  if (!r.trouble.empty()) throw std::runtime_error(argv[0] + ": " + r.trouble);
  // Exit 3 gives exit_status 3 and signal 0; death by signal 9 leaves exit_status at -1 and sets
  // signal to 9.
  outcome o{.out = r.out, .err = r.err};
  (r.exited ? o.exit_status : o.signal) = r.status;
  return o;
}

std::string env_path(const char* name, const char* beside) {
  if (const char* v = std::getenv(name)) return v;
  // Run by hand: the program sits beside the test in the build's bin folder.
  char self[4096] = {};
  // readlink adds no terminator, so its count sets the length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + beside;
}

}  // namespace test_support
