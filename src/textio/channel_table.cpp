/*
 * Owns the records of connected channels in a vector and mirrors the numbers in the quick range
 * into atomic slots, which readers load without the lock. A record is built with its handles
 * first, then attach publishes it; detach withdraws it, and its handles are released after that.
 * The mutex is not recursive, so code that holds it must not call a function that locks it again.
 */
#include "channel_table.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace textio {

// The table's key to the state its index keeps inline.
struct table_access {
  // Channel -8 maps to slot 0 and 119 to slot 127; 120 gives nullptr, so it is found only by
  // searching the table.
  static std::atomic<channel_record*>* quick_slot(channel c) {
    using ci = channel_index;
    return c >= ci::quick_first && c < ci::quick_end ? &ci::quick_[c - ci::quick_first] : nullptr;
  }
};

namespace {

namespace pf = platform;

// The channel table; records live on the heap so pointers to them stay valid.
std::mutex table_lock;
std::vector<std::unique_ptr<channel_record>> table;
// Records closed while the run ends stay allocated: the main thread may still hold one.
std::vector<std::unique_ptr<channel_record>> closed_at_end;

// A standard handle, or the console device opened by name when the process has none.
pf::handle standard_or_console(pf::standard_stream which, bool& owned) {
  owned = false;
  const pf::handle h = pf::standard_handle(which);
  if (h.valid()) return h;
  const pf::open_result r = pf::open_console(which);
  // A failed open leaves owned false and drops the reason; callers have only the invalid handle to
  // go by.
  owned = r.h.valid();
  return r.h;
}

}  // namespace

channel_record* channel_index::find_in_table(channel c) {
  std::lock_guard lock(table_lock);
  for (auto& r : table)
    if (r->number == c) return r.get();
  return nullptr;
}

channel_record* channel_index::connect_console(channel c) {
  if (c != console_output_channel && c != console_input_channel) {
    note_failure(c, "");
    return nullptr;
  }
  const bool input = c == console_input_channel;
  auto r = console_record(c, std::string(input ? console_input_name : console_output_name), input,
                          !input, pf::standard_stream::output);
  if (const pf::failure f = r->records.last_failure()) {
    (void)release_handles(*r);
    note_failure(c, r->name, f);
    return nullptr;
  }
  // Set before attach, because from then on other threads can find the record.
  r->by_default = true;
  return &attach(std::move(r));
}

// The view of a connected channel's name points into its record and must not outlive it. Asking
// for a name never connects a console.
std::string_view channel_name(channel c) {
  if (const channel_record* r = find_channel(c)) return r->name;
  if (c == console_output_channel) return console_output_name;
  if (c == console_input_channel) return console_input_name;
  return {};
}

std::unique_ptr<channel_record> new_channel_record(channel c, std::string name, pf::handle in,
                                                   pf::handle out) {
  return std::make_unique<channel_record>(c, std::move(name), in, out);
}

std::unique_ptr<channel_record> console_record(channel c, std::string name, bool reads, bool writes,
                                               pf::standard_stream out_stream) {
  bool owned_in = false, owned_out = false;
  const pf::handle in =
      reads ? standard_or_console(pf::standard_stream::input, owned_in) : pf::handle{};
  const pf::handle out = writes ? standard_or_console(out_stream, owned_out) : pf::handle{};
  auto r = new_channel_record(c, std::move(name), in, out);
  // One flag covers both handles: with a standard input and an output opened by name it is true,
  // so release_handles still tests each handle.
  r->owns_handles = owned_in || owned_out;
  r->granted = !reads    ? pf::access::write_only
               : !writes ? pf::access::read_only
                         : pf::access::read_write;
  return r;
}

pf::failure release_handles(const channel_record& r) {
  if (!r.owns_handles) return {};
  pf::failure f;
  const pf::handle in = r.records.in(), out = r.records.out();
  if (in.valid() && !pf::is_standard(in, pf::standard_stream::input)) f = pf::close_handle(in);
  // A file channel holds one handle for both directions; comparing the values keeps it from being
  // closed twice.
  if (out.valid() && out.value != in.value && !pf::is_standard(out, pf::standard_stream::output) &&
      !pf::is_standard(out, pf::standard_stream::error)) {
    const pf::failure g = pf::close_handle(out);
    if (!f) f = g;
  }
  return f;
}

channel_record& attach(std::unique_ptr<channel_record> r) {
  std::lock_guard lock(table_lock);
  // In the table first: where that takes memory it cannot have, no slot is left pointing
  // at a record that is gone.
  channel_record* raw = r.get();
  table.push_back(std::move(r));
  // The release store pairs with the acquire load in channel_index::find: a thread that sees the
  // pointer also sees the finished record.
  if (auto* slot = table_access::quick_slot(raw->number))
    slot->store(raw, std::memory_order_release);
  return *raw;
}

channel_record& detach(channel c, std::unique_ptr<channel_record>& into) {
  std::lock_guard lock(table_lock);
  // The channel must be connected, since the iterator is used unchecked; close_channel looks it up
  // first.
  auto it = std::find_if(table.begin(), table.end(), [&](auto& r) { return r->number == c; });
  into = std::move(*it);
  table.erase(it);
  if (auto* slot = table_access::quick_slot(c)) slot->store(nullptr, std::memory_order_release);
  // While the run ends, into is left empty and only the returned reference leads to the record.
  return run_is_ending() ? *closed_at_end.emplace_back(std::move(into)) : *into;
}

bool connected_name(std::string_view full_name, std::string& name) {
  std::lock_guard lock(table_lock);
  for (auto& r : table) {
    if (equal_ignoring_case(r->name, full_name)) {
      name = r->name;
      return true;
    }
  }
  return false;
}

void statement::refuse_nested() {
  note_failure(record_->number, record_->name);
  // With begun_ no longer success, the destructor does not call leave, so the mark of the
  // statement already running stays.
  begun_ = recursive_io;
}

bool file_statements_running() {
  std::lock_guard lock(table_lock);
  for (auto& r : table)
    if (r->number >= 0 && r->busy.running_now()) return true;
  return false;
}

void forget_channels_closed_at_end() {
  std::lock_guard lock(table_lock);
  closed_at_end.clear();
}

std::size_t gather_channels(std::span<channel> into, bool leave_busy_consoles, bool& more) {
  std::size_t count = 0;
  more = false;
  std::lock_guard lock(table_lock);
  for (auto& r : table) {
    const bool console = r->number < 0;
    if (leave_busy_consoles && console && !r->busy.idle_now()) continue;
    // Tested after the skip, so a console left out as busy does not set more. With room for 2, a
    // third eligible channel sets it; exactly 2 do not.
    if (count == into.size()) {
      more = true;
      break;
    }
    into[count++] = r->number;
  }
  return count;
}

bool idle_at_end(channel c) {
  const channel_record* r = find_channel(c);
  return r != nullptr && idle_at_end(r->busy);
}

}  // namespace textio
