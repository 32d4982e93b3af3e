// armed_calls.h: what the test seam of every backend shares: the count of each kind of
// system call, and the call of a kind that a test armed to fail. Each backend turns the
// reason into a code of its own system.
#ifndef TEXTIO_PLATFORM_COMMON_ARMED_CALLS_H
#define TEXTIO_PLATFORM_COMMON_ARMED_CALLS_H

#include <cstdint>

#include "platform/platform.h"
#include "platform/test_seam.h"

namespace textio::platform {

/// What the seam makes of one call.
struct armed_outcome {
  bool fails = false;        // the call fails with `why` (a close after it has closed)
  bool interrupted = false;  // a signal comes first, as the system's EINTR
  bool short_write = false;  // a write hands the system half its bytes, and succeeds
  reason why = reason::none;
};
/// A call that names no handle.
inline constexpr std::intptr_t no_handle = -1;
/// Counts a call of that kind, on that handle, and says whether an armed failure takes it.
armed_outcome take_call(call c, std::intptr_t on = no_handle);
/// For a write: the pause in milliseconds after handing the system only the first half of its
/// bytes, where the armed split takes this write; -1 for a write made whole.
int take_split_write();

}  // namespace textio::platform

#endif
