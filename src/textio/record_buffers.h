// record_buffers.h: the memory in which a channel's records are read and built, held in each
// channel record. Only the record layer works on it: records.h is its interface, records.cpp
// its code; the state is private to them.
#ifndef TEXTIO_RECORD_BUFFERS_H
#define TEXTIO_RECORD_BUFFERS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "status.h"
#include "text_field.h"

namespace textio {

struct channel_record;  // the channel that holds the buffers, which the slow paths need

/// A record read: its first `bytes.size()` characters (at most what the caller keeps; the
/// view lasts until the next read) and its real length.
struct record_view {
  text_view bytes;
  std::size_t length = 0;
};

// The paths every record of the pass takes stay inline beside the state they touch, as a
// buffered stream keeps its buffer: out of line they cost the pass about 90 instructions a
// record (callgrind). Whatever needs more than the buffer is done out of line.
class record_buffers {
 public:
  /// The record layer's read_record: a record that lies whole in what the last platform read
  /// brought takes no call but the search for its line feed.
  status read(channel_record& r, std::size_t keep, record_view& record) {
    if (in_.skipped != 0) [[unlikely]]
      return read_after_reading(r, keep, record);
    // An input that is not connected has read nothing, so it finds no line feed here.
    const char* const hit = next_line_feed(in_);
    if (hit == nullptr) [[unlikely]] {
      in_.scanned = in_.end;  // no line feed there: not scanned again
      return read_after_reading(r, keep, record);
    }
    const auto lf = static_cast<std::size_t>(hit - in_.bytes.get());
    // Nothing of the record was dropped, so it is all in the buffer: the caller's part of it.
    return take(r, keep, lf, lf + 1, record);
  }
  /// The record layer's output_room: the common case takes no call.
  status room(channel_record& r, std::size_t at, std::size_t count, char*& chars) {
    if (out_.committed + at + count + 2 > out_.capacity) [[unlikely]]
      return room_after_growing(r, at, count, chars);
    chars = out_.bytes.get() + out_.committed;
    // Only a gap before `at` is blanked: the caller writes what follows.
    if (at > out_.length) std::memset(chars + out_.length, blank, at - out_.length);
    if (at + count > out_.length) out_.length = at + count;
    return success;
  }
  /// The record layer's end_output_record: held, unless the buffer is full or the channel
  /// writes each record at once (only a connected disk file is buffered).
  status end_record(channel_record& r) {
    const std::size_t length = out_.length + 2;
    if (!out_.buffered || out_.committed + length > out_.capacity ||
        out_.held_records + 1 >= max_held_records) [[unlikely]]
      return end_and_hand_on(r);
    hold_ended_record(out_);
    return success;
  }

 private:
  friend struct record_access;  // the rest of the record layer, in records.cpp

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

  // The first line feed among the bytes read but not yet scanned, or nullptr.
  static const char* next_line_feed(const input& in) {
    if (in.end == in.scanned) return nullptr;
    return static_cast<const char*>(
        std::memchr(in.bytes.get() + in.scanned, '\n', in.end - in.scanned));
  }
  // The record ends at `lf` (exclusive); the next one starts at `next`.
  status take(channel_record& r, std::size_t keep, std::size_t lf, std::size_t next,
              record_view& record) {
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
      return too_long(r);
    return end_mark ? end_of_data : success;
  }
  // Appends CR LF to the record under construction, which has room for them; its length.
  static std::size_t end_line(output& out) {
    char* const chars = out.bytes.get() + out.committed;
    chars[out.length] = '\r';
    chars[out.length + 1] = '\n';
    const std::size_t length = out.length + 2;
    out.length = 0;
    return length;
  }
  // Ends the record under construction and holds it whole for a later write.
  static void hold_ended_record(output& out) {
    out.committed += end_line(out);
    out.ends[out.held_records++] = static_cast<std::uint32_t>(out.committed);
  }

  // Out of line, in records.cpp.
  status read_after_reading(channel_record& r, std::size_t keep, record_view& record);
  status room_after_growing(channel_record& r, std::size_t at, std::size_t count, char*& chars);
  status end_and_hand_on(channel_record& r);
  static status too_long(channel_record& r);

  input in_;
  output out_;
};

}  // namespace textio

#endif
