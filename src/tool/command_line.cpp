#include "command_line.h"

#include <getopt.h>

#include "textio/channels.h"
#include "textio/field_editing.h"
#include "textio/termination.h"

namespace wbanstamp {
namespace {

using namespace textio;

constexpr std::string_view usage_text[] = {
    "Usage: wbanstamp [-w NUMBER] [-o FILE] [--] INPUT",
    "       wbanstamp -h | --help",
    "       wbanstamp -V | --version",
    "Stamp a WBAN number into the data records of the GHCNh station file INPUT. With no",
    "argument, ask for the input file, the output file and the WBAN number on standard input.",
    "",
    "  -w, --wban=NUMBER  the WBAN number, up to 5 digits (default 99999)",
    "  -o, --output=FILE  the modified file (default: the input's full name with .new)",
    "  -h, --help         show this help and exit (also /? on Windows)",
    "  -V, --version      show the version and exit",
    "",
    "Exit status:",
    "  0        every record was read and stamped",
    "  1        the tool stopped on its own, or the pass ended \"but with errors\"",
    "  2        the command line was not understood",
    "  N        a fatal report \"forrtl: severe (N)\" on standard error",
    "  128 + S  ended by signal S (on Windows: the status of an interrupted program)",
    "",
    "The manual: man wbanstamp (on Windows: wbanstamp-manual.txt).",
};

command usage_error(std::string problem) {
  return {.what = command::kind::usage_error, .problem = std::move(problem)};
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// The options as getopt_long takes them; the leading ':' tells a missing value apart.
constexpr char short_options[] = ":hVw:o:";
constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"wban", required_argument, nullptr, 'w'},
    {"output", required_argument, nullptr, 'o'},
    {nullptr, 0, nullptr, 0},
};

std::string_view long_name(int short_name) {
  for (const option& o : long_options)
    if (o.val == short_name) return o.name;
  return {};
}

// The library's own words for what it refused, made here so that they are the same on every
// platform: `arg` is the argument the refused option was in.
std::string refused(int result, int short_name, std::string_view arg) {
  const bool is_long = arg.starts_with("--");
  if (short_name == 0) return "unrecognized option " + quoted(arg);
  const std::string name = "--" + std::string(long_name(short_name));
  if (short_name == 'h' || short_name == 'V')
    return "option " + quoted(name) + " doesn't allow an argument";
  if (result == ':' && is_long) return "option " + quoted(name) + " requires an argument";
  const std::string letter(1, static_cast<char>(short_name));
  if (result == ':') return "option requires an argument -- " + quoted(letter);
  return "invalid option -- " + quoted(letter);
}

// Text for a script or a reader, not a dialogue: its lines end as the platform's text does.
// The statement's status is the routine's: a write that fails is reported and ends the run.
int show_usage() {
  for (const std::string_view text : usage_text)
    dispatch_failure(write_line(console_output_channel, text_of(text)));
  return 0;
}

int show_version() {
  dispatch_failure(write_line(console_output_channel, text_of("wbanstamp " WBANSTAMP_VERSION)));
  return 0;
}

// The routines run_program calls take no arguments: these are theirs.
command parsed;
given_answers answers;

int show_usage_error() {
  write_error_line("wbanstamp: " + parsed.problem);
  write_error_line("Try 'wbanstamp --help' for more information.");
  return 2;
}

}  // namespace

command parse_command_line(std::span<const std::string_view> args) {
  // getopt_long permutes its vector and keeps pointers into it: it works on copies.
  std::vector<std::string> copies{"wbanstamp"};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  command c;
  bool help = false, version = false;
  std::string problem;
  optind = 0;  // a new scan, POSIXLY_CORRECT read anew
  opterr = 0;  // the refusals are worded below
  for (int o; (o = getopt_long(argc, argv.data(), short_options, long_options, nullptr)) != -1;) {
    if (o == 'h') {
      help = true;
    } else if (o == 'V') {
      version = true;
    } else if (o == 'w' || o == 'o') {
      // To take a default, the option is left out: an empty value is a slip.
      if (*optarg == '\0' && problem.empty())
        problem = "option " + quoted("--" + std::string(long_name(o))) + " has an empty value";
      (o == 'w' ? c.wban : c.output_name) = optarg;
    } else if (problem.empty()) {
      problem = refused(o, optopt, argv[optind - 1]);
    }
  }
  const std::span<char* const> operands(argv.data() + optind, argv.data() + argc);
  for (const char* operand : operands)
    if (std::string_view(operand) == "/?" && slash_asks_for_help()) help = true;
  if (help) return {.what = command::kind::help};
  if (version) return {.what = command::kind::version};
  if (problem.empty()) {
    if (operands.empty())
      problem = "missing INPUT file operand";
    else if (operands.size() > 1)
      problem = "extra operand " + quoted(operands[1]);
    else if (*operands[0] == '\0')
      problem = "the INPUT file name is empty";
  }
  if (!problem.empty()) return usage_error(std::move(problem));
  c.input_name = operands[0];
  return c;
}

void run_command(std::span<const std::string_view> args) {
  parsed = parse_command_line(args);
  switch (parsed.what) {
    case command::kind::run:
      answers = {parsed.input_name, parsed.output_name, parsed.wban};
      give_answers(answers);
      run_program(WBANSTAMP);
    case command::kind::help: run_program(show_usage);
    case command::kind::version: run_program(show_version);
    case command::kind::usage_error: run_program(show_usage_error);
  }
  run_program(show_usage_error);
}

}  // namespace wbanstamp
