// channels.h: numbered channels connected to files and to the console; the name processing
// that turns a name into a full name; opening, the existence and name inquiry, closing.
// Each channel keeps what its records and its reports need.
#ifndef TEXTIO_CHANNELS_H
#define TEXTIO_CHANNELS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "termination.h"
#include "text_field.h"

namespace textio {

inline constexpr channel console_output_channel = -1;
inline constexpr channel console_input_channel = -4;
inline constexpr channel internal_channel = -5;
inline constexpr std::string_view console_output_name = "CONOUT$";
inline constexpr std::string_view console_input_name = "CONIN$";
inline constexpr std::string_view internal_name = "Internal Formatted Write";

/// What read_record and write_record keep between records of one channel.
struct record_state {
  // Input: bytes [in_start, in_end) of `in` are read but not yet handed out.
  std::unique_ptr<char[]> in;
  std::size_t in_capacity = 0;
  std::size_t in_start = 0;
  std::size_t in_end = 0;
  std::size_t in_scanned = 0;  // no line feed in [in_start, in_scanned)
  std::size_t skipped = 0;     // bytes of the current record past what the caller keeps
  char skipped_last = 0;
  std::size_t last_length = 0;  // real length of the last record read
  // Output: whole records [0, out_committed), then the record under construction.
  std::unique_ptr<char[]> out;
  std::size_t out_capacity = 0;
  std::size_t out_committed = 0;
  std::size_t out_length = 0;  // characters of the record under construction
  // End of each whole record held (room for max_held_records), when buffered.
  std::unique_ptr<std::uint32_t[]> out_ends;
  std::size_t held_records = 0;
  std::int64_t written = 0;             // bytes handed to the platform since the open
  std::size_t longest = SIZE_MAX;       // a longer record is a read error
  bool buffered = false;                // disk file: whole records held between writes
  bool first_write_pending = false;
};

/// A connected channel.
struct channel_record {
  channel number = 0;
  std::string name;  // full name of a file, or the device or console name
  platform::handle in;
  platform::handle out;
  platform::handle_kind in_kind = platform::handle_kind::disk_file;
  platform::handle_kind out_kind = platform::handle_kind::disk_file;
  platform::access granted = platform::access::read_write;
  bool by_default = false;
  bool in_is_standard = false;   // reads the process's standard input
  bool owns_handles = true;      // false for the standard handles, which are never released
  platform::failure last_reason;
  record_state records;
  std::atomic<int> busy{0};  // idle, running or waiting, below
};

namespace detail {
// The channel numbers a program uses most are found without the table's lock, and without
// a call: every statement of every record looks its channel up.
inline constexpr channel quick_first = -8, quick_end = 120;
extern std::atomic<channel_record*> quick_channels[quick_end - quick_first];
extern std::atomic<bool> run_ending;
channel_record* find_in_table(channel c);
channel_record* connect_console(channel c);
// States of channel_record::busy. A statement waiting in the system does not hold the end.
inline constexpr int idle = 0, running = 1, waiting = 2;
}  // namespace detail

/// The connected channel of that number, or nullptr.
inline channel_record* find_channel(channel c) {
  if (c >= detail::quick_first && c < detail::quick_end)
    return detail::quick_channels[c - detail::quick_first].load(std::memory_order_acquire);
  return detail::find_in_table(c);
}
/// The connected channel, connecting the console channels at their first use; nullptr for
/// an unconnected file channel (its failure facts are then noted, status 30).
inline channel_record* use_channel(channel c) {
  if (channel_record* r = find_channel(c)) return r;
  return detail::connect_console(c);
}

/// Opens the channel on the named file with the status text "old", "unknown" or "replace".
[[nodiscard]] status open_channel(channel c, text_view name, text_view status_text);
/// Whether the named file exists, and its full name written into `full_name` (either may
/// be null). Reports no failure of its own.
void inquire_file(text_view name, bool* exists, text_field* full_name);
/// The length of the full name the name inquiry gives, before it is cut to the caller's field.
std::size_t full_name_length(text_view name);
/// Writes out what is held, releases the handle and frees the number. 0 when not connected.
[[nodiscard]] status close_channel(channel c);
/// Closes every connected channel, reporting each failure and going on (the exit handler).
/// When `from_other_thread`, a channel busy with a console statement is left alone.
void close_all_channels(bool from_other_thread);

/// Marks a statement on the channel for its duration. A second statement on a channel that
/// is busy is error 40. Once the run is ending, a new statement waits for the end instead.
class statement {
 public:
  /// On the channel of that number, connecting a console channel at its first use.
  explicit statement(channel c) : record_(use_channel(c)) {
    if (record_ == nullptr) {
      begun_ = open_failure;
      return;
    }
    enter();
  }
  explicit statement(channel_record& r) : record_(&r) { enter(); }
  // The end of the run looks at the channel again within milliseconds: nothing more here,
  // where every statement of every record passes.
  ~statement() {
    if (begun_ == success) record_->busy.store(detail::idle, std::memory_order_release);
  }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  /// 0 when the statement may go on; 30 for a file channel that is not connected, 40 for a
  /// nested statement, with the failure facts noted.
  status begun() const { return begun_; }
  bool nested() const { return begun_ == recursive_io; }
  channel_record& record() const { return *record_; }

 private:
  // Marking the channel busy and then looking at the end of the run pairs with
  // hold_statements, which marks the end and then looks at the channels: one of the two
  // sees the other.
  void enter() {
    if (record_->busy.exchange(1) != 0) {
      refuse_nested();
      return;
    }
    if (detail::run_ending.load()) [[unlikely]]
      meet_the_end();
  }
  void refuse_nested();
  void meet_the_end();
  channel_record* record_;
  status begun_ = success;
};
/// Marks a platform call of a statement that may wait for ever (a read or write of a pipe,
/// FIFO, socket, terminal or device) for its duration. The end of the run does not wait for
/// it and leaves the channel as it stands; once the run is ending, the statement does not go
/// on after the call. The channel's buffers must be consistent before the call.
class system_wait {
 public:
  explicit system_wait(channel_record& r);
  ~system_wait();
  system_wait(const system_wait&) = delete;
  system_wait& operator=(const system_wait&) = delete;

 private:
  channel_record& record_;
  bool marked_;
  int previous_ = detail::idle;
};
/// After a platform call of a statement that holds the end while it runs: once the run is
/// ending, the statement goes no further.
void stop_if_ending(channel_record& r);

/// From the thread that ends the run: no statement starts any more; waits, on a condition
/// and for a bounded time, for the file statements in progress that are not waiting in the
/// system to finish.
void hold_statements();
/// Undoes hold_statements, for a harness that goes on after the end of a run.
void release_statements();

/// A name as open and inquire see it: blanks stripped, devices recognised, full name made.
struct processed_name {
  std::string name;
  bool device = false;
};
processed_name process_name(text_view field, bool opening);

}  // namespace textio

#endif
