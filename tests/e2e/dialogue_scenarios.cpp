// The console dialogue: answers, full names, the default output name and what the program leaves
// of its standard input.
#include <filesystem>
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The station field is 11 characters long, so the first "|" is the 12th and the stamp covers
// characters 4 to 11, 8 digits. The lines end in a bare line feed, so the carriage returns in
// `stamped` are the program's own.
const std::string station =
    "STATION|DATE|TEMPERATURE\n"
    "USW00099999|2020-01-01T00:00:00|12.5\n"
    "USW00099999|2020-01-01T01:00:00|12.1\n";
// With 14739 the 00099999 becomes 00014739, padded with three zeros to 8 characters, while USW
// before it and everything from the "|" on stay. The header passes unstamped because it holds
// STATION.
const std::string stamped =
    "STATION|DATE|TEMPERATURE\r\n"
    "USW00014739|2020-01-01T00:00:00|12.5\r\n"
    "USW00014739|2020-01-01T01:00:00|12.1\r\n";

// The answers come in a fixed order: input name, output name, WBAN number. A blank second line
// stands for the input's full name plus ".new". The prompts in an expected text show how far a run
// got: a missing input stops after one, a refused WBAN number after three. By then the output
// exists, so that row expects an empty station.psv.new. Device names are echoed as typed less
// their extension, Nul.txt as Nul. In AnswerBeyondItsFieldStops, 7 characters and 693 blanks fill
// the 700 exactly, leaving tail.psv outside.
std::vector<scenario> rows() {
  return {
      {.name = "TypicalRun",
       .files = {{"station.psv", station}},
       .answers = "station.psv\n\n14739\n",
       .expect_stdout =
           dialogue("{dir}/station.psv", "{dir}/station.psv.new", 14739) + done_no_errors,
       .expect_files = {{"station.psv.new", stamped}}},
      {.name = "BlanksAroundAnswersAreDropped",
       .files = {{"station.psv", station}},
       .answers = "   station.psv  \n  out.psv   \n  14739 \n",
       .expect_stdout = dialogue("{dir}/station.psv", "{dir}/out.psv", 14739) + done_no_errors,
       .expect_files = {{"out.psv", stamped}}},
      {.name = "BlankOutputAnswerTakesDefault",
       .files = {{"station.psv", station}},
       .answers = "station.psv\n      \n14739\n",
       .expect_stdout =
           dialogue("{dir}/station.psv", "{dir}/station.psv.new", 14739) + done_no_errors,
       .expect_files = {{"station.psv.new", stamped}}},
      {.name = "AbsoluteNames",
       .files = {{"station.psv", station}},
       .answers = "{dir}/station.psv\n{dir}/out.psv\n14739\n",
       .expect_stdout = dialogue("{dir}/station.psv", "{dir}/out.psv", 14739) + done_no_errors,
       .expect_files = {{"out.psv", stamped}}},
      {.name = "DotsAndRepeatedSlashesResolved",
       .files = {{"station.psv", station}, {"sub/keep.txt", "x\n"}},
       .answers = ".//sub/../station.psv\nsub//./out.psv\n14739\n",
       .expect_stdout = dialogue("{dir}/station.psv", "{dir}/sub/out.psv", 14739) + done_no_errors,
       .expect_files = {{"sub/out.psv", stamped}}},
      {.name = "SymbolicLinkInNameIsKept",
       .files = {{"real/station.psv", station}},
       .answers = "link/station.psv\n\n14739\n",
       .expect_stdout =
           dialogue("{dir}/link/station.psv", "{dir}/link/station.psv.new", 14739) + done_no_errors,
       .expect_files = {{"real/station.psv.new", stamped}},
       .prepare = [](const fs::path& dir,
                     scenario&) { fs::create_directory_symlink("real", dir / "link"); }},
      {.name = "ExistingOutputIsReplaced",
       .files = {{"station.psv", station},
                 {"old.psv", "1\n2\n3\n4\n5\n6\n7\n8\n9\nten lines, longer than the new output\n"}},
       .answers = "station.psv\nold.psv\n14739\n",
       .expect_stdout = dialogue("{dir}/station.psv", "{dir}/old.psv", 14739) + done_no_errors,
       .expect_files = {{"old.psv", stamped}}},
      {.name = "ExistingDefaultOutputIsReplaced",
       .files = {{"station.psv", station}, {"station.psv.new", std::string(5000, 'z') + "\n"}},
       .answers = "station.psv\n\n14739\n",
       .expect_stdout =
           dialogue("{dir}/station.psv", "{dir}/station.psv.new", 14739) + done_no_errors,
       .expect_files = {{"station.psv.new", stamped}}},
      {.name = "AnswersEndingInCrLf",
       .files = {{"station.psv", station}},
       .answers = "station.psv\r\n\r\n14739\r\n",
       .expect_stdout =
           dialogue("{dir}/station.psv", "{dir}/station.psv.new", 14739) + done_no_errors,
       .expect_files = {{"station.psv.new", stamped}}},
      {.name = "LastAnswerWithoutLineFeed",
       .files = {{"station.psv", station}},
       .answers = "station.psv\n\n14739",
       .expect_stdout =
           dialogue("{dir}/station.psv", "{dir}/station.psv.new", 14739) + done_no_errors,
       .expect_files = {{"station.psv.new", stamped}}},
      // Cut to its field the answer would name out.psv: the run stops, creating nothing.
      {.name = "AnswerBeyondItsFieldStops",
       .files = {{"station.psv", station}},
       .answers = "station.psv\nout.psv" + std::string(693, ' ') + "tail.psv\n14739\n",
       .expect_stdout = input_prompt + output_prompt + "out.psv" + std::string(693, ' ') +
                        "... has a full name longer than 700 characters, stopping program\r\n",
       .expect_status = 1,
       .expect_absent = {"out.psv"}},
      {.name = "RestOfInputStaysAfterRun",
       .files = {{"station.psv", station}},
       .answers = "station.psv\n\n14739\nfourth line\nfifth\n",
       .expect_stdout =
           dialogue("{dir}/station.psv", "{dir}/station.psv.new", 14739) + done_no_errors,
       .expect_files = {{"station.psv.new", stamped}, {"rest.txt", "fourth line\nfifth\n"}},
       .shell = keep_rest_of_input},
      {.name = "RestOfInputStaysAfterStop",
       .files = {{"station.psv", station}},
       .answers = "nosuch.psv\nsecond\nthird",
       .expect_stdout = input_prompt + not_found_stop("nosuch.psv"),
       .expect_status = 1,
       .expect_files = {{"rest.txt", "second\nthird"}},
       .shell = keep_rest_of_input},
      {.name = "RestOfInputStaysAfterInvalidWban",
       .files = {{"station.psv", station}},
       .answers = "station.psv\n\nabc\n\n",
       .expect_stdout = input_prompt + output_prompt + wban_prompt + invalid_wban_stop("abc"),
       .expect_status = 1,
       .expect_files = {{"station.psv.new", ""}, {"rest.txt", "\n"}},
       .shell = keep_rest_of_input},
      // Device names in any mix of case, with the extensions they allow, are never files.
      {.name = "OutputToTheNullDeviceInLowerCase",
       .files = {{"station.psv", station}},
       .answers = "station.psv\nnul\n14739\n",
       .expect_stdout = dialogue("{dir}/station.psv", "nul", 14739) + done_no_errors},
      {.name = "OutputToTheNullDeviceInMixedCaseWithExtension",
       .files = {{"station.psv", station}},
       .answers = "station.psv\nNul.txt\n14739\n",
       .expect_stdout = dialogue("{dir}/station.psv", "Nul", 14739) + done_no_errors},
      {.name = "InputFromTheNullDeviceWithItsDefaultOutput",
       .answers = "nUl.txt\n\n14739\n",
       .expect_stdout = dialogue("nUl", "nUl", 14739) + done_no_errors},
      {.name = "InputFromTheNullDeviceIsEmpty",
       .answers = "nul\nout.psv\n14739\n",
       .expect_stdout = dialogue("nul", "{dir}/out.psv", 14739) + done_no_errors,
       .expect_files = {{"out.psv", ""}}},
      {.name = "OutputToTheConsoleInMixedCaseWithExtension",
       .files = {{"station.psv", station}},
       .answers = "station.psv\nCon.txt\n14739\n",
       .expect_stdout = dialogue("{dir}/station.psv", "Con", 14739) + stamped + done_no_errors},
      {.name = "OutputToStandardErrorInLowerCase",
       .files = {{"station.psv", station}},
       .answers = "station.psv\nerr\n14739\n",
       .expect_stdout = dialogue("{dir}/station.psv", "err", 14739) + done_no_errors,
       .expect_stderr = {line("STATION|DATE|TEMPERATURE\r"),
                         line("USW00014739|2020-01-01T00:00:00|12.5\r"),
                         line("USW00014739|2020-01-01T01:00:00|12.1\r")}},
      // The default name just fits its 700-character field; POSIX opens names that long.
      // Windows knows no file by a name beyond its limit of 260, so there the input does not
      // exist.
      {.name = "DefaultOutputNameOf700",
       .answers = "set by prepare",
       .prepare =
           [](const fs::path& dir, scenario& row) {
             // The length of whatever shown_name puts in front of a name. It is taken off the
             // length asked for, so that the full input name comes to 696 and ".new" brings the
             // default output name to 700; one character more would not fit the field.
             const std::size_t drive = shown_name("").size();
             const std::string name = deep_file(dir, 696 - drive, "in.psv", station);
             const std::string full = shown_name((dir / name).string());
             // The name is typed relative to the scenario's directory, and the empty second line
             // asks for the default output.
             row.answers = name + "\n\n14739\n";
             if (windows_program) {
               // The run stops at the first answer, so one prompt is expected, and the message
               // shows the name as typed, not its full form.
               row.expect_stdout = input_prompt + not_found_stop(name);
               row.expect_status = 1;
               return;
             }
             row.expect_stdout = dialogue(full, full + ".new", 14739) + done_no_errors;
             // Expected files go by their name below the scenario's directory, hence `name` and
             // not `full`.
             row.expect_files = {{name + ".new", stamped}};
           }},
      // An output name beyond 260 characters: a file like any other on POSIX. The byte-string
      // calls of Windows take no name that long, so there it gets no full name and the
      // creation probe fails, with the system's reason.
      {.name = "OutputNameLongerThan260",
       .files = {{"station.psv", station}},
       .answers = "set by prepare",
       .prepare =
           [](const fs::path& dir, scenario& row) {
             // The length is split over a directory and a leaf because common file systems refuse
             // a single component above 255 bytes. The directory must exist beforehand, since an
             // output in a missing one stops the run.
             const std::string sub(150, 'd');
             fs::create_directory(dir / sub);
             // 152 is the 150 of `sub` and two slashes, so the full name comes to 300. With a
             // directory name of 20 characters the leaf gets 128: 20 + 1 + 150 + 1 + 128. That
             // directory name must stay below 148 characters, as the count is unsigned and at 148
             // nothing is left for the leaf.
             const std::string name = sub + "/" + std::string(300 - dir.string().size() - 152, 'o');
             const std::string full = shown_name((dir / name).string());
             row.answers = "station.psv\n" + name + "\n14739\n";
             if (windows_program) {
               // The input was accepted, so two prompts appear; the WBAN number is not asked for,
               // because the output is probed first.
               row.expect_stdout = input_prompt + output_prompt + not_found_stop(name);
               row.expect_stderr = {system_line()};
               row.expect_status = 1;
               return;
             }
             // 300 characters are well inside the 700-character field, so the name is echoed
             // whole.
             row.expect_stdout =
                 dialogue(shown_name((dir / "station.psv").string()), full, 14739) + done_no_errors;
             row.expect_files = {{name, stamped}};
           }},
  };
}

// GoogleTest builds the rows when it registers the tests, before any of them runs, so a row that
// depends on the length of its directory fills in its texts in `prepare`. Test names must be
// unique and hold just letters, digits and underscores; keep new row names to that form.
INSTANTIATE_TEST_SUITE_P(Dialogue, Scenario, runs_of(rows()), run_name);

}  // namespace
}  // namespace e2e
