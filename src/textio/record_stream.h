// record_stream.h: the record stream of one channel, the private half of the record unit
// (textio/records.h is what a consumer sees of it).
//
// A record_stream owns its channel's handles, their kinds, the memory its records are read
// into and built in, and the last platform failure. Its buffers, in the way of a buffered
// stream:
//  - input: bytes [start, end) are read but not handed out yet. A record that lies whole in
//    them is taken without a call; otherwise the slow path reads on (into the free room past
//    `end` only), keeping at most what the caller keeps of a long record and counting the
//    rest (`skipped`). Before the first read there is no buffer (capacity 0).
//  - output, unbuffered (console, pipe, device): only the record under construction, which
//    its end writes out at once.
//  - output, buffered (a connected disk file): whole records [0, committed), each end listed,
//    then the record under construction; written out when the buffer or the list is full,
//    and at the close. A write that fails part-way cuts the file back to its last whole
//    record and drops what is held.
#ifndef TEXTIO_RECORD_STREAM_H
#define TEXTIO_RECORD_STREAM_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "failure_facts.h"
#include "platform/platform.h"
#include "run_end.h"
#include "textio/records.h"
#include "textio/status.h"
#include "textio/text_field.h"

namespace textio {

/// The bytes of whole records a disk file holds before a platform write.
inline constexpr std::size_t disk_output_buffer = 1 << 20;

class record_stream {
 public:
  /// On these handles (either may be invalid), of the channel that number and name report;
  /// its statements are marked by `mark`. The name must outlive the stream.
  record_stream(channel number, std::string_view name, statement_mark& mark, platform::handle in,
                platform::handle out);
  record_stream(const record_stream&) = delete;
  record_stream& operator=(const record_stream&) = delete;

  // Inline as any accessor of one member; none of these is on the per-record path.
  platform::handle in() const { return in_handle_; }
  platform::handle out() const { return out_handle_; }
  /// The platform's reason of the stream's last failure; none when it had none.
  platform::failure last_failure() const { return last_failure_; }

  // The paths every record of the pass takes stay inline beside the state they touch, as a
  // buffered stream keeps its buffer: out of line they cost the pass about 90 instructions a
  // record (callgrind). Whatever needs more than the buffer is done out of line.

  /// Reads the next record, keeping at most `keep` of its characters in memory whatever its
  /// length. -1 at the end of data; 39 when a read fails (reason kept), or when the record
  /// is longer than the limit, found as soon as that much of it is read. A record that lies
  /// whole in what the last platform read brought takes no call but the search for its line
  /// feed.
  [[nodiscard]] status read(std::size_t keep, record_view& record) {
    if (in_.skipped != 0) [[unlikely]]
      return read_after_reading(keep, record);
    // An input that is not connected has read nothing, so it finds no line feed here.
    const char* const hit = next_line_feed();
    if (hit == nullptr) [[unlikely]] {
      in_.scanned = in_.end;  // no line feed there: not scanned again
      return read_after_reading(keep, record);
    }
    const auto lf = static_cast<std::size_t>(hit - in_.bytes.get());
    // Nothing of the record was dropped, so it is all in the buffer: the caller's part of it.
    return take(keep, lf, lf + 1, record);
  }
  /// Points `chars` at the record under construction, grown to at least `at + count`
  /// characters for the caller to write all of [at, at + count); the characters before `at`
  /// not yet written are blanks. Valid until the next call. May first write out whole records
  /// held (38 on failure); 66 when the record cannot grow. The common case takes no call.
  [[nodiscard]] status room(std::size_t at, std::size_t count, char*& chars) {
    if (out_.committed + at + count + 2 > out_.capacity) [[unlikely]]
      return room_after_growing(at, count, chars);
    chars = out_.bytes.get() + out_.committed;
    // Only a gap before `at` is blanked: the caller writes what follows.
    if (at > out_.length) std::memset(chars + out_.length, blank, at - out_.length);
    if (at + count > out_.length) out_.length = at + count;
    return success;
  }
  /// Ends the record under construction: appends CR LF and hands it on. 38 when a platform
  /// write fails (reason kept); the file then ends with the last whole record written. Held,
  /// unless the buffer is full or the stream writes each record at once.
  [[nodiscard]] status end_record() {
    const std::size_t length = out_.length + 2;
    if (!out_.buffered || out_.committed + length > out_.capacity ||
        out_.held_records + 1 >= max_held_records) [[unlikely]]
      return end_and_hand_on();
    hold_ended_record();
    return success;
  }

  /// Writes the bytes as they are, after the whole records held: no record of its own. 38 when
  /// a platform write fails (reason kept).
  [[nodiscard]] status write_text(std::string_view bytes);

  /// From now on a record longer than `longest` characters is a read error: what lies beyond
  /// is not read.
  void limit(std::size_t longest) { in_.longest = longest; }
  /// Real length of the last record read, however much of it was kept.
  std::size_t last_length() const { return in_.last_length; }
  /// Before the stream's first use: whether it holds whole records between writes (only a
  /// disk file the channel opened itself does).
  void prepare(bool holds_records);
  /// Before a close: writes out the whole records held, gives back what standard input read
  /// ahead. 38 when the write fails.
  [[nodiscard]] status finish();

 private:
  static constexpr char control_z = 26;
  // Whole records held before a write, besides the byte limit: keeps the list of record ends
  // that a part-way failure needs small.
  static constexpr std::size_t max_held_records = 16384;

  struct input {
    // Bytes [start, end) of `bytes` are read but not yet handed out.
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t scanned = 0;  // no line feed in [start, scanned)
    std::size_t skipped = 0;  // bytes of the current record past what the caller keeps
    char skipped_last = 0;
    std::size_t last_length = 0;     // real length of the last record read
    std::size_t longest = SIZE_MAX;  // a longer record is a read error
  };
  struct output {
    // Whole records [0, committed), then the record under construction.
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t committed = 0;
    std::size_t length = 0;  // characters of the record under construction
    // End of each whole record held (room for max_held_records), when buffered.
    std::unique_ptr<std::uint32_t[]> ends;
    std::size_t held_records = 0;
    std::int64_t written = 0;          // bytes handed to the platform since the open
    bool buffered = false;             // disk file: whole records held between writes
    bool first_write_pending = false;  // of a buffered file: it is cut after that write
  };

  // Inline with the fast paths above, which take them on every record.

  // The first line feed among the bytes read but not yet scanned, or nullptr.
  const char* next_line_feed() const {
    if (in_.end == in_.scanned) return nullptr;
    return static_cast<const char*>(
        std::memchr(in_.bytes.get() + in_.scanned, '\n', in_.end - in_.scanned));
  }
  // The record ends at `lf` (exclusive); the next one starts at `next`.
  status take(std::size_t keep, std::size_t lf, std::size_t next, record_view& record) {
    const char* bytes = in_.bytes.get();
    std::size_t length = lf - in_.start + in_.skipped;
    const std::size_t tail_start = in_.start + (in_.skipped > 0 ? keep : 0);
    const bool has_last = lf > tail_start || in_.skipped > 0;
    const char last = lf > tail_start ? bytes[lf - 1] : in_.skipped_last;
    if (has_last && last == '\r') --length;
    record = {{bytes + in_.start, std::min(length, keep)}, length};
    const bool end_mark = length == 1 && bytes[in_.start] == control_z;
    in_.last_length = length;
    in_.start = in_.scanned = next;
    in_.skipped = 0;
    if (in_.start == in_.end) in_.start = in_.end = in_.scanned = 0;
    if (length > in_.longest) [[unlikely]]
      return too_long();
    return end_mark ? end_of_data : success;
  }
  // Appends CR LF to the record under construction, which has room for them; its length.
  std::size_t end_line() {
    char* const chars = out_.bytes.get() + out_.committed;
    chars[out_.length] = '\r';
    chars[out_.length + 1] = '\n';
    const std::size_t length = out_.length + 2;
    out_.length = 0;
    return length;
  }
  // Ends the record under construction and holds it whole for a later write.
  void hold_ended_record() {
    out_.committed += end_line();
    out_.ends[out_.held_records++] = static_cast<std::uint32_t>(out_.committed);
  }

  // Out of line, in record_stream.cpp: each makes a platform call or takes memory, or prepares
  // one, beside which the call costs nothing, and none is taken by a record that lies in
  // the buffer.
  status read_after_reading(std::size_t keep, record_view& record);
  status room_after_growing(std::size_t at, std::size_t count, char*& chars);
  status end_and_hand_on();
  status too_long();
  status fail(status number, platform::failure f = {});
  bool reads_standard_input() const;
  bool reads_pipe_bytewise() const;
  bool reads_ahead_on_shared_file() const;
  bool known_too_long() const;
  status grow_input();
  void drop_excess(std::size_t keep);
  status make_room();
  status give_back_after(std::size_t from, std::size_t count);
  status write_out(const char* bytes, std::size_t count, std::size_t& done);
  status write_held();
  status write_now(const char* bytes, std::size_t count);
  bool grow_output(std::size_t capacity);
  platform::io_result read_some(std::size_t ask);
  status read_until_record_end(std::size_t keep, std::size_t& lf, std::size_t& next);

  input in_;
  output out_;
  platform::handle in_handle_;
  platform::handle out_handle_;
  platform::handle_kind in_kind_ = platform::handle_kind::disk_file;
  platform::handle_kind out_kind_ = platform::handle_kind::disk_file;
  platform::failure last_failure_;
  channel number_;
  std::string_view name_;
  statement_mark& mark_;
};

}  // namespace textio

#endif
