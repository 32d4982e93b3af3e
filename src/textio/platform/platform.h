// platform.h: the only interface to the operating system. Each operation is a whole task the
// channel, record and termination layers need, with the same result on every backend; where
// systems differ (sharing, full names, console reads, interrupts) the backend hides it.
#ifndef TEXTIO_PLATFORM_PLATFORM_H
#define TEXTIO_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textio/options.h"

namespace textio::platform {

/// Why an operation failed, in words the channel layer maps to message numbers;
/// `native` keeps the system's code for the report's system line.
enum class reason : std::uint8_t {
  none,
  not_found,          // the file does not exist
  path_not_found,     // a directory on the path does not exist
  access_denied,      // also: the name is a directory, the medium is write-protected
  sharing_violation,  // another handle holds the file in a way that excludes this open
  no_such_device,
  bad_name,
  name_too_long,
  too_many_open_files,
  file_exists,
  end_of_file,
  broken_pipe,
  no_space,
  other
};
struct failure {
  reason why = reason::none;
  std::int64_t native = 0;
  explicit operator bool() const { return why != reason::none; }
};

struct handle {
  std::intptr_t value = -1;
  bool valid() const { return value != -1; }
};

/// What a handle reaches: records are read and written differently on each.
enum class handle_kind : std::uint8_t { console, disk_file, pipe };

enum class standard_stream : std::uint8_t { input, output, error };

enum class access : std::uint8_t { read_write, read_only, write_only };
/// What other openers may do while the handle is held.
enum class sharing : std::uint8_t { others_read, others_read_write };
enum class disposition : std::uint8_t {
  open_existing,      // fail when the file is missing
  open_always,        // create the file when it is missing
  truncate_existing,  // open an existing file and empty it
};

/// The permissions a file gets when an open creates it; opaque above this layer. The default
/// is the platform's own for a new file.
struct creation_mode {
  std::int64_t value = -1;
};
struct mode_result {
  creation_mode mode;
  failure f;
};
/// The permissions of a copy of the named file, where the platform gives files permissions of
/// their own: on POSIX its read and write permissions, and always the owner's write, less the
/// umask. The default where the platform has none or no such file is there; a failure where
/// the file is there and cannot be looked at, since a guess could open a private file's copy
/// to all.
[[nodiscard]] mode_result mode_like(std::string_view model);
/// The same for what the handle reaches (a pipe's own permissions on POSIX are the owner's).
[[nodiscard]] mode_result mode_like(handle model);

struct open_result {
  handle h;
  failure f;
};
/// Opens a file for the access, under the sharing rule, with the disposition. A directory
/// is refused as access_denied. Sharing holds among all handles of this process, decided by
/// the file's identity, so every name and link of a file meets the same rule; a file behind
/// a standard handle counts as held for its direction, letting others only read. It holds
/// between processes as well, where the system has no sharing modes of its own among the
/// processes that keep the rule this way. A file the open creates gets the mode at once, so
/// it is never there with other permissions; a file that exists keeps its own.
[[nodiscard]] open_result open_file(std::string_view name, access a, sharing s, disposition d,
                                    creation_mode m = {});
/// Opens a device other than the console by its name ("NUL", "PRN", "COM1", "LPT1" ...);
/// no_such_device where the platform has none of that name.
[[nodiscard]] open_result open_device(std::string_view name, access a);
/// Releases a handle that open_file, open_device or open_console gave.
[[nodiscard]] failure close_handle(handle h);

/// Readies the process at start-up, before anything is opened. A standard stream the process
/// was started without stays missing for standard_handle, yet no handle opened later can be
/// taken for it (on POSIX the null device holds its descriptor). A file-size limit makes a
/// write fail (no_space) instead of ending the process.
void prepare_process();
/// The process's standard handle, or an invalid one when the process has none.
handle standard_handle(standard_stream which);
/// Opens the console device itself (when a standard handle is missing).
[[nodiscard]] open_result open_console(standard_stream which);
struct kind_result {
  handle_kind kind = handle_kind::console;
  failure f;
};
/// What the handle reaches; a failure where the system cannot say, and the kind is then no
/// answer: whether a file is emptied and held in whole records rests on it.
[[nodiscard]] kind_result kind_of(handle h);
/// Whether the handle is one of the three standard handles.
bool is_standard(handle h, standard_stream which);
/// Whether an argument "/?" asks a console program for its usage, as on Windows.
bool slash_asks_for_help();
/// How the platform's own text files and programs end a line: LF, or CR LF on Windows.
std::string_view line_end();

/// Reads the arguments after the program's name as getopt_long does, in the GNU order
/// (options after operands too) unless POSIXLY_CORRECT is set. Prints nothing and keeps
/// nothing for the next call.
options_read read_options(std::span<const std::string_view> args, const char* short_options,
                          std::span<const long_option> long_options);

struct io_result {
  std::size_t count = 0;
  failure f;
};
/// One platform read of at most `into.size()` bytes; 0 bytes at the end of the data. A
/// terminal gives one typed line per read.
[[nodiscard]] io_result read_bytes(handle h, std::span<char> into);
/// Writes all bytes, in as many platform writes as it takes; on failure `count` says how
/// many were written. Never ends the process (a closed pipe is broken_pipe).
[[nodiscard]] io_result write_bytes(handle h, std::span<const char> bytes);
/// Moves the file position by `delta` bytes from where it stands.
[[nodiscard]] failure move_position(handle h, std::int64_t delta);
/// Cuts the file at `size` bytes and leaves the position there.
[[nodiscard]] failure cut_file(handle h, std::int64_t size);

struct attributes {
  bool found = false;
  bool directory = false;
  // A pipe, FIFO, socket or character device: no size and no position, read or written in
  // sequence only, and its other end may keep a read or a write waiting for ever.
  bool stream = false;
  /// Set where the system could not look at the name for another reason than its absence (a
  /// name holding a NUL included, which no system call takes); nothing else is then known.
  failure f;
};
[[nodiscard]] attributes file_attributes(std::string_view name);
/// The platform's test of whether the path may be written by this process: none when it may,
/// else the system's reason.
[[nodiscard]] failure may_write(std::string_view name);
/// The absolute form of a name, relative names taken from the current directory; empty when
/// the platform cannot give one (a full name of 4096 characters or more, a working directory
/// deeper than that). Works for names of files that do not exist. "." is dropped, but on POSIX
/// a name that ends in "/" or "/." keeps one "/" at its end, so that it reaches a directory
/// only, as the system's own lookup does (Windows resolves such a name its own way); ".." goes
/// where the system's own lookup goes: on POSIX to the parent of the directory the name before
/// it reaches, through a symbolic link as well, and where that reaches no directory the rest
/// stays as written, so the full name reaches nothing either; on Windows by the name alone.
std::string full_path(std::string_view name);

/// The system's own text for a failure code (one line, without the line end); empty when
/// the system has none.
std::string describe(failure f);

/// Ends the process at once with the exit status, running nothing else.
[[noreturn]] void end_process(int status);

/// Console interrupt events, as the termination layer names them; `terminate` is the
/// platform's request to end (no report, but the exit handler runs). How they end a run, the
/// second one included, is the protocol in run_end.h.
enum class interrupt_event : std::uint8_t { control_c, control_break, window_close, terminate };
/// Starts the platform's receipt of the interrupt events: `on_event` is called for each on a
/// thread of the platform's, never on one of the program's. An event the process was started
/// to ignore (a signal whose action is "ignore", control-C disabled) stays ignored and never
/// comes. False when that cannot be started (the events are then left as they were).
[[nodiscard]] bool install_interrupt_handler(void (*on_event)(interrupt_event e));
/// Ends the process as the event would have ended it without a handler, once no other
/// thread is in a write of whole records to a disk file.
[[noreturn]] void end_by_interrupt(interrupt_event e);
/// From the thread that the first event reached, as it starts to end the run: every further
/// event reaches `on_event` on another thread, however this one is held up. Where no thread
/// can be had for it (memory has run out), a further event ends the process at once.
void end_on_next_interrupt();
/// Brackets a write of whole records to a disk file, with its cut back after a failure: an
/// end that is due meanwhile ends the process as the bracket closes, so that the file never
/// ends inside a record; one due before it parks the thread instead. A disk write is bounded
/// and quick; a pipe's may never end, and is never bracketed. Brackets do not nest.
void begin_whole_write();
void end_whole_write();
/// Parks the calling thread for good: the process is being ended on another thread.
[[noreturn]] void park_thread();
/// From the interrupt thread: the program counters of the main thread's active routines,
/// innermost first; 0 when they cannot be had.
std::size_t capture_main_frames(std::span<std::uintptr_t> into);

/// Program counters of the active routines of the calling thread, innermost first,
/// skipping `skip` routines of the caller's own. Safe to call in a signal context.
std::size_t capture_frames(std::span<std::uintptr_t> into, int skip);
/// One readable line per routine at pc (several where calls were inlined).
struct frame_line {
  std::string image, routine, source;
  std::uintptr_t pc = 0;
  int line = 0;
};
/// Resolves a program counter to routine lines, calling `each` once per line.
void describe_frame(std::uintptr_t pc, void (*each)(const frame_line& f, void* data), void* data);

}  // namespace textio::platform

#endif
