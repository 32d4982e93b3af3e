// run_end.h: how the statements on channels, and the events of the platform, meet the end of
// a run. A statement marks its channel busy while it runs; the thread that ends the run holds
// new statements off and waits for the ones in progress, and every other thread that meets
// the end parks until the process ends. The whole protocol, in order:
//  1. The first event. One thread ends the run: the main thread at a stop, a normal end or a
//     severe report, or the platform's thread at the first console event or termination
//     signal. It claims the end (termination.cpp); a main thread that comes second waits on
//     the claim until the process ends, an event that comes second is step 7.
//  2. Who holds. The ending thread calls hold_statements: from then on no statement, open or
//     close starts, and it waits on a condition, for at most two seconds, for those in
//     progress that are not waiting in the system.
//  3. Who steps back. Any other thread that meets the end parks in
//     park_until_the_process_ends, never to return into the program: a statement as it
//     begins, a platform call of the record layer as it returns (a disk read, or any call
//     that may wait for ever), an open or a close as it begins or comes back from waiting for
//     a FIFO's other end. Stepping back marks its channel idle (nothing done yet) or waiting
//     (left as it stands) and wakes the ending thread. A statement only marks its channel idle
//     as it finishes, and wakes nobody: every record passes there, so the ending thread looks
//     again every few milliseconds.
//  4. The close. The ending thread closes the channels (the exit handler). From the platform's
//     thread, a channel waiting in the system, or whose statement did not stop in time, is
//     left as it stands: the record layer makes its buffers consistent before every such
//     wait (it reads only into free room past the bytes it holds, writes only whole records),
//     so the close of the main thread's channels never meets half a record.
//  5. Who dies. The process ends by the first event's rule and status: the run's status, or
//     the event's own death as it would die without a handler.
//  6. Whole writes. A write of whole records to a disk file, with its cut back, is one
//     whole_write_guard of the record stream and is never cut short: an end that comes due
//     during it waits for it, ten seconds at most (a disk write is quick), and the write ends
//     the process as it closes; once an end is due, no such write begins (its thread parks).
//  7. A further event (of any kind) reaches the termination layer on a thread other than the
//     first event's (end_on_next_interrupt), however that one is held up. The first event's
//     end has a grace of half a second from that event (a main thread's end, from the further
//     event): a further event within it waits, and the end finishes (step 5) or the grace runs
//     out and the process ends by the further event. After the grace, when the end is held
//     up (a stalled pipe or FIFO, a report nobody reads), the further event ends the process
//     at once. Step 6 holds either way: the file ends after a whole record.
//  8. An ignored signal (one whose action is "ignore" when the program starts, control-C
//     disabled on Windows) stays ignored: the platform neither catches it nor waits for it,
//     and it changes nothing in the run.
#ifndef TEXTIO_RUN_END_H
#define TEXTIO_RUN_END_H

#include <atomic>

namespace textio {

/// Whether a thread has begun to end the run.
inline bool run_is_ending();
/// From the thread that ends the run: no statement starts any more; waits, on a condition
/// and for a bounded time, for the opens and closes in progress, and while `marks_running`
/// says statements run that are not waiting in the system.
void hold_statements(bool (*marks_running)());
/// Undoes hold_statements, for a harness that goes on after the end of a run.
void release_statements();

/// The mark of a channel's statement: idle, running, or waiting in the system (which does not
/// hold the end).
class statement_mark {
 public:
  // Every statement of every record passes here, so marking and looking at the end stay
  // inline: out of line they cost the pass about 40 instructions a record (callgrind, with
  // the table's lookup).

  /// Marks the channel running; false when a statement already runs on it (left as it is).
  /// Once the run is ending, a thread other than the ending one parks here.
  bool enter() {
    // Marking the channel and then looking at the end pairs with hold_statements, which
    // marks the end and then looks at the channels: one of the two sees the other.
    if (state_.exchange(running) != idle) return false;
    if (run_ending_.load()) [[unlikely]]
      meet_the_end();
    return true;
  }
  /// The statement is done. The end looks again within milliseconds: nothing more here.
  void leave() { state_.store(idle, std::memory_order_release); }
  bool running_now() const { return state_.load() == running; }
  bool idle_now() const { return state_.load() == idle; }

 private:
  friend class platform_call;
  friend bool run_is_ending();
  friend void hold_statements(bool (*marks_running)());
  friend void release_statements();
  static constexpr int idle = 0, running = 1, waiting = 2;
  void meet_the_end();
  std::atomic<int> state_{idle};
  static inline std::atomic<bool> run_ending_{false};
};

inline bool run_is_ending() { return statement_mark::run_ending_.load(); }

/// Marks a platform call of a statement of the record layer for its duration. The one place
/// where the reads and writes of records meet the end of the run (step 3).
class platform_call {
 public:
  enum class length {
    /// A disk read: bounded, so the end waits for it; once the run is ending the statement
    /// goes no further after it. (A disk write is a whole_write_guard's.)
    bounded,
    /// A read or write of a pipe, FIFO, socket, terminal or device, which may wait for ever:
    /// the end does not wait for it and leaves the channel as it stands; once the run is
    /// ending, the statement does not go on after it. The channel's buffers must be
    /// consistent before the call.
    unbounded,
  };
  // Out of line: taken once per platform call, beside which it costs nothing.
  platform_call(statement_mark& mark, length how);
  ~platform_call();
  platform_call(const platform_call&) = delete;
  platform_call& operator=(const platform_call&) = delete;

 private:
  statement_mark& mark_;
  bool marked_ = false;
  int previous_ = statement_mark::idle;
};

/// Brackets a write of whole records to a disk file with its cut back (step 6): neither the
/// end of the run nor a further event cuts it short. One per write; they do not nest.
class whole_write_guard {
 public:
  /// `engaged` false: no write of whole records to a disk file, no bracket.
  explicit whole_write_guard(bool engaged = true);
  ~whole_write_guard();
  whole_write_guard(const whole_write_guard&) = delete;
  whole_write_guard& operator=(const whole_write_guard&) = delete;

 private:
  bool engaged_;
};

/// Marks an open or a close for its duration: the end of the run waits for it as for a
/// statement.
class channel_operation {
 public:
  channel_operation();
  ~channel_operation();
  channel_operation(const channel_operation&) = delete;
  channel_operation& operator=(const channel_operation&) = delete;
  /// Around an open that may wait for ever (a FIFO's waits for its other end): the end of
  /// the run does not wait for it, and once the run is ending nothing comes after it.
  void wait_in_system();
  void stop_waiting();
};

/// Waits for the process to end, which another thread is ending; never returns.
[[noreturn]] void park_until_the_process_ends();

/// From the thread that ends the run: once a statement that met the end has stepped back,
/// whether the channel is idle. One waiting in the system, or that did not stop in time, is
/// not.
bool idle_at_end(const statement_mark& mark);

}  // namespace textio

#endif
