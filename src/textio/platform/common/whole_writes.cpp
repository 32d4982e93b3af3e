#include "platform/common/whole_writes.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace textio::platform {
namespace {

// On all threads; the end asked for (0: none yet).
std::atomic<int> whole_writes{0};
std::atomic<int> pending_end{0};
constexpr int whole_write_wait_ms = 10000;

}  // namespace

void begin_whole_write() {
  whole_writes.fetch_add(1);
  // The process is being ended: no write of records begins, and this thread waits for it.
  if (pending_end.load() != 0) {
    end_whole_write();
    park_thread();
  }
}

void end_whole_write() {
  if (whole_writes.fetch_sub(1) == 1)
    if (const int how = pending_end.load(); how != 0) end_process_by(how);
}

void end_after_whole_writes(int how) {
  int none = 0;
  pending_end.compare_exchange_strong(none, how);
  for (int waited = 0; whole_writes.load() > 0 && waited < whole_write_wait_ms; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  end_process_by(pending_end.load());
}

}  // namespace textio::platform
