#include "syscalls.h"

#include <io.h>

#include <cstring>
#include <string>

#include "platform/common/armed_calls.h"

namespace textio::platform::win32 {
namespace {

DWORD code_for(reason why) {
  switch (why) {
    case reason::not_found: return ERROR_FILE_NOT_FOUND;
    case reason::path_not_found: return ERROR_PATH_NOT_FOUND;
    case reason::access_denied: return ERROR_ACCESS_DENIED;
    case reason::sharing_violation: return ERROR_SHARING_VIOLATION;
    case reason::no_such_device: return ERROR_BAD_UNIT;
    case reason::bad_name: return ERROR_INVALID_NAME;
    case reason::name_too_long: return ERROR_FILENAME_EXCED_RANGE;
    case reason::too_many_open_files: return ERROR_TOO_MANY_OPEN_FILES;
    case reason::file_exists: return ERROR_FILE_EXISTS;
    case reason::end_of_file: return ERROR_HANDLE_EOF;
    case reason::broken_pipe: return ERROR_BROKEN_PIPE;
    case reason::no_space: return ERROR_DISK_FULL;
    case reason::none:
    case reason::other: break;
  }
  return ERROR_GEN_FAILURE;
}

// True when an armed failure takes this call; the last error is then set. No call of this
// backend is interrupted by a signal: an armed interruption lets the call go on.
bool armed_fails(const armed_outcome& o) {
  if (!o.fails) return false;
  SetLastError(code_for(o.why));
  return true;
}

bool armed_fails(call c, HANDLE on = nullptr) {
  return armed_fails(take_call(c, on == nullptr ? no_handle : reinterpret_cast<std::intptr_t>(on)));
}

}  // namespace

HANDLE sys_create_file(const char* name, DWORD access, DWORD share, DWORD disposition) {
  if (armed_fails(call::open)) return INVALID_HANDLE_VALUE;
  const std::size_t length = std::strlen(name);
  if (length < MAX_PATH)
    return CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The byte-string call takes no name of MAX_PATH or more, even in the verbatim form that
  // lifts the limit: such a name goes to the wide call, converted as that call would.
  std::wstring wide(length + 1, L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, name, static_cast<int>(length), wide.data(),
                                    static_cast<int>(wide.size()));
  if (n == 0) return INVALID_HANDLE_VALUE;
  wide.resize(static_cast<std::size_t>(n));
  return CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

BOOL sys_read_file(HANDLE h, void* into, DWORD count, DWORD* done) {
  if (armed_fails(call::read, h)) return FALSE;
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const BOOL ok = ReadFile(h, into, count, done, nullptr);
    // A console read cut short by control-C is no end of the data: the control handler
    // ends the run, and until it does the read goes on as if nothing had happened.
    const bool cut_short =
        GetLastError() == ERROR_OPERATION_ABORTED && *done == 0 && GetFileType(h) == FILE_TYPE_CHAR;
    if (!cut_short) return ok;
    Sleep(10);
  }
}

BOOL sys_write_file(HANDLE h, const void* bytes, DWORD count, DWORD* done) {
  armed_outcome o = take_call(call::write, reinterpret_cast<std::intptr_t>(h));
  // A short write of one byte would be all of it: it fails instead.
  if (o.short_write && count > 1) return WriteFile(h, bytes, count / 2, done, nullptr);
  if (o.short_write) o.fails = true;
  if (armed_fails(o)) return FALSE;
  if (const int pause = take_split_write(); pause >= 0 && count > 1) {
    const BOOL written = WriteFile(h, bytes, count / 2, done, nullptr);
    Sleep(static_cast<DWORD>(pause));
    return written;
  }
  return WriteFile(h, bytes, count, done, nullptr);
}

bool sys_set_file_pointer(HANDLE h, LONGLONG distance, DWORD method) {
  if (armed_fails(call::seek, h)) return false;
  LONG high = static_cast<LONG>(distance >> 32);
  SetLastError(ERROR_SUCCESS);
  const DWORD low = SetFilePointer(h, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
  return low != INVALID_SET_FILE_POINTER || GetLastError() == ERROR_SUCCESS;
}

BOOL sys_set_end_of_file(HANDLE h) {
  if (armed_fails(call::cut, h)) return FALSE;
  return SetEndOfFile(h);
}

BOOL sys_close_handle(HANDLE h) {
  const armed_outcome o = take_call(call::close, reinterpret_cast<std::intptr_t>(h));
  const BOOL closed = CloseHandle(h);
  // An armed failure comes after the close, as the system's own: the handle is gone, and
  // what it had to write may be lost.
  if (armed_fails(o)) return FALSE;
  return closed;
}

DWORD sys_get_file_attributes(const char* name) {
  if (armed_fails(call::attributes)) return INVALID_FILE_ATTRIBUTES;
  return GetFileAttributesA(name);
}

int sys_access(const char* name, int mode) {
  if (armed_fails(call::attributes)) return -1;
  return ::_access(name, mode);
}

DWORD sys_get_full_path_name(const char* name, DWORD room, char* into) {
  if (armed_fails(call::full_name)) return 0;
  return GetFullPathNameA(name, room, into, nullptr);
}

BOOL sys_get_file_information(HANDLE h, BY_HANDLE_FILE_INFORMATION* info) {
  if (armed_fails(call::stat, h)) return FALSE;
  return GetFileInformationByHandle(h, info);
}

BOOL sys_get_file_id(HANDLE h, FILE_ID_INFO* info) {
  if (armed_fails(call::stat, h)) return FALSE;
  return GetFileInformationByHandleEx(h, FileIdInfo, info, sizeof *info);
}

DWORD sys_get_file_type(HANDLE h) {
  if (armed_fails(call::stat, h)) return FILE_TYPE_UNKNOWN;
  // FILE_TYPE_UNKNOWN is also the failure: only the last error tells them apart.
  SetLastError(ERROR_SUCCESS);
  return GetFileType(h);
}

// The one map of this backend's codes to reasons: a table written as a switch, as long as
// the codes it knows.
reason reason_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: return reason::not_found;
    case ERROR_PATH_NOT_FOUND: return reason::path_not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return reason::access_denied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return reason::sharing_violation;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return reason::no_such_device;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return reason::bad_name;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW: return reason::name_too_long;
    case ERROR_TOO_MANY_OPEN_FILES: return reason::too_many_open_files;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return reason::file_exists;
    case ERROR_HANDLE_EOF: return reason::end_of_file;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return reason::broken_pipe;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return reason::no_space;
    default: return reason::other;
  }
}

failure failure_of(DWORD code) { return {reason_of(code), static_cast<std::int64_t>(code)}; }

failure last_error() { return failure_of(GetLastError()); }

}  // namespace textio::platform::win32
