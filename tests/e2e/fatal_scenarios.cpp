// Fatal ends: a report on standard error, the error number as exit status, no completion message,
// and the output keeps exactly the records written before the failure.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string input = "STATION|NAME\nABC12345|x\n";

// A good record first, so the output shows that records before the failure stay written.
scenario bad_record(std::string name, std::string record, std::vector<error_item> reports,
                    int status) {
  return fatal(stamping(std::move(name), "STATION|NAME\nABC12345|x\n" + record + "ABC12345|y\n",
                        "14739", 14739, "STATION|NAME\r\nABC14739|x\r\n"),
               std::move(reports), status);
}

scenario output_is_input(std::string name, std::string answers, std::string input_full,
                         std::string output_full, prepare_step prepare) {
  return {.name = std::move(name),
          .files = {{"in.psv", input}},
          .answers = std::move(answers),
          .expect_stdout = dialogue(input_full, output_full, 14739),
          .expect_stderr = output_held(output_full),
          .expect_status = 38,
          .prepare = std::move(prepare)};
}

// The run's standard output or error goes to a file, which the shell shows on that stream
// once the run is over: what the run wrote there must still be all there is in it.
std::string with_stream_file(std::string_view redirection, std::string_view file,
                             std::string_view shown_on) {
  return R"("$WBANSTAMP_BIN" )" + std::string(redirection) + std::string(file) +
         "; status=$?; cat " + std::string(file) + std::string(shown_on) + "; rm " +
         std::string(file) + "; exit $status";
}

// The output names the file a standard stream of the run is redirected to: refused like the
// input file, and that file keeps what the run wrote there.
scenario output_is_stream(std::string name, std::string shell, std::string output_answer,
                          std::string output_full) {
  return {.name = std::move(name),
          .files = {{"in.psv", input}},
          .answers = "in.psv\n" + output_answer + "\n14739\n",
          .expect_stdout = dialogue("{dir}/in.psv", output_full, 14739),
          .expect_stderr = output_held(output_full),
          .expect_status = 38,
          .shell = std::move(shell)};
}

// The names POSIX gives the standard streams. Windows has none; under Wine they reach the
// Unix descriptors behind Wine's own handles, which is no case of the Windows program.
std::vector<scenario> stream_names() {
  if (windows_program) return {};
  return {
      output_is_stream("OutputIsStandardOutputByDevStdout", with_stream_file(">", "run.log", ""),
                       "/dev/stdout", "/dev/stdout"),
      output_is_stream("OutputIsStandardOutputByItsDescriptor",
                       with_stream_file(">>", "run.log", ""), "/proc/self/fd/1", "/proc/self/fd/1"),
      output_is_stream("OutputIsStandardErrorByDevStderr",
                       with_stream_file("2>", "err.log", " >&2"), "/dev/stderr", "/dev/stderr"),
  };
}

// The output names the file standard input reads, which also holds the answers.
scenario output_is_standard_input(std::string name, std::vector<file_bytes> files,
                                  const std::string& answers_file, std::string_view input_shown,
                                  int wban) {
  const std::string output_full = "{dir}/" + answers_file;
  return {.name = std::move(name),
          .files = std::move(files),
          .answers = "ignored: the answers come from " + answers_file + "\n",
          .expect_stdout = dialogue(input_shown, output_full, wban),
          .expect_stderr = output_held(output_full),
          .expect_status = 38,
          .shell = R"("$WBANSTAMP_BIN" <)" + answers_file};
}

std::vector<scenario> rows() {
  return {
      {.name = "EndOfInputAtFirstPrompt",
       .files = {{"in.psv", input}},
       .answers = "",
       .expect_stdout = input_prompt,
       .expect_stderr = end_of_input(),
       .expect_status = 24,
       .expect_absent = {"in.psv.new"}},
      {.name = "EndOfInputAtSecondPrompt",
       .files = {{"in.psv", input}},
       .answers = "in.psv\n",
       .expect_stdout = input_prompt + output_prompt,
       .expect_stderr = end_of_input(),
       .expect_status = 24,
       .expect_absent = {"in.psv.new"}},
      {.name = "EndOfInputAfterUnterminatedAnswer",
       .files = {{"in.psv", input}},
       .answers = "in.psv",
       .expect_stdout = input_prompt + output_prompt,
       .expect_stderr = end_of_input(),
       .expect_status = 24,
       .expect_absent = {"in.psv.new"}},
      {.name = "EndOfInputAtThirdPrompt",
       .files = {{"in.psv", input}},
       .answers = "in.psv\n\n",
       .expect_stdout = input_prompt + output_prompt + wban_prompt,
       .expect_stderr = end_of_input(),
       .expect_status = 24,
       .expect_files = {{"in.psv.new", ""}}},
      {.name = "EndOfInputAtThirdPromptKeepsExistingOutput",
       .files = {{"in.psv", input}, {"in.psv.new", "old contents\n"}},
       .answers = "in.psv\n\n",
       .expect_stdout = input_prompt + output_prompt + wban_prompt,
       .expect_stderr = end_of_input(),
       .expect_status = 24},
      // A line holding only control-Z is the end of the data on the console too.
      {.name = "ControlZAnswerEndsInput",
       .files = {{"in.psv", input}},
       .answers = "\x1a\nin.psv\n\n14739\n",
       .expect_stdout = input_prompt,
       .expect_stderr = end_of_input(),
       .expect_status = 24},
      bad_record("RecordWithoutPipe", "NOPIPE\n", format_syntax_error(-4), 62),
      // Only the space is blank: a line of other white space is not benign.
      bad_record("BlanksAndTab", "    \t   \n", format_syntax_error(-4), 62),
      bad_record("CarriageReturnOnly", "\r\r\n", format_syntax_error(-4), 62),
      bad_record("FormFeedOnly", "\f\n", format_syntax_error(-4), 62),
      bad_record("PipeAtPosition1", "|BC12345\n", format_syntax_error(-3), 62),
      bad_record("PipeAtPosition2", "A|C12345\n", format_syntax_error(-2), 62),
      bad_record("PipeAtPosition3", "AB|12345\n", format_syntax_error(-1), 62),
      bad_record("PipeAtPosition4", "ABC|12345\n", internal_overflow(), 66),
      // Being stamped is what fails, so a bad first record leaves an empty output.
      fatal(stamping("BadFirstRecordLeavesEmptyOutput", "NOPIPE\nABC12345|x\n", "14739", 14739, ""),
            format_syntax_error(-4), 62),
      output_is_input("OutputIsInputBySameName", "in.psv\nin.psv\n14739\n", "{dir}/in.psv",
                      "{dir}/in.psv", nullptr),
      output_is_input("OutputIsInputByOtherSpelling", "in.psv\n ./in.psv\n14739\n", "{dir}/in.psv",
                      "{dir}/in.psv", nullptr),
      output_is_input("OutputIsHardLinkToInput", "in.psv\nalias.psv\n14739\n", "{dir}/in.psv",
                      "{dir}/alias.psv",
                      [](const fs::path& dir, scenario&) {
                        fs::create_hard_link(dir / "in.psv", dir / "alias.psv");
                      }),
      output_is_input(
          "OutputIsSymbolicLinkToInput", "in.psv\nalias.psv\n14739\n", "{dir}/in.psv",
          "{dir}/alias.psv",
          [](const fs::path& dir, scenario&) { fs::create_symlink("in.psv", dir / "alias.psv"); }),
      output_is_input(
          "InputIsSymbolicLinkToOutput", "alias.psv\nin.psv\n14739\n", "{dir}/alias.psv",
          "{dir}/in.psv",
          [](const fs::path& dir, scenario&) { fs::create_symlink("in.psv", dir / "alias.psv"); }),
      output_is_stream("OutputIsTheFileOfStandardOutput", with_stream_file(">", "run.log", ""),
                       "run.log", "{dir}/run.log"),
      output_is_stream("OutputIsTheFileOfStandardError", with_stream_file("2>", "err.log", " >&2"),
                       "err.log", "{dir}/err.log"),
      output_is_standard_input("OutputIsTheFileOfStandardInput",
                               {{"in.psv", input}, {"answers.txt", "in.psv\nanswers.txt\n14739\n"}},
                               "answers.txt", "{dir}/in.psv", 14739),
      // The input is the console, and standard input is the file named as the output.
      output_is_standard_input("OutputIsTheFileBehindConsoleInput",
                               {{"f.psv", "CON\nf.psv\n\n" + input}}, "f.psv", "CON", 99999),
      // A full input name of 697 characters leaves no room for ".new" in the 700 of the field.
      // On Windows no file has a name that long: the input does not exist.
      {.name = "DefaultOutputNameTooLong",
       .answers = "set by prepare",
       .expect_stdout = input_prompt + output_prompt,
       .expect_stderr = internal_overflow(),
       .expect_status = 66,
       .prepare =
           [](const fs::path& dir, scenario& row) {
             const std::string name = deep_file(dir, 697 - shown_name("").size(), "in.psv", input);
             row.answers = name + "\n\n14739\n";
             if (!windows_program) return;
             row.expect_stdout = input_prompt + not_found_stop(name);
             row.expect_stderr = {};
             row.expect_status = 1;
           }},
  };
}

std::vector<scenario> all_rows() {
  std::vector<scenario> all = rows();
  for (scenario& s : stream_names()) all.push_back(std::move(s));
  return all;
}

INSTANTIATE_TEST_SUITE_P(FatalEnd, Scenario, runs_of(all_rows()), run_name);

}  // namespace
}  // namespace e2e
