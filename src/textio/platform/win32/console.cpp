// The standard handles, the console and the other devices, and the kind of object a handle
// reaches.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "console_text.h"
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

kind_result kind_of(handle h) {
  switch (win32::sys_get_file_type(reinterpret_cast<HANDLE>(h.value))) {
    case FILE_TYPE_DISK: return {handle_kind::disk_file, {}};
    case FILE_TYPE_PIPE: return {handle_kind::pipe, {}};
    case FILE_TYPE_UNKNOWN:
      if (GetLastError() != ERROR_SUCCESS) return {{}, win32::last_error()};
      return {handle_kind::console, {}};
    default: return {handle_kind::console, {}};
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

namespace win32 {
namespace {

// The code page the file services take names in.
UINT file_code_page() { return AreFileApisANSI() ? GetACP() : GetOEMCP(); }

}  // namespace

std::string recode(std::string_view bytes, UINT from, UINT to) {
  if (from == to || bytes.empty()) return std::string(bytes);
  const int n = static_cast<int>(bytes.size());
  const int wide = MultiByteToWideChar(from, 0, bytes.data(), n, nullptr, 0);
  if (wide <= 0) return std::string(bytes);
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(from, 0, bytes.data(), n, text.data(), wide);
  const int out = WideCharToMultiByte(to, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (out <= 0) return std::string(bytes);
  std::string result(static_cast<std::size_t>(out), '\0');
  WideCharToMultiByte(to, 0, text.data(), wide, result.data(), out, nullptr, nullptr);
  return result;
}

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

io_result read_console(HANDLE h, std::span<char> into) {
  const UINT typed = GetConsoleCP(), names = file_code_page();
  constexpr std::size_t longest_read = 1u << 20;
  DWORD got = 0;
  // Room for less than one character in the other code page: the bytes as typed.
  if (typed == names || into.size() < 3) {
    const auto ask = static_cast<DWORD>(std::min(into.size(), longest_read));
    if (!sys_read_file(h, into.data(), ask, &got)) return {0, last_error()};
    return {got, {}};
  }
  // A character may take up to three bytes in the other code page: the read leaves room.
  std::string raw(std::min(into.size() / 3, longest_read), '\0');
  if (!sys_read_file(h, raw.data(), static_cast<DWORD>(raw.size()), &got)) return {0, last_error()};
  raw.resize(got);
  const std::string text = recode(raw, typed, names);
  const std::string& shown = text.size() <= into.size() ? text : raw;
  std::memcpy(into.data(), shown.data(), shown.size());
  return {shown.size(), {}};
}

io_result write_console(HANDLE h, std::span<const char> bytes) {
  const std::string text =
      recode({bytes.data(), bytes.size()}, file_code_page(), GetConsoleOutputCP());
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD put = 0;
    if (!sys_write_file(h, text.data() + done, static_cast<DWORD>(text.size() - done), &put))
      return {0, last_error()};
    if (put == 0) return {0, failure_of(ERROR_WRITE_FAULT)};
    done += put;
  }
  return {bytes.size(), {}};
}

}  // namespace win32

}  // namespace textio::platform
