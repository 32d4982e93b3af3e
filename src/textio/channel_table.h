// channel_table.h: the table of connected channels and the statements that run on them. A
// channel record keeps what the channel's records and reports need; a statement marks its
// channel busy for its duration, and the end of the run waits for the statements in progress.
#ifndef TEXTIO_CHANNEL_TABLE_H
#define TEXTIO_CHANNEL_TABLE_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "record_buffers.h"
#include "status.h"

namespace textio {

inline constexpr channel console_output_channel = -1;
inline constexpr channel console_input_channel = -4;
inline constexpr channel internal_channel = -5;
inline constexpr std::string_view console_output_name = "CONOUT$";
inline constexpr std::string_view console_input_name = "CONIN$";
inline constexpr std::string_view internal_name = "Internal Formatted Write";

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
  bool owns_handles = true;  // false for the standard handles, which are never released
  record_buffers records;
  std::atomic<int> busy{0};  // idle, running or waiting
};

// What every statement of every record asks of the table stays inline beside the state it
// reads: out of line, the lookup and the look at the end of the run cost the pass about 40
// instructions a record (callgrind). The numbers a program uses most are found without the
// table's lock.
class channel_index {
 public:
  static channel_record* find(channel c) {
    if (c >= quick_first && c < quick_end)
      return quick_[c - quick_first].load(std::memory_order_acquire);
    return find_in_table(c);
  }
  static channel_record* use(channel c) {
    if (channel_record* r = find(c)) return r;
    return connect_console(c);
  }

 private:
  friend class statement;
  friend struct table_access;  // the rest of the table, in channel_table.cpp
  // States of channel_record::busy. A statement waiting in the system does not hold the end.
  static constexpr int idle = 0, running = 1, waiting = 2;
  static constexpr channel quick_first = -8, quick_end = 120;
  static inline std::atomic<channel_record*> quick_[quick_end - quick_first];
  static inline std::atomic<bool> run_ending_{false};
  static channel_record* find_in_table(channel c);
  static channel_record* connect_console(channel c);
};

/// The connected channel of that number, or nullptr.
inline channel_record* find_channel(channel c) { return channel_index::find(c); }
/// The connected channel, connecting the console channels at their first use; nullptr for
/// an unconnected file channel (its failure facts are then noted, status 30).
inline channel_record* use_channel(channel c) { return channel_index::use(c); }
/// The name a report gives the channel: its record's, a console channel's before its first
/// use, else empty.
std::string_view channel_name(channel c);

/// A record for the channel on these handles (either may be invalid), not yet in the table.
std::unique_ptr<channel_record> new_channel_record(channel c, std::string name, platform::handle in,
                                                   platform::handle out);
/// A record on the console for reading, writing or both, on the standard handles, or on the
/// console device opened by name where the process has none; a handle that could not be had
/// either way stays invalid.
std::unique_ptr<channel_record> console_record(channel c, std::string name, bool reads, bool writes,
                                               platform::standard_stream out_stream);
/// Puts the record in the table; it stays where it is until detached.
channel_record& attach(std::unique_ptr<channel_record> r);
/// Takes the connected channel out of the table. Its record goes to `into`, unless the run
/// is ending: then it stays allocated, since the main thread may still hold it.
channel_record& detach(channel c, std::unique_ptr<channel_record>& into);
/// Whether a connected channel has this full name, ignoring case; its name then into `name`.
bool connected_name(std::string_view full_name, std::string& name);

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
    if (begun_ == success) record_->busy.store(channel_index::idle, std::memory_order_release);
  }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  /// 0 when the statement may go on; 30 for a file channel that is not connected, 40 for a
  /// nested statement, with the failure facts noted.
  status begun() const { return begun_; }
  channel_record& record() const { return *record_; }

 private:
  // Marking the channel busy and then looking at the end of the run pairs with
  // hold_statements, which marks the end and then looks at the channels: one of the two
  // sees the other.
  void enter() {
    if (record_->busy.exchange(channel_index::running) != channel_index::idle) {
      refuse_nested();
      return;
    }
    if (channel_index::run_ending_.load()) [[unlikely]]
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
  int previous_;
};
/// After a platform call of a statement that holds the end while it runs: once the run is
/// ending, the statement goes no further.
void stop_if_ending(channel_record& r);

/// Marks an open or a close for its duration: the end of the run waits for it as for a
/// statement.
class channel_operation {
 public:
  channel_operation();
  ~channel_operation();
  channel_operation(const channel_operation&) = delete;
  channel_operation& operator=(const channel_operation&) = delete;
  /// Around an open that may wait for ever (a FIFO's waits for its other end): the end of
  /// the run does not wait for it, and once the run is ending nothing comes after it.
  void wait_in_system();
  void stop_waiting();
};

/// From the thread that ends the run: no statement starts any more; waits, on a condition
/// and for a bounded time, for the file statements in progress that are not waiting in the
/// system to finish.
void hold_statements();
/// Undoes hold_statements, for a harness that goes on after the end of a run.
void release_statements();
/// The first connected channels, up to the room given, in the order they connected; with
/// `leave_busy_consoles`, a console channel in a statement (which may wait for input for
/// ever) is left out. `more` when others were left out for want of room.
std::size_t gather_channels(std::span<channel> into, bool leave_busy_consoles, bool& more);
/// From the thread that ends the run: once a statement that met the end has stepped back,
/// whether the channel is connected and nothing runs on it. A channel whose statement waits
/// in the system, or did not stop in time, is left as it stands.
bool idle_at_end(channel c);

}  // namespace textio

#endif
