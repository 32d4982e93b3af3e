#include "syscalls.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/common/armed_calls.h"

namespace textio::platform::posix {
namespace {

// Except for none, each reason survives the way back through reason_of: no_space becomes ENOSPC
// and then no_space again, while other becomes EIO, which falls to the default there.
int errno_for(reason why) {
  switch (why) {
    case reason::not_found: return ENOENT;
    case reason::path_not_found: return ENOTDIR;
    case reason::access_denied: return EACCES;
    case reason::sharing_violation: return ETXTBSY;
    case reason::no_such_device: return ENXIO;
    case reason::bad_name: return EILSEQ;
    case reason::name_too_long: return ENAMETOOLONG;
    case reason::too_many_open_files: return EMFILE;
    case reason::file_exists: return EEXIST;
    case reason::end_of_file: return ENODATA;
    case reason::broken_pipe: return EPIPE;
    case reason::no_space: return ENOSPC;
    case reason::none:
    case reason::other: break;
  }
  return EIO;
}

// The armed seam's word on this call: true when it fails, with errno set.
bool armed_fails(const armed_outcome& o) {
  if (!o.fails) return false;
  errno = errno_for(o.why);
  return true;
}

// A call that a signal interrupts before it has done anything is made again. An armed
// interruption comes back as the system's would, with EINTR, and meets the same loop.
template <typename F>
auto retry(const armed_outcome& o, F f) -> decltype(f()) {
  if (armed_fails(o)) return -1;
  for (bool interrupted = o.interrupted;; interrupted = false) {
    if (interrupted) errno = EINTR;
    const auto r = interrupted ? decltype(f()){-1} : f();
    if (r != -1 || errno != EINTR) return r;
  }
}

template <typename F>
auto retry(call c, F f) -> decltype(f()) {
  return retry(take_call(c), f);
}

template <typename F>
auto retry_on(call c, int fd, F f) -> decltype(f()) {
  return retry(take_call(c, fd), f);
}

}  // namespace

int sys_open(const char* path, int flags, mode_t mode) {
  return retry(call::open, [&] { return ::open(path, flags, mode); });
}
ssize_t sys_read(int fd, void* into, std::size_t count) {
  return retry_on(call::read, fd, [&] { return ::read(fd, into, count); });
}
ssize_t sys_write(int fd, const void* bytes, std::size_t count) {
  if (const int pause = take_split_write(); pause >= 0 && count > 1) {
    const ssize_t n = retry_on(call::write, fd, [&] { return ::write(fd, bytes, count / 2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return n;
  }
  armed_outcome o = take_call(call::write, fd);
  // A short write of one byte would be all of it: it fails instead.
  if (o.short_write && count > 1)
    return retry(armed_outcome{}, [&] { return ::write(fd, bytes, count / 2); });
  if (o.short_write) o.fails = true;
  return retry(o, [&] { return ::write(fd, bytes, count); });
}
off_t sys_lseek(int fd, off_t offset, int whence) {
  return retry_on(call::seek, fd, [&] { return ::lseek(fd, offset, whence); });
}
int sys_ftruncate(int fd, off_t size) {
  return retry_on(call::cut, fd, [&] { return ::ftruncate(fd, size); });
}
int sys_close(int fd) {
  const armed_outcome o = take_call(call::close, fd);
  const int r = ::close(fd);
  // An armed failure comes after the close, as the system's own: the descriptor is gone,
  // and what it had to write may be lost. close is not made again after EINTR: on Linux the
  // descriptor is gone either way, so that stays a failure too.
  if (armed_fails(o)) return -1;
  if (o.interrupted) {
    errno = EINTR;
    return -1;
  }
  return r;
}
int sys_fstat(int fd, struct stat* st) {
  return retry_on(call::stat, fd, [&] { return ::fstat(fd, st); });
}
int sys_stat(const char* path, struct stat* st) {
  return retry(call::attributes, [&] { return ::stat(path, st); });
}
int sys_access(const char* path, int mode) {
  return retry(call::attributes, [&] { return ::access(path, mode); });
}
char* sys_getcwd(char* into, std::size_t size) {
  if (armed_fails(take_call(call::full_name))) return nullptr;
  return ::getcwd(into, size);
}
char* sys_realpath(const char* path) {
  if (armed_fails(take_call(call::full_name))) return nullptr;
  return ::realpath(path, nullptr);
}
ssize_t sys_readlink(const char* path, char* into, std::size_t room) {
  return retry(call::full_name, [&] { return ::readlink(path, into, room); });
}
int sys_lock(int fd, int command, struct flock* lock) {
  return retry_on(call::lock, fd, [&] { return ::fcntl(fd, command, lock); });
}
int sys_descriptor_flags(int fd) {
  return retry_on(call::descriptor, fd, [&] { return ::fcntl(fd, F_GETFD); });
}
int sys_dup2(int from, int to) {
  return retry_on(call::descriptor, to, [&] { return ::dup2(from, to); });
}

reason reason_of(int error_number) {
  switch (error_number) {
    case ENOENT: return reason::not_found;
    case ENOTDIR: return reason::path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return reason::access_denied;
    case ETXTBSY: return reason::sharing_violation;
    case ENXIO:
    case ENODEV: return reason::no_such_device;
    case EILSEQ: return reason::bad_name;
    case ENAMETOOLONG: return reason::name_too_long;
    case EMFILE:
    case ENFILE: return reason::too_many_open_files;
    case EEXIST: return reason::file_exists;
    case ENODATA: return reason::end_of_file;
    case EPIPE: return reason::broken_pipe;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return reason::no_space;
    default: return reason::other;
  }
}

// Keeps the number beside the reason, because several share one: EROFS and EISDIR both give
// access_denied.
failure failure_of(int error_number) { return {reason_of(error_number), error_number}; }

}  // namespace textio::platform::posix
