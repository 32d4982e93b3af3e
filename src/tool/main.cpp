// The process entry: start-up, the program unit, the normal end. With arguments, the command
// line gives the answers or asks for the usage or the version.
#include <string_view>
#include <vector>

#include "command_line.h"
#include "textio/termination.h"
#include "wbanstamp.h"

int main(int argc, char** argv) {
  if (argc <= 1) textio::run_program([] { return WBANSTAMP(); });
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  wbanstamp::run_command(args);
}
