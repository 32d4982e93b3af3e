#include "command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "textio/termination.h"

namespace wbanstamp {

// Found by the test's printer beside the type it prints.
inline void PrintTo(const command& c, std::ostream* os) {
  static constexpr const char* kinds[] = {"run", "help", "version", "usage_error"};
  *os << kinds[static_cast<int>(c.what)] << " {input '" << c.input_name << "', output '"
      << c.output_name << "', wban '" << c.wban << "', problem '" << c.problem << "'}";
}

namespace {

using kind = command::kind;

command run(std::string input, std::string output = "", std::string wban = "") {
  return {
      .input_name = std::move(input), .output_name = std::move(output), .wban = std::move(wban)};
}
command refused(std::string problem) {
  return {.what = kind::usage_error, .problem = std::move(problem)};
}
const command help{.what = kind::help};
const command version{.what = kind::version};

struct row {
  std::vector<std::string> args;
  command expected;
};

void PrintTo(const row& r, std::ostream* os) {
  for (const std::string& a : r.args) *os << "'" << a << "' ";
}

command parse(const std::vector<std::string>& args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  return parse_command_line(views);
}

// Every form of each option, where the operand may stand, what wins, and each usage error.
const row rows[] = {
    // The forms of a value.
    {{"in.psv"}, run("in.psv")},
    {{"-w", "14739", "in.psv"}, run("in.psv", "", "14739")},
    {{"-w14739", "in.psv"}, run("in.psv", "", "14739")},
    {{"--wban", "14739", "in.psv"}, run("in.psv", "", "14739")},
    {{"--wban=14739", "in.psv"}, run("in.psv", "", "14739")},
    {{"--wb=14739", "in.psv"}, run("in.psv", "", "14739")},
    {{"-o", "out.psv", "in.psv"}, run("in.psv", "out.psv")},
    {{"-oout.psv", "in.psv"}, run("in.psv", "out.psv")},
    {{"--output", "out.psv", "in.psv"}, run("in.psv", "out.psv")},
    {{"--output=out.psv", "in.psv"}, run("in.psv", "out.psv")},
    // A value is taken as it stands: blanks, a leading dash, an "=".
    {{"-w", " 42 ", "-o", "-x.psv", "in.psv"}, run("in.psv", "-x.psv", " 42 ")},
    {{"-w", "-7", "in.psv"}, run("in.psv", "", "-7")},
    {{"--output==.psv", "in.psv"}, run("in.psv", "=.psv")},
    {{"-w", "--", "in.psv"}, run("in.psv", "", "--")},
    // Options after the operand, the last value of an option given twice.
    {{"in.psv", "-w", "14739"}, run("in.psv", "", "14739")},
    {{"in.psv", "-o", "out.psv", "--wban=1"}, run("in.psv", "out.psv", "1")},
    {{"-w", "1", "-w", "2", "in.psv"}, run("in.psv", "", "2")},
    // "--" ends the options; the first "-" alone is an operand.
    {{"--", "-w.psv"}, run("-w.psv")},
    {{"-w", "1", "--", "--help"}, run("--help", "", "1")},
    {{"-"}, run("-")},
    {{"  in.psv  "}, run("  in.psv  ")},
    // Help wins over all else on the line, then the version.
    {{"-h"}, help},
    {{"--help"}, help},
    {{"--he"}, help},
    {{"-hV"}, help},
    {{"-Vh"}, help},
    {{"-V", "--help"}, help},
    {{"-x", "--help"}, help},
    {{"--wban=", "in.psv", "b.psv", "-h"}, help},
    {{"in.psv", "-h"}, help},
    {{"-V"}, version},
    {{"--version"}, version},
    {{"--v"}, version},
    {{"-V", "in.psv", "b.psv"}, version},
    {{"--nope", "-V"}, version},
    // An option's value is no option.
    {{"-w", "-h", "in.psv"}, run("in.psv", "", "-h")},
    {{"-o-V", "in.psv"}, run("in.psv", "-V")},
    // The usage errors, the first on the line named.
    {{}, refused("missing INPUT file operand")},
    {{"--"}, refused("missing INPUT file operand")},
    {{"-w", "14739"}, refused("missing INPUT file operand")},
    {{"in.psv", "b.psv"}, refused("extra operand 'b.psv'")},
    {{"in.psv", "-w", "1", "b.psv", "c.psv"}, refused("extra operand 'b.psv'")},
    {{""}, refused("the INPUT file name is empty")},
    {{"-w", "1", "--", ""}, refused("the INPUT file name is empty")},
    {{"-x", "in.psv"}, refused("invalid option -- 'x'")},
    {{"in.psv", "-Vqx"}, version},
    {{"in.psv", "-qx"}, refused("invalid option -- 'q'")},
    {{"-w1", "-o"}, refused("option requires an argument -- 'o'")},
    {{"in.psv", "-w"}, refused("option requires an argument -- 'w'")},
    {{"in.psv", "--wban"}, refused("option '--wban' requires an argument")},
    {{"in.psv", "--out"}, refused("option '--output' requires an argument")},
    {{"--wbam=1", "in.psv"}, refused("unrecognized option '--wbam=1'")},
    {{"--help=x"}, refused("option '--help' doesn't allow an argument")},
    {{"--version=", "in.psv"}, refused("option '--version' doesn't allow an argument")},
    {{"-w", "", "in.psv"}, refused("option '--wban' has an empty value")},
    {{"--wban=", "in.psv"}, refused("option '--wban' has an empty value")},
    {{"-o", "", "in.psv"}, refused("option '--output' has an empty value")},
    {{"in.psv", "--output="}, refused("option '--output' has an empty value")},
    {{"--output", "", "-x", "in.psv"}, refused("option '--output' has an empty value")},
    {{"-x", "--output=", "in.psv"}, refused("invalid option -- 'x'")},
};

class ParseCommandLine : public testing::TestWithParam<row> {};

TEST_P(ParseCommandLine, AsGetoptLongReadsIt) {
  const row& r = GetParam();
  EXPECT_EQ(parse(r.args), r.expected);
  // Nothing of one reading is left for the next.
  EXPECT_EQ(parse(r.args), r.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseCommandLine, testing::ValuesIn(rows));

// "/?" asks for the usage only where the platform's programs take it so; elsewhere it names a
// file.
TEST(ParseCommandLine, SlashQuestion) {
  const command expected = textio::slash_asks_for_help() ? help : run("/?");
  EXPECT_EQ(parse({"/?"}), expected);
  EXPECT_EQ(parse({"-w", "1", "/?"}), textio::slash_asks_for_help() ? help : run("/?", "", "1"));
}

void set_posixly_correct(bool on) {
#ifdef _WIN32
  _putenv_s("POSIXLY_CORRECT", on ? "1" : "");
#else
  if (on)
    setenv("POSIXLY_CORRECT", "1", 1);
  else
    unsetenv("POSIXLY_CORRECT");
#endif
}

// Under POSIXLY_CORRECT the library ends the options at the first operand, as POSIX has it.
TEST(ParseCommandLine, PosixlyCorrectEndsTheOptionsAtTheOperand) {
  set_posixly_correct(true);
  const command after = parse({"in.psv", "-w", "1"});
  const command before = parse({"-w", "1", "in.psv"});
  set_posixly_correct(false);
  EXPECT_EQ(after, refused("extra operand '-w'"));
  EXPECT_EQ(before, run("in.psv", "", "1"));
  EXPECT_EQ(parse({"in.psv", "-w", "1"}), run("in.psv", "", "1"));
}

}  // namespace
}  // namespace wbanstamp
