// test_seam.h: what tests may do to the platform layer, kept out of its product interface:
// count the system calls of each kind, and make one of them fail or be interrupted.
#ifndef TEXTIO_PLATFORM_TEST_SEAM_H
#define TEXTIO_PLATFORM_TEST_SEAM_H

#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/platform.h"

namespace textio::platform {

// Each system call goes through one wrapper that counts it and that a test can
// arm to fail. `stat` asks about an open handle, `attributes` about a name, `descriptor`
// whether a standard descriptor is open and puts another in its place.
enum class call : std::uint8_t {
  open,
  read,
  write,
  seek,
  cut,
  close,
  full_name,
  attributes,
  lock,
  stat,
  descriptor  // the last: call_names follows the order
};
/// The kinds by name, in the order of the enum: what a test arms and counts by.
inline constexpr std::string_view call_names[] = {"open", "read",  "write",     "seek",
                                                  "cut",  "close", "full_name", "attributes",
                                                  "lock", "stat",  "descriptor"};
inline constexpr int call_kinds = static_cast<int>(std::size(call_names));
static_assert(call_kinds == static_cast<int>(call::descriptor) + 1,
              "a name for every kind of call, in the order of the enum");

/// How an armed call fails. `from_then_on`: every later call of that kind on the same handle
/// fails too (of a kind without a handle, every later call), as on a failing disk or a stale
/// handle. `short_then_failing`: a write hands the system the first half of its bytes and
/// says so, and every later write on that handle fails; other kinds fail from then on.
enum class failure_mode : std::uint8_t { once, from_then_on, short_then_failing };
/// Makes the `nth` next call of that kind (1 = the next one) fail with the reason. A close
/// closes all the same, then fails, as a system's close may lose what it had to write.
void arm_failure(call c, int nth, reason why, failure_mode mode = failure_mode::once);
/// Makes the `nth` next call of that kind be interrupted by a signal before it is done, as a
/// call that waits can be; where the system interrupts no call, the call goes on as usual.
void arm_interruption(call c, int nth);
/// How many calls of that kind the process has made.
int calls_made(call c);
void disarm_failures();
/// Makes the `nth` next write hand the system only the first half of its bytes and then
/// wait `pause_milliseconds`, as a system may take a big write in pieces; the caller writes
/// the rest.
void arm_split_write(int nth, int pause_milliseconds);

}  // namespace textio::platform

#endif
