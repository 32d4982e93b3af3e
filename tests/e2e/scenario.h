// scenario.h: end-to-end scenarios of wbanstamp. Each row runs the built program in a fresh
// directory, once with its answers from a pipe and once from a regular file, and compares
// standard output, standard error, exit status and every file byte for byte.
#ifndef TESTS_E2E_SCENARIO_H
#define TESTS_E2E_SCENARIO_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/child.h"

namespace e2e {

using test_support::answers_from;
using test_support::child_result;
using test_support::child_run;
using test_support::describe_end;
using test_support::finish_child;
using test_support::run_child;
using test_support::running_child;
using test_support::start_child;
using test_support::wait_for;

/// Whether the program run is the Windows build (under Wine, which maps the drive Z: to "/").
inline constexpr bool windows_program = WBANSTAMP_E2E_WINDOWS;
/// An absolute name of this machine as the program shows a full name: on Windows the drive
/// letter and backslashes.
std::string shown_name(std::string_view full);
/// How the program ends when a console interrupt ends it: by the signal on POSIX; on Windows
/// with STATUS_CONTROL_C_EXIT, of which a POSIX parent sees the low 8 bits.
inline constexpr int interrupt_exit_status = 0x3A;

struct file_bytes {
  std::string name;  // relative to the scenario directory; parents are created
  std::string bytes;
};

/// One expected part of standard error: an exact line, a system error line (any "forrtl: "
/// line that is not a numbered report), or a stack trace (its header, then at least one frame).
struct error_item {
  enum class kind : std::uint8_t { exact, system_line, stack_trace };
  kind what = kind::exact;
  std::string text;  // the exact line without its line feed
};
error_item line(std::string text);
error_item system_line();
error_item trace();

struct scenario;
/// Setup that plain files cannot express (links, directories, deep paths); may also fill in
/// parts of the row that depend on the directory's real name.
using prepare_step = std::function<void(const std::filesystem::path& dir, scenario& row)>;

/// "{dir}" in answers, expected standard output and expected report lines stands for the
/// scenario directory; in the expected texts a name from "{dir}" to the end of the line is
/// shown as the program shows full names. Files given in `files` or made by `prepare` must be
/// unchanged afterwards unless `expect_files` names them; nothing else may appear.
struct scenario {
  std::string name{};
  std::vector<file_bytes> files{};
  std::string answers{};
  std::string expect_stdout{};
  std::vector<error_item> expect_stderr{};
  int expect_status = 0;
  std::vector<file_bytes> expect_files{};
  std::vector<std::string> expect_absent{};
  prepare_step prepare{};
  std::string shell{};  // when set, run by /bin/sh -c with the program in $WBANSTAMP_BIN
  std::vector<std::string> args{};  // the program's arguments ("{dir}" substituted)
  bool needs_unprivileged = false;  // root may write where the row needs a refusal
};

// Console text, as the program prints it.
inline const std::string input_prompt = "Enter GHCNh filename\r\n\r\n";
inline const std::string output_prompt =
    "Enter filename of modified GHCNh file or <Enter> to use input file with .new extension"
    "\r\n\r\n";
inline const std::string wban_prompt =
    "Enter WBAN number (up to 5 digits) or <Enter> to accept default value of 99999\r\n\r\n";
inline const std::string done_no_errors = "Processing done with no errors\r\n";
inline const std::string done_with_errors = "Processing done but with errors\r\n";

/// A `shell` that runs the program, then keeps what it left of standard input in rest.txt.
inline const std::string keep_rest_of_input =
    R"("$WBANSTAMP_BIN"; status=$?; cat > rest.txt; exit $status)";

/// The three prompts and the echo of the settings, as printed before the pass.
std::string dialogue(std::string_view input_full, std::string_view output_full, int wban);
/// The stop for a missing input or an output that cannot be created.
std::string not_found_stop(std::string_view shown);
std::string invalid_wban_stop(std::string_view shown);
std::string read_error(int line_number);

// Reports on standard error.
std::vector<error_item> end_of_input();
/// The 58 and 62 reports of a stamp format with this negative width.
std::vector<error_item> format_syntax_error(int width);
std::vector<error_item> internal_overflow();
std::vector<error_item> conversion_error();
/// The output names the file that the input channel holds.
std::vector<error_item> output_held(std::string_view output_full);
/// Fails the test unless standard error holds exactly these items, in order.
void expect_error_stream(const std::vector<error_item>& items, const std::string& err);
std::vector<error_item> operator+(std::vector<error_item> a, const std::vector<error_item>& b);

/// A run on in.psv with the default output name and this WBAN answer that ends normally.
scenario stamping(std::string name, std::string input, std::string wban_answer, int wban,
                  std::string output);
/// The same run when the pass ends with these reports and "but with errors".
scenario with_errors(scenario row, std::vector<error_item> reports,
                     std::string console_before_done = "");
/// The same run when the pass ends with a fatal report: no completion message.
scenario fatal(scenario row, std::vector<error_item> reports, int status);

/// Makes directories in dir so that <dir>/<result> has exactly `full_length` characters and
/// writes `bytes` there; the result is the relative name.
std::string deep_file(const std::filesystem::path& dir, std::size_t full_length,
                      std::string_view leaf, std::string_view bytes);

/// What a run of the row left: its ends and the files of its directory afterwards, with the
/// directory's name, as given and as the program shows it, replaced by "{dir}" in every text.
struct run_outcome {
  std::string out, err;
  int status = -1;
  std::map<std::string, std::string> files;  // relative name: "file " and its bytes, or a kind
};
/// Runs the row in a fresh directory, as the scenario test does, without comparing.
run_outcome run_in_fresh_directory(scenario row, answers_from from);

using run_param = std::tuple<scenario, answers_from>;
class Scenario : public testing::TestWithParam<run_param> {};

/// Every row, with its answers from a pipe and from a regular file.
inline auto runs_of(std::vector<scenario> rows) {
  return testing::Combine(testing::ValuesIn(std::move(rows)),
                          testing::Values(answers_from::pipe, answers_from::file));
}
std::string run_name(const testing::TestParamInfo<run_param>& info);

void PrintTo(const scenario& row, std::ostream* os);

}  // namespace e2e

#endif
