#include "channels.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "records.h"

namespace textio {

std::atomic<channel_record*> detail::quick_channels[quick_end - quick_first];
std::atomic<bool> detail::run_ending{false};

namespace {

namespace pf = platform;

// The channel table; records live on the heap so pointers to them stay valid. The numbers
// a program uses most are also found without the lock, by the statements of every record.
std::mutex table_lock;
std::vector<std::unique_ptr<channel_record>> table;
using detail::quick_first;
using detail::quick_end;
using detail::run_ending;
// Opens and closes in progress, which the end of the run waits for like statements.
std::atomic<int> operations{0};
thread_local bool ending_here = false;
// The thread that ends the run waits here for statements and operations to stop. Whoever
// steps back or starts to wait in the system because the run is ending notifies; a statement
// that simply finishes does not (every record passes there), so the wait also looks again
// every few milliseconds.
std::mutex end_wait_lock;
std::condition_variable end_wait;
constexpr auto end_recheck = std::chrono::milliseconds(10);
// A statement that is neither done nor waiting in the system by then is left as it stands.
constexpr auto hold_limit = std::chrono::seconds(2);

std::atomic<channel_record*>* quick_slot(channel c) {
  return c >= quick_first && c < quick_end ? &detail::quick_channels[c - quick_first] : nullptr;
}

[[noreturn]] void wait_for_the_end() {
  // The run is ending on another thread; this thread only waits to be ended with it.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void notify_end() {
  std::lock_guard lock(end_wait_lock);
  end_wait.notify_all();
}

// Marks an open or a close for its duration.
class channel_operation {
 public:
  channel_operation() { begin(); }
  ~channel_operation() {
    operations.fetch_sub(1);
    if (run_ending.load()) notify_end();
  }
  channel_operation(const channel_operation&) = delete;
  channel_operation& operator=(const channel_operation&) = delete;
  // Around an open that may wait for ever: a FIFO's waits for its other end. The end of the
  // run does not wait for it, and once the run is ending nothing comes after it.
  void wait_in_system() {
    operations.fetch_sub(1);
    if (run_ending.load()) notify_end();
  }
  void stop_waiting() { begin(); }

 private:
  static void begin() {
    operations.fetch_add(1);
    if (run_ending.load() && !ending_here) {
      operations.fetch_sub(1);
      notify_end();
      wait_for_the_end();
    }
  }
};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

struct device_entry {
  std::string_view name;
  bool with_extension;
  std::string_view channel_name;  // empty: the name as given
};
constexpr device_entry devices[] = {
    {"CON", true, ""},     {"CONOUT$", false, ""}, {"CONIN$", false, ""}, {"ERR", false, ""},
    {"USER", false, "CON"}, {"NUL", true, ""},     {"PRN", true, ""},     {"COM2", true, ""},
    {"COM3", true, ""},    {"COM4", true, ""},     {"LPT1", false, ""},   {"LPT2", false, ""},
    {"LPT3", false, ""},   {"LPT4", false, ""},    {"AUX", true, "COM1"}, {"COM1", true, "COM1"},
    {"LINE", false, "COM1"}};

// The device a name denotes, if any; the whole base up to the last "." is compared.
const device_entry* device_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot + 1 < name.size();
  const std::string_view base = has_extension ? name.substr(0, dot) : name;
  for (const device_entry& d : devices)
    if (equal_ignoring_case(base, d.name) && (!has_extension || d.with_extension)) return &d;
  return nullptr;
}

std::string_view device_base(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) return name.substr(0, dot);
  return name;
}

enum class open_status : std::uint8_t { old, unknown, replace };

bool parse_status(text_view text, open_status& out) {
  const std::string_view s = as_string(trimmed_value(text));
  if (equal_ignoring_case(s, "old")) out = open_status::old;
  else if (equal_ignoring_case(s, "unknown")) out = open_status::unknown;
  else if (equal_ignoring_case(s, "replace")) out = open_status::replace;
  else return false;
  return true;
}

// The open-failure table: which number a reason gives, and whether the reason is kept.
status open_failure_number(pf::reason why, bool& keep_reason) {
  keep_reason = false;
  switch (why) {
    case pf::reason::not_found:
    case pf::reason::path_not_found: return file_not_found;
    case pf::reason::access_denied: return permission_denied;
    case pf::reason::no_such_device: return no_such_device;
    case pf::reason::file_exists: return cannot_overwrite;
    case pf::reason::bad_name: return file_name_error;
    case pf::reason::name_too_long: return path_too_long;
    case pf::reason::too_many_open_files: return open_failure;
    default: keep_reason = true; return open_failure;
  }
}

status fail_open(channel c, std::string_view name, pf::failure f) {
  bool keep = false;
  const status number = open_failure_number(f.why, keep);
  note_failure(c, name, keep ? f : pf::failure{});
  return number;
}

std::unique_ptr<channel_record> new_record(channel c, std::string name) {
  auto r = std::make_unique<channel_record>();
  r->number = c;
  r->name = std::move(name);
  return r;
}

void attach(std::unique_ptr<channel_record> r) {
  if (r->out.valid()) r->out_kind = pf::kind_of(r->out);
  if (r->in.valid()) r->in_kind = pf::kind_of(r->in);
  prepare_records(*r);
  std::lock_guard lock(table_lock);
  // In the table first: where that takes memory it cannot have, no slot is left pointing
  // at a record that is gone.
  channel_record* raw = r.get();
  table.push_back(std::move(r));
  if (auto* slot = quick_slot(raw->number)) slot->store(raw, std::memory_order_release);
}

// Records closed while the run ends stay allocated: the main thread may still hold one.
std::vector<std::unique_ptr<channel_record>> closed_at_end;

std::unique_ptr<channel_record>& detach(channel c, std::unique_ptr<channel_record>& into) {
  std::lock_guard lock(table_lock);
  auto it = std::find_if(table.begin(), table.end(), [&](auto& r) { return r->number == c; });
  into = std::move(*it);
  table.erase(it);
  if (auto* slot = quick_slot(c)) slot->store(nullptr, std::memory_order_release);
  return run_ending.load() ? closed_at_end.emplace_back(std::move(into)) : into;
}

// The standard streams a console device name reaches: input, output, or both ("CON").
struct console_streams {
  bool reads, writes;
  pf::standard_stream out_stream;
};
bool console_device(std::string_view base, console_streams& s) {
  if (equal_ignoring_case(base, "CON") || equal_ignoring_case(base, "USER"))
    s = {true, true, pf::standard_stream::output};
  else if (equal_ignoring_case(base, "CONOUT$"))
    s = {false, true, pf::standard_stream::output};
  else if (equal_ignoring_case(base, "CONIN$"))
    s = {true, false, pf::standard_stream::output};
  else if (equal_ignoring_case(base, "ERR"))
    s = {false, true, pf::standard_stream::error};
  else
    return false;
  return true;
}

// A standard handle, or the console device opened by name when the process has none.
pf::handle standard_or_console(pf::standard_stream which, bool& owned) {
  owned = false;
  const pf::handle h = pf::standard_handle(which);
  if (h.valid()) return h;
  const pf::open_result r = pf::open_console(which);
  owned = r.h.valid();
  return r.h;
}

status open_device_channel(channel c, std::string_view given) {
  const std::string_view base = device_base(given);
  const device_entry* d = device_of(given);
  std::string name(d != nullptr && !d->channel_name.empty() ? d->channel_name : base);
  auto r = new_record(c, name);
  console_streams s{};
  if (console_device(base, s)) {
    bool owned_in = false, owned_out = false;
    if (s.reads) r->in = standard_or_console(pf::standard_stream::input, owned_in);
    if (s.writes) r->out = standard_or_console(s.out_stream, owned_out);
    r->in_is_standard = s.reads && !owned_in;
    r->owns_handles = owned_in || owned_out;
    r->granted = !s.reads ? pf::access::write_only
                 : !s.writes ? pf::access::read_only
                             : pf::access::read_write;
    if ((s.reads && !r->in.valid()) || (s.writes && !r->out.valid()))
      return fail_open(c, name, {pf::reason::no_such_device, 0});
  } else {
    const pf::open_result o = pf::open_device(name, pf::access::read_write);
    if (!o.h.valid()) return fail_open(c, name, o.f);
    r->in = r->out = o.h;
  }
  attach(std::move(r));
  return success;
}

pf::disposition disposition_of(open_status s) {
  return s == open_status::old ? pf::disposition::open_existing : pf::disposition::open_always;
}

// A pipe, FIFO, socket or character device is opened for the one direction its status text
// means: reading, or writing for "replace". Opened for both, a FIFO holds its own write end
// and its data never ends, or its own read end and a reader that is gone is never noticed.
// It has no size and no position, so "replace" neither cuts nor positions it.
status open_stream_channel(channel c, const std::string& name, open_status how,
                           channel_operation& operation) {
  const bool writes = how == open_status::replace;
  const pf::access granted = writes ? pf::access::write_only : pf::access::read_only;
  operation.wait_in_system();
  pf::open_result o = pf::open_file(name, granted, pf::sharing::others_read, disposition_of(how));
  if (!o.h.valid() && o.f.why == pf::reason::sharing_violation && !writes)
    o = pf::open_file(name, granted, pf::sharing::others_read_write, disposition_of(how));
  operation.stop_waiting();
  if (!o.h.valid() && writes && o.f.why == pf::reason::sharing_violation) {
    note_failure(c, name, o.f);
    return error_during_write;
  }
  if (!o.h.valid()) return fail_open(c, name, o.f);
  auto r = new_record(c, name);
  r->in = r->out = o.h;
  r->granted = granted;
  attach(std::move(r));
  return success;
}

// Emptying a file for "replace" that could only be opened for reading.
status replace_read_only(channel c, const std::string& name, pf::handle& h) {
  if (!pf::may_write(name)) {
    note_failure(c, name);
    return error_during_write;
  }
  (void)pf::close_handle(h);
  h = {};
  const pf::open_result w = pf::open_file(name, pf::access::write_only,
                                          pf::sharing::others_read_write,
                                          pf::disposition::truncate_existing);
  if (!w.h.valid()) {
    note_failure(c, name, w.f);
    return error_during_write;
  }
  (void)pf::close_handle(w.h);
  const pf::open_result again = pf::open_file(name, pf::access::read_only,
                                              pf::sharing::others_read_write,
                                              pf::disposition::open_existing);
  if (!again.h.valid()) {
    note_failure(c, name, again.f);
    return open_failure;
  }
  h = again.h;
  return success;
}

status open_file_channel(channel c, const std::string& name, open_status how) {
  pf::access granted = pf::access::read_write;
  pf::failure held_elsewhere;
  pf::open_result o = pf::open_file(name, granted, pf::sharing::others_read, disposition_of(how));
  if (!o.h.valid() && o.f.why == pf::reason::access_denied) {
    granted = pf::access::read_only;
    o = pf::open_file(name, granted, pf::sharing::others_read, disposition_of(how));
  } else if (!o.h.valid() && o.f.why == pf::reason::sharing_violation) {
    held_elsewhere = o.f;
    granted = pf::access::read_only;
    o = pf::open_file(name, granted, pf::sharing::others_read_write, disposition_of(how));
  }
  if (!o.h.valid()) return fail_open(c, name, o.f);
  // What became a stream after it was looked at is not cut either.
  if (how == open_status::replace && pf::kind_of(o.h) == pf::handle_kind::disk_file) {
    if (granted == pf::access::read_write) {
      const pf::failure f = pf::cut_file(o.h, 0);
      if (f) {
        (void)pf::close_handle(o.h);
        note_failure(c, name, f);
        return error_during_write;
      }
    } else if (held_elsewhere) {
      // Another opener writes the file or lets no one else write it. A channel that can
      // only read it never empties it: the holder may let go between two opens, and its
      // records would be lost to a channel that cannot write them again.
      (void)pf::close_handle(o.h);
      note_failure(c, name, held_elsewhere);
      return error_during_write;
    } else if (const status s = replace_read_only(c, name, o.h); s != success) {
      if (o.h.valid()) (void)pf::close_handle(o.h);
      return s;
    }
  }
  auto r = new_record(c, name);
  r->in = r->out = o.h;
  r->granted = granted;
  attach(std::move(r));
  return success;
}

}  // namespace

processed_name process_name(text_view field, bool opening) {
  std::size_t first = 0, end = field.size();
  while (first < end && field[first] == blank) ++first;
  while (end > first && (field[end - 1] == blank || field[end - 1] == '\0')) --end;
  processed_name p{std::string(field.data() + first, end - first), false};
  // A name in the platform's own verbatim form is used exactly as it stands.
  if (opening && p.name.starts_with("\\\\?\\")) return p;
  if (device_of(p.name) != nullptr) {
    p.name = std::string(device_base(p.name));
    p.device = true;
    return p;
  }
  std::string full = pf::full_path(p.name);
  if (!full.empty() && full.find('?') == std::string::npos) p.name = std::move(full);
  return p;
}

channel_record* detail::find_in_table(channel c) {
  std::lock_guard lock(table_lock);
  for (auto& r : table)
    if (r->number == c) return r.get();
  return nullptr;
}

channel_record* detail::connect_console(channel c) {
  if (c != console_output_channel && c != console_input_channel) {
    note_failure(c, "");
    return nullptr;
  }
  const bool input = c == console_input_channel;
  auto r = new_record(c, std::string(input ? console_input_name : console_output_name));
  bool owned = false;
  const pf::handle h =
      standard_or_console(input ? pf::standard_stream::input : pf::standard_stream::output,
                          owned);
  (input ? r->in : r->out) = h;
  r->granted = input ? pf::access::read_only : pf::access::write_only;
  r->by_default = true;
  r->in_is_standard = input && !owned;
  r->owns_handles = owned;
  channel_record* raw = r.get();
  attach(std::move(r));
  return raw;
}

status open_channel(channel c, text_view name, text_view status_text) {
  channel_operation operation;
  open_status how{};
  const processed_name p = process_name(name, true);
  if (!parse_status(status_text, how)) {
    note_failure(c, p.name);
    return bad_status_text;
  }
  if (c < 0) {
    note_failure(c, p.name);
    return open_failure;
  }
  // Opening a connected channel again connects it anew.
  if (find_channel(c) != nullptr) {
    if (const status s = close_channel(c); s != success) return s;
  }
  if (p.device) return open_device_channel(c, p.name);
  if (pf::file_attributes(p.name).stream) return open_stream_channel(c, p.name, how, operation);
  return open_file_channel(c, p.name, how);
}

void inquire_file(text_view name, bool* exists, text_field* full_name) {
  const processed_name p = process_name(name, false);
  if (full_name != nullptr) store_text(*full_name, text_of(p.name));
  if (exists == nullptr) return;
  if (p.name.empty()) {
    *exists = false;
    return;
  }
  {
    std::lock_guard lock(table_lock);
    for (auto& r : table) {
      if (equal_ignoring_case(r->name, p.name)) {
        *exists = true;
        if (full_name != nullptr) store_text(*full_name, text_of(r->name));
        return;
      }
    }
  }
  const pf::attributes a = pf::file_attributes(p.name);
  *exists = a.found ? !a.directory : p.device;
}

std::size_t full_name_length(text_view name) { return process_name(name, false).name.size(); }

status close_channel(channel c) {
  channel_operation operation;
  channel_record* r = find_channel(c);
  if (r == nullptr) return success;
  status result = finish_records(*r);
  std::unique_ptr<channel_record> holder;
  std::unique_ptr<channel_record>& owned = detach(c, holder);
  if (owned->owns_handles) {
    pf::failure f;
    if (owned->in.valid() && !pf::is_standard(owned->in, pf::standard_stream::input))
      f = pf::close_handle(owned->in);
    if (owned->out.valid() && owned->out.value != owned->in.value &&
        !pf::is_standard(owned->out, pf::standard_stream::output) &&
        !pf::is_standard(owned->out, pf::standard_stream::error)) {
      const pf::failure g = pf::close_handle(owned->out);
      if (!f) f = g;
    }
    if (f && result == success) {
      note_failure(c, owned->name, f);
      result = close_error;
    }
  }
  return result;
}

namespace {

// From the thread that ends the run: once a statement that met the end has stepped back,
// whether nothing runs on the channel. A channel whose statement waits in the system, or did
// not stop in time, is left as it stands.
bool idle_at_end(channel_record& r) {
  const auto deadline = std::chrono::steady_clock::now() + hold_limit;
  std::unique_lock lock(end_wait_lock);
  while (r.busy.load() == detail::running && std::chrono::steady_clock::now() < deadline)
    end_wait.wait_for(lock, end_recheck);
  return r.busy.load() == detail::idle;
}

}  // namespace

void close_all_channels(bool from_other_thread) {
  // The exit handler also runs when memory has run out: the numbers are gathered a batch
  // at a time into room of its own, and a close that finds no memory for the bookkeeping
  // after its records were written out does not keep the others from closing.
  constexpr std::size_t batch = 16;
  for (bool more = true; more;) {
    channel numbers[batch];
    std::size_t count = 0;
    more = false;
    {
      std::lock_guard lock(table_lock);
      for (auto& r : table) {
        // A console statement may wait for input for ever; its channel holds nothing.
        const bool console = r->number < 0;
        if (from_other_thread && console && r->busy.load() != 0) continue;
        if (count == batch) {
          more = true;
          break;
        }
        numbers[count++] = r->number;
      }
    }
    bool closed = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (from_other_thread) {
        channel_record* r = find_channel(numbers[i]);
        if (r == nullptr || !idle_at_end(*r)) continue;
      }
      try {
        if (const status s = close_channel(numbers[i]); s != success) show_last_failure(s);
        closed = true;
      } catch (const std::bad_alloc&) {
      }
    }
    // A batch that closed nothing would be gathered again for ever.
    more = more && closed;
  }
}

void statement::refuse_nested() {
  note_failure(record_->number, record_->name);
  begun_ = recursive_io;
}

void statement::meet_the_end() {
  if (ending_here) return;
  record_->busy.store(detail::idle);
  notify_end();
  wait_for_the_end();
}

// Whatever the statement is about to wait for, it leaves the channel as a finished statement
// would: the record layer reads only into the free room past the bytes it holds, and writes
// only bytes whose records are complete.
system_wait::system_wait(channel_record& r) : record_(r), marked_(!ending_here) {
  // The thread that ends the run waits for nobody but itself.
  if (!marked_) return;
  previous_ = r.busy.exchange(detail::waiting);
  if (run_ending.load()) {
    notify_end();
    wait_for_the_end();
  }
}

system_wait::~system_wait() {
  if (!marked_) return;
  record_.busy.store(previous_);
  stop_if_ending(record_);
}

void stop_if_ending(channel_record& r) {
  if (!run_ending.load() || ending_here) return;
  // The end may have passed this channel by: it must find it as it was left.
  r.busy.store(detail::waiting);
  notify_end();
  wait_for_the_end();
}

void release_statements() {
  std::lock_guard lock(table_lock);
  closed_at_end.clear();
  run_ending.store(false);
  ending_here = false;
}

namespace {

bool statements_running() {
  if (operations.load() != 0) return true;
  std::lock_guard lock(table_lock);
  for (auto& r : table)
    if (r->number >= 0 && r->busy.load() == detail::running) return true;
  return false;
}

}  // namespace

void hold_statements() {
  ending_here = true;
  run_ending.store(true);
  const auto deadline = std::chrono::steady_clock::now() + hold_limit;
  std::unique_lock lock(end_wait_lock);
  while (statements_running() && std::chrono::steady_clock::now() < deadline)
    end_wait.wait_for(lock, end_recheck);
}

}  // namespace textio
