// probe_runs.h: runs of the frame probe, which ends in the way it is told, and what every
// end of a run must leave behind.
#ifndef TESTS_SUPPORT_PROBE_RUNS_H
#define TESTS_SUPPORT_PROBE_RUNS_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace test_support {

inline const std::string trace_header =
    "Image              PC                Routine            Line        Source             \n";

/// Runs the probe on dir/out.txt with its third argument; a waiting probe keeps its standard
/// input open.
inline outcome run_probe(
    const temp_dir& dir, const std::string& how, const std::string& argument,
    const std::function<void(const std::string& out, int pid)>& on_output = {}) {
  return run_process({env_path("FRAME_PROBE", "frame_probe"), dir / "out.txt", how, argument}, "",
                     on_output, /*keep_input_open=*/how == "wait" || how == "split_wait");
}

/// The same with the delay before the end as its third argument.
inline outcome run_probe(const temp_dir& dir, const std::string& how,
                         const std::function<void(const std::string& out, int pid)>& on_output = {},
                         int delay_microseconds = 0) {
  return run_probe(dir, how, std::to_string(delay_microseconds), on_output);
}

/// After every end the exit handler has closed the channel: the held record is in the file.
inline void expect_record_written(const temp_dir& dir) {
  EXPECT_EQ(read_file(dir / "out.txt"), "one whole record\r\n");
}

/// The report line, then a trace: its header and at least one routine.
inline void expect_report_with_trace(const std::string& err, const std::string& line) {
  ASSERT_EQ(err.substr(0, line.size()), line) << err;
  const std::string rest = err.substr(line.size());
  ASSERT_EQ(rest.substr(0, trace_header.size()), trace_header) << err;
  EXPECT_GT(rest.size(), trace_header.size() + 10) << err;
}

}  // namespace test_support

#endif
