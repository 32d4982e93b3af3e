// The standard handles and the kind of object a handle reaches.
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "syscalls.h"

namespace textio::platform {
namespace {

// The standard descriptors the process was started without, now held by the null device.
bool held_by_null[3] = {};

}  // namespace

void prepare_process() {
  // The lowest free descriptor is the next one opened: a closed standard descriptor would
  // become the input or the output file, and reports to that stream would land in it.
  for (int fd = 0; fd < 3; ++fd) {
    if (posix::sys_descriptor_flags(fd) != -1 || errno != EBADF) continue;
    const int null = posix::sys_open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    if (null < 0) continue;
    if (null != fd) {
      // Only where a lower one was missing as well and could not be held.
      (void)posix::sys_dup2(null, fd);
      posix::sys_close(null);
    }
    held_by_null[fd] = true;
  }
  // A file-size limit makes the write fail with its reason instead of ending the process
  // between two records.
  ::signal(SIGXFSZ, SIG_IGN);
}

handle standard_handle(standard_stream which) {
  const int fd = static_cast<int>(which);
  if (held_by_null[fd] || posix::sys_descriptor_flags(fd) == -1) return {};
  return {fd};
}

open_result open_console(standard_stream which) {
  const int flags = (which == standard_stream::input ? O_RDONLY : O_WRONLY) | O_CLOEXEC;
  const int fd = posix::sys_open("/dev/tty", flags, 0);
  if (fd < 0) return {{}, posix::failure_of(errno)};
  return {{fd}, {}};
}

kind_result kind_of(handle h) {
  struct stat st {};
  if (posix::sys_fstat(static_cast<int>(h.value), &st) != 0) return {{}, posix::failure_of(errno)};
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return {handle_kind::disk_file, {}};
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return {handle_kind::pipe, {}};
  return {handle_kind::console, {}};
}

bool is_standard(handle h, standard_stream which) {
  return h.value == static_cast<std::intptr_t>(which);
}

}  // namespace textio::platform

namespace textio::platform {

open_result open_device(std::string_view name, access a) {
  // Of the reserved device names only the null device has a counterpart here, in any mix
  // of case.
  if (name.size() != 3 || ::strncasecmp(name.data(), "NUL", 3) != 0)
    return {{}, {reason::no_such_device, ENODEV}};
  const int flags = (a == access::read_only    ? O_RDONLY
                     : a == access::write_only ? O_WRONLY
                                               : O_RDWR) |
                    O_CLOEXEC;
  const int fd = posix::sys_open("/dev/null", flags, 0);
  if (fd < 0) return {{}, posix::failure_of(errno)};
  return {{fd}, {}};
}

// Here "/?" names the file "?" of the root directory.
bool slash_asks_for_help() { return false; }

std::string_view line_end() { return "\n"; }

}  // namespace textio::platform
