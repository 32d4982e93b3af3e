// Files on POSIX: opening with the sharing rule kept among our own handles and between runs,
// full names with ".." taken as the system takes it, attributes, and byte reads and writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "syscalls.h"

namespace textio::platform {
namespace {

// POSIX has no sharing modes, so the rule is kept here, among the handles this process
// holds, by the file's identity: every name and link of a file is the same file.
struct held_file {
  int fd;
  dev_t device;
  ino_t inode;
  access granted;
  sharing shared;
};
std::mutex held_lock;
std::vector<held_file> held;

bool writes(access a) { return a != access::read_only; }

bool conflicts(const held_file& h, access a, sharing s) {
  return (writes(a) && h.shared == sharing::others_read) ||
         (writes(h.granted) && s == sharing::others_read);
}

failure last_error() { return posix::failure_of(errno); }

// The run holds the files its standard streams are redirected to as well: a channel must
// not empty the log it writes its dialogue to, or the file its answers come from. They
// count as opened for their direction, letting others only read. A standard stream the
// system cannot say anything about may be that file: its failure, not a guess.
failure held_by_standard_stream(int fd, const struct stat& st, access a, sharing s) {
  if (!S_ISREG(st.st_mode)) return {};
  for (const int standard : {0, 1, 2}) {
    if (standard == fd) continue;
    if (std::any_of(held.begin(), held.end(), [&](const held_file& h) { return h.fd == standard; }))
      continue;
    struct stat other {};
    if (posix::sys_fstat(standard, &other) != 0) {
      if (errno == EBADF) continue;
      return last_error();
    }
    if (!S_ISREG(other.st_mode)) continue;
    if (other.st_dev != st.st_dev || other.st_ino != st.st_ino) continue;
    const access granted = standard == 0 ? access::read_only : access::write_only;
    if (conflicts({standard, other.st_dev, other.st_ino, granted, sharing::others_read}, a, s))
      return {reason::sharing_violation, EBUSY};
  }
  return {};
}

// Between runs of this program the rule is kept by open-file-description locks on bytes far
// beyond the end of any file, which no data ever reaches. A handle that lets no other opener
// write holds a lock on no_writers_byte; a handle that writes holds a read lock on
// writer_byte, or, when its descriptor cannot read, an exclusive lock on a writer slot of
// its own just after it. An opener looks at the other holders and takes its own locks while
// it holds gate_byte, exclusively when it writes: no two openers that could exclude each
// other look and take at the same time, so every outcome is that of some order of whole
// opens. Readers share the gate; they meet no rule among themselves. A closed handle drops
// its locks with its descriptor, also when its process dies.
constexpr off_t gate_byte = off_t{1} << 62;
constexpr off_t no_writers_byte = gate_byte + 1;
constexpr off_t writer_byte = gate_byte + 2;
constexpr off_t writer_slots = 1 << 16;

struct flock lock_of(short type, off_t at, off_t length) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = at;
  l.l_len = length;
  return l;
}

int lock_range(int fd, int command, short type, off_t at, off_t length = 1) {
  struct flock l = lock_of(type, at, length);
  return posix::sys_lock(fd, command, &l);
}

// Our locks lie within these bytes (the system shows neighbours of one holder as one lock),
// and are open-file-description locks, which it shows without a process. Any other lock is
// another program's.
bool one_of_ours(const struct flock& l) {
  return l.l_pid == -1 && l.l_len > 0 && l.l_start >= gate_byte &&
         l.l_start + l.l_len <= writer_byte + writer_slots + 1;
}

constexpr int foreign_lock = 2;

// Whether a lock of another open file description lies in the range: 1 for one of ours,
// foreign_lock for another program's; -1 when it cannot be asked.
int locked_elsewhere(int fd, off_t at, off_t length) {
  struct flock l = lock_of(F_WRLCK, at, length);
  if (posix::sys_lock(fd, F_OFD_GETLK, &l) != 0) return -1;
  if (l.l_type == F_UNLCK) return 0;
  return one_of_ours(l) ? 1 : foreign_lock;
}

// A file system without these locks keeps no rule between runs; the open goes on.
bool locks_unsupported(int error_number) {
  return error_number == EINVAL || error_number == ENOLCK || error_number == EOPNOTSUPP ||
         error_number == ENOSYS;
}

bool lock_refused(int error_number) { return error_number == EAGAIN || error_number == EACCES; }

failure lock_failure() {
  if (locks_unsupported(errno)) return {};
  if (lock_refused(errno)) return {reason::sharing_violation, EAGAIN};
  return last_error();
}

// Another run holds the gate only while it opens. A lock that keeps it out longer is another
// program's (a lock over the whole file covers the gate too): never waited for without end.
constexpr auto gate_patience = std::chrono::seconds(1);
constexpr auto gate_retry = std::chrono::milliseconds(5);

// 0 with the gate taken, foreign_lock when it could not be had in time, -1 on a failure.
int take_gate(int fd, short type) {
  const auto deadline = std::chrono::steady_clock::now() + gate_patience;
  for (;;) {
    if (lock_range(fd, F_OFD_SETLK, type, gate_byte) == 0) return 0;
    if (!lock_refused(errno)) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return foreign_lock;
    std::this_thread::sleep_for(gate_retry);
  }
}

// Every lock this descriptor holds in the range, the gate's included.
void drop_locks(int fd) {
  (void)lock_range(fd, F_OFD_SETLK, F_UNLCK, gate_byte, writer_byte + writer_slots + 1 - gate_byte);
}

// Takes the locks that show what the handle does. A descriptor that cannot read takes
// exclusive locks only: on no_writers_byte that excludes no one it would not exclude anyway,
// since it writes; for writing it takes the first free slot.
int take_locks(int fd, access a, bool writer, bool excludes_writers) {
  const bool readable = a != access::write_only;
  if (excludes_writers &&
      lock_range(fd, F_OFD_SETLK, readable ? F_RDLCK : F_WRLCK, no_writers_byte) != 0)
    return -1;
  if (!writer) return 0;
  if (readable) return lock_range(fd, F_OFD_SETLK, F_RDLCK, writer_byte);
  for (off_t slot = writer_byte + 1; slot <= writer_byte + writer_slots; ++slot) {
    if (lock_range(fd, F_OFD_SETLK, F_WRLCK, slot) == 0) return 0;
    if (!lock_refused(errno)) return -1;
  }
  return -1;
}

// Keeps the sharing rule against the handles of other runs. Where another program's locks
// cover ours, the file has no rule between runs, as on a file system without such locks.
failure keep_rule_between_runs(int fd, access a, sharing s) {
  const bool writer = writes(a), excludes_writers = s == sharing::others_read;
  if (!writer && !excludes_writers) return {};
  const int gate = take_gate(fd, writer ? F_WRLCK : F_RDLCK);
  if (gate == foreign_lock) return {};
  if (gate != 0) return lock_failure();
  failure f;
  const int writers = excludes_writers ? locked_elsewhere(fd, writer_byte, writer_slots + 1) : 0;
  const int excluders = writer ? locked_elsewhere(fd, no_writers_byte, 1) : 0;
  if (writers < 0 || excluders < 0) {
    f = lock_failure();
  } else if (writers == foreign_lock || excluders == foreign_lock) {
    drop_locks(fd);
    return {};
  } else if (writers > 0 || excluders > 0) {
    f = {reason::sharing_violation, EAGAIN};
  } else if (take_locks(fd, a, writer, excludes_writers) != 0) {
    // Under the gate no run of ours can refuse these: a refusal is another program's lock.
    if (!lock_refused(errno)) {
      f = lock_failure();
    } else {
      drop_locks(fd);
      return {};
    }
  }
  // On a failure the caller closes the descriptor, which drops every lock it took.
  if (!f && lock_range(fd, F_OFD_SETLK, F_UNLCK, gate_byte) != 0) f = lock_failure();
  return f;
}

int open_flags(access a, disposition d) {
  int flags = O_CLOEXEC | O_NOCTTY;
  flags |= a == access::read_write ? O_RDWR : a == access::read_only ? O_RDONLY : O_WRONLY;
  // The file is emptied only after the sharing check, never by the open itself.
  if (d == disposition::open_always) flags |= O_CREAT;
  return flags;
}

// The longest full name the system takes, with its terminating NUL.
constexpr std::size_t full_path_room = 4096;

enum class parent_step : std::uint8_t { taken, unreachable, too_long };

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Moves `dir` (a full name without its trailing "/", empty for the root) to where its ".."
// leads: the parent of the directory the system reaches by that name, which is the parent of
// a link's target where the name ends in a link. The name keeps its own spelling, links and
// all, while that names the same directory. Where the name reaches no directory that the
// system can go up from, nothing of the name after it can be reached either.
parent_step go_to_parent(std::string& dir) {
  if (dir.empty()) return parent_step::taken;
  const std::string up = dir + "/..";
  if (up.size() >= full_path_room) return parent_step::too_long;
  struct stat reached {};
  if (posix::sys_stat(up.c_str(), &reached) != 0) return parent_step::unreachable;
  const std::string written = dir.substr(0, dir.rfind('/'));
  struct stat at_written {};
  if (posix::sys_stat(written.empty() ? "/" : written.c_str(), &at_written) == 0 &&
      same_file(reached, at_written)) {
    dir = written;
    return parent_step::taken;
  }
  char* const real = posix::sys_realpath(up.c_str());
  if (real == nullptr) return parent_step::unreachable;
  dir = std::strcmp(real, "/") == 0 ? std::string() : std::string(real);
  std::free(real);
  return parent_step::taken;
}

}  // namespace

namespace {

// The owner writes the file it is given, and may open it again to write it.
mode_result copy_mode(const struct stat& st) {
  return {{static_cast<std::int64_t>((st.st_mode & 0666) | S_IWUSR)}, {}};
}

}  // namespace

mode_result mode_like(std::string_view model) {
  if (model.empty() || model.find('\0') != std::string_view::npos) return {};
  struct stat st {};
  if (posix::sys_stat(std::string(model).c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return {{}, last_error()};
  }
  return copy_mode(st);
}

mode_result mode_like(handle model) {
  struct stat st {};
  if (posix::sys_fstat(static_cast<int>(model.value), &st) != 0) return {{}, last_error()};
  return copy_mode(st);
}

open_result open_file(std::string_view name, access a, sharing s, disposition d, creation_mode m) {
  if (name.empty()) return {{}, {reason::not_found, ENOENT}};
  if (name.find('\0') != std::string_view::npos) return {{}, {reason::bad_name, EILSEQ}};
  const std::string path(name);
  // The system takes the umask off either mode.
  const mode_t mode = m.value < 0 ? 0666 : static_cast<mode_t>(m.value);
  const int fd = posix::sys_open(path.c_str(), open_flags(a, d), mode);
  if (fd < 0) return {{}, last_error()};
  struct stat st {};
  if (posix::sys_fstat(fd, &st) != 0) {
    const failure f = last_error();
    posix::sys_close(fd);
    return {{}, f};
  }
  // A directory is no file to read records from, even where the system would open it.
  if (S_ISDIR(st.st_mode)) {
    posix::sys_close(fd);
    return {{}, {reason::access_denied, EISDIR}};
  }
  std::lock_guard lock(held_lock);
  const bool held_here = std::any_of(held.begin(), held.end(), [&](const held_file& h) {
    return h.device == st.st_dev && h.inode == st.st_ino && conflicts(h, a, s);
  });
  const failure standard = held_here ? failure{reason::sharing_violation, ETXTBSY}
                                     : held_by_standard_stream(fd, st, a, s);
  if (standard) {
    posix::sys_close(fd);
    return {{}, standard};
  }
  if (S_ISREG(st.st_mode)) {
    if (const failure f = keep_rule_between_runs(fd, a, s)) {
      posix::sys_close(fd);
      return {{}, f};
    }
  }
  if (d == disposition::truncate_existing && posix::sys_ftruncate(fd, 0) != 0) {
    const failure f = last_error();
    posix::sys_close(fd);
    return {{}, f};
  }
  held.push_back({fd, st.st_dev, st.st_ino, a, s});
  return {{fd}, {}};
}

failure close_handle(handle h) {
  {
    std::lock_guard lock(held_lock);
    std::erase_if(held, [&](const held_file& f) { return f.fd == h.value; });
  }
  if (posix::sys_close(static_cast<int>(h.value)) != 0) return last_error();
  return {};
}

io_result read_bytes(handle h, std::span<char> into) {
  const ssize_t n = posix::sys_read(static_cast<int>(h.value), into.data(), into.size());
  if (n < 0) return {0, last_error()};
  return {static_cast<std::size_t>(n), {}};
}

io_result write_bytes(handle h, std::span<const char> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        posix::sys_write(static_cast<int>(h.value), bytes.data() + done, bytes.size() - done);
    if (n < 0) return {done, last_error()};
    if (n == 0) return {done, {reason::no_space, ENOSPC}};
    done += static_cast<std::size_t>(n);
  }
  return {done, {}};
}

failure move_position(handle h, std::int64_t delta) {
  if (posix::sys_lseek(static_cast<int>(h.value), static_cast<off_t>(delta), SEEK_CUR) < 0)
    return last_error();
  return {};
}

failure cut_file(handle h, std::int64_t size) {
  const int fd = static_cast<int>(h.value);
  // A file that has that size already is left alone: some file systems write a file back
  // at its close once it has been cut, which costs a second pass over a big output.
  struct stat st {};
  if (posix::sys_fstat(fd, &st) != 0) return last_error();
  if (st.st_size != size && posix::sys_ftruncate(fd, static_cast<off_t>(size)) != 0)
    return last_error();
  if (posix::sys_lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) return last_error();
  return {};
}

attributes file_attributes(std::string_view name) {
  if (name.empty()) return {};
  // Cut at its NUL, the name would be another file's.
  if (name.find('\0') != std::string_view::npos)
    return {false, false, false, {reason::bad_name, EILSEQ}};
  struct stat st {};
  if (posix::sys_stat(std::string(name).c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {false, false, false, last_error()};
  }
  const bool stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
  return {true, S_ISDIR(st.st_mode), stream, {}};
}

failure may_write(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return {reason::bad_name, EILSEQ};
  if (posix::sys_access(std::string(name).c_str(), W_OK) != 0) return last_error();
  return {};
}

std::string full_path(std::string_view name) {
  if (name.empty()) return {};
  // Components joined by "/", without a trailing one; empty for the root.
  std::string full;
  if (name.front() != '/') {
    char cwd[full_path_room];
    // A working directory deeper than that has no full name the system would take.
    if (posix::sys_getcwd(cwd, sizeof cwd) == nullptr || cwd[0] != '/') return {};
    if (cwd[1] != '\0') full = cwd;
  }
  // No system call takes a name holding a NUL: it keeps its "..", and its open fails.
  bool resolving = name.find('\0') == std::string_view::npos;
  // A name ending in "/" or "/." names a directory: for the system a file by that name is
  // not there, so the full name keeps one "/" at its end.
  const bool names_directory = name.ends_with('/') || name.ends_with("/.");
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == ".." && resolving) {
      const parent_step step = go_to_parent(full);
      if (step == parent_step::too_long) return {};
      resolving = step == parent_step::taken;
      if (resolving) continue;
    }
    full += '/';
    full += part;
    if (full.size() >= full_path_room) return {};
  }
  if (full.empty() || names_directory) full += '/';
  if (full.size() >= full_path_room) return {};
  return full;
}

std::string describe(failure f) {
  if (f.why == reason::sharing_violation && f.native == ETXTBSY)
    return "The file is open on another channel that does not let it be written";
  if (f.why == reason::sharing_violation && f.native == EBUSY)
    return "The file is a standard input, output or error of this run, which does not let it be "
           "written";
  if (f.why == reason::sharing_violation)
    return "The file is open in another run of this program in a way that excludes this open";
  if (f.native <= 0) return {};
  char text[256] = {};
  // The GNU variant may return a static text instead of filling the buffer.
  const char* s = strerror_r(static_cast<int>(f.native), text, sizeof text);
  return s != nullptr ? std::string(s) : std::string();
}

void end_process(int status) { ::_exit(status); }

}  // namespace textio::platform
