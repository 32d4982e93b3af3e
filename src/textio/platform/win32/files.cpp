// Files on Windows: opening with the system's own sharing modes, full names from the system,
// attributes, and byte reads and writes.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "console_text.h"
#include "platform/platform.h"
#include "syscalls.h"

namespace textio::platform {
namespace {

using win32::last_error;

// The longest full name an open takes without the verbatim prefix.
constexpr std::size_t max_path_length = 260;
constexpr std::size_t full_path_room = 4096;
// WriteFile takes a 32-bit count; larger blocks go in several writes.
constexpr std::size_t max_write = 1u << 30;

DWORD access_of(access a) {
  switch (a) {
    case access::read_write: return GENERIC_READ | GENERIC_WRITE;
    case access::read_only: return GENERIC_READ;
    case access::write_only: return GENERIC_WRITE;
  }
  return GENERIC_READ;
}

DWORD share_of(sharing s) {
  return s == sharing::others_read ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
}

DWORD creation_of(disposition d) {
  switch (d) {
    case disposition::open_existing: return OPEN_EXISTING;
    case disposition::open_always: return OPEN_ALWAYS;
    case disposition::truncate_existing:
      // Emptied only after the check against the standard handles, never by the open.
      return OPEN_EXISTING;
  }
  return OPEN_EXISTING;
}

bool has_nul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

HANDLE native(handle h) { return reinterpret_cast<HANDLE>(h.value); }

// Named pipes, mailslots and devices live under "\\.\" (or "//./"); no disk file does.
bool in_device_namespace(std::string_view name) {
  return name.size() > 4 && (name[0] == '\\' || name[0] == '/') &&
         (name[1] == '\\' || name[1] == '/') && name[2] == '.' &&
         (name[3] == '\\' || name[3] == '/');
}

struct file_identity {
  bool known = false;
  ULONGLONG volume = 0;
  FILE_ID_128 id{};
};

// A system or file system that has no 128-bit file ids says so with one of these.
bool no_file_ids(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_LEVEL || code == ERROR_CALL_NOT_IMPLEMENTED ||
         code == ERROR_INVALID_FUNCTION;
}

// Unknown where the system could not say, with its code left for GetLastError; the older
// call only where there are no file ids, not where the system failed to give one.
file_identity identity_of(HANDLE h) {
  FILE_ID_INFO info{};
  if (win32::sys_get_file_id(h, &info)) return {true, info.VolumeSerialNumber, info.FileId};
  if (!no_file_ids(GetLastError())) return {};
  BY_HANDLE_FILE_INFORMATION old{};
  if (!win32::sys_get_file_information(h, &old)) return {};
  file_identity i{true, old.dwVolumeSerialNumber, {}};
  const ULONGLONG index = (ULONGLONG{old.nFileIndexHigh} << 32) | old.nFileIndexLow;
  std::memcpy(i.id.Identifier, &index, sizeof index);
  return i;
}

// Some systems give no volume for a standard handle the process inherited; the file id
// alone then decides, which errs on the side of refusing. A file whose identity the system
// cannot give may be the other: that is the system's failure, not a guess.
failure same_file(HANDLE a, HANDLE b, bool& same) {
  same = false;
  const file_identity x = identity_of(a);
  if (!x.known) return last_error();
  const file_identity y = identity_of(b);
  if (!y.known) return last_error();
  if (std::memcmp(x.id.Identifier, y.id.Identifier, sizeof x.id.Identifier) != 0) return {};
  same = x.volume == y.volume || x.volume == 0 || y.volume == 0;
  return {};
}

// What a handle reaches, with a failure where the system cannot say.
failure type_of(HANDLE h, DWORD& type) {
  type = win32::sys_get_file_type(h);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS) return last_error();
  return {};
}

// The run holds the files its standard handles lead to as well, whatever sharing the
// program that opened them allowed: a channel must not empty the log it writes its dialogue
// to, or the file its answers come from. They count as opened for their direction, letting
// others only read.
failure held_by_standard_handle(HANDLE opened, access a, sharing s) {
  DWORD type = 0;
  if (const failure f = type_of(opened, type); f || type != FILE_TYPE_DISK) return f;
  for (const standard_stream which :
       {standard_stream::input, standard_stream::output, standard_stream::error}) {
    const handle standard = standard_handle(which);
    if (!standard.valid() || native(standard) == opened) continue;
    if (const failure f = type_of(native(standard), type)) return f;
    if (type != FILE_TYPE_DISK) continue;
    const bool standard_writes = which != standard_stream::input;
    const bool conflict = a != access::read_only || (standard_writes && s == sharing::others_read);
    if (!conflict) continue;
    bool same = false;
    if (const failure f = same_file(opened, native(standard), same)) return f;
    if (same) return win32::failure_of(ERROR_SHARING_VIOLATION);
  }
  return {};
}

}  // namespace

// A new file takes the permissions its directory passes on, whatever the model.
mode_result mode_like(std::string_view) { return {}; }
mode_result mode_like(handle) { return {}; }

open_result open_file(std::string_view name, access a, sharing s, disposition d, creation_mode) {
  if (name.empty()) return {{}, win32::failure_of(ERROR_FILE_NOT_FOUND)};
  if (has_nul(name)) return {{}, win32::failure_of(ERROR_INVALID_NAME)};
  // The system's limit on a path, which only the verbatim form lifts.
  if (name.size() > max_path_length && !name.starts_with("\\\\?\\"))
    return {{}, win32::failure_of(ERROR_FILENAME_EXCED_RANGE)};
  const std::string path(name);
  // A directory cannot be opened this way: the system refuses it as access denied.
  const HANDLE h = win32::sys_create_file(path.c_str(), access_of(a), share_of(s), creation_of(d));
  if (h == INVALID_HANDLE_VALUE) return {{}, last_error()};
  failure f = held_by_standard_handle(h, a, s);
  if (!f && d == disposition::truncate_existing &&
      (!win32::sys_set_file_pointer(h, 0, FILE_BEGIN) || !win32::sys_set_end_of_file(h)))
    f = last_error();
  if (f) {
    win32::sys_close_handle(h);
    return {{}, f};
  }
  return {{reinterpret_cast<std::intptr_t>(h)}, {}};
}

failure close_handle(handle h) {
  if (!win32::sys_close_handle(native(h))) return last_error();
  return {};
}

io_result read_bytes(handle h, std::span<char> into) {
  if (win32::is_console(native(h))) return win32::read_console(native(h), into);
  DWORD got = 0;
  const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(into.size(), max_write));
  if (!win32::sys_read_file(native(h), into.data(), ask, &got)) return {0, last_error()};
  return {got, {}};
}

io_result write_bytes(handle h, std::span<const char> bytes) {
  if (win32::is_console(native(h))) return win32::write_console(native(h), bytes);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    const DWORD ask = static_cast<DWORD>(std::min(bytes.size() - done, max_write));
    if (!win32::sys_write_file(native(h), bytes.data() + done, ask, &put))
      return {done, last_error()};
    if (put == 0) return {done, win32::failure_of(ERROR_DISK_FULL)};
    done += put;
  }
  return {done, {}};
}

failure move_position(handle h, std::int64_t delta) {
  if (!win32::sys_set_file_pointer(native(h), delta, FILE_CURRENT)) return last_error();
  return {};
}

failure cut_file(handle h, std::int64_t size) {
  if (!win32::sys_set_file_pointer(native(h), size, FILE_BEGIN)) return last_error();
  if (!win32::sys_set_end_of_file(native(h))) return last_error();
  return {};
}

attributes file_attributes(std::string_view name) {
  if (name.empty()) return {};
  // Cut at its NUL, the name would be another file's.
  if (has_nul(name)) return {false, false, false, win32::failure_of(ERROR_INVALID_NAME)};
  const DWORD a = win32::sys_get_file_attributes(std::string(name).c_str());
  // A pipe is known by its name, also where the system gives no attributes for it.
  if (a == INVALID_FILE_ATTRIBUTES && in_device_namespace(name)) return {false, false, true, {}};
  if (a == INVALID_FILE_ATTRIBUTES) {
    // A name too long for this call is not there for it; the open takes the verbatim form.
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_FILENAME_EXCED_RANGE)
      return {};
    return {false, false, false, win32::failure_of(code)};
  }
  return {true, (a & FILE_ATTRIBUTE_DIRECTORY) != 0, in_device_namespace(name), {}};
}

failure may_write(std::string_view name) {
  if (has_nul(name)) return win32::failure_of(ERROR_INVALID_NAME);
  SetLastError(ERROR_SUCCESS);
  errno = 0;
  if (win32::sys_access(std::string(name).c_str(), 2) == 0) return {};
  // The runtime says a read-only file in errno alone; a name it could not look up leaves the
  // system's code.
  if (errno == EACCES || GetLastError() == ERROR_SUCCESS)
    return win32::failure_of(ERROR_ACCESS_DENIED);
  return last_error();
}

std::string full_path(std::string_view name) {
  if (name.empty() || has_nul(name)) return {};
  std::string full(full_path_room, '\0');
  const DWORD n = win32::sys_get_full_path_name(std::string(name).c_str(),
                                                static_cast<DWORD>(full.size()), full.data());
  // 0 is a failure; a count beyond the room is the size the name would need.
  if (n == 0 || n >= full.size()) return {};
  full.resize(n);
  return full;
}

std::string describe(failure f) {
  if (f.native <= 0) return {};
  char text[512] = {};
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(f.native), 0, text, sizeof text, nullptr);
  std::string s(text, n);
  // The system's texts end in a line end, and a few run over several lines.
  std::replace_if(
      s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void end_process(int status) {
  // At once: no exit routine of the runtime or of a library runs after the exit handler.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) Sleep(INFINITE);
}

}  // namespace textio::platform
