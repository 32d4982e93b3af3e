// termination.h: the message table, reports on the error stream, and the four ways a run
// ends (normal end, stop, fatal report, console interrupt). The failure dispatch here is the
// one place that reports a failed operation and the only code that ends the run.
#ifndef TEXTIO_TERMINATION_H
#define TEXTIO_TERMINATION_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace textio {

/// 0 success, -1 end of data, else a message number.
using status = std::int32_t;
/// A channel number: files from 0 up, the console and internal records below.
using channel = std::int32_t;

inline constexpr status success = 0;
inline constexpr status end_of_data = -1;

// The message numbers, each named once.
inline constexpr status permission_denied = 9;
inline constexpr status cannot_overwrite = 10;
inline constexpr status end_of_file_during_read = 24;
inline constexpr status close_error = 28;
inline constexpr status file_not_found = 29;
inline constexpr status open_failure = 30;
inline constexpr status error_during_write = 38;
inline constexpr status error_during_read = 39;
inline constexpr status recursive_io = 40;
inline constexpr status insufficient_memory = 41;
inline constexpr status no_such_device = 42;
inline constexpr status file_name_error = 43;
inline constexpr status bad_status_text = 45;
inline constexpr status format_syntax_position = 58;
inline constexpr status list_directed_syntax = 59;
inline constexpr status format_syntax = 62;
inline constexpr status output_conversion = 63;
inline constexpr status input_conversion = 64;
inline constexpr status record_overflow = 66;
inline constexpr status buffer_memory = 98;
inline constexpr status program_aborting = 200;
inline constexpr status message_not_found = 500;
inline constexpr status repeat_count_not_unsigned = 494;
inline constexpr status repeat_count_zero = 495;
inline constexpr status path_too_long = 770;

enum class severity : std::uint8_t { none, info, warning, error, severe };

struct message {
  status number;
  severity level;
  std::string_view text;
};
/// The table entry of a number; an unknown number gets the text of "Message not found",
/// its own number and the severe class.
message look_up_message(status number);

/// What the report of a failure needs, kept beside the number by the operation that failed.
struct failure_facts {
  channel unit = 0;
  std::string file;
  platform::failure system;  // shown as the system error line, then cleared
  std::string excerpt;       // for a format text that failed to compile
  bool has_excerpt = false;
};
/// Records the facts of the failure an operation is about to return.
void note_failure(channel unit, std::string_view file, platform::failure system = {});
/// Records the part of a format text from the failing character on.
void note_excerpt(std::string_view excerpt);
const failure_facts& last_failure();

/// The report line itself: prefix, number and filled text, with its line end.
std::string compose_report(status number, channel unit, std::string_view file);

/// Reports the number with the unit and file (and a stack trace for classes error and
/// severe). A severe report ends the run with the number as exit status.
void report_error(status number, channel unit, std::string_view file);

/// Shows the report of the last failure with that number (the system error line first when
/// a reason was kept), whatever its class, and returns.
void show_last_failure(status number);

/// Takes a status that the caller does not handle. 0 comes back as is. Otherwise reports
/// the last failure's facts (end of data counts as 24); severe ends the run, a report that
/// is not severe returns its number so the statement can complete.
status dispatch_reported_failure(status s);
inline status dispatch_failure(status s) {
  // Every statement of every record passes through here: success takes no call.
  return s == success ? s : dispatch_reported_failure(s);
}

/// Readies the process (standard streams, file-size limit), takes the memory the end of a
/// run may need and installs the console interrupt handler; called before the program's main
/// routine. Where memory or the handler cannot be had, report 41 ends the run at once.
void start_up();
/// For what runs before start-up, when nothing can be reported yet: start-up reports the
/// number and ends the run.
void note_failure_before_start_up(status number);
/// The whole run: start-up, the main routine, then the normal end when it returns 0 and the
/// stop with its status otherwise. Memory that runs out where no buffer catches it is
/// report 41.
[[noreturn]] void run_program(int (*main_routine)());
/// Closes every channel still connected; a failure is reported and the next one closed.
void exit_handler();
/// The normal end: exit handler, then exit status 0.
[[noreturn]] void normal_end();
/// The tool's stop after its own message: exit handler, then the given exit status.
[[noreturn]] void stop(int exit_status = 0);

/// For harnesses that run many cases in one process: called at the end of the run, after the
/// exit handler, instead of ending the process. It must not return (it jumps back to the
/// harness), after which `reset_after_end` makes the library ready for the next case.
void set_end_of_run_hook(void (*hook)(int exit_status));
void reset_after_end();

}  // namespace textio

#endif
