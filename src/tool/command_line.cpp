/*
 * Turns the argument list into one command and runs it to the end of the process. Parsing goes
 * left to right and settles on the first help, version or error it meets; otherwise it gathers the
 * answers for a run. The command is stored at file scope before run_program starts, since the
 * error routine reads it there. The answers are views, so the argument strings must outlive the
 * run.
 */
#include "command_line.h"

#include "textio/field_editing.h"
#include "textio/termination.h"

namespace wbanstamp {
namespace {

using namespace textio;

constinit const fixed_format line{"(A)"};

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

// Options of a value: -w and --wban, -o and --output; the value is what follows, joined or as
// the next argument.
struct value_option {
  char short_name;
  std::string_view long_name;
  // A pointer to member, so that one parsing loop can fill either answer.
  std::string_view given_answers::*answer;
};
constexpr value_option value_options[] = {
    {'w', "--wban", &given_answers::wban},
    {'o', "--output", &given_answers::output_name},
};

// The statement's status is the routine's: a write that fails is reported and ends the run.
int show_usage() {
  for (const std::string_view text : usage_text)
    dispatch_failure(write_formatted(console_output_channel, line, {text}));
  return 0;
}

int show_version() {
  dispatch_failure(write_formatted(console_output_channel, line, {"wbanstamp " WBANSTAMP_VERSION}));
  return 0;
}

// The routines run_program calls take no arguments: these are theirs.
command parsed;

int show_usage_error() {
  write_error_line("wbanstamp: " + parsed.problem);
  write_error_line("Try 'wbanstamp --help' for more information.");
  // run_program turns a non-zero return into a stop with that exit status.
  return 2;
}

}  // namespace

command parse_command_line(std::span<const std::string_view> args) {
  command c;
  bool have_input = false;
  bool options_done = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    // A lone "-" is too short to be an option and counts as the input name.
    const bool is_option = !options_done && arg.size() > 1 && arg[0] == '-';
    // Tested before the operand branch, which would otherwise take "/?" as the input name.
    if (!options_done && arg == "/?" && slash_asks_for_help()) return {command::kind::help};
    if (!is_option) {
      // The first operand ends the options, so an input named "-x" needs no "--".
      if (have_input) return usage_error("extra operand " + quoted(arg));
      if (arg.empty()) return usage_error("the INPUT file name is empty");
      c.answers.input_name = arg;
      // Options must therefore come before INPUT: in "data -w 5" the "-w" is reported as an extra
      // operand.
      have_input = options_done = true;
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") return {command::kind::help};
    if (arg == "-V" || arg == "--version") return {command::kind::version};
    const value_option* found = nullptr;
    std::string_view value;
    bool joined = false;
    for (const value_option& o : value_options) {
      // In a long option arg[1] is "-", which matches no short name. "-w123" gives the joined
      // value "123".
      if (arg[1] == o.short_name) {
        found = &o;
        joined = arg.size() > 2;
        value = arg.substr(2);
      } else if (arg == o.long_name || arg.starts_with(std::string(o.long_name) + "=")) {
        found = &o;
        // "--wban=" counts as joined with an empty value, so it does not take the next argument.
        joined = arg.size() > o.long_name.size();
        if (joined) value = arg.substr(o.long_name.size() + 1);
      }
      if (found != nullptr) break;
    }
    if (found == nullptr) {
      if (arg.starts_with("--")) return usage_error("unrecognized option " + quoted(arg));
      return usage_error("invalid option -- " + quoted(arg.substr(1, 1)));
    }
    if (!joined) {
      if (k + 1 == args.size())
        return usage_error("option " + quoted(arg.substr(0, arg.find('='))) +
                           " requires an argument");
      // The next argument is taken whatever it looks like: "-o -h" names an output file "-h".
      // Advancing k keeps it from being parsed again.
      value = args[++k];
    }
    // A repeated option replaces the earlier value.
    c.answers.*found->answer = value;
  }
  if (!have_input) return usage_error("missing INPUT file operand");
  return c;
}

void run_command(std::span<const std::string_view> args) {
  parsed = parse_command_line(args);
  switch (parsed.what) {
    // give_answers keeps a pointer, which stays valid because parsed is not a local. run_program
    // does not return, so no case falls into the next.
    case command::kind::run: give_answers(parsed.answers); run_program(WBANSTAMP);
    case command::kind::help: run_program(show_usage);
    case command::kind::version: run_program(show_version);
    case command::kind::usage_error: run_program(show_usage_error);
  }
  // Reached only when the kind is none of those listed; a noreturn function must not run off its
  // end.
  run_program(show_usage_error);
}

}  // namespace wbanstamp
