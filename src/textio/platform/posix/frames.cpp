// Stack frames for reports, read with the compiler's own unwinder and debug-information
// reader; routine names are demangled.
#include <backtrace.h>
#include <cxxabi.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "platform/platform.h"

namespace textio::platform {
namespace {

backtrace_state* state() {
  static backtrace_state* const s = backtrace_create_state(nullptr, 1, nullptr, nullptr);
  return s;
}

struct capture {
  std::span<std::uintptr_t> into;
  std::size_t count;
};

int on_pc(void* data, std::uintptr_t pc) {
  auto* c = static_cast<capture*>(data);
  if (c->count >= c->into.size()) return 1;
  c->into[c->count++] = pc;
  return 0;
}

void ignore_error(void*, const char*, int) {}

std::string demangled(const char* name) {
  if (name == nullptr) return {};
  int result = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &result);
  if (d == nullptr) return name;
  std::string s(d);
  std::free(d);
  return s;
}

std::string program_image() {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "?";
  std::string p(path, static_cast<std::size_t>(n));
  return p.substr(p.rfind('/') + 1);
}

// A source file name without its directories and its extension.
std::string source_stem(const char* file) {
  if (file == nullptr) return {};
  std::string s(file);
  s = s.substr(s.rfind('/') + 1);
  const std::size_t dot = s.rfind('.');
  return dot == std::string::npos || dot == 0 ? s : s.substr(0, dot);
}

struct describing {
  std::uintptr_t pc;
  void (*each)(const frame_line&, void*);
  void* data;
  bool any = false;
};

// The unwinder calls these back, and no exception may pass through it: a frame whose
// names find no memory is left out.
int on_line(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto* d = static_cast<describing*>(data);
  if (function == nullptr) return 0;
  d->any = true;
  try {
    static const std::string image = program_image();
    d->each({image, demangled(function), source_stem(file), d->pc, line}, d->data);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

void on_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  auto* d = static_cast<describing*>(data);
  try {
    static const std::string image = program_image();
    d->each({image, name ? demangled(name) : std::string("Unknown"), {}, d->pc, 0}, d->data);
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace

std::size_t capture_frames(std::span<std::uintptr_t> into, int skip) {
  backtrace_state* s = state();
  if (s == nullptr || into.empty()) return 0;
  capture c{into, 0};
  backtrace_simple(s, skip + 1, on_pc, ignore_error, &c);
  return c.count;
}

void describe_frame(std::uintptr_t pc, void (*each)(const frame_line& f, void* data), void* data) {
  describing d{pc, each, data};
  backtrace_state* s = state();
  if (s != nullptr) backtrace_pcinfo(s, pc, on_line, ignore_error, &d);
  if (!d.any && s != nullptr) backtrace_syminfo(s, pc, on_symbol, ignore_error, &d);
}

}  // namespace textio::platform
