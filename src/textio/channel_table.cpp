#include "channel_table.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace textio {

// The table's key to the state its index keeps inline.
struct table_access {
  static constexpr int idle = channel_index::idle, running = channel_index::running,
                       waiting = channel_index::waiting;
  static std::atomic<bool>& run_ending() { return channel_index::run_ending_; }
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

constexpr int idle = table_access::idle, running = table_access::running,
              waiting = table_access::waiting;
std::atomic<bool>& run_ending = table_access::run_ending();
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

// A standard handle, or the console device opened by name when the process has none.
pf::handle standard_or_console(pf::standard_stream which, bool& owned) {
  owned = false;
  const pf::handle h = pf::standard_handle(which);
  if (h.valid()) return h;
  const pf::open_result r = pf::open_console(which);
  owned = r.h.valid();
  return r.h;
}

[[noreturn]] void wait_for_the_end() {
  // The run is ending on another thread; this thread only waits to be ended with it.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void notify_end() {
  std::lock_guard lock(end_wait_lock);
  end_wait.notify_all();
}

void begin_operation() {
  operations.fetch_add(1);
  if (run_ending.load() && !ending_here) {
    operations.fetch_sub(1);
    notify_end();
    wait_for_the_end();
  }
}

void end_operation() {
  operations.fetch_sub(1);
  if (run_ending.load()) notify_end();
}

bool statements_running() {
  if (operations.load() != 0) return true;
  std::lock_guard lock(table_lock);
  for (auto& r : table)
    if (r->number >= 0 && r->busy.load() == running) return true;
  return false;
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
  r->by_default = true;
  return &attach(std::move(r));
}

std::string_view channel_name(channel c) {
  if (const channel_record* r = find_channel(c)) return r->name;
  if (c == console_output_channel) return console_output_name;
  if (c == console_input_channel) return console_input_name;
  return {};
}

std::unique_ptr<channel_record> new_channel_record(channel c, std::string name, pf::handle in,
                                                   pf::handle out) {
  auto r = std::make_unique<channel_record>();
  r->number = c;
  r->name = std::move(name);
  r->in = in;
  r->out = out;
  if (out.valid()) r->out_kind = pf::kind_of(out);
  if (in.valid()) r->in_kind = pf::kind_of(in);
  return r;
}

std::unique_ptr<channel_record> console_record(channel c, std::string name, bool reads, bool writes,
                                               pf::standard_stream out_stream) {
  bool owned_in = false, owned_out = false;
  const pf::handle in =
      reads ? standard_or_console(pf::standard_stream::input, owned_in) : pf::handle{};
  const pf::handle out = writes ? standard_or_console(out_stream, owned_out) : pf::handle{};
  auto r = new_channel_record(c, std::move(name), in, out);
  r->owns_handles = owned_in || owned_out;
  r->granted = !reads    ? pf::access::write_only
               : !writes ? pf::access::read_only
                         : pf::access::read_write;
  return r;
}

channel_record& attach(std::unique_ptr<channel_record> r) {
  std::lock_guard lock(table_lock);
  // In the table first: where that takes memory it cannot have, no slot is left pointing
  // at a record that is gone.
  channel_record* raw = r.get();
  table.push_back(std::move(r));
  if (auto* slot = table_access::quick_slot(raw->number))
    slot->store(raw, std::memory_order_release);
  return *raw;
}

channel_record& detach(channel c, std::unique_ptr<channel_record>& into) {
  std::lock_guard lock(table_lock);
  auto it = std::find_if(table.begin(), table.end(), [&](auto& r) { return r->number == c; });
  into = std::move(*it);
  table.erase(it);
  if (auto* slot = table_access::quick_slot(c)) slot->store(nullptr, std::memory_order_release);
  return run_ending.load() ? *closed_at_end.emplace_back(std::move(into)) : *into;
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
  begun_ = recursive_io;
}

void statement::meet_the_end() {
  if (ending_here) return;
  record_->busy.store(idle);
  notify_end();
  wait_for_the_end();
}

// Whatever the statement is about to wait for, it leaves the channel as a finished statement
// would: the record layer reads only into the free room past the bytes it holds, and writes
// only bytes whose records are complete.
system_wait::system_wait(channel_record& r) : record_(r), marked_(!ending_here), previous_(idle) {
  // The thread that ends the run waits for nobody but itself.
  if (!marked_) return;
  previous_ = r.busy.exchange(waiting);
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
  r.busy.store(waiting);
  notify_end();
  wait_for_the_end();
}

channel_operation::channel_operation() { begin_operation(); }
channel_operation::~channel_operation() { end_operation(); }
void channel_operation::wait_in_system() { end_operation(); }
void channel_operation::stop_waiting() { begin_operation(); }

void hold_statements() {
  ending_here = true;
  run_ending.store(true);
  const auto deadline = std::chrono::steady_clock::now() + hold_limit;
  std::unique_lock lock(end_wait_lock);
  while (statements_running() && std::chrono::steady_clock::now() < deadline)
    end_wait.wait_for(lock, end_recheck);
}

void release_statements() {
  std::lock_guard lock(table_lock);
  closed_at_end.clear();
  run_ending.store(false);
  ending_here = false;
}

std::size_t gather_channels(std::span<channel> into, bool leave_busy_consoles, bool& more) {
  std::size_t count = 0;
  more = false;
  std::lock_guard lock(table_lock);
  for (auto& r : table) {
    const bool console = r->number < 0;
    if (leave_busy_consoles && console && r->busy.load() != idle) continue;
    if (count == into.size()) {
      more = true;
      break;
    }
    into[count++] = r->number;
  }
  return count;
}

bool idle_at_end(channel c) {
  channel_record* r = find_channel(c);
  if (r == nullptr) return false;
  const auto deadline = std::chrono::steady_clock::now() + hold_limit;
  std::unique_lock lock(end_wait_lock);
  while (r->busy.load() == running && std::chrono::steady_clock::now() < deadline)
    end_wait.wait_for(lock, end_recheck);
  return r->busy.load() == idle;
}

}  // namespace textio
