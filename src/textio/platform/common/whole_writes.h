// whole_writes.h: the writes of whole records to disk files in progress, which the end of
// the process waits for on every system: a process ended while such a write is in the
// system can have it cut short in the middle of a record. Each backend ends the process and
// parks a thread in its own way; the counting and the bounded wait are the same everywhere.
// Every function here is safe in a signal handler.
#ifndef TEXTIO_PLATFORM_COMMON_WHOLE_WRITES_H
#define TEXTIO_PLATFORM_COMMON_WHOLE_WRITES_H

namespace textio::platform {

/// Counts a write beginning on this thread; false when the process is being ended and the
/// write is none within one of this thread's own: it must not begin, and the caller ends it
/// at once (which may end the process) and waits for the end.
bool whole_write_begins();
/// Counts the write done: the end asked for (not 0) when it was the last write of all and
/// the process is to end now, else 0.
int whole_write_ends();
/// Asks for the end `how` (not 0) once no write is left; the first end asked for is kept.
void ask_for_end(int how);
/// Whether this thread is in a write of its own, which ends the process when it is done.
bool in_own_whole_write();
/// Waits, `sleep_a_millisecond` at a time and ten seconds at most, until no other thread is
/// in a whole write: a disk write is quick, and one that takes longer is not waited for.
void wait_for_other_whole_writes(void (*sleep_a_millisecond)());

}  // namespace textio::platform

#endif
