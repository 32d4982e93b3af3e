// Console interrupts on Windows: the system runs the control handler on a thread of its own
// for each event, so the handler never runs inside the main thread's work. The main thread's
// frames for the report are read from its registers while it is held suspended.
#include <windows.h>

#include <atomic>

#include "frames.h"
#include "platform/common/whole_writes.h"
#include "platform/platform.h"

namespace textio::platform {
namespace {

void (*event_hook)(interrupt_event) = nullptr;
HANDLE main_thread = nullptr;
DWORD main_thread_id = 0;

BOOL WINAPI on_control(DWORD type) {
  interrupt_event e{};
  switch (type) {
    case CTRL_C_EVENT: e = interrupt_event::control_c; break;
    case CTRL_BREAK_EVENT: e = interrupt_event::control_break; break;
    case CTRL_CLOSE_EVENT: e = interrupt_event::window_close; break;
    default: return FALSE;  // log-off and shut-down are the system's to handle
  }
  event_hook(e);
  // The hook comes back only when the main thread is already ending the run; the system
  // ends the process once a close event returns, so that one waits to be ended with it.
  if (type == CTRL_CLOSE_EVENT) park_thread();
  return TRUE;
}

}  // namespace

bool install_interrupt_handler(void (*on_event)(interrupt_event e)) {
  event_hook = on_event;
  if (main_thread != nullptr) CloseHandle(main_thread);
  main_thread = nullptr;
  main_thread_id = GetCurrentThreadId();
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                  THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, 0);
  // Control-C disabled for this process when it started (CREATE_NEW_PROCESS_GROUP,
  // start /b) stays disabled: the system then hands no such event to any handler, and
  // nothing here turns it back on.
  SetConsoleCtrlHandler(on_control, TRUE);
  // The system starts the handler's thread for each event: there is none to start here.
  return true;
}

std::size_t capture_main_frames(std::span<std::uintptr_t> into) {
  if (GetCurrentThreadId() == main_thread_id) return capture_frames(into, 1);
  if (main_thread == nullptr || into.empty()) return 0;
  if (SuspendThread(main_thread) == static_cast<DWORD>(-1)) return 0;
  // Nothing here may take a lock the suspended thread could hold, the heap's among them.
  alignas(16) CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  std::size_t n = 0;
  if (GetThreadContext(main_thread, &context)) n = win32::unwind_frames(context, into);
  ResumeThread(main_thread);
  return n;
}

void end_on_next_interrupt() {
  // Nothing to do: the system runs the handler on a thread of its own for every event, so
  // a further one reaches the termination layer however the first one's thread is held up.
}

void end_process_by(int) {
  // The status the system gives a process that an interrupt ends without a handler.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  park_thread();
}

void park_thread() {
  for (;;) Sleep(INFINITE);
}

void end_by_interrupt(interrupt_event) {
  // Each event comes on a thread of its own, also while another one's end writes records: a
  // write of records to a disk file in progress is let finish first, and ends the process.
  end_after_whole_writes(1);
}

}  // namespace textio::platform
