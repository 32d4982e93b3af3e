#include "platform/common/whole_writes.h"

#include <atomic>

namespace textio::platform {
namespace {

// On all threads, and on this one; the end asked for (0: none yet).
std::atomic<int> whole_writes{0};
thread_local int own_whole_writes = 0;
std::atomic<int> pending_end{0};
constexpr int whole_write_wait_ms = 10000;

}  // namespace

bool whole_write_begins() {
  ++own_whole_writes;
  whole_writes.fetch_add(1);
  // A bracket within one of this thread's own goes on, so that the outer one can close.
  return pending_end.load() == 0 || own_whole_writes != 1;
}

int whole_write_ends() {
  --own_whole_writes;
  return whole_writes.fetch_sub(1) == 1 ? pending_end.load() : 0;
}

void ask_for_end(int how) {
  int none = 0;
  pending_end.compare_exchange_strong(none, how);
}

bool in_own_whole_write() { return own_whole_writes != 0; }

void wait_for_other_whole_writes(void (*sleep_a_millisecond)()) {
  for (int waited = 0; whole_writes.load() > own_whole_writes && waited < whole_write_wait_ms;
       ++waited)
    sleep_a_millisecond();
}

}  // namespace textio::platform
