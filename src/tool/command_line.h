// command_line.h: the command line of wbanstamp. Its arguments give the dialogue's three
// answers, or ask for the usage or the version; with none, the dialogue asks for them.
#ifndef TOOL_COMMAND_LINE_H
#define TOOL_COMMAND_LINE_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wbanstamp.h"

namespace wbanstamp {

/// What the arguments ask for.
struct command {
  enum class kind : std::uint8_t { run, help, version, usage_error } what = kind::run;
  given_answers answers{};  // for run; they point into the arguments
  std::string problem{};    // for usage_error: one line naming it
};

/// Reads the arguments after the program's name:
///   [-w NUMBER] [-o FILE] [--] INPUT,  -h | --help,  -V | --version
/// (and "/?" where the platform's programs take it for their usage).
command parse_command_line(std::span<const std::string_view> args);

/// Runs what the arguments ask for and ends the process with its exit status: the usage or
/// the version on standard output (0), a usage error on the error stream (2), or the run on
/// the answers given.
[[noreturn]] void run_command(std::span<const std::string_view> args);

}  // namespace wbanstamp

#endif
