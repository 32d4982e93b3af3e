#include "records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace textio {

// The record layer's key to the buffers each channel record holds.
struct record_access {
  using input = record_buffers::input;
  using output = record_buffers::output;
  static constexpr std::size_t max_held_records = record_buffers::max_held_records;
  static input& in(channel_record& r) { return r.records.in_; }
  static output& out(channel_record& r) { return r.records.out_; }
  static const input& in(const channel_record& r) { return r.records.in_; }
  static const char* next_line_feed(const input& in) { return record_buffers::next_line_feed(in); }
  static status too_long(channel_record& r) { return record_buffers::too_long(r); }
};

namespace {

namespace pf = platform;
using input = record_access::input;
using output = record_access::output;
constexpr std::size_t max_held_records = record_access::max_held_records;

constexpr std::size_t initial_input_buffer = 8192;
constexpr std::size_t max_platform_read = 131072;
// A disk file other than standard input starts with room for the largest platform read:
// reads of 8 KiB cost a station file a fifth of its copying time in system calls.
constexpr std::size_t initial_file_buffer = max_platform_read;
constexpr std::size_t max_console_write = 131072;

status fail(channel_record& r, status number, pf::failure f = {}) {
  note_failure(r.number, r.name, f);
  return number;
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
bool known_too_long(const input& in) {
  const std::size_t seen = in.end - in.start + in.skipped;
  return in.longest != SIZE_MAX && seen > in.longest + 1;
}

status grow_input(channel_record& r) {
  input& in = record_access::in(r);
  const bool file = !reads_standard_input(r) && r.in_kind == pf::handle_kind::disk_file;
  const std::size_t first = file ? initial_file_buffer : initial_input_buffer;
  const std::size_t capacity = in.capacity == 0 ? first : in.capacity * 2;
  char* bigger = new (std::nothrow) char[capacity];
  if (bigger == nullptr) return fail(r, buffer_memory);
  if (in.end > 0) std::memcpy(bigger, in.bytes.get(), in.end);
  in.bytes.reset(bigger);
  in.capacity = capacity;
  return success;
}

// Keeps at most `keep` bytes of a record that has no line feed yet; the rest is counted.
void drop_excess(input& in, std::size_t keep) {
  const std::size_t held = in.end - in.start;
  if (held <= keep) return;
  in.skipped += held - keep;
  in.skipped_last = in.bytes[in.end - 1];
  in.end = in.start + keep;
  in.scanned = in.end;
}

status make_room(channel_record& r) {
  input& in = record_access::in(r);
  if (in.end < in.capacity) return success;
  if (in.start == 0) return grow_input(r);
  const std::size_t held = in.end - in.start;
  std::memmove(in.bytes.get(), in.bytes.get() + in.start, held);
  in.scanned -= in.start;
  in.start = 0;
  in.end = held;
  return success;
}

// Standard input shared with the next reader: give back what was read past the line feed.
status give_back_after(channel_record& r, std::size_t from, std::size_t count) {
  input& in = record_access::in(r);
  const void* lf = std::memchr(in.bytes.get() + from, '\n', count);
  if (lf == nullptr) return success;
  const std::size_t after =
      static_cast<std::size_t>(static_cast<const char*>(lf) - in.bytes.get()) + 1;
  const std::size_t extra = from + count - after;
  if (extra == 0) return success;
  if (const pf::failure f = pf::move_position(r.in, -static_cast<std::int64_t>(extra)))
    return fail(r, error_during_read, f);
  in.end -= extra;
  return success;
}

// The end of the run never cuts a write of whole records to a disk file short: an event that
// ends the process meanwhile ends it once the write, and its cut back, are done.
struct whole_write {
  whole_write() { pf::begin_whole_write(); }
  ~whole_write() { pf::end_whole_write(); }
  whole_write(const whole_write&) = delete;
  whole_write& operator=(const whole_write&) = delete;
};

status write_out(channel_record& r, const char* bytes, std::size_t count, std::size_t& done) {
  done = 0;
  output& out = record_access::out(r);
  // Console output goes out in pieces the platform takes in one write.
  const std::size_t piece = out.buffered ? count : max_console_write;
  while (done < count) {
    const std::size_t n = std::min(piece, count - done);
    // A disk file takes its bytes: the end waits for the write, so that what it holds of
    // whole records reaches the file. A pipe or device may never take them.
    pf::io_result w;
    if (r.out_kind == pf::handle_kind::disk_file) {
      const whole_write bracket;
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
  output& out = record_access::out(r);
  if (out.committed == 0) return success;
  const whole_write bracket;
  std::size_t done = 0;
  status s = write_out(r, out.bytes.get(), out.committed, done);
  std::size_t kept = out.committed;
  if (s != success) {
    const std::uint32_t* ends = out.ends.get();
    const std::uint32_t* whole = std::upper_bound(ends, ends + out.held_records, done);
    kept = whole == ends ? 0 : *(whole - 1);
    out.length = 0;
  }
  // The first write also ends the file after it: what an existing file held past the records
  // written is gone.
  if (s != success || out.first_write_pending) {
    (void)pf::cut_file(r.out, out.written + static_cast<std::int64_t>(kept));
    out.first_write_pending = false;
  }
  out.written += static_cast<std::int64_t>(kept);
  if (out.length > 0) std::memmove(out.bytes.get(), out.bytes.get() + out.committed, out.length);
  out.committed = 0;
  out.held_records = 0;
  return s;
}

bool grow_output(output& out, std::size_t capacity) {
  char* bigger = new (std::nothrow) char[capacity];
  if (bigger == nullptr) return false;
  if (out.committed + out.length > 0)
    std::memcpy(bigger, out.bytes.get(), out.committed + out.length);
  out.bytes.reset(bigger);
  out.capacity = capacity;
  return true;
}

// One platform read into the free room past the bytes held, which is all a read changes: a
// statement waiting in it leaves the channel consistent for the end of the run.
pf::io_result read_some(channel_record& r, std::size_t ask) {
  input& in = record_access::in(r);
  const std::span<char> room{in.bytes.get() + in.end, ask};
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
  input& in = record_access::in(r);
  if (!r.in.valid()) return fail(r, error_during_read);
  if (in.capacity == 0)
    if (const status s = grow_input(r); s != success) return s;
  for (;;) {
    if (const char* hit = record_access::next_line_feed(in)) {
      lf = static_cast<std::size_t>(hit - in.bytes.get());
      next = lf + 1;
      return success;
    }
    in.scanned = in.end;
    // Reading on to find the end of a record known to be too long buys nothing: through
    // gigabytes of a file, or for ever from a device.
    if (known_too_long(in)) return record_access::too_long(r);
    drop_excess(in, keep);
    if (const status s = make_room(r); s != success) return s;
    const std::size_t room = in.capacity - in.end;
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
      if (in.end == in.start && in.skipped == 0) return end_of_data;
      // A last line without its line feed is a record all the same.
      lf = next = in.end;
      return success;
    }
    const std::size_t from = in.end;
    in.end += got.count;
    if (reads_ahead_on_shared_file(r))
      if (const status s = give_back_after(r, from, got.count); s != success) return s;
  }
}

}  // namespace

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
  record_access::in(*r).longest = longest;
  return success;
}

std::size_t last_record_length(channel c) {
  const channel_record* r = find_channel(c);
  return r == nullptr ? 0 : record_access::in(*r).last_length;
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
  output& out = record_access::out(r);
  const bool disk_file =
      !r.by_default && r.owns_handles && r.out.valid() && r.out_kind == pf::handle_kind::disk_file;
  out.buffered = disk_file;
  out.first_write_pending = disk_file;
}

status finish_records(channel_record& r) {
  input& in = record_access::in(r);
  output& out = record_access::out(r);
  status s = success;
  if (out.buffered) s = write_held(r);
  if (reads_ahead_on_shared_file(r) && in.end > in.start) {
    const pf::failure f = pf::move_position(r.in, -static_cast<std::int64_t>(in.end - in.start));
    in.start = in.end = in.scanned = 0;
    if (f && s == success) s = fail(r, close_error, f);
  }
  return s;
}

status record_buffers::too_long(channel_record& r) { return fail(r, error_during_read); }

status record_buffers::read_after_reading(channel_record& r, std::size_t keep,
                                          record_view& record) {
  // The first byte is always held, to tell a control-Z record; the caller sees what it keeps.
  const std::size_t held = std::max<std::size_t>(keep, 1);
  input& in = in_;
  // A record kept only in part may still end in what the last read brought.
  const char* hit = r.in.valid() ? next_line_feed(in) : nullptr;
  std::size_t lf = 0, next = 0;
  if (hit != nullptr) {
    lf = static_cast<std::size_t>(hit - in.bytes.get());
    next = lf + 1;
  } else {
    if (r.in.valid()) in.scanned = in.end;  // no line feed there: not scanned again
    if (const status s = read_until_record_end(r, held, lf, next); s != success) return s;
  }
  const status s = take(r, held, lf, next, record);
  record.bytes = record.bytes.first(std::min(record.bytes.size(), keep));
  return s;
}

status record_buffers::room_after_growing(channel_record& r, std::size_t at, std::size_t count,
                                          char*& chars) {
  output& out = out_;
  const std::size_t need = at + count + 2;  // and the line end
  if (out.committed + need > out.capacity && out.buffered)
    if (const status s = write_held(r); s != success) return s;
  // Made with the buffer, at the first write: an open that writes nothing (the creation
  // probe) needs no memory it could fail to get.
  if (out.buffered && out.ends == nullptr) {
    out.ends.reset(new (std::nothrow) std::uint32_t[max_held_records]);
    if (out.ends == nullptr) return fail(r, buffer_memory);
  }
  if (out.committed + need > out.capacity) {
    const std::size_t least = out.committed + need;
    std::size_t capacity =
        std::max<std::size_t>(out.capacity, out.buffered ? disk_output_buffer : 256);
    while (capacity < least) capacity *= 2;
    if (!grow_output(out, capacity)) return fail(r, buffer_memory);
  }
  return room(r, at, count, chars);
}

status record_buffers::end_and_hand_on(channel_record& r) {
  output& out = out_;
  if (!r.out.valid()) return fail(r, error_during_write);
  char* chars = nullptr;
  if (const status s = room(r, out.length, 0, chars); s != success) return s;
  if (out.buffered) {
    hold_ended_record(out);
    if (out.held_records >= max_held_records) return write_held(r);
    return success;
  }
  const std::size_t length = end_line(out);
  std::size_t done = 0;
  const status s = write_out(r, chars, length, done);
  out.written += static_cast<std::int64_t>(done);
  return s;
}

}  // namespace textio
