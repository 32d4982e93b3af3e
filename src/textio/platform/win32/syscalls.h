// syscalls.h: every system call of this backend that the layers above can see fail goes
// through one of these wrappers, which a test can arm to fail its n-th call with a chosen
// reason. A failed call leaves its code for GetLastError, as the system would.
#ifndef TEXTIO_PLATFORM_WIN32_SYSCALLS_H
#define TEXTIO_PLATFORM_WIN32_SYSCALLS_H

#include <windows.h>

#include "platform/platform.h"

namespace textio::platform::win32 {

HANDLE sys_create_file(const char* name, DWORD access, DWORD share, DWORD disposition);
BOOL sys_read_file(HANDLE h, void* into, DWORD count, DWORD* done);
BOOL sys_write_file(HANDLE h, const void* bytes, DWORD count, DWORD* done);
/// SetFilePointer with the whole 64-bit distance; false on failure.
bool sys_set_file_pointer(HANDLE h, LONGLONG distance, DWORD method);
BOOL sys_set_end_of_file(HANDLE h);
BOOL sys_close_handle(HANDLE h);
DWORD sys_get_file_attributes(const char* name);
/// _access: 0 when the path may be used so.
int sys_access(const char* name, int mode);
/// GetFullPathNameA without the file part.
DWORD sys_get_full_path_name(const char* name, DWORD room, char* into);
BOOL sys_get_file_information(HANDLE h, BY_HANDLE_FILE_INFORMATION* info);
/// The volume and the file id of the file behind the handle.
BOOL sys_get_file_id(HANDLE h, FILE_ID_INFO* info);
/// GetFileType, with the last error cleared first: FILE_TYPE_UNKNOWN with an error set is a
/// failure.
DWORD sys_get_file_type(HANDLE h);

/// The reason a system error code stands for.
reason reason_of(DWORD code);
/// The failure for the system error code.
failure failure_of(DWORD code);
/// The failure for the calling thread's last error.
failure last_error();

}  // namespace textio::platform::win32

#endif
