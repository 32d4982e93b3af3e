// The permissions of the output: a file the program makes is no more open to others than its
// input, as a copy made by cp; an output that exists keeps its own.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string input = "STATION|NAME\nABC12345|x\n";
const std::string stamped = "STATION|NAME\r\nABC14739|x\r\n";

// The run under the umask, then the modes of the output and the input into modes.txt.
std::string under_umask(std::string_view mask, std::string_view output) {
  return "umask " + std::string(mask) + "; \"$WBANSTAMP_BIN\"; status=$?; stat -c '%n %a' " +
         std::string(output) + " in.psv > modes.txt; exit $status";
}

prepare_step with_modes(mode_t input_mode, std::string output = "", mode_t output_mode = 0) {
  return [=](const fs::path& dir, scenario&) {
    chmod((dir / "in.psv").c_str(), input_mode);
    if (!output.empty()) chmod((dir / output).c_str(), output_mode);
  };
}

std::string octal(mode_t m) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(m));
  return text;
}

scenario made_with(mode_t input_mode, std::string_view mask, mode_t expected) {
  return {.name = "Input" + octal(input_mode) + "UnderUmask" + std::string(mask),
          .files = {{"in.psv", input}},
          .answers = "in.psv\n\n14739\n",
          .expect_stdout = dialogue("{dir}/in.psv", "{dir}/in.psv.new", 14739) + done_no_errors,
          .expect_files = {{"in.psv.new", stamped},
                           {"modes.txt", "in.psv.new " + octal(expected) + "\nin.psv " +
                                             octal(input_mode) + "\n"}},
          .prepare = with_modes(input_mode),
          .shell = under_umask(mask, "in.psv.new")};
}

// Standard input as the input ("CON"): the copy takes the permissions of what is behind it.
scenario from_standard_input(std::string name, std::string feed, mode_t input_mode,
                             mode_t expected) {
  return {
      .name = std::move(name),
      .files = {{"in.psv", input}},
      .expect_stdout = "Input file: CON\r\n\r\nOutput file: {dir}/out.psv\r\n\r\nWBAN: 14739\r\n" +
                       done_no_errors,
      .expect_files = {{"out.psv", stamped}, {"modes.txt", "out.psv " + octal(expected) + "\n"}},
      .prepare = with_modes(input_mode),
      .shell = "umask 022; " + feed +
               " \"$WBANSTAMP_BIN\" -w 14739 -o out.psv CON; status=$?; "
               "stat -c '%n %a' out.psv > modes.txt; exit $status"};
}

std::vector<scenario> rows() {
  // Windows gives a new file the permissions its directory passes on.
  if (windows_program) return {};
  return {
      from_standard_input("StandardInputFileOf600", "exec < in.psv;", 0600, 0600),
      from_standard_input("StandardInputFileOf640", "exec < in.psv;", 0640, 0640),
      from_standard_input("StandardInputPipe", "cat in.psv |", 0644, 0600),
      made_with(0600, "022", 0600),
      made_with(0640, "022", 0640),
      made_with(0644, "022", 0644),
      // The owner may always write the file made for it.
      made_with(0444, "022", 0644),
      made_with(0600, "077", 0600),
      made_with(0640, "077", 0600),
      made_with(0644, "077", 0600),
      made_with(0444, "077", 0600),
      {.name = "ExistingOutputKeepsItsMode",
       .files = {{"in.psv", input}, {"out.psv", "older and longer than the new output\n"}},
       .answers = "in.psv\nout.psv\n14739\n",
       .expect_stdout = dialogue("{dir}/in.psv", "{dir}/out.psv", 14739) + done_no_errors,
       .expect_files = {{"out.psv", stamped}, {"modes.txt", "out.psv 664\nin.psv 600\n"}},
       .prepare = with_modes(0600, "out.psv", 0664),
       .shell = under_umask("077", "out.psv")},
      // The empty output the dialogue made before the stop has them already.
      {.name = "OutputLeftByAStopHasTheInputsMode",
       .files = {{"in.psv", input}},
       .answers = "in.psv\n\nabc\n",
       .expect_stdout = input_prompt + output_prompt + wban_prompt + invalid_wban_stop("abc"),
       .expect_status = 1,
       .expect_files = {{"in.psv.new", ""}, {"modes.txt", "in.psv.new 640\nin.psv 640\n"}},
       .prepare = with_modes(0640),
       .shell = under_umask("022", "in.psv.new")},
  };
}

INSTANTIATE_TEST_SUITE_P(Modes, Scenario, runs_of(rows()), run_name);

}  // namespace
}  // namespace e2e
