// The command line. Given as arguments, the three answers make the very run the dialogue makes
// of them as typed lines, less the prompts: the same output, echo, stops, reports, exit status
// and files, except that a WBAN number that is not valid stops the run before the output is
// created. Usage errors, --help and --version read and create nothing, and no form with
// arguments takes a byte of standard input.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string station = "STATION|NAME\nABC12345|x\n";

struct form_row {
  std::string name;
  std::string answers;            // the dialogue's lines
  std::vector<std::string> args;  // the same answers on the command line
  int status = 0;                 // how both end, so that a row cannot pass by failing alike
  std::vector<file_bytes> files = {{"in.psv", station}};
  prepare_step prepare{};
  // The WBAN number is refused: the dialogue had created the output first, the arguments not.
  bool wban_refused = false;
};

void PrintTo(const form_row& row, std::ostream* os) { *os << row.name; }

std::vector<form_row> form_rows() {
  std::vector<form_row> rows = {
      {"DefaultOutput", "in.psv\n\n14739\n", {"-w", "14739", "in.psv"}},
      {"ExplicitOutput", "in.psv\nout.psv\n14739\n", {"-o", "out.psv", "-w", "14739", "in.psv"}},
      {"OptionsInAnyOrder", "in.psv\nout.psv\n14739\n", {"-w", "14739", "-o", "out.psv", "in.psv"}},
      {"LongOptionsJoined",
       "in.psv\nout.psv\n14739\n",
       {"--output=out.psv", "--wban=14739", "in.psv"}},
      {"LongOptionsApart",
       "in.psv\nout.psv\n14739\n",
       {"--wban", "14739", "--output", "out.psv", "in.psv"}},
      {"ShortOptionsJoined", "in.psv\nout.psv\n14739\n", {"-w14739", "-oout.psv", "in.psv"}},
      {"NoOptions", "in.psv\n\n\n", {"in.psv"}},
      {"OptionsAfterTheInput", "in.psv\nout.psv\n14739\n", {"in.psv", "-w", "14739", "-oout.psv"}},
      {"ClusteredWithValue", "in.psv\nout.psv\n14739\n", {"-oout.psv", "in.psv", "-w14739"}},
      {"LongOptionAbbreviated", "in.psv\n\n14739\n", {"--wb=14739", "in.psv"}},
      {"LastValueWins", "in.psv\n\n14739\n", {"-w", "1", "--wban", "14739", "in.psv"}},
      {"BlanksAroundAnswers",
       "  in.psv  \n  out.psv \n  42 \n",
       {"-w", "  42 ", "-o", "  out.psv ", "  in.psv  "}},
      {"AbsoluteNames",
       "{dir}/in.psv\n{dir}/out.psv\n14739\n",
       {"-o", "{dir}/out.psv", "-w", "14739", "{dir}/in.psv"}},
      {"InputNamedLikeAnOption",
       "-w.psv\n\n14739\n",
       {"-w", "14739", "--", "-w.psv"},
       0,
       {{"-w.psv", station}}},
      {"ExistingOutputIsReplaced",
       "in.psv\nold.psv\n14739\n",
       {"-o", "old.psv", "-w", "14739", "in.psv"},
       0,
       {{"in.psv", station}, {"old.psv", "1\n2\n"}}},
      // The stops.
      {"MissingInput", "nosuch.psv\n\n14739\n", {"-w", "14739", "nosuch.psv"}, 1},
      {"BlanksOnlyInput", "   \n\n14739\n", {"   "}, 1},
      {"InputIsDirectory", "sub\n\n14739\n", {"sub"}, 1, {{"sub/keep.txt", "x\n"}}},
      {"OutputInMissingDirectory",
       "in.psv\nnodir/out.psv\n14739\n",
       {"-o", "nodir/out.psv", "in.psv"},
       1},
      {"DefaultOutputIsDirectory",
       "in.psv\n\n14739\n",
       {"in.psv"},
       1,
       {{"in.psv", station}, {"in.psv.new/keep.txt", "x\n"}}},
      {"InvalidWbanCreatesNothing",
       "in.psv\n\nabc\n",
       {"-w", "abc", "in.psv"},
       1,
       {{"in.psv", station}},
       {},
       true},
      // The input is checked before the WBAN number, as in the dialogue.
      {"MissingInputBeforeInvalidWban", "nosuch.psv\n\nabc\n", {"-w", "abc", "nosuch.psv"}, 1},
      {"InputAnswerBeyondItsField",
       std::string(701, 'n') + "\n\n14739\n",
       {std::string(701, 'n')},
       1},
      {"OutputAnswerBeyondItsField",
       "in.psv\n" + std::string(701, 'o') + "\n14739\n",
       {"-o", std::string(701, 'o'), "in.psv"},
       1},
      // A pass with errors, and fatal ends.
      {"RecordTooLong",
       "in.psv\n\n14739\n",
       {"-w", "14739", "in.psv"},
       1,
       {{"in.psv", station + std::string(10001, 'r') + "\nABC1|y\n"}}},
      {"StampOverflows",
       "in.psv\n\n14739\n",
       {"-w", "14739", "in.psv"},
       1,
       {{"in.psv", "STATION|NAME\nABC123|x\n"}}},
      {"OutputIsTheInput",
       "in.psv\nin.psv\n14739\n",
       {"-o", "in.psv", "-w", "14739", "in.psv"},
       38},
      {"NegativeStampWidth",
       "in.psv\n\n14739\n",
       {"-w", "14739", "in.psv"},
       62,
       {{"in.psv", "STATION|NAME\nA|x\n"}}},
  };
  // The WBAN table: taken, refused, and the answers a 10-character field used to cut.
  const std::pair<std::string, int> wbans[] = {
      {"99999", 0},       {"0", 0},
      {"42", 0},          {"1.5", 0},
      {"100000", 1},      {"-7", 1},
      {"/", 1},           {",", 1},
      {"12,34", 0},       {"3*7", 0},
      {"      14739", 0}, {"000000099999", 0},
      {"14739      ", 0}, {"1234567890123", 1},
      {"\t", 1},
  };
  int k = 0;
  for (const auto& [wban, status] : wbans)
    rows.push_back({"Wban" + std::to_string(++k),
                    "in.psv\n\n" + wban + "\n",
                    {"--wban=" + wban, "in.psv"},
                    status,
                    {{"in.psv", station}},
                    {},
                    status != 0});
  if (windows_program) {
    // Windows full names as arguments, drive and backslashes.
    rows.push_back(
        {"WindowsFullNames",
         shown_name("{dir}/in.psv") + "\n" + shown_name("{dir}/out.psv") + "\n14739\n",
         {"-o", shown_name("{dir}/out.psv"), "-w", "14739", shown_name("{dir}/in.psv")}});
    rows.push_back(
        {"WindowsDeviceName", "in.psv\nNUL\n14739\n", {"-o", "NUL", "-w", "14739", "in.psv"}});
  }
  return rows;
}

std::string without_prompts(std::string out) {
  for (const std::string& prompt : {input_prompt, output_prompt, wban_prompt}) {
    if (const std::size_t at = out.find(prompt); at != std::string::npos)
      out.erase(at, prompt.size());
  }
  return out;
}

// Standard error with the frames of each stack trace left out: their addresses differ from
// run to run.
std::string without_frames(const std::string& err) {
  std::istringstream in(err);
  std::string out;
  bool in_trace = false;
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with("Image ")) {
      in_trace = true;
      out += l + "\n";
    } else if (l.starts_with("forrtl: ")) {
      in_trace = false;
    }
    if (!in_trace) out += l + "\n";
  }
  return out;
}

class ArgumentForm : public testing::TestWithParam<std::tuple<form_row, answers_from>> {};

TEST_P(ArgumentForm, MakesTheRunOfTheDialogue) {
  const auto& [row, from] = GetParam();
  const scenario base{.files = row.files, .prepare = row.prepare};
  scenario typed = base, given = base;
  typed.answers = row.answers;
  given.args = row.args;
  // Standard input holds the answers too; the argument form must not take them.
  given.answers = row.answers;
  const run_outcome dialogue_run = run_in_fresh_directory(typed, from);
  const run_outcome argument_run = run_in_fresh_directory(given, from);

  EXPECT_EQ(dialogue_run.status, row.status) << dialogue_run.out << dialogue_run.err;
  EXPECT_EQ(argument_run.status, dialogue_run.status);
  EXPECT_EQ(argument_run.out, without_prompts(dialogue_run.out));
  EXPECT_NE(dialogue_run.out, without_prompts(dialogue_run.out)) << "the dialogue asked nothing";
  EXPECT_EQ(without_frames(argument_run.err), without_frames(dialogue_run.err));
  std::map<std::string, std::string> files = dialogue_run.files;
  if (row.wban_refused) {
    EXPECT_EQ(files.erase("in.psv.new"), 1u) << "the dialogue's output";
  }
  EXPECT_EQ(argument_run.files, files);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ArgumentForm,
                         testing::Combine(testing::ValuesIn(form_rows()),
                                          testing::Values(answers_from::pipe, answers_from::file)),
                         [](const auto& p) {
                           return std::get<0>(p.param).name +
                                  (std::get<1>(p.param) == answers_from::pipe ? "FromPipe"
                                                                              : "FromFile");
                         });

const std::string try_help = "Try 'wbanstamp --help' for more information.";
// Help and version are the platform's text, not the dialogue's.
const std::string text_end = windows_program ? "\r\n" : "\n";
const std::string version_line = "wbanstamp " WBANSTAMP_VERSION + text_end;

// A usage error: its line and the hint on standard error, status 2, no file made, no prompt.
scenario usage_error(std::string name, std::vector<std::string> args, std::string problem) {
  return {.name = std::move(name),
          .files = {{"in.psv", station}},
          .answers = "in.psv\n\n14739\n",
          .expect_stderr = {line("wbanstamp: " + problem), line(try_help)},
          .expect_status = 2,
          .expect_absent = {"in.psv.new"},
          .args = std::move(args)};
}

// The program with these arguments, then what it left of standard input into rest.txt.
std::string keeping_rest_of_input(std::string_view args) {
  return "\"$WBANSTAMP_BIN\" " + std::string(args) + "; status=$?; cat > rest.txt; exit $status";
}

std::vector<scenario> rows() {
  std::vector<scenario> out = {
      usage_error("NoInput", {"-w", "14739"}, "missing INPUT file operand"),
      usage_error("NoArgumentButTheEnd", {"--"}, "missing INPUT file operand"),
      usage_error("TwoInputs", {"in.psv", "b.psv"}, "extra operand 'b.psv'"),
      usage_error("TwoInputsAroundAnOption", {"in.psv", "-w", "1", "b.psv"},
                  "extra operand 'b.psv'"),
      usage_error("EmptyInput", {"-w", "14739", ""}, "the INPUT file name is empty"),
      usage_error("UnknownShortOption", {"-x", "in.psv"}, "invalid option -- 'x'"),
      usage_error("UnknownLongOption", {"--wbam=1", "in.psv"}, "unrecognized option '--wbam=1'"),
      usage_error("VersionWithValue", {"--version=x"},
                  "option '--version' doesn't allow an argument"),
      usage_error("WbanWithoutValue", {"-w"}, "option requires an argument -- 'w'"),
      usage_error("UnknownInACluster", {"in.psv", "-qw", "1"}, "invalid option -- 'q'"),
      usage_error("OutputWithoutValue", {"in.psv", "--output"},
                  "option '--output' requires an argument"),
      usage_error("LongOutputWithoutValue", {"--output"}, "option '--output' requires an argument"),
      usage_error("LongWbanWithoutValue", {"--wban"}, "option '--wban' requires an argument"),
      // To take a default the option is left out: an empty value is a slip.
      usage_error("EmptyWban", {"-w", "", "in.psv"}, "option '--wban' has an empty value"),
      usage_error("EmptyLongWban", {"--wban=", "in.psv"}, "option '--wban' has an empty value"),
      usage_error("EmptyOutput", {"in.psv", "-o", ""}, "option '--output' has an empty value"),
      usage_error("EmptyLongOutput", {"--output=", "in.psv"},
                  "option '--output' has an empty value"),
      // The first error on the line is the one named.
      usage_error("FirstErrorNamed", {"-x", "--bad", "in.psv"}, "invalid option -- 'x'"),
      {.name = "Version",
       .files = {{"in.psv", station}},
       .expect_stdout = version_line,
       .args = {"--version"}},
      {.name = "VersionShort",
       .files = {{"in.psv", station}},
       .expect_stdout = version_line,
       .args = {"-V", "in.psv"}},
      {.name = "VersionBeforeAnError",
       .files = {{"in.psv", station}},
       .expect_stdout = version_line,
       .args = {"-x", "-V"}},
      // Standard input is left to the script: not a byte is read.
      {.name = "RunLeavesStandardInput",
       .files = {{"in.psv", station}},
       .answers = "in.psv\nout.psv\n1\n",
       .expect_stdout =
           "Input file: {dir}/in.psv\r\n\r\nOutput file: {dir}/in.psv.new\r\n\r\nWBAN: "
           "14739\r\n" +
           done_no_errors,
       .expect_files = {{"in.psv.new", "STATION|NAME\r\nABC14739|x\r\n"},
                        {"rest.txt", "in.psv\nout.psv\n1\n"}},
       .shell = keeping_rest_of_input("-w 14739 in.psv")},
      {.name = "StopLeavesStandardInput",
       .answers = "in.psv\n\n14739",
       .expect_stdout = not_found_stop("nosuch.psv"),
       .expect_status = 1,
       .expect_files = {{"rest.txt", "in.psv\n\n14739"}},
       .shell = keeping_rest_of_input("nosuch.psv")},
      {.name = "UsageErrorLeavesStandardInput",
       .answers = "in.psv\n",
       .expect_stderr = {line("wbanstamp: invalid option -- 'q'"), line(try_help)},
       .expect_status = 2,
       .expect_files = {{"rest.txt", "in.psv\n"}},
       .shell = keeping_rest_of_input("-q")},
      {.name = "VersionLeavesStandardInput",
       .answers = "in.psv\n",
       .expect_stdout = version_line,
       .expect_files = {{"rest.txt", "in.psv\n"}},
       .shell = keeping_rest_of_input("--version")},
  };
  // Elsewhere "/?" is a name like any other.
  if (!windows_program)
    out.push_back({.name = "SlashQuestionIsAName",
                   .expect_stdout = not_found_stop("/?"),
                   .expect_status = 1,
                   .args = {"/?"}});
  return out;
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Scenario, runs_of(rows()), run_name);

// The usage on standard output: the synopsis first, each option, the exit statuses, where the
// manual is; the same for each way of asking, which reads and creates nothing.
TEST(CommandLine, Help) {
  // --help wins over all else on the line, errors and --version included.
  std::vector<std::vector<std::string>> forms = {
      {"--help"},       {"-h"},  {"-h", "in.psv"}, {"-w", "1", "--help", "in.psv"},
      {"-x", "--help"}, {"-hV"}, {"-Vh"},          {"in.psv", "b.psv", "--he"},
      {"--wban=", "-h"}};
  if (windows_program) forms.push_back({"/?"});
  std::string first;
  for (const std::vector<std::string>& args : forms) {
    SCOPED_TRACE(args.back());
    const scenario row{
        .files = {{"in.psv", station}}, .answers = "in.psv\n\n14739\n", .args = args};
    const run_outcome r = run_in_fresh_directory(row, answers_from::pipe);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.files.size(), 1u) << "a file was made";
    const std::string& n = text_end;
    EXPECT_TRUE(r.out.starts_with("Usage: wbanstamp [-w NUMBER] [-o FILE] [--] INPUT" + n +
                                  "       wbanstamp -h | --help" + n +
                                  "       wbanstamp -V | --version" + n))
        << r.out;
    for (const std::string& part :
         {n + "  -w, --wban=NUMBER ", n + "  -o, --output=FILE ", n + "  -h, --help ",
          n + "  -V, --version ", n + "Exit status:" + n + "  0 ", n + "  1 ", n + "  2 ",
          std::string("man wbanstamp")})
      EXPECT_NE(r.out.find(part), std::string::npos) << part << " missing from\n" << r.out;
    EXPECT_TRUE(r.out.ends_with("." + n));
    // Every line ends alike: on POSIX no carriage return at all.
    if (!windows_program) {
      EXPECT_EQ(r.out.find('\r'), std::string::npos);
    }
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first);
  }
}

}  // namespace
}  // namespace e2e
