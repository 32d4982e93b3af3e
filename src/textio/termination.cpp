#include "textio/termination.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "channel_table.h"
#include "failure_facts.h"
#include "run_end.h"
#include "termination_detail.h"
#include "textio/channels.h"

namespace textio {
namespace {

namespace pf = platform;

enum class severity : std::uint8_t { none, info, warning, error, severe };

struct message {
  status number;
  severity level;
  std::string_view text;
};

// The entries a run of the tool can reach, in ascending order of number.
constexpr message table[] = {
    {permission_denied, severity::severe, "permission to access file denied, unit %d, file %s"},
    {cannot_overwrite, severity::severe, "cannot overwrite existing file, unit %d, file %s"},
    {end_of_file_during_read, severity::severe, "end-of-file during read, unit %d, file %s"},
    {close_error, severity::severe, "close error, unit %d, file %s"},
    {file_not_found, severity::severe, "file not found, unit %d, file %s"},
    {open_failure, severity::severe, "open failure, unit %d, file %s"},
    {error_during_write, severity::severe, "error during write, unit %d, file %s"},
    {error_during_read, severity::severe, "error during read, unit %d, file %s"},
    {recursive_io, severity::severe, "recursive I/O operation, unit %d, file %s"},
    {insufficient_memory, severity::severe, "insufficient virtual memory"},
    {no_such_device, severity::severe, "no such device, unit %d, file %s"},
    {file_name_error, severity::severe, "file name specification error, unit %d, file %s"},
    {bad_status_text, severity::severe, "invalid open status, unit %d, file %s"},
    {format_syntax_position, severity::info, "format syntax error at or near %.*s"},
    {list_directed_syntax, severity::severe, "list-directed I/O syntax error, unit %d, file %s"},
    {format_syntax, severity::severe, "syntax error in format, unit %d, file %s"},
    {output_conversion, severity::error, "output conversion error, unit %d, file %s"},
    {input_conversion, severity::severe, "input conversion error, unit %d, file %s"},
    {record_overflow, severity::severe, "output statement overflows record, unit %d, file %s"},
    {buffer_memory, severity::severe,
     "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
    {program_aborting, severity::error, "program aborting due to %s event"},
    {repeat_count_not_unsigned, severity::severe, "Input repeat count not unsigned integer"},
    {repeat_count_zero, severity::severe, "Input repeat count of zero is an error"},
    {message_not_found, severity::severe, "Message not found"},
    {path_too_long, severity::warning, "File-path is longer than Windows limit of 260"},
};

// The table entry of a number; an unknown number gets the text of "Message not found", its
// own number and the severe class.
message look_up_message(status number) {
  const auto it = std::lower_bound(std::begin(table), std::end(table), number,
                                   [](const message& m, status n) { return m.number < n; });
  if (it != std::end(table) && it->number == number) return *it;
  const message& missing = look_up_message(message_not_found);
  return {number, severity::severe, missing.text};
}

constexpr std::size_t report_limit = 16384;
constexpr std::string_view trace_cut_line = "Stack trace cut short: further frames are not shown\n";

std::mutex report_lock;
// One trace is built at a time; the next one waits for it on a condition.
std::mutex trace_lock;
std::condition_variable trace_done;
bool trace_in_progress = false;
std::atomic<std::thread::id> trace_builder_thread{};
// Held by the thread that ends the run, for good: whoever comes second waits to be ended.
std::mutex end_lock;
std::atomic<bool> ended_by_interrupt{false};
thread_local bool ending_on_this_thread = false;

// Memory kept from start-up for the end of a run that runs out of it: given back before
// report 41, so that its trace and the exit handler find room. A megabyte is the most the
// allocator asks the system for at a time, so when it can be had at start-up, what was
// allocated before start-up could be had as well.
constexpr std::size_t end_reserve = 1 << 20;
char* reserve = nullptr;
// Set when not even the reserve could be had: the routines of a trace are then not named,
// since not even the failure to find memory for a name could be thrown.
std::atomic<bool> memory_gone{false};

// Text of a fixed room: a report is composed in place, so that it needs no memory of the
// heap, also when memory has run out; what does not fit is cut.
class fixed_text {
 public:
  void append(std::string_view s) {
    const std::size_t n = std::min(s.size(), bytes_.size() - size_);
    std::memcpy(bytes_.data() + size_, s.data(), n);
    size_ += n;
  }
  void append(std::size_t count, char c) {
    const std::size_t n = std::min(count, bytes_.size() - size_);
    std::memset(bytes_.data() + size_, c, n);
    size_ += n;
  }
  std::string_view view() const { return {bytes_.data(), size_}; }
  std::size_t room() const { return bytes_.size() - size_; }

 private:
  // Left unset: only the bytes appended are ever read.
  std::array<char, report_limit> bytes_;
  std::size_t size_ = 0;
};

template <typename text_out>
void append_number(text_out& out, std::int64_t n) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The report line: prefix, number, filled text and line end, into a std::string or in place.
template <typename text_out>
void compose_into(text_out& out, status number, channel unit, std::string_view argument) {
  const message m = look_up_message(number);
  out.append("forrtl: ");
  static constexpr std::string_view levels[] = {"", "info (", "warning (", "error (", "severe ("};
  if (m.level != severity::none) {
    out.append(levels[static_cast<int>(m.level)]);
    append_number(out, m.number);
    out.append("): ");
  }
  const std::string_view text = m.text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "%d") {
      append_number(out, unit);
      ++i;
    } else if (text.substr(i, 2) == "%s") {
      out.append(argument);
      ++i;
    } else if (text.substr(i, 4) == "%.*s") {
      out.append(argument);
      i += 3;
    } else {
      out.append(text.substr(i, 1));
    }
  }
  out.append("\n");
}

void write_error_stream(std::string_view text) {
  const pf::handle err = pf::standard_handle(pf::standard_stream::error);
  if (err.valid()) (void)pf::write_bytes(err, {text.data(), text.size()});
}

// A column of the trace, at least one blank wider than what it shows.
void append_column(fixed_text& out, std::string_view s, std::size_t width) {
  out.append(s);
  out.append(s.size() < width ? width - s.size() : 1, ' ');
}

// Routines of the reporting machinery are not shown: the trace starts where the failure was.
bool reporting_frame(const pf::frame_line& f) {
  return f.source == "termination" || f.source == "frames" || f.source == "interrupt";
}

// The parameter list of a demangled name only makes the trace hard to read.
std::string_view routine_name(std::string_view name) {
  int depth = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char ch = name[i];
    if (ch == '<') ++depth;
    if (ch == '>') --depth;
    if (ch == '(' && depth == 0 && i > 0 && name.compare(i, 11, "(anonymous ") != 0)
      return name.substr(0, i);
  }
  return name;
}

struct trace_builder {
  fixed_text& out;
  bool reached_entry = false;
};

constexpr std::string_view unknown = "Unknown";

// One line per routine, composed in place: a frame costs no memory of the heap.
void add_frame(const pf::frame_line& f, void* data) {
  auto* t = static_cast<trace_builder*>(data);
  if (t->reached_entry || reporting_frame(f)) return;
  char pc[32];
  std::snprintf(pc, sizeof pc, "%016llX", static_cast<unsigned long long>(f.pc));
  char line[16] = {};
  const std::string_view line_text =
      f.line > 0
          ? std::string_view(line, static_cast<std::size_t>(
                                       std::to_chars(line, line + sizeof line, f.line).ptr - line))
          : unknown;
  const std::string_view routine = routine_name(f.routine.empty() ? unknown : f.routine);
  const std::string_view image = f.image.empty() ? unknown : f.image;
  const std::string_view source = f.source.empty() ? unknown : f.source;
  const std::size_t width = std::max<std::size_t>(image.size(), 18) + 1 +
                            std::max<std::size_t>(std::strlen(pc), 17) + 1 +
                            std::max<std::size_t>(routine.size(), 18) + 1 +
                            std::max<std::size_t>(line_text.size(), 11) + 1 + source.size() + 1;
  // A trace that does not fit is cut after its last whole line.
  if (width + trace_cut_line.size() > t->out.room()) {
    t->out.append(trace_cut_line);
    t->reached_entry = true;
    return;
  }
  append_column(t->out, image, 19);
  append_column(t->out, pc, 18);
  append_column(t->out, routine, 19);
  append_column(t->out, line_text, 12);
  t->out.append(source);
  t->out.append("\n");
  if (routine == "main") t->reached_entry = true;
}

// Appends the header and one line per active routine of the main thread, innermost first.
void append_stack_trace(fixed_text& out) {
  // A trace asked for while this thread builds one is skipped; another thread's trace is
  // waited for, so that an interrupt during a report still shows where the program was.
  if (trace_builder_thread.load() == std::this_thread::get_id()) return;
  {
    std::unique_lock lock(trace_lock);
    if (!trace_done.wait_for(lock, std::chrono::seconds(2), [] { return !trace_in_progress; }))
      return;
    trace_in_progress = true;
  }
  trace_builder_thread.store(std::this_thread::get_id());
  struct clear_builder {
    ~clear_builder() {
      trace_builder_thread.store(std::thread::id());
      {
        std::lock_guard lock(trace_lock);
        trace_in_progress = false;
      }
      trace_done.notify_all();
    }
  } clear;
  std::array<std::uintptr_t, 128> pcs{};
  std::size_t n = pf::capture_main_frames(pcs);
  // Where the main thread cannot be asked, the reporting thread's own routines are shown.
  if (n == 0) n = pf::capture_frames(pcs, 0);
  append_column(out, "Image", 19);
  append_column(out, "PC", 18);
  append_column(out, "Routine", 19);
  append_column(out, "Line", 12);
  append_column(out, "Source", 19);
  out.append("\n");
  trace_builder t{out};
  for (std::size_t i = 0; i < n && !t.reached_entry; ++i) {
    // Naming a routine takes memory, and where not even the reserve could be had, not even
    // the failure to find it could be thrown: the frame is shown by its address.
    if (memory_gone.load())
      add_frame(pf::frame_line{"Unknown", "Unknown", "Unknown", pcs[i], 0}, &t);
    else
      pf::describe_frame(pcs[i], add_frame, &t);
  }
}

// The report in one piece: line and trace, limited in length, composed in place.
void show_report(status number, std::string_view argument, channel unit) {
  fixed_text report;
  compose_into(report, number, unit, argument);
  const message m = look_up_message(number);
  if (m.level == severity::error || m.level == severity::severe) append_stack_trace(report);
  std::lock_guard lock(report_lock);
  write_error_stream(report.view());
}

void show_system_line(pf::failure system) {
  if (!system) return;
  fixed_text line;
  line.append("forrtl: ");
  bool described = false;
  if (!memory_gone.load()) {
    try {
      const std::string text = pf::describe(system);
      line.append(text);
      described = !text.empty();
    } catch (const std::bad_alloc&) {
    }
  }
  if (!described) {
    line.append("FormatMessage failed for system message number ");
    append_number(line, system.native);
    line.append(".");
  }
  line.append("\n");
  std::lock_guard lock(report_lock);
  write_error_stream(line.view());
}

// The report of the last failure with that number (the system error line first when a
// reason was kept), whatever its class.
void show_last_failure(status number) {
  show_system_line(take_system_reason());
  show_system_line(take_cut_back_failure());
  const failure_facts& facts = last_failure();
  if (number == format_syntax && facts.has_excerpt) {
    show_report(format_syntax_position, facts.excerpt, facts.unit);
    drop_excerpt();
  }
  show_report(number, facts.file, facts.unit);
}

// Closes every channel still connected; a failure is reported and the next one closed.
// From the interrupt thread (`from_other_thread`), a channel busy with a console statement,
// or with a file statement that does not stop in time, is left alone.
void exit_handler(bool from_other_thread = false) {
  // The exit handler also runs when memory has run out: the numbers are gathered a batch
  // at a time into room of its own, and a close that finds no memory for the bookkeeping
  // after its records were written out does not keep the others from closing.
  constexpr std::size_t batch = 16;
  for (bool more = true; more;) {
    channel numbers[batch];
    // A console statement may wait for input for ever; its channel holds nothing.
    const std::size_t count = gather_channels(numbers, from_other_thread, more);
    bool closed = false;
    for (std::size_t i = 0; i < count; ++i) {
      if (from_other_thread && !idle_at_end(numbers[i])) continue;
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

// From the main thread: the run ends here, unless the interrupt thread is already ending it.
void claim_end() {
  end_lock.lock();
  ending_on_this_thread = true;
  hold_statements(file_statements_running);
}

void (*end_of_run_hook)(int) = nullptr;

[[noreturn]] void end_run(int exit_status) {
  exit_handler();
  if (end_of_run_hook != nullptr) end_of_run_hook(exit_status);
  pf::end_process(exit_status);
}

// The grace of an end that a further event waits for (run_end.h, step 7), and the moment the
// first event's grace runs out.
constexpr auto end_grace = std::chrono::milliseconds(500);
std::atomic<std::chrono::steady_clock::time_point> first_event_grace_end{};

// An event while the run is already ending, on a thread of its own: it waits out the grace
// of that end, whose own death comes first when it finishes in time; an end held up beyond
// it (a flush or a report that cannot finish) is ended by this event, as Unix tools do, and
// at once when the grace is already over.
[[noreturn]] void end_during_another_end(pf::interrupt_event e) {
  const auto grace_end = ended_by_interrupt.load() ? first_event_grace_end.load()
                                                   : std::chrono::steady_clock::now() + end_grace;
  std::this_thread::sleep_until(grace_end);
  pf::end_by_interrupt(e);
}

void on_interrupt(pf::interrupt_event e) {
  if (!end_lock.try_lock()) end_during_another_end(e);
  first_event_grace_end.store(std::chrono::steady_clock::now() + end_grace);
  ended_by_interrupt.store(true);
  pf::end_on_next_interrupt();
  hold_statements(file_statements_running);
  static constexpr std::string_view names[] = {"control-C", "control-BREAK", "window-CLOSE"};
  if (e != pf::interrupt_event::terminate)
    show_report(program_aborting, names[static_cast<int>(e)], 0);
  exit_handler(true);
  pf::end_by_interrupt(e);
}

// Report 41, which has no facts, and the end of the run with it as exit status.
[[noreturn]] void end_out_of_memory() {
  claim_end();
  show_report(insufficient_memory, {}, 0);
  end_run(insufficient_memory);
}

}  // namespace

std::string compose_report(status number, channel unit, std::string_view file) {
  std::string report;
  compose_into(report, number, unit, file);
  return report;
}

void write_error_line(std::string_view text) {
  std::string line(text);
  line.append("\n");
  write_error_stream(line);
}

void show_failure_cause() {
  // A failure the system gave no code for has no words of the system's either.
  if (last_failure().cause.native != 0) show_system_line(last_failure().cause);
}

status dispatch_reported_failure(status s) {
  // The interrupt is ending the run: nothing more is reported from here.
  if (ended_by_interrupt.load()) park_until_the_process_ends();
  if (s == end_of_data) s = end_of_file_during_read;
  const bool severe = look_up_message(s).level == severity::severe;
  if (severe) claim_end();
  show_last_failure(s);
  if (severe) end_run(s);
  return s;
}

void set_end_of_run_hook(void (*hook)(int exit_status)) { end_of_run_hook = hook; }

void reset_after_end() {
  ending_on_this_thread = false;
  end_lock.unlock();
  forget_channels_closed_at_end();
  release_statements();
  forget_failure();
}

void start_up() {
  pf::prepare_process();
  // From malloc: where memory is this short, even a failed new could not throw.
  if (reserve == nullptr) reserve = static_cast<char*>(std::malloc(end_reserve));
  if (reserve == nullptr) memory_gone.store(true);
  if (reserve == nullptr) end_out_of_memory();
  if (!pf::install_interrupt_handler(on_interrupt)) end_out_of_memory();
}

bool slash_asks_for_help() { return pf::slash_asks_for_help(); }

options_read read_options(std::span<const std::string_view> args, const char* short_options,
                          std::span<const long_option> long_options) {
  return pf::read_options(args, short_options, long_options);
}

void run_program(int (*main_routine)(void*), void* context) {
  start_up();
  int exit_status = 0;
  try {
    exit_status = main_routine(context);
  } catch (const std::bad_alloc&) {
    // Nothing ends a run twice; the end path itself takes no memory it cannot do without.
    if (ending_on_this_thread) pf::end_process(insufficient_memory);
    std::free(std::exchange(reserve, nullptr));
    end_out_of_memory();
  }
  if (exit_status != 0) stop(exit_status);
  normal_end();
}

void normal_end() {
  claim_end();
  end_run(0);
}

void stop(int exit_status) {
  claim_end();
  end_run(exit_status);
}

}  // namespace textio
