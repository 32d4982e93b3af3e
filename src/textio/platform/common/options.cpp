// The command line read by the C library's getopt_long, which glibc and MinGW-w64 both have.
#include <getopt.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace textio::platform {

options_read read_options(std::span<const std::string_view> args, const char* short_options,
                          std::span<const long_option> long_options) {
  // getopt_long permutes its vector and keeps pointers into it: it works on copies.
  std::vector<std::string> copies{"wbanstamp"};
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<option> longs;
  for (const long_option& o : long_options)
    longs.push_back(
        {o.name, o.takes_value ? required_argument : no_argument, nullptr, o.short_name});
  longs.push_back({nullptr, 0, nullptr, 0});
  const int argc = static_cast<int>(copies.size());

  options_read read;
  optind = 0;  // a new scan, POSIXLY_CORRECT read anew
  opterr = 0;  // the caller words the refusals
  for (int o; (o = getopt_long(argc, argv.data(), short_options, longs.data(), nullptr)) != -1;) {
    option_step step{.result = o};
    if (o == '?' || o == ':') {
      step.refused = optopt;
      step.argument = argv[optind - 1];
    } else if (optarg != nullptr) {
      step.value = optarg;
    }
    read.steps.push_back(std::move(step));
  }
  for (int k = optind; k < argc; ++k) read.operands.emplace_back(argv[k]);
  return read;
}

}  // namespace textio::platform
