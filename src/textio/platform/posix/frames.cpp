// Stack frames for reports, read with the compiler's own unwinder and debug-information
// reader; routine names are demangled.
#include <backtrace.h>
#include <unistd.h>
#include <unwind.h>

#include <new>
#include <string>

#include "platform/common/symbols.h"
#include "platform/platform.h"
#include "syscalls.h"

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
  // The outermost frame has no caller; its return address reads as 0, less one.
  if (c->count >= c->into.size() || pc == 0 || pc == ~std::uintptr_t{0}) return 1;
  c->into[c->count++] = pc;
  return 0;
}

void ignore_error(void*, const char*, int) {}

std::string program_image() {
  char path[4096] = {};
  const ssize_t n = posix::sys_readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "?";
  std::string p(path, static_cast<std::size_t>(n));
  return p.substr(p.rfind('/') + 1);
}

const std::string& image_name() {
  static const std::string image = program_image();
  return image;
}

struct describing {
  std::uintptr_t pc;
  void (*each)(const frame_line&, void*);
  void* data;
  bool any = false;
};

// The unwinder calls these back, and no exception may pass through it: a frame whose
// names find no memory is shown by its address.
int on_line(void* data, std::uintptr_t, const char* file, int line, const char* function) {
  auto* d = static_cast<describing*>(data);
  if (function == nullptr) return 0;
  try {
    d->each({image_name(), demangled(function), source_stem(file), d->pc, line}, d->data);
    d->any = true;
  } catch (const std::bad_alloc&) {
  }
  return 0;
}

void on_symbol(void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
  auto* d = static_cast<describing*>(data);
  if (name == nullptr) return;
  try {
    d->each({image_name(), demangled(name), {}, d->pc, 0}, d->data);
    d->any = true;
  } catch (const std::bad_alloc&) {
  }
}

// A frame whose routine cannot be named: its address, and "Unknown" for the rest. The
// texts are short enough to be kept in place, so this needs no memory.
void each_unknown(std::uintptr_t pc, void (*each)(const frame_line&, void*), void* data) {
  frame_line unknown{"Unknown", "Unknown", "Unknown", pc, 0};
  try {
    unknown.image = image_name();
  } catch (const std::bad_alloc&) {
  }
  each(unknown, data);
}

// The program counters of the active routines, read by the compiler's unwinder alone: for
// when the debug-information reader has no state (no memory, no descriptor for the program).
struct plain_capture {
  std::span<std::uintptr_t> into;
  std::size_t count;
  int skip;
};

_Unwind_Reason_Code on_plain_frame(_Unwind_Context* context, void* data) {
  auto* c = static_cast<plain_capture*>(data);
  int before = 0;
  std::uintptr_t pc = _Unwind_GetIPInfo(context, &before);
  if (pc == 0) return _URC_END_OF_STACK;
  if (c->skip > 0) {
    --c->skip;
    return _URC_NO_REASON;
  }
  // A return address is one past the call it belongs to.
  if (before == 0) --pc;
  c->into[c->count++] = pc;
  return c->count < c->into.size() ? _URC_NO_REASON : _URC_END_OF_STACK;
}

}  // namespace

std::size_t capture_frames(std::span<std::uintptr_t> into, int skip) {
  if (into.empty()) return 0;
  backtrace_state* s = state();
  if (s == nullptr) {
    plain_capture c{into, 0, skip + 1};
    _Unwind_Backtrace(on_plain_frame, &c);
    return c.count;
  }
  capture c{into, 0};
  backtrace_simple(s, skip + 1, on_pc, ignore_error, &c);
  return c.count;
}

void describe_frame(std::uintptr_t pc, void (*each)(const frame_line& f, void* data), void* data) {
  describing d{pc, each, data};
  backtrace_state* s = state();
  if (s != nullptr) backtrace_pcinfo(s, pc, on_line, ignore_error, &d);
  if (!d.any && s != nullptr) backtrace_syminfo(s, pc, on_symbol, ignore_error, &d);
  if (!d.any) each_unknown(pc, each, data);
}

}  // namespace textio::platform
