// File name answers at the length of their 700-character field: one that fits, without the
// blanks around it, is taken as before; a longer one stops the run before anything is opened
// or created, showing its first 700 characters, since cut to the field it would name another
// file.
#include <filesystem>
#include <string>
#include <utility>

#include "scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string station = "STATION|NAME\nABC12345|x\n";
const std::string stamped = "STATION|NAME\r\nABC14739|x\r\n";
const std::string kept = "STATION|NAME\nABC00001|kept\n";
const std::string too_long = " has a full name longer than 700 characters, stopping program\r\n";

// An absolute name of exactly 700 characters, in directories made for it, its file holding
// `bytes`.
std::string absolute_700(const fs::path& dir, std::string_view leaf, std::string_view bytes) {
  return (dir / deep_file(dir, 700, leaf, bytes)).string();
}

// An output answer of an existing 700-character name and more characters after it.
scenario output_answer_beyond_700(std::string name, std::string beyond) {
  return {.name = std::move(name),
          .files = {{"in.psv", station}},
          .answers = "set by prepare",
          .expect_status = 1,
          .prepare = [beyond](const fs::path& dir, scenario& row) {
            const std::string full = absolute_700(dir, "o.psv", kept);
            row.answers = "in.psv\n" + full + beyond + "\n14739\n";
            row.expect_stdout = input_prompt + output_prompt + full + "..." + too_long;
          }};
}

std::vector<scenario> rows() {
  return {
      // Windows knows no file by a name beyond its limit of 260, so there the input does not
      // exist; the answer was not cut all the same.
      {.name = "InputAnswerOf700WithBlanksAround",
       .files = {{"in.psv", station}},
       .answers = "set by prepare",
       .prepare =
           [](const fs::path& dir, scenario& row) {
             const std::string name = absolute_700(dir, "st.psv", station);
             row.answers = "   " + name + "   \nout.psv\n14739\n";
             if (windows_program) {
               row.expect_stdout = input_prompt + not_found_stop(name);
               row.expect_status = 1;
               return;
             }
             row.expect_stdout = dialogue(name, "{dir}/out.psv", 14739) + done_no_errors;
             row.expect_files = {{"out.psv", stamped}};
           }},
      // Cut to 700 the answer names an existing file, which must not be read.
      {.name = "InputAnswerOf701",
       .files = {{"in.psv", station}},
       .answers = "set by prepare",
       .expect_status = 1,
       .prepare =
           [](const fs::path& dir, scenario& row) {
             const std::string name = absolute_700(dir, "st.psv", station);
             row.answers = name + "x\nout.psv\n14739\n";
             row.expect_stdout = input_prompt + name + "..." + too_long;
             row.expect_absent = {"out.psv"};
           }},
      // Blanks around a long answer do not count, and the rest is shown as it was given.
      {.name = "InputAnswerOf800ShowsIts700",
       .files = {{"in.psv", station}},
       .answers = "  " + std::string(700, 'n') + std::string(50, ' ') + "tail.psv  \n\n14739\n",
       .expect_stdout = input_prompt + std::string(700, 'n') + "..." + too_long,
       .expect_status = 1},
      {.name = "OutputAnswerOf700WithBlanksAround",
       .files = {{"in.psv", station}},
       .answers = "set by prepare",
       .prepare =
           [](const fs::path& dir, scenario& row) {
             const std::string name = absolute_700(dir, "o.psv", "");
             fs::remove(name);
             row.answers = "in.psv\n  " + name + "    \n14739\n";
             const std::string relative = fs::relative(name, dir).string();
             if (windows_program) {
               row.expect_stdout = input_prompt + output_prompt + not_found_stop(name);
               row.expect_stderr = {system_line()};
               row.expect_status = 1;
               row.expect_absent = {relative};
               return;
             }
             row.expect_stdout = dialogue("{dir}/in.psv", name, 14739) + done_no_errors;
             row.expect_files = {{relative, stamped}};
           }},
      // Cut to 700 the answer names an existing file, which must not be emptied.
      output_answer_beyond_700("OutputAnswerOf701", "x"),
      output_answer_beyond_700("OutputAnswerWithSuffixBeyond700", ".stamped"),
  };
}

INSTANTIATE_TEST_SUITE_P(AnswerLength, Scenario, runs_of(rows()), run_name);

}  // namespace
}  // namespace e2e
