// syscalls.h: every system call of this backend goes through one of these wrappers. Each
// retries EINTR, and a test can arm it to fail its n-th call with a chosen reason.
#ifndef TEXTIO_PLATFORM_POSIX_SYSCALLS_H
#define TEXTIO_PLATFORM_POSIX_SYSCALLS_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "platform/platform.h"

namespace textio::platform::posix {

int sys_open(const char* path, int flags, mode_t mode);
ssize_t sys_read(int fd, void* into, std::size_t count);
ssize_t sys_write(int fd, const void* bytes, std::size_t count);
off_t sys_lseek(int fd, off_t offset, int whence);
int sys_ftruncate(int fd, off_t size);
int sys_close(int fd);
int sys_fstat(int fd, struct stat* st);
int sys_stat(const char* path, struct stat* st);
int sys_access(const char* path, int mode);
char* sys_getcwd(char* into, std::size_t size);
/// realpath into memory of the heap, for the caller to free; nullptr on failure.
char* sys_realpath(const char* path);
ssize_t sys_readlink(const char* path, char* into, std::size_t room);
/// fcntl with a lock command (F_OFD_SETLK, F_OFD_SETLKW, F_OFD_GETLK).
int sys_lock(int fd, int command, struct flock* lock);

/// fcntl F_GETFD: -1 with EBADF where the descriptor is not open.
int sys_descriptor_flags(int fd);
int sys_dup2(int from, int to);

/// The reason an errno value stands for.
reason reason_of(int error_number);
/// The failure for the errno value.
failure failure_of(int error_number);

}  // namespace textio::platform::posix

#endif
