#include "records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace textio {

// The record layer's key to the buffers each channel record holds.
struct record_access {
  using state = record_buffers::state;
  static state& of(channel_record& r) { return r.records.state_; }
  static const state& of(const channel_record& r) { return r.records.state_; }
};

namespace {

namespace pf = platform;
using record_state = record_access::state;

constexpr std::size_t initial_input_buffer = 8192;
constexpr std::size_t max_platform_read = 131072;
// A disk file other than standard input starts with room for the largest platform read:
// reads of 8 KiB cost a station file a fifth of its copying time in system calls.
constexpr std::size_t initial_file_buffer = max_platform_read;
constexpr std::size_t max_console_write = 131072;
constexpr char control_z = 26;
// Whole records held before a write, besides the byte limit: keeps the list of record ends
// that a part-way failure needs small.
constexpr std::size_t max_held_records = 16384;


status fail(channel_record& r, status number, pf::failure f = {}) {
  note_failure(r.number, r.name, f);
  return number;
}

status record_too_long(channel_record& r) { return fail(r, error_during_read); }

// The first line feed among the bytes read but not yet scanned, or nullptr.
const char* next_line_feed(const record_state& st) {
  if (st.in_end == st.in_scanned) return nullptr;
  return static_cast<const char*>(
      std::memchr(st.in.get() + st.in_scanned, '\n', st.in_end - st.in_scanned));
}

// The record ends at `lf` (exclusive); the next one starts at `next`.
status take_record(channel_record& r, std::size_t keep, std::size_t lf, std::size_t next,
                          record_view& record) {
  record_state& st = record_access::of(r);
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
std::size_t end_line(record_state& st) {
  char* const chars = st.out.get() + st.out_committed;
  chars[st.out_length] = '\r';
  chars[st.out_length + 1] = '\n';
  const std::size_t length = st.out_length + 2;
  st.out_length = 0;
  return length;
}

// Ends the record under construction and holds it whole for a later write.
void hold_ended_record(record_state& st) {
  st.out_committed += end_line(st);
  st.out_ends[st.held_records++] = static_cast<std::uint32_t>(st.out_committed);
}


bool reads_standard_input(const channel_record& r) {
  return pf::is_standard(r.in, pf::standard_stream::input);
}

bool reads_pipe_bytewise(const channel_record& r) {
  return reads_standard_input(r) && r.in_kind == pf::handle_kind::pipe;
}

bool reads_ahead_on_shared_file(const channel_record& r) {
  return reads_standard_input(r) && r.in_kind == pf::handle_kind::disk_file;
}

// The bytes seen so far of the record being read already make it longer than the limit,
// however it ends (one carriage return before its line feed is not part of it).
bool known_too_long(const record_state& st) {
  const std::size_t seen = st.in_end - st.in_start + st.skipped;
  return st.longest != SIZE_MAX && seen > st.longest + 1;
}

status grow_input(channel_record& r) {
  record_state& st = record_access::of(r);
  const bool file = !reads_standard_input(r) && r.in_kind == pf::handle_kind::disk_file;
  const std::size_t first = file ? initial_file_buffer : initial_input_buffer;
  const std::size_t capacity = st.in_capacity == 0 ? first : st.in_capacity * 2;
  char* bigger = new (std::nothrow) char[capacity];
  if (bigger == nullptr) return fail(r, buffer_memory);
  if (st.in_end > 0) std::memcpy(bigger, st.in.get(), st.in_end);
  st.in.reset(bigger);
  st.in_capacity = capacity;
  return success;
}

// Keeps at most `keep` bytes of a record that has no line feed yet; the rest is counted.
void drop_excess(record_state& st, std::size_t keep) {
  const std::size_t held = st.in_end - st.in_start;
  if (held <= keep) return;
  st.skipped += held - keep;
  st.skipped_last = st.in[st.in_end - 1];
  st.in_end = st.in_start + keep;
  st.in_scanned = st.in_end;
}

status make_room(channel_record& r) {
  record_state& st = record_access::of(r);
  if (st.in_end < st.in_capacity) return success;
  if (st.in_start == 0) return grow_input(r);
  const std::size_t held = st.in_end - st.in_start;
  std::memmove(st.in.get(), st.in.get() + st.in_start, held);
  st.in_scanned -= st.in_start;
  st.in_start = 0;
  st.in_end = held;
  return success;
}

// Standard input shared with the next reader: give back what was read past the line feed.
status give_back_after(channel_record& r, std::size_t from, std::size_t count) {
  record_state& st = record_access::of(r);
  const void* lf = std::memchr(st.in.get() + from, '\n', count);
  if (lf == nullptr) return success;
  const std::size_t after = static_cast<std::size_t>(static_cast<const char*>(lf) - st.in.get()) + 1;
  const std::size_t extra = from + count - after;
  if (extra == 0) return success;
  if (const pf::failure f = pf::move_position(r.in, -static_cast<std::int64_t>(extra)))
    return fail(r, error_during_read, f);
  st.in_end -= extra;
  return success;
}

status write_out(channel_record& r, const char* bytes, std::size_t count, std::size_t& done) {
  done = 0;
  record_state& st = record_access::of(r);
  // Console output goes out in pieces the platform takes in one write.
  const std::size_t piece = st.buffered ? count : max_console_write;
  while (done < count) {
    const std::size_t n = std::min(piece, count - done);
    // A disk file takes its bytes: the end waits for the write, so that what it holds of
    // whole records reaches the file. A pipe or device may never take them.
    pf::io_result w;
    if (r.out_kind == pf::handle_kind::disk_file) {
      w = pf::write_bytes(r.out, {bytes + done, n});
    } else {
      const system_wait in_system(r);
      w = pf::write_bytes(r.out, {bytes + done, n});
    }
    done += w.count;
    if (w.f) return fail(r, error_during_write, w.f);
  }
  return success;
}

// Hands the whole records held to the platform. When the write fails part-way, the file is
// cut back to the last record that reached it whole, and what is held is dropped.
status write_held(channel_record& r) {
  record_state& st = record_access::of(r);
  if (st.out_committed == 0) return success;
  std::size_t done = 0;
  status s = write_out(r, st.out.get(), st.out_committed, done);
  std::size_t kept = st.out_committed;
  if (s != success) {
    const std::uint32_t* ends = st.out_ends.get();
    const std::uint32_t* whole = std::upper_bound(ends, ends + st.held_records, done);
    kept = whole == ends ? 0 : *(whole - 1);
    st.out_length = 0;
  }
  if (s != success || st.first_write_pending) {
    (void)pf::cut_file(r.out, st.written + static_cast<std::int64_t>(kept));
    st.first_write_pending = false;
  }
  st.written += static_cast<std::int64_t>(kept);
  if (st.out_length > 0) std::memmove(st.out.get(), st.out.get() + st.out_committed, st.out_length);
  st.out_committed = 0;
  st.held_records = 0;
  return s;
}

bool grow_output(record_state& st, std::size_t capacity) {
  char* bigger = new (std::nothrow) char[capacity];
  if (bigger == nullptr) return false;
  if (st.out_committed + st.out_length > 0)
    std::memcpy(bigger, st.out.get(), st.out_committed + st.out_length);
  st.out.reset(bigger);
  st.out_capacity = capacity;
  return true;
}

// One platform read into the free room past the bytes held, which is all a read changes: a
// statement waiting in it leaves the channel consistent for the end of the run.
pf::io_result read_some(channel_record& r, std::size_t ask) {
  record_state& st = record_access::of(r);
  const std::span<char> room{st.in.get() + st.in_end, ask};
  if (r.in_kind == pf::handle_kind::disk_file) {
    const pf::io_result got = pf::read_bytes(r.in, room);
    // A disk read ends soon; a record read through many of them does not hold the end.
    stop_if_ending(r);
    return got;
  }
  const system_wait in_system(r);
  return pf::read_bytes(r.in, room);
}

// The record is not in the buffer yet, or the buffer not made: reads until its end is,
// `lf` (exclusive), with the next record starting at `next`.
status read_until_record_end(channel_record& r, std::size_t keep, std::size_t& lf,
                             std::size_t& next) {
  record_state& st = record_access::of(r);
  if (!r.in.valid()) return fail(r, error_during_read);
  if (st.in_capacity == 0)
    if (const status s = grow_input(r); s != success) return s;
  for (;;) {
    if (const char* hit = next_line_feed(st)) {
      lf = static_cast<std::size_t>(hit - st.in.get());
      next = lf + 1;
      return success;
    }
    st.in_scanned = st.in_end;
    // Reading on to find the end of a record known to be too long buys nothing: through
    // gigabytes of a file, or for ever from a device.
    if (known_too_long(st)) return record_too_long(r);
    drop_excess(st, keep);
    if (const status s = make_room(r); s != success) return s;
    const std::size_t room = st.in_capacity - st.in_end;
    // Read a pipe one byte at a time: the next reader of our standard input gets the rest.
    const std::size_t ask = reads_pipe_bytewise(r) ? 1 : std::min(room, max_platform_read);
    pf::io_result got = read_some(r, ask);
    if (got.f) {
      const bool closed = got.f.why == pf::reason::end_of_file ||
                          ((reads_standard_input(r) || r.in_kind == pf::handle_kind::pipe) &&
                           got.f.why == pf::reason::broken_pipe);
      if (!closed) return fail(r, error_during_read, got.f);
      got.count = 0;
    }
    if (got.count == 0) {
      if (st.in_end == st.in_start && st.skipped == 0) return end_of_data;
      // A last line without its line feed is a record all the same.
      lf = next = st.in_end;
      return success;
    }
    const std::size_t from = st.in_end;
    st.in_end += got.count;
    if (reads_ahead_on_shared_file(r))
      if (const status s = give_back_after(r, from, got.count); s != success) return s;
  }
}

status read_record_after_reading(channel_record& r, std::size_t keep, record_view& record);
status output_room_after_growing(channel_record& r, std::size_t at, std::size_t count,
                                 char*& chars);
status end_output_record_and_hand_on(channel_record& r);

}  // namespace

// Every record of a file is read here: one that lies whole in what the last platform read
// brought takes no call but the search for its line feed.
status read_record(channel_record& r, std::size_t keep, record_view& record) {
  record_state& st = record_access::of(r);
  if (st.skipped != 0 || !r.in.valid()) [[unlikely]]
    return read_record_after_reading(r, keep, record);
  const char* const hit = next_line_feed(st);
  if (hit == nullptr) [[unlikely]] {
    st.in_scanned = st.in_end;  // no line feed there: not scanned again
    return read_record_after_reading(r, keep, record);
  }
  const auto lf = static_cast<std::size_t>(hit - st.in.get());
  // Nothing of the record was dropped, so it is all in the buffer: the caller's part of it.
  return take_record(r, keep, lf, lf + 1, record);
}

// Every record written to a disk file ends here: held, unless the buffer is full.
status end_output_record(channel_record& r) {
  record_state& st = record_access::of(r);
  const std::size_t length = st.out_length + 2;
  if (!st.buffered || st.out_committed + length > st.out_capacity ||
      st.held_records + 1 >= max_held_records || !r.out.valid()) [[unlikely]]
    return end_output_record_and_hand_on(r);
  hold_ended_record(st);
  return success;
}

// Every field of every record written asks for room: the common case takes no call.
status output_room(channel_record& r, std::size_t at, std::size_t count, char*& chars) {
  record_state& st = record_access::of(r);
  if (st.out_committed + at + count + 2 > st.out_capacity) [[unlikely]]
    return output_room_after_growing(r, at, count, chars);
  chars = st.out.get() + st.out_committed;
  // Only a gap before `at` is blanked: the caller writes what follows.
  if (at > st.out_length) std::memset(chars + st.out_length, blank, at - st.out_length);
  if (at + count > st.out_length) st.out_length = at + count;
  return success;
}


status read_record(channel c, std::size_t keep, record_view& record) {
  const statement guard(c);
  if (guard.begun() != success) return guard.begun();
  return read_record(guard.record(), keep, record);
}

status limit_records(channel c, std::size_t longest) {
  channel_record* r = find_channel(c);
  if (r == nullptr) {
    note_failure(c, "");
    return open_failure;
  }
  record_access::of(*r).longest = longest;
  return success;
}

std::size_t output_length(const channel_record& r) { return record_access::of(r).out_length; }

std::size_t last_record_length(channel c) {
  const channel_record* r = find_channel(c);
  return r == nullptr ? 0 : record_access::of(*r).last_length;
}

status write_record(channel c, text_view chars) {
  const statement guard(c);
  if (guard.begun() != success) return guard.begun();
  channel_record* r = &guard.record();
  char* room = nullptr;
  if (const status s = output_room(*r, 0, chars.size(), room); s != success) return s;
  if (!chars.empty()) std::memcpy(room, chars.data(), chars.size());
  return end_output_record(*r);
}

void prepare_records(channel_record& r) {
  record_state& st = record_access::of(r);
  const bool disk_file = !r.by_default && r.owns_handles && r.out.valid() &&
                         r.out_kind == pf::handle_kind::disk_file;
  st.buffered = disk_file;
  st.first_write_pending = disk_file;
}

status finish_records(channel_record& r) {
  record_state& st = record_access::of(r);
  status s = success;
  if (st.buffered) s = write_held(r);
  if (reads_ahead_on_shared_file(r) && st.in_end > st.in_start) {
    const pf::failure f =
        pf::move_position(r.in, -static_cast<std::int64_t>(st.in_end - st.in_start));
    st.in_start = st.in_end = st.in_scanned = 0;
    if (f && s == success) s = fail(r, close_error, f);
  }
  return s;
}

namespace {

status read_record_after_reading(channel_record& r, std::size_t keep, record_view& record) {
  // The first byte is always held, to tell a control-Z record; the caller sees what it keeps.
  const std::size_t held = std::max<std::size_t>(keep, 1);
  record_state& st = record_access::of(r);
  // A record kept only in part may still end in what the last read brought.
  const char* hit = r.in.valid() ? next_line_feed(st) : nullptr;
  std::size_t lf = 0, next = 0;
  if (hit != nullptr) {
    lf = static_cast<std::size_t>(hit - st.in.get());
    next = lf + 1;
  } else {
    if (r.in.valid()) st.in_scanned = st.in_end;  // no line feed there: not scanned again
    if (const status s = read_until_record_end(r, held, lf, next); s != success) return s;
  }
  const status s = take_record(r, held, lf, next, record);
  record.bytes = record.bytes.first(std::min(record.bytes.size(), keep));
  return s;
}

status output_room_after_growing(channel_record& r, std::size_t at, std::size_t count,
                                 char*& chars) {
  record_state& st = record_access::of(r);
  const std::size_t need = at + count + 2;  // and the line end
  if (st.out_committed + need > st.out_capacity && st.buffered)
    if (const status s = write_held(r); s != success) return s;
  // Made with the buffer, at the first write: an open that writes nothing (the creation
  // probe) needs no memory it could fail to get.
  if (st.buffered && st.out_ends == nullptr) {
    st.out_ends.reset(new (std::nothrow) std::uint32_t[max_held_records]);
    if (st.out_ends == nullptr) return fail(r, buffer_memory);
  }
  if (st.out_committed + need > st.out_capacity) {
    const std::size_t least = st.out_committed + need;
    std::size_t capacity = std::max<std::size_t>(st.out_capacity, st.buffered ? disk_output_buffer : 256);
    while (capacity < least) capacity *= 2;
    if (!grow_output(st, capacity)) return fail(r, buffer_memory);
  }
  return output_room(r, at, count, chars);
}

status end_output_record_and_hand_on(channel_record& r) {
  record_state& st = record_access::of(r);
  if (!r.out.valid()) return fail(r, error_during_write);
  char* chars = nullptr;
  if (const status s = output_room(r, st.out_length, 0, chars); s != success) return s;
  if (st.buffered) {
    hold_ended_record(st);
    if (st.held_records >= max_held_records) return write_held(r);
    return success;
  }
  const std::size_t length = end_line(st);
  std::size_t done = 0;
  const status s = write_out(r, chars, length, done);
  st.written += static_cast<std::int64_t>(done);
  if (st.first_write_pending) {
    (void)pf::cut_file(r.out, st.written);
    st.first_write_pending = false;
  }
  return s;
}

}  // namespace

}  // namespace textio
