// termination.h: reports on the error stream, and the four ways a run ends (normal end,
// stop, fatal report, console interrupt). The failure dispatch here is the one place that
// reports a failed operation and the only code that ends the run.
#ifndef TEXTIO_TERMINATION_H
#define TEXTIO_TERMINATION_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textio/options.h"
#include "textio/status.h"

namespace textio {

/// Writes one line of the program's own on the error stream, where reports go; lost when the
/// process has no error stream.
void write_error_line(std::string_view text);
/// Shows the system error line of the last failure's reason, also where its report would
/// show none, and returns; nothing when the system gave no reason. For a caller that took
/// the status and says what failed in its own words.
void show_failure_cause();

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
/// Whether the programs of this system take "/?" as a request for their help.
bool slash_asks_for_help();

/// Reads the arguments after the program's name as getopt_long does, as the system's programs
/// read theirs: in the GNU order (options after the operands too) unless POSIXLY_CORRECT is
/// set. Prints nothing and keeps nothing for the next call.
options_read read_options(std::span<const std::string_view> args, const char* short_options,
                          std::span<const long_option> long_options);
/// The whole run: start-up, `main_routine(context)`, then the normal end when it returns 0 and
/// the stop with its status otherwise. Memory that runs out where no buffer catches it is
/// report 41. The run never returns, so what the context points to, on the caller's stack,
/// lives as long as the run.
[[noreturn]] void run_program(int (*main_routine)(void* context), void* context);
/// The same for a routine or a callable that takes no argument (a lambda holding the run's
/// state by reference).
template <class Routine>
[[noreturn]] void run_program(Routine&& routine) {
  auto call = [&routine] { return static_cast<int>(routine()); };
  run_program([](void* c) { return (*static_cast<decltype(call)*>(c))(); }, &call);
}
/// The normal end: every channel still connected closed (a failure reported and the next
/// one closed), then exit status 0.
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
