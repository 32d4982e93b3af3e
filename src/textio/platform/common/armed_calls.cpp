/*
 * Counts calls per kind and picks the one that a test armed. Arming sets a countdown, take_call
 * lowers it, and the call that finds it at 1 gets the outcome. Split writes run on a separate
 * countdown, and all of this state is shared by the process's threads.
 */
#include "platform/common/armed_calls.h"

#include <atomic>

namespace textio::platform {
namespace {

struct armed_call {
  std::atomic<int> countdown{0};  // the call that fails when it reaches 0; 0 = not armed
  std::atomic<reason> why{reason::none};
  std::atomic<bool> interrupts{false};
  std::atomic<int> made{0};
};
armed_call armed[call_kinds];
std::atomic<int> split_countdown{0};
std::atomic<int> split_pause{0};

void arm(call c, int nth, reason why, bool interrupts) {
  armed_call& a = armed[static_cast<int>(c)];
  a.why.store(why);
  a.interrupts.store(interrupts);
  // Stored last, so that a call that takes this countdown finds its outcome already in place.
  a.countdown.store(nth);
}

}  // namespace

armed_outcome take_call(call c) {
  armed_call& a = armed[static_cast<int>(c)];
  // Every call passes here, those of every record among them: a count and a look.
  a.made.fetch_add(1, std::memory_order_relaxed);
  if (a.countdown.load(std::memory_order_relaxed) == 0) return {};
  // fetch_sub gives the value before: armed with 3, the calls find 3, 2, 1, and the third goes on.
  if (a.countdown.fetch_sub(1) != 1) return {};
  if (a.interrupts.load()) return {false, true, reason::none};
  return {true, false, a.why.load()};
}

int take_split_write() {
  if (split_countdown.load(std::memory_order_relaxed) == 0) return -1;
  if (split_countdown.fetch_sub(1) != 1) return -1;
  return split_pause.load();
}

void arm_failure(call c, int nth, reason why) { arm(c, nth, why, false); }

void arm_interruption(call c, int nth) { arm(c, nth, reason::none, true); }

int calls_made(call c) { return armed[static_cast<int>(c)].made.load(); }

// Zero countdowns are enough, as the outcomes are read only after them; the counts in `made` go
// on.
void disarm_failures() {
  for (armed_call& a : armed) a.countdown.store(0);
  split_countdown.store(0);
}

void arm_split_write(int nth, int pause_milliseconds) {
  split_pause.store(pause_milliseconds);
  split_countdown.store(nth);
}

}  // namespace textio::platform
