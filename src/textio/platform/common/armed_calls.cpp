/*
 * Counts system calls by kind and decides which of them a test has armed to fail, be interrupted
 * or be cut short. Arming fills the record of one kind, and take_call reads that record on each
 * call and returns the outcome for its caller to act on. Split writes have a countdown of their
 * own, apart from the records.
 */
#include "platform/common/armed_calls.h"

#include <atomic>

namespace textio::platform {
namespace {

struct armed_call {
  std::atomic<int> countdown{0};  // the call that fails when it reaches 0; 0 = not armed
  std::atomic<reason> why{reason::none};
  std::atomic<bool> interrupts{false};
  std::atomic<failure_mode> mode{failure_mode::once};
  // After a failure from then on: the handle whose calls all fail (no_handle: every call).
  std::atomic<bool> stuck{false};
  std::atomic<std::intptr_t> stuck_on{no_handle};
  std::atomic<int> made{0};
};
armed_call armed[call_kinds];
std::atomic<int> split_countdown{0};
std::atomic<int> split_pause{0};

void arm(call c, int nth, reason why, bool interrupts, failure_mode mode) {
  armed_call& a = armed[static_cast<int>(c)];
  a.why.store(why);
  a.interrupts.store(interrupts);
  a.mode.store(mode);
  a.stuck.store(false);
  // Stored last, so a call that takes the countdown finds the other settings in place.
  a.countdown.store(nth);
}

}  // namespace

armed_outcome take_call(call c, std::intptr_t on) {
  armed_call& a = armed[static_cast<int>(c)];
  // Every call passes here, those of every record among them: a count and two looks.
  a.made.fetch_add(1, std::memory_order_relaxed);
  if (a.stuck.load(std::memory_order_relaxed)) [[unlikely]] {
    const std::intptr_t h = a.stuck_on.load();
    if (h == no_handle || h == on) return {true, false, false, a.why.load()};
  }
  if (a.countdown.load(std::memory_order_relaxed) == 0) return {};
  // fetch_sub gives the value before it: armed with 3, the calls see 3, 2, 1, and the third is
  // taken.
  if (a.countdown.fetch_sub(1) != 1) return {};
  if (a.interrupts.load()) return {false, true, false, reason::none};
  const failure_mode mode = a.mode.load();
  if (mode != failure_mode::once) {
    a.stuck_on.store(on);
    a.stuck.store(true);
  }
  // This write is only short; `stuck`, set above, makes the next one on the handle fail.
  if (mode == failure_mode::short_then_failing && c == call::write)
    return {false, false, true, a.why.load()};
  return {true, false, false, a.why.load()};
}

int take_split_write() {
  if (split_countdown.load(std::memory_order_relaxed) == 0) return -1;
  if (split_countdown.fetch_sub(1) != 1) return -1;
  return split_pause.load();
}

void arm_failure(call c, int nth, reason why, failure_mode mode) { arm(c, nth, why, false, mode); }

void arm_interruption(call c, int nth) { arm(c, nth, reason::none, true, failure_mode::once); }

int calls_made(call c) { return armed[static_cast<int>(c)].made.load(); }

// Leaves `made` alone, so calls_made keeps counting across tests: compare two readings.
void disarm_failures() {
  for (armed_call& a : armed) {
    a.countdown.store(0);
    a.stuck.store(false);
  }
  split_countdown.store(0);
}

void arm_split_write(int nth, int pause_milliseconds) {
  split_pause.store(pause_milliseconds);
  split_countdown.store(nth);
}

}  // namespace textio::platform
