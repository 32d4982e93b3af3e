// Console interrupts on POSIX: the signals that stand for them are blocked in every thread
// and taken by sigwait on threads of our own, so the handler never runs inside the main
// thread's work: the first event on one, every further one on another, started as the first
// one's thread begins to end the run (a run that is never interrupted pays for one thread). A
// signal the process was started to ignore is left so. The main thread's frames for the report are
// taken by a signal sent to it.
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
// The signals caught: those of interrupt_signals not ignored when the handler was installed.
sigset_t caught;
// The signal of the event this thread was handed, which ends the process by it.
thread_local int own_signal = SIGTERM;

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

// An inherited "ignore" is the caller's: nohup's SIGHUP, a shell's SIGINT and SIGQUIT for
// a background job of a script, any signal under `trap ''`.
sigset_t signals_to_catch() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : interrupt_signals) {
    struct sigaction now {};
    if (sigaction(s, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&set, s);
  }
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
// megabytes would make a small address-space limit refuse the thread. The thread of further
// events only waits and dies.
constexpr std::size_t interrupt_stack = 1 << 20;
constexpr std::size_t further_stack = 64 << 10;

[[noreturn]] void hand_on_events() {
  for (;;) {
    int signal = 0;
    if (sigwait(&caught, &signal) != 0) continue;
    own_signal = signal;
    event_hook(event_of(signal));
  }
}

void* wait_for_events(void*) {
  // The unwinder prepares its tables at its first use: done here, off the main thread's
  // path and before any request for its frames can be sent from this thread.
  std::uintptr_t warm_up[4];
  capture_frames(warm_up, 0);
  hand_on_events();
}

void* wait_for_further_events(void*) { hand_on_events(); }

bool start_thread(void* (*routine)(void*), std::size_t stack) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, routine, nullptr);
  pthread_attr_destroy(&attributes);
  return started == 0;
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
  caught = signals_to_catch();
  pthread_sigmask(SIG_BLOCK, &caught, nullptr);
  if (!start_thread(wait_for_events, interrupt_stack)) {
    pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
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

}  // namespace

void end_process_by(int signal) {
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

void park_thread() {
  for (;;) pause();
}

void end_on_next_interrupt() {
  leave_no_core_file();
  if (start_thread(wait_for_further_events, further_stack)) return;
  // No thread to be had (memory has run out): a further signal ends the process at once,
  // by its default action, in this thread.
  pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
}

void end_by_interrupt(interrupt_event e) {
  int signal = own_signal;
  switch (e) {
    case interrupt_event::control_c: signal = SIGINT; break;
    case interrupt_event::control_break: signal = SIGQUIT; break;
    case interrupt_event::window_close: signal = SIGHUP; break;
    case interrupt_event::terminate: break;
  }
  leave_no_core_file();
  end_after_whole_writes(signal);
}

}  // namespace textio::platform
