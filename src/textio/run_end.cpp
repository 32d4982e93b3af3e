#include "run_end.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/platform.h"

namespace textio {
namespace {

namespace pf = platform;

// Opens and closes in progress, which the end of the run waits for like statements.
std::atomic<int> operations{0};
// Set on the thread that ends the run, which waits for nobody but itself.
thread_local bool ending_here = false;
// The thread that ends the run waits here for statements and operations to stop. Whoever
// steps back or starts to wait in the system because the run is ending notifies; a statement
// that simply finishes does not (every record passes there), so the wait also looks again
// every few milliseconds.
std::mutex end_wait_lock;
std::condition_variable end_wait;
constexpr auto end_recheck = std::chrono::milliseconds(10);
// A statement that is neither done nor waiting in the system by then is left as it stands.
constexpr auto hold_limit = std::chrono::seconds(2);

void notify_end() {
  std::lock_guard lock(end_wait_lock);
  end_wait.notify_all();
}

// Leaves the channel as `state` says and parks, once the run is ending on another thread.
void step_back_if_ending(std::atomic<int>& mark, int state) {
  if (!run_is_ending() || ending_here) return;
  mark.store(state);
  notify_end();
  park_until_the_process_ends();
}

void begin_operation() {
  operations.fetch_add(1);
  if (run_is_ending() && !ending_here) {
    operations.fetch_sub(1);
    notify_end();
    park_until_the_process_ends();
  }
}

void end_operation() {
  operations.fetch_sub(1);
  if (run_is_ending()) notify_end();
}

// Waits on the condition, at most until the deadline, while `busy` says so.
template <typename busy_test>
void wait_while(busy_test busy) {
  const auto deadline = std::chrono::steady_clock::now() + hold_limit;
  std::unique_lock lock(end_wait_lock);
  while (busy() && std::chrono::steady_clock::now() < deadline)
    end_wait.wait_for(lock, end_recheck);
}

}  // namespace

void statement_mark::meet_the_end() {
  if (ending_here) return;
  step_back_if_ending(state_, idle);
}

// Whatever the statement is about to wait for, it leaves the channel as a finished statement
// would: the record layer reads only into the free room past the bytes it holds, and writes
// only bytes whose records are complete.
platform_call::platform_call(statement_mark& mark, length how) : mark_(mark) {
  // The thread that ends the run waits for nobody but itself.
  if (how != length::unbounded || ending_here) return;
  marked_ = true;
  previous_ = mark_.state_.exchange(statement_mark::waiting);
  if (run_is_ending()) {
    notify_end();
    park_until_the_process_ends();
  }
}

platform_call::~platform_call() {
  if (marked_) mark_.state_.store(previous_);
  // The end may have passed this channel by: it must find it as it was left. A disk read
  // ends soon; a record read through many of them does not hold the end.
  step_back_if_ending(mark_.state_, statement_mark::waiting);
}

whole_write_guard::whole_write_guard(bool engaged) : engaged_(engaged) {
  if (engaged_) pf::begin_whole_write();
}

whole_write_guard::~whole_write_guard() {
  if (engaged_) pf::end_whole_write();
}

channel_operation::channel_operation() { begin_operation(); }
channel_operation::~channel_operation() { end_operation(); }
void channel_operation::wait_in_system() { end_operation(); }
void channel_operation::stop_waiting() { begin_operation(); }

void park_until_the_process_ends() { pf::park_thread(); }

void hold_statements(bool (*marks_running)()) {
  ending_here = true;
  statement_mark::run_ending_.store(true);
  wait_while([&] { return operations.load() != 0 || marks_running(); });
}

void release_statements() {
  statement_mark::run_ending_.store(false);
  ending_here = false;
}

bool idle_at_end(const statement_mark& mark) {
  wait_while([&] { return mark.running_now(); });
  return mark.idle_now();
}

}  // namespace textio
