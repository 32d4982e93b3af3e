#include "command_line.h"

#include <vector>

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
constexpr long_option long_options[] = {
    {"help", false, 'h'},
    {"version", false, 'V'},
    {"wban", true, 'w'},
    {"output", true, 'o'},
};

std::string_view long_name(int short_name) {
  for (const long_option& o : long_options)
    if (o.short_name == short_name) return o.name;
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

int show_usage_error(const std::string& problem) {
  write_error_line("wbanstamp: " + problem);
  write_error_line("Try 'wbanstamp --help' for more information.");
  return 2;
}

}  // namespace

command parse_command_line(std::span<const std::string_view> args) {
  const options_read read = read_options(args, short_options, long_options);
  command c;
  bool help = false, version = false;
  std::string problem;
  for (const option_step& o : read.steps) {
    if (o.result == 'h') {
      help = true;
    } else if (o.result == 'V') {
      version = true;
    } else if (o.result == 'w' || o.result == 'o') {
      // To take a default, the option is left out: an empty value is a slip.
      if (o.value.empty() && problem.empty())
        problem =
            "option " + quoted("--" + std::string(long_name(o.result))) + " has an empty value";
      (o.result == 'w' ? c.wban : c.output_name) = o.value;
    } else if (problem.empty()) {
      problem = refused(o.result, o.refused, o.argument);
    }
  }
  const std::vector<std::string>& operands = read.operands;
  for (const std::string& operand : operands)
    if (operand == "/?" && slash_asks_for_help()) help = true;
  if (help) return {.what = command::kind::help};
  if (version) return {.what = command::kind::version};
  if (problem.empty()) {
    if (operands.empty())
      problem = "missing INPUT file operand";
    else if (operands.size() > 1)
      problem = "extra operand " + quoted(operands[1]);
    else if (operands[0].empty())
      problem = "the INPUT file name is empty";
  }
  if (!problem.empty()) return usage_error(std::move(problem));
  c.input_name = operands[0];
  return c;
}

void run_command(std::span<const std::string_view> args) {
  // The run never returns: what it takes lives here, on its own stack, to its end.
  const command parsed = parse_command_line(args);
  const given_answers answers{parsed.input_name, parsed.output_name, parsed.wban};
  switch (parsed.what) {
    case command::kind::run: run_program([&answers] { return WBANSTAMP(&answers); });
    case command::kind::help: run_program(show_usage);
    case command::kind::version: run_program(show_version);
    case command::kind::usage_error: break;
  }
  run_program([&parsed] { return show_usage_error(parsed.problem); });
}

}  // namespace wbanstamp
