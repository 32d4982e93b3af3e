#include "syscalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace textio::platform::posix {
namespace {

constexpr int call_kinds = 8;

struct armed_failure {
  std::atomic<int> countdown{0};  // the call that fails when it reaches 0; 0 = not armed
  std::atomic<int> error_number{0};
};
armed_failure armed[call_kinds];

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

// True when an armed failure takes this call; errno is then set.
bool armed_fails(call c) {
  armed_failure& a = armed[static_cast<int>(c)];
  if (a.countdown.load(std::memory_order_relaxed) == 0) return false;
  if (a.countdown.fetch_sub(1) != 1) return false;
  errno = a.error_number.load();
  return true;
}

template <typename F>
auto retry(call c, F f) -> decltype(f()) {
  if (armed_fails(c)) return -1;
  for (;;) {
    auto r = f();
    if (r != -1 || errno != EINTR) return r;
  }
}

// The write the test seam splits, counted down like an armed failure.
std::atomic<int> split_countdown{0};
std::atomic<int> split_pause{0};

}  // namespace

int sys_open(const char* path, int flags, mode_t mode) {
  return retry(call::open, [&] { return ::open(path, flags, mode); });
}
ssize_t sys_read(int fd, void* into, std::size_t count) {
  return retry(call::read, [&] { return ::read(fd, into, count); });
}
ssize_t sys_write(int fd, const void* bytes, std::size_t count) {
  if (split_countdown.load(std::memory_order_relaxed) != 0 && split_countdown.fetch_sub(1) == 1 &&
      count > 1) {
    const ssize_t n = retry(call::write, [&] { return ::write(fd, bytes, count / 2); });
    std::this_thread::sleep_for(std::chrono::milliseconds(split_pause.load()));
    return n;
  }
  return retry(call::write, [&] { return ::write(fd, bytes, count); });
}
off_t sys_lseek(int fd, off_t offset, int whence) {
  return retry(call::seek, [&] { return ::lseek(fd, offset, whence); });
}
int sys_ftruncate(int fd, off_t size) {
  return retry(call::truncate, [&] { return ::ftruncate(fd, size); });
}
int sys_close(int fd) {
  // close is not retried on EINTR: the descriptor is gone either way on Linux.
  if (armed_fails(call::close)) return -1;
  return ::close(fd);
}
int sys_fstat(int fd, struct stat* st) {
  return retry(call::stat, [&] { return ::fstat(fd, st); });
}
int sys_stat(const char* path, struct stat* st) {
  return retry(call::stat, [&] { return ::stat(path, st); });
}
int sys_lock(int fd, int command, struct flock* lock) {
  return retry(call::lock, [&] { return ::fcntl(fd, command, lock); });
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

failure failure_of(int error_number) { return {reason_of(error_number), error_number}; }

}  // namespace textio::platform::posix

namespace textio::platform {

void arm_failure(call c, int nth, reason why) {
  auto& a = posix::armed[static_cast<int>(c)];
  a.error_number.store(posix::errno_for(why));
  a.countdown.store(nth);
}

void disarm_failures() {
  for (auto& a : posix::armed) a.countdown.store(0);
  posix::split_countdown.store(0);
}

void arm_split_write(int nth, int pause_milliseconds) {
  posix::split_pause.store(pause_milliseconds);
  posix::split_countdown.store(nth);
}

}  // namespace textio::platform
