// command_line.h: the command line of wbanstamp. Its arguments give the dialogue's three
// answers, or ask for the usage or the version; with none, the dialogue asks for them.
#ifndef TOOL_COMMAND_LINE_H
#define TOOL_COMMAND_LINE_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wbanstamp.h"

namespace wbanstamp {

/// What the arguments ask for.
struct command {
  enum class kind : std::uint8_t { run, help, version, usage_error } what = kind::run;
  // For run: the answers given; an option left out is empty and takes its default.
  std::string input_name{}, output_name{}, wban{};
  std::string problem{};  // for usage_error: one line naming it
  bool operator==(const command&) const = default;
};

/// Reads the arguments after the program's name as the C library's getopt_long does
/// (clustered short options, values joined or apart, options after the operand, "--"):
///   [-w NUMBER] [-o FILE] [--] INPUT,  -h | --help,  -V | --version
/// (and "/?" where the platform's programs take it for their usage). --help wins over all
/// else on the line, then --version; an empty value is a usage error. Reads no file.
command parse_command_line(std::span<const std::string_view> args);

/// Runs what the arguments ask for and ends the process with its exit status: the usage or
/// the version on standard output (0), a usage error on the error stream (2), or the run on
/// the answers given.
[[noreturn]] void run_command(std::span<const std::string_view> args);

}  // namespace wbanstamp

#endif
