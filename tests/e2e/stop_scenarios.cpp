// The program's own stops: an input that does not exist and an output that cannot be made. A stop
// prints one line and leaves no file behind; an output that cannot be made has the system's
// reason on the error stream.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Valid records, so a row that names in.psv gets past the input and can fail only at the output.
// No row here reaches stamping, so these bytes never show up in an expected result.
const std::string input = "STATION|NAME\nABC12345|x\n";

// Makes one level only, so the parent must exist. A directory already there is no error; other
// failures throw.
void make_directory(const fs::path& dir, const char* name) { fs::create_directory(dir / name); }

// The expected output shows how far each run got: a bad input stops after input_prompt, a bad
// output after output_prompt as well. The third answer, 14739, is supplied but its prompt is never
// expected. The two stops show names differently: "    nosuch.psv   " comes back trimmed as
// nosuch.psv, while "  nodir/out.psv " comes back trimmed and in full as {dir}/nodir/out.psv.
std::vector<scenario> rows() {
  // Designated initializers must follow the order in which scenario declares its fields; a field
  // left out keeps its default.
  return {
      {.name = "MissingInput",
       .answers = "nosuch.psv\n\n14739\n",
       .expect_stdout = input_prompt + not_found_stop("nosuch.psv"),
       .expect_status = 1,
       .expect_absent = {"nosuch.psv.new"}},
      {.name = "MissingInputShownTrimmed",
       .answers = "    nosuch.psv   \n\n14739\n",
       .expect_stdout = input_prompt + not_found_stop("nosuch.psv"),
       .expect_status = 1},
      // The message shows the answer, not its full name.
      {.name = "MissingInputShownAsTyped",
       .files = {{"sub/keep.txt", "x\n"}},
       .answers = "sub/../nosuch.psv\n\n14739\n",
       .expect_stdout = input_prompt + not_found_stop("sub/../nosuch.psv"),
       .expect_status = 1},
      {.name = "BlankInputAnswer",
       .files = {{"in.psv", input}},
       .answers = "\n\n14739\n",
       .expect_stdout = input_prompt + not_found_stop(""),
       .expect_status = 1},
      {.name = "BlanksOnlyInputAnswer",
       .files = {{"in.psv", input}},
       .answers = "      \n\n14739\n",
       .expect_stdout = input_prompt + not_found_stop(""),
       .expect_status = 1},
      {.name = "InputIsDirectory",
       .answers = "data\n\n14739\n",
       .expect_stdout = input_prompt + not_found_stop("data"),
       .expect_status = 1,
       .expect_absent = {"data.new"},
       .prepare = [](const fs::path& dir, scenario&) { make_directory(dir, "data"); }},
      {.name = "OutputInMissingDirectory",
       .files = {{"in.psv", input}},
       .answers = "in.psv\n  nodir/out.psv \n14739\n",
       .expect_stdout = input_prompt + output_prompt + not_found_stop("{dir}/nodir/out.psv"),
       .expect_stderr = {system_line()},
       .expect_status = 1,
       .expect_absent = {"nodir"}},
      {.name = "OutputIsDirectory",
       .files = {{"in.psv", input}},
       .answers = "in.psv\noutdir\n14739\n",
       .expect_stdout = input_prompt + output_prompt + not_found_stop("{dir}/outdir"),
       .expect_stderr = {system_line()},
       .expect_status = 1,
       .prepare = [](const fs::path& dir, scenario&) { make_directory(dir, "outdir"); }},
      {.name = "DefaultOutputIsDirectory",
       .files = {{"in.psv", input}},
       .answers = "in.psv\n\n14739\n",
       .expect_stdout = input_prompt + output_prompt + not_found_stop("{dir}/in.psv.new"),
       .expect_stderr = {system_line()},
       .expect_status = 1,
       .prepare = [](const fs::path& dir, scenario&) { make_directory(dir, "in.psv.new"); }},
      // A name the system cannot follow to any file: the system's reason says so.
      {.name = "OutputIsSymbolicLinkLoop",
       .files = {{"in.psv", input}},
       .answers = "in.psv\nloop.psv\n14739\n",
       .expect_stdout = input_prompt + output_prompt + not_found_stop("{dir}/loop.psv"),
       .expect_stderr = {system_line()},
       .expect_status = 1,
       .prepare = [](const fs::path& dir,
                     scenario&) { fs::create_symlink("loop.psv", dir / "loop.psv"); }},
      {.name = "OutputInReadOnlyDirectory",
       .files = {{"in.psv", input}},
       .answers = "in.psv\nlocked/out.psv\n14739\n",
       .expect_stdout = input_prompt + output_prompt + not_found_stop("{dir}/locked/out.psv"),
       .expect_stderr = {system_line()},
       .expect_status = 1,
       .expect_absent = {"locked/out.psv"},
       .prepare =
           [](const fs::path& dir, scenario&) {
             // The directory has to exist before its mode can change. It stays empty, so removing
             // it later needs write permission only on its parent.
             make_directory(dir, "locked");
             // Mode 0555 keeps read and search but takes away write, so the path still resolves
             // and it is creating out.psv that fails. Root passes over these bits, hence
             // needs_unprivileged below.
             chmod((dir / "locked").c_str(), 0555);
           },
       .needs_unprivileged = true},
  };
}

// The prefix Stop sets these runs apart from other instantiations of Scenario. GoogleTest calls
// rows() while registering tests, before any of them runs, so work on the disk belongs in the
// prepare functions. Test names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Stop, Scenario, runs_of(rows()), run_name);

}  // namespace
}  // namespace e2e
