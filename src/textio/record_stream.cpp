#include "record_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace textio {

namespace {

namespace pf = platform;

constexpr std::size_t initial_input_buffer = 8192;
constexpr std::size_t max_platform_read = 131072;
// A disk file other than standard input starts with room for the largest platform read:
// reads of 8 KiB cost a station file a fifth of its copying time in system calls.
constexpr std::size_t initial_file_buffer = max_platform_read;
constexpr std::size_t max_console_write = 131072;

}  // namespace

record_stream::record_stream(channel number, std::string_view name, statement_mark& mark,
                             pf::handle in, pf::handle out)
    : in_handle_(in), out_handle_(out), number_(number), name_(name), mark_(mark) {
  // A kind the system could not say is no answer: the stream keeps the failure, and the
  // channel is not connected on it.
  for (auto [h, kind] : {std::pair{out, &out_kind_}, std::pair{in, &in_kind_}}) {
    if (!h.valid()) continue;
    const pf::kind_result k = pf::kind_of(h);
    *kind = k.kind;
    if (k.f && !last_failure_) last_failure_ = k.f;
  }
}

status record_stream::fail(status number, pf::failure f) {
  last_failure_ = f;
  note_failure(number_, name_, f);
  return number;
}

bool record_stream::reads_standard_input() const {
  return pf::is_standard(in_handle_, pf::standard_stream::input);
}

bool record_stream::reads_pipe_bytewise() const {
  return reads_standard_input() && in_kind_ == pf::handle_kind::pipe;
}

bool record_stream::reads_ahead_on_shared_file() const {
  return reads_standard_input() && in_kind_ == pf::handle_kind::disk_file;
}

// The bytes seen so far of the record being read already make it longer than the limit,
// however it ends (one carriage return before its line feed is not part of it).
bool record_stream::known_too_long() const {
  const std::size_t seen = in_.end - in_.start + in_.skipped;
  return in_.longest != SIZE_MAX && seen > in_.longest + 1;
}

status record_stream::grow_input() {
  input& in = in_;
  const bool file = !reads_standard_input() && in_kind_ == pf::handle_kind::disk_file;
  const std::size_t first = file ? initial_file_buffer : initial_input_buffer;
  const std::size_t capacity = in.capacity == 0 ? first : in.capacity * 2;
  char* bigger = new (std::nothrow) char[capacity];
  if (bigger == nullptr) return fail(buffer_memory);
  if (in.end > 0) std::memcpy(bigger, in.bytes.get(), in.end);
  in.bytes.reset(bigger);
  in.capacity = capacity;
  return success;
}

// Keeps at most `keep` bytes of a record that has no line feed yet; the rest is counted.
void record_stream::drop_excess(std::size_t keep) {
  input& in = in_;
  const std::size_t held = in.end - in.start;
  if (held <= keep) return;
  in.skipped += held - keep;
  in.skipped_last = in.bytes[in.end - 1];
  in.end = in.start + keep;
  in.scanned = in.end;
}

status record_stream::make_room() {
  input& in = in_;
  if (in.end < in.capacity) return success;
  if (in.start == 0) return grow_input();
  const std::size_t held = in.end - in.start;
  std::memmove(in.bytes.get(), in.bytes.get() + in.start, held);
  in.scanned -= in.start;
  in.start = 0;
  in.end = held;
  return success;
}

// Standard input shared with the next reader: give back what was read past the line feed.
status record_stream::give_back_after(std::size_t from, std::size_t count) {
  input& in = in_;
  const void* lf = std::memchr(in.bytes.get() + from, '\n', count);
  if (lf == nullptr) return success;
  const std::size_t after =
      static_cast<std::size_t>(static_cast<const char*>(lf) - in.bytes.get()) + 1;
  const std::size_t extra = from + count - after;
  if (extra == 0) return success;
  if (const pf::failure f = pf::move_position(in_handle_, -static_cast<std::int64_t>(extra)))
    return fail(error_during_read, f);
  in.end -= extra;
  return success;
}

status record_stream::write_out(const char* bytes, std::size_t count, std::size_t& done) {
  done = 0;
  output& out = out_;
  // Console output goes out in pieces the platform takes in one write.
  const std::size_t piece = out.buffered ? count : max_console_write;
  while (done < count) {
    const std::size_t n = std::min(piece, count - done);
    // A disk file takes its bytes, inside the caller's whole_write_guard: the end waits for
    // the write, so that what it holds of whole records reaches the file. A pipe or device
    // may never take them.
    pf::io_result w;
    if (out_kind_ == pf::handle_kind::disk_file) {
      w = pf::write_bytes(out_handle_, {bytes + done, n});
    } else {
      const platform_call call(mark_, platform_call::length::unbounded);
      w = pf::write_bytes(out_handle_, {bytes + done, n});
    }
    done += w.count;
    if (w.f) return fail(error_during_write, w.f);
  }
  return success;
}

// Hands the whole records held to the platform. When the write fails part-way, the file is
// cut back to the last record that reached it whole, and what is held is dropped.
status record_stream::write_held() {
  output& out = out_;
  if (out.committed == 0) return success;
  const whole_write_guard bracket;
  std::size_t done = 0;
  status s = write_out(out.bytes.get(), out.committed, done);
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
    const pf::failure cut =
        pf::cut_file(out_handle_, out.written + static_cast<std::int64_t>(kept));
    out.first_write_pending = false;
    // The file may end in part of a record: the report says so with the system's reason.
    if (cut && s != success) note_cut_back_failure(cut);
    if (cut && s == success) s = fail(error_during_write, cut);
  }
  out.written += static_cast<std::int64_t>(kept);
  if (out.length > 0) std::memmove(out.bytes.get(), out.bytes.get() + out.committed, out.length);
  out.committed = 0;
  out.held_records = 0;
  return s;
}

bool record_stream::grow_output(std::size_t capacity) {
  output& out = out_;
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
pf::io_result record_stream::read_some(std::size_t ask) {
  const std::span<char> room{in_.bytes.get() + in_.end, ask};
  // A disk read ends soon; a record read through many of them does not hold the end.
  const platform_call call(mark_, in_kind_ == pf::handle_kind::disk_file
                                      ? platform_call::length::bounded
                                      : platform_call::length::unbounded);
  return pf::read_bytes(in_handle_, room);
}

// The record is not in the buffer yet, or the buffer not made: reads until its end is,
// `lf` (exclusive), with the next record starting at `next`.
status record_stream::read_until_record_end(std::size_t keep, std::size_t& lf, std::size_t& next) {
  input& in = in_;
  if (!in_handle_.valid()) return fail(error_during_read);
  if (in.capacity == 0)
    if (const status s = grow_input(); s != success) return s;
  for (;;) {
    if (const char* hit = next_line_feed()) {
      lf = static_cast<std::size_t>(hit - in.bytes.get());
      next = lf + 1;
      return success;
    }
    in.scanned = in.end;
    // Reading on to find the end of a record known to be too long buys nothing: through
    // gigabytes of a file, or for ever from a device.
    if (known_too_long()) return too_long();
    drop_excess(keep);
    if (const status s = make_room(); s != success) return s;
    const std::size_t room = in.capacity - in.end;
    // Read a pipe one byte at a time: the next reader of our standard input gets the rest.
    const std::size_t ask = reads_pipe_bytewise() ? 1 : std::min(room, max_platform_read);
    pf::io_result got = read_some(ask);
    if (got.f) {
      const bool closed = got.f.why == pf::reason::end_of_file ||
                          ((reads_standard_input() || in_kind_ == pf::handle_kind::pipe) &&
                           got.f.why == pf::reason::broken_pipe);
      if (!closed) return fail(error_during_read, got.f);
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
    if (reads_ahead_on_shared_file())
      if (const status s = give_back_after(from, got.count); s != success) return s;
  }
}

void record_stream::prepare(bool holds_records) {
  const bool disk_file =
      holds_records && out_handle_.valid() && out_kind_ == pf::handle_kind::disk_file;
  out_.buffered = disk_file;
  out_.first_write_pending = disk_file;
}

status record_stream::finish() {
  input& in = in_;
  status s = success;
  if (out_.buffered) s = write_held();
  if (reads_ahead_on_shared_file() && in.end > in.start) {
    const pf::failure f =
        pf::move_position(in_handle_, -static_cast<std::int64_t>(in.end - in.start));
    in.start = in.end = in.scanned = 0;
    if (f && s == success) s = fail(close_error, f);
  }
  return s;
}

status record_stream::too_long() { return fail(error_during_read); }

status record_stream::read_after_reading(std::size_t keep, record_view& record) {
  // The first byte is always held, to tell a control-Z record; the caller sees what it keeps.
  const std::size_t held = std::max<std::size_t>(keep, 1);
  input& in = in_;
  // A record kept only in part may still end in what the last read brought.
  const char* hit = in_handle_.valid() ? next_line_feed() : nullptr;
  std::size_t lf = 0, next = 0;
  if (hit != nullptr) {
    lf = static_cast<std::size_t>(hit - in.bytes.get());
    next = lf + 1;
  } else {
    if (in_handle_.valid()) in.scanned = in.end;  // no line feed there: not scanned again
    if (const status s = read_until_record_end(held, lf, next); s != success) return s;
  }
  const status s = take(held, lf, next, record);
  record.bytes = record.bytes.first(std::min(record.bytes.size(), keep));
  return s;
}

status record_stream::room_after_growing(std::size_t at, std::size_t count, char*& chars) {
  output& out = out_;
  const std::size_t need = at + count + 2;  // and the line end
  if (out.committed + need > out.capacity && out.buffered)
    if (const status s = write_held(); s != success) return s;
  // Made with the buffer, at the first write: an open that writes nothing (the creation
  // probe) needs no memory it could fail to get.
  if (out.buffered && out.ends == nullptr) {
    out.ends.reset(new (std::nothrow) std::uint32_t[max_held_records]);
    if (out.ends == nullptr) return fail(buffer_memory);
  }
  if (out.committed + need > out.capacity) {
    const std::size_t least = out.committed + need;
    std::size_t capacity =
        std::max<std::size_t>(out.capacity, out.buffered ? disk_output_buffer : 256);
    while (capacity < least) capacity *= 2;
    if (!grow_output(capacity)) return fail(buffer_memory);
  }
  return room(at, count, chars);
}

// Bytes that nothing holds back, handed to the system at once. On a disk file (a standard
// stream redirected to one) they are one whole write.
status record_stream::write_now(const char* bytes, std::size_t count) {
  const whole_write_guard bracket(out_kind_ == pf::handle_kind::disk_file);
  std::size_t done = 0;
  const status s = write_out(bytes, count, done);
  out_.written += static_cast<std::int64_t>(done);
  return s;
}

status record_stream::write_text(std::string_view bytes) {
  if (!out_handle_.valid()) return fail(error_during_write);
  if (out_.buffered)
    if (const status s = write_held(); s != success) return s;
  return write_now(bytes.data(), bytes.size());
}

status record_stream::end_and_hand_on() {
  output& out = out_;
  if (!out_handle_.valid()) return fail(error_during_write);
  char* chars = nullptr;
  if (const status s = room(out.length, 0, chars); s != success) return s;
  if (out.buffered) {
    hold_ended_record();
    if (out.held_records >= max_held_records) return write_held();
    return success;
  }
  const std::size_t length = end_line();
  return write_now(chars, length);
}

}  // namespace textio
