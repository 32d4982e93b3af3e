#include "platform/common/symbols.h"

#include <cxxabi.h>

#include <cstdlib>

namespace textio::platform {

std::string demangled(const char* name) {
  if (name == nullptr) return {};
  int result = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &result);
  if (d == nullptr) return name;
  std::string s(d);
  std::free(d);
  return s;
}

std::string source_stem(const char* file) {
  if (file == nullptr) return {};
  std::string s(file);
  // Either separator: a program cross-built for Windows keeps the names of the build machine.
  s = s.substr(s.find_last_of("/\\") + 1);
  const std::size_t dot = s.rfind('.');
  return dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
}

}  // namespace textio::platform
