// options.h: a command line as the C library's getopt_long reads it, in words of the library:
// the options a program takes and what the reading found. Stands on nothing, so that the
// platform layer, which calls getopt_long, and the program share these types.
#ifndef TEXTIO_OPTIONS_H
#define TEXTIO_OPTIONS_H

#include <string>
#include <vector>

namespace textio {

/// A long option of a command line: its name, whether it takes a value, its short name.
struct long_option {
  const char* name;
  bool takes_value;
  char short_name;
};
/// One option found by getopt_long: what it returned (the option's short name; '?' for an
/// option it does not know or one given a value it takes none of; ':' for one missing its
/// value, where the short options begin with ':'), for those two the option refused (0 for a
/// long one it does not know) and the argument that held it, else the option's value.
struct option_step {
  int result = 0;
  int refused = 0;
  std::string value{}, argument{};
};
struct options_read {
  std::vector<option_step> steps;
  std::vector<std::string> operands;  // in their order
};

}  // namespace textio

#endif
