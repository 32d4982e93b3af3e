// records.h: text records of a connected channel. Input records end at a line feed (one
// carriage return before it dropped); a line of only control-Z is end of data. Output
// records end in carriage return and line feed; console output is written at once, disk
// files hold whole records in a buffer between platform writes.
#ifndef TEXTIO_RECORDS_H
#define TEXTIO_RECORDS_H

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "channels.h"
#include "termination.h"
#include "text_field.h"

namespace textio {

inline constexpr std::size_t initial_input_buffer = 8192;
inline constexpr std::size_t max_platform_read = 131072;
// A disk file other than standard input starts with room for the largest platform read:
// reads of 8 KiB cost a station file a fifth of its copying time in system calls.
inline constexpr std::size_t initial_file_buffer = max_platform_read;
inline constexpr std::size_t max_console_write = 131072;
inline constexpr std::size_t disk_output_buffer = 1 << 20;

/// A record read: its first `bytes.size()` characters (at most what the caller keeps; the
/// view lasts until the next read) and its real length.
struct record_view {
  text_view bytes;
  std::size_t length = 0;
};

inline constexpr char control_z = 26;
// Whole records held before a write, besides the byte limit: keeps the list of record ends
// that a part-way failure needs small.
inline constexpr std::size_t max_held_records = 16384;

/// Reads the next record of the channel, keeping at most `keep` of its characters in memory
/// whatever its length. -1 at the end of data; 39 when a read fails (reason kept), or when
/// the record is longer than the channel's limit, found as soon as that much of it is read.
[[nodiscard]] status read_record(channel c, std::size_t keep, record_view& record);
/// Same, on a channel already in use.
[[nodiscard]] inline status read_record(channel_record& r, std::size_t keep, record_view& record);

/// From now on a record of the channel longer than `longest` characters is a read error:
/// what lies beyond is not read. 30 when the channel is not connected.
[[nodiscard]] status limit_records(channel c, std::size_t longest);

/// Real length of the last record read on the channel, however much of it was kept.
inline std::size_t last_record_length(channel c) {
  const channel_record* r = find_channel(c);
  return r == nullptr ? 0 : r->records.last_length;
}

/// Points `chars` at the record under construction, grown to at least `at + count`
/// characters for the caller to write all of [at, at + count); the characters before `at` not
/// yet written are blanks. Valid until the next call on the channel. May first write out
/// whole records held (38 on failure); 66 when the record cannot grow.
[[nodiscard]] inline status output_room(channel_record& r, std::size_t at, std::size_t count,
                                        char*& chars);
/// Characters of the record under construction.
std::size_t output_length(const channel_record& r);
/// Ends the record under construction: appends CR LF and hands it on. 38 when a platform
/// write fails (reason kept); the file then ends with the last whole record written.
[[nodiscard]] inline status end_output_record(channel_record& r);
/// Writes a whole record of these characters.
[[nodiscard]] status write_record(channel c, text_view chars);

namespace detail {
status output_room_after_growing(channel_record& r, std::size_t at, std::size_t count, char*& chars);
status read_record_after_reading(channel_record& r, std::size_t keep, record_view& record);
status end_output_record_and_hand_on(channel_record& r);
status record_too_long(channel_record& r);

// The first line feed among the bytes read but not yet scanned, or nullptr.
inline const char* next_line_feed(const record_state& st) {
  if (st.in_end == st.in_scanned) return nullptr;
  return static_cast<const char*>(
      std::memchr(st.in.get() + st.in_scanned, '\n', st.in_end - st.in_scanned));
}

// The record ends at `lf` (exclusive); the next one starts at `next`.
inline status take_record(channel_record& r, std::size_t keep, std::size_t lf, std::size_t next,
                          record_view& record) {
  record_state& st = r.records;
  const char* in = st.in.get();
  std::size_t length = lf - st.in_start + st.skipped;
  const std::size_t tail_start = st.in_start + (st.skipped > 0 ? keep : 0);
  const bool has_last = lf > tail_start || st.skipped > 0;
  const char last = lf > tail_start ? in[lf - 1] : st.skipped_last;
  if (has_last && last == '\r') --length;
  record = {{in + st.in_start, std::min(length, keep)}, length};
  const bool end_mark = length == 1 && in[st.in_start] == control_z;
  st.last_length = length;
  st.in_start = st.in_scanned = next;
  st.skipped = 0;
  if (st.in_start == st.in_end) st.in_start = st.in_end = st.in_scanned = 0;
  if (length > st.longest) [[unlikely]]
    return record_too_long(r);
  return end_mark ? end_of_data : success;
}

// Appends CR LF to the record under construction, which has room for them; its length.
inline std::size_t end_line(record_state& st) {
  char* const chars = st.out.get() + st.out_committed;
  chars[st.out_length] = '\r';
  chars[st.out_length + 1] = '\n';
  const std::size_t length = st.out_length + 2;
  st.out_length = 0;
  return length;
}

// Ends the record under construction and holds it whole for a later write.
inline void hold_ended_record(record_state& st) {
  st.out_committed += end_line(st);
  st.out_ends[st.held_records++] = static_cast<std::uint32_t>(st.out_committed);
}
}  // namespace detail

// Every record of a file is read here: one that lies whole in what the last platform read
// brought takes no call but the search for its line feed.
inline status read_record(channel_record& r, std::size_t keep, record_view& record) {
  record_state& st = r.records;
  if (st.skipped != 0 || !r.in.valid()) [[unlikely]]
    return detail::read_record_after_reading(r, keep, record);
  const char* const hit = detail::next_line_feed(st);
  if (hit == nullptr) [[unlikely]] {
    st.in_scanned = st.in_end;  // no line feed there: not scanned again
    return detail::read_record_after_reading(r, keep, record);
  }
  const auto lf = static_cast<std::size_t>(hit - st.in.get());
  // Nothing of the record was dropped, so it is all in the buffer: the caller's part of it.
  return detail::take_record(r, keep, lf, lf + 1, record);
}

// Every record written to a disk file ends here: held, unless the buffer is full.
inline status end_output_record(channel_record& r) {
  record_state& st = r.records;
  const std::size_t length = st.out_length + 2;
  if (!st.buffered || st.out_committed + length > st.out_capacity ||
      st.held_records + 1 >= max_held_records || !r.out.valid()) [[unlikely]]
    return detail::end_output_record_and_hand_on(r);
  detail::hold_ended_record(st);
  return success;
}

// Every field of every record written asks for room: the common case takes no call.
inline status output_room(channel_record& r, std::size_t at, std::size_t count, char*& chars) {
  record_state& st = r.records;
  if (st.out_committed + at + count + 2 > st.out_capacity) [[unlikely]]
    return detail::output_room_after_growing(r, at, count, chars);
  chars = st.out.get() + st.out_committed;
  // Only a gap before `at` is blanked: the caller writes what follows.
  if (at > st.out_length) std::memset(chars + st.out_length, blank, at - st.out_length);
  if (at + count > st.out_length) st.out_length = at + count;
  return success;
}

/// Sets up the record state of a channel just connected.
void prepare_records(channel_record& r);
/// Before a close: writes out the whole records held, gives back what standard input read
/// ahead. 38 when the write fails.
[[nodiscard]] status finish_records(channel_record& r);

}  // namespace textio

#endif
