// The standard handles, the console and the other devices, and the kind of object a handle
// reaches.
#include <windows.h>

#include "platform/platform.h"
#include "syscalls.h"

namespace textio::platform {
namespace {

DWORD std_handle_of(standard_stream which) {
  switch (which) {
    case standard_stream::input: return STD_INPUT_HANDLE;
    case standard_stream::output: return STD_OUTPUT_HANDLE;
    case standard_stream::error: return STD_ERROR_HANDLE;
  }
  return STD_INPUT_HANDLE;
}

open_result opened(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return {{}, win32::last_error()};
  return {{reinterpret_cast<std::intptr_t>(h)}, {}};
}

// The standard handles the process was started without. A parent may hand over the value
// of a handle that this process does not have: a file opened later could be given that
// value, and the stream's reports would land in it.
bool missing_at_start[3] = {};

}  // namespace

void prepare_process() {
  for (const standard_stream which :
       {standard_stream::input, standard_stream::output, standard_stream::error}) {
    const HANDLE h = GetStdHandle(std_handle_of(which));
    SetLastError(ERROR_SUCCESS);
    const bool missing = h == nullptr || h == INVALID_HANDLE_VALUE ||
                         (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS);
    missing_at_start[static_cast<int>(which)] = missing;
  }
}

handle standard_handle(standard_stream which) {
  if (missing_at_start[static_cast<int>(which)]) return {};
  const HANDLE h = GetStdHandle(std_handle_of(which));
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
  return {reinterpret_cast<std::intptr_t>(h)};
}

open_result open_console(standard_stream which) {
  const char* name = which == standard_stream::input ? "CONIN$" : "CONOUT$";
  return opened(win32::sys_create_file(name, GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
}

handle_kind kind_of(handle h) {
  switch (win32::sys_get_file_type(reinterpret_cast<HANDLE>(h.value))) {
    case FILE_TYPE_DISK: return handle_kind::disk_file;
    case FILE_TYPE_PIPE: return handle_kind::pipe;
    default: return handle_kind::console;
  }
}

bool is_standard(handle h, standard_stream which) {
  return h.valid() && standard_handle(which).value == h.value;
}

open_result open_device(std::string_view name, access a) {
  DWORD rights = GENERIC_READ | GENERIC_WRITE;
  if (a == access::read_only) rights = GENERIC_READ;
  if (a == access::write_only) rights = GENERIC_WRITE;
  const std::string device(name);
  open_result r = opened(win32::sys_create_file(device.c_str(), rights,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING));
  // A device name the system does not know is reported as a missing file.
  if (r.f.why == reason::not_found || r.f.why == reason::path_not_found)
    r.f.why = reason::no_such_device;
  return r;
}

// Every console program of the system shows its usage for "/?".
bool slash_asks_for_help() { return true; }

std::string_view line_end() { return "\r\n"; }

}  // namespace textio::platform
