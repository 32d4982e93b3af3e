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
#include <utility>

#include "platform/platform.h"
#include "record_stream.h"
#include "run_end.h"
#include "textio/status.h"

namespace textio {

inline constexpr std::string_view console_output_name = "CONOUT$";
inline constexpr std::string_view console_input_name = "CONIN$";
inline constexpr std::string_view internal_name = "Internal Formatted Write";

/// A connected channel.
struct channel_record {
  channel_record(channel c, std::string full_name, platform::handle in, platform::handle out)
      : number(c), name(std::move(full_name)), records(number, name, busy, in, out) {}
  const channel number;
  const std::string name;  // full name of a file, or the device or console name
  platform::access granted = platform::access::read_write;
  bool by_default = false;
  bool owns_handles = true;  // false for the standard handles, which are never released
  statement_mark busy;
  record_stream records;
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
  friend struct table_access;  // the rest of the table, in channel_table.cpp
  static constexpr channel quick_first = -8, quick_end = 120;
  static inline std::atomic<channel_record*> quick_[quick_end - quick_first];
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
/// Releases the handles the record owns, the standard handles never; the first failure.
platform::failure release_handles(const channel_record& r);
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
  ~statement() {
    if (begun_ == success) record_->busy.leave();
  }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  /// 0 when the statement may go on; 30 for a file channel that is not connected, 40 for a
  /// nested statement, with the failure facts noted.
  status begun() const { return begun_; }
  channel_record& record() const { return *record_; }

 private:
  void enter() {
    if (!record_->busy.enter()) [[unlikely]]
      refuse_nested();
  }
  void refuse_nested();
  channel_record* record_;
  status begun_ = success;
};

/// From the thread that ends the run: whether a statement runs on a file channel that does
/// not wait in the system; for hold_statements.
bool file_statements_running();
/// After the end of a run, for a harness that goes on: the records of channels closed while
/// it ended are freed.
void forget_channels_closed_at_end();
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
