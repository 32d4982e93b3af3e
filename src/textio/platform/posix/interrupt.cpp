// Console interrupts on POSIX: the signals that stand for them are blocked in every thread
// but one of our own, which waits for them, so the handler never runs inside the main
// thread's work. The main thread's frames for the report are taken by a signal sent to it.
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/common/whole_writes.h"
#include "platform/platform.h"

namespace textio::platform {
namespace {

// SIGXCPU, a soft limit of processor time as batch systems set, asks the run to end as
// SIGTERM does.
constexpr int interrupt_signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGXCPU};

pthread_t main_thread;
std::atomic<bool> installed{false};
void (*event_hook)(interrupt_event) = nullptr;
// The signal that asked for the last terminate event, which ends the process by it.
std::atomic<int> terminate_signal{SIGTERM};

// Frames of the main thread, filled by its own signal handler.
constexpr std::size_t max_main_frames = 128;
std::uintptr_t main_frames[max_main_frames];
std::atomic<std::size_t> main_frame_count{0};
sem_t frames_taken;

int frames_signal() { return SIGRTMIN + 1; }

void take_main_frames(int) {
  const int saved = errno;
  // Skip this handler and the signal trampoline.
  main_frame_count.store(capture_frames(main_frames, 2));
  sem_post(&frames_taken);
  errno = saved;
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : interrupt_signals) sigaddset(&set, s);
  return set;
}

interrupt_event event_of(int signal) {
  switch (signal) {
    case SIGINT: return interrupt_event::control_c;
    case SIGQUIT: return interrupt_event::control_break;
    case SIGHUP: return interrupt_event::window_close;
    default: return interrupt_event::terminate;
  }
}

// Room for a report of the interrupt thread, its trace included; the default of several
// megabytes would make a small address-space limit refuse the thread.
constexpr std::size_t interrupt_stack = 1 << 20;

void* wait_for_events(void*) {
  // The unwinder prepares its tables at its first use: done here, off the main thread's
  // path and before any request for its frames can be sent from this thread.
  std::uintptr_t warm_up[4];
  capture_frames(warm_up, 0);
  const sigset_t set = interrupt_set();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    const interrupt_event e = event_of(signal);
    if (e == interrupt_event::terminate) terminate_signal.store(signal);
    event_hook(e);
  }
}

}  // namespace

bool install_interrupt_handler(void (*on_event)(interrupt_event e)) {
  event_hook = on_event;
  main_thread = pthread_self();
  sem_init(&frames_taken, 0, 0);
  // A write to a closed pipe must come back as a failed write, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction frames {};
  frames.sa_handler = take_main_frames;
  frames.sa_flags = SA_RESTART;
  sigemptyset(&frames.sa_mask);
  sigaction(frames_signal(), &frames, nullptr);
  const sigset_t set = interrupt_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, interrupt_stack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t waiter;
  const int started = pthread_create(&waiter, &attributes, wait_for_events, nullptr);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  installed.store(true);
  return true;
}

std::size_t capture_main_frames(std::span<std::uintptr_t> into) {
  // Without the handler installed there is no other thread to report from.
  if (!installed.load() || pthread_equal(pthread_self(), main_thread))
    return capture_frames(into, 1);
  main_frame_count.store(0);
  if (pthread_kill(main_thread, frames_signal()) != 0) return 0;
  timespec deadline{};
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += 2;
  while (sem_timedwait(&frames_taken, &deadline) != 0) {
    if (errno != EINTR) return 0;
  }
  const std::size_t n = std::min(into.size(), main_frame_count.load());
  for (std::size_t i = 0; i < n; ++i) into[i] = main_frames[i];
  return n;
}

namespace {

// A run that ends by an interrupt has shown its report; a core file would only litter the
// user's directory.
void leave_no_core_file() {
  const rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

// Async-signal-safe: also called from the handler of a second signal.
[[noreturn]] void die_by(int signal) {
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigaction(signal, &by_default, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// Ends the process by the signal once no other thread is in a whole write, waiting for that
// write a bounded time; the write itself ends the process when it is done, if it comes first.
[[noreturn]] void die_after_whole_writes(int signal) {
  ask_for_end(signal);
  wait_for_other_whole_writes([] {
    const timespec moment{0, 1000000};
    nanosleep(&moment, nullptr);
  });
  die_by(signal);
}

// A further signal while the run ends: at once, or as soon as a write of whole records to a
// disk file is done. One that this thread was doing goes on after this returns, and ends
// the process when it is done.
void on_further_signal(int signal) {
  ask_for_end(signal);
  if (!in_own_whole_write()) die_after_whole_writes(signal);
}

}  // namespace

void begin_whole_write() {
  // The process is being ended: no write of records begins, and this thread waits for it.
  if (!whole_write_begins()) {
    end_whole_write();
    for (;;) pause();
  }
}

void end_whole_write() {
  if (const int signal = whole_write_ends(); signal != 0) die_by(signal);
}

void end_on_next_interrupt() {
  // This thread is the only one that does not block the signals: with their handler
  // installed, the next one ends the process however this thread is held up, as soon as no
  // thread is in a write of records to a disk file.
  leave_no_core_file();
  struct sigaction further {};
  further.sa_handler = on_further_signal;
  further.sa_flags = SA_RESTART;
  further.sa_mask = interrupt_set();
  for (int s : interrupt_signals) sigaction(s, &further, nullptr);
  const sigset_t set = interrupt_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void end_by_interrupt(interrupt_event e) {
  int signal = SIGTERM;
  switch (e) {
    case interrupt_event::control_c: signal = SIGINT; break;
    case interrupt_event::control_break: signal = SIGQUIT; break;
    case interrupt_event::window_close: signal = SIGHUP; break;
    case interrupt_event::terminate: signal = terminate_signal.load(); break;
  }
  leave_no_core_file();
  die_after_whole_writes(signal);
}

}  // namespace textio::platform
