// whole_writes.h: the writes of whole records to disk files in progress, which the end of
// the process waits for on every system: a process ended while such a write is in the
// system can have it cut short in the middle of a record. The protocol they are part of is
// run_end.h's; here are its brackets and its bounded wait, written once for every backend.
// Each backend gives only how it parks a thread (park_thread in platform.h) and how it dies
// by an end that is due (end_process_by).
#ifndef TEXTIO_PLATFORM_COMMON_WHOLE_WRITES_H
#define TEXTIO_PLATFORM_COMMON_WHOLE_WRITES_H

namespace textio::platform {

/// Ends the process at once by the end `how` (not 0: the backend's own code of an event),
/// running nothing else. From the backend.
[[noreturn]] void end_process_by(int how);
/// Asks for the end `how` (not 0; the first end asked for is kept), waits, a millisecond at a
/// time and ten seconds at most, until no thread is in a whole write (a disk write is quick,
/// and one that takes longer is not waited for), and ends the process by the end kept. A
/// write that finishes first ends the process itself. Never from a thread in a whole write.
[[noreturn]] void end_after_whole_writes(int how);

}  // namespace textio::platform

#endif
