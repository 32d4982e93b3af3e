// The whole stamping pass, in process, over arbitrary input files, checked against a small
// reference stamper: the output file, the console lines and the way the pass ends. A fatal
// end comes back here through the end-of-run hook.
//
// Input layout: 1 byte choosing the WBAN number's kind (even: the next 4 bytes, little-endian,
// modulo 100000, as the dialogue accepts; odd: those 4 bytes as any 32-bit number), 4 bytes,
// then the bytes of the input file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "textio/termination.h"
#include "textio/text_field.h"
#include "wbanstamp.h"

namespace {

using namespace textio;

constexpr std::size_t header_size = 5;
constexpr std::size_t record_length = 10000;  // of DATLINE
constexpr std::size_t name_length = 700;
constexpr std::size_t format_length = 20;

std::string dir, input_file, output_file;
std::jmp_buf back_to_harness;
int ended_with = 0;
// The error stream as it was at the start: the run script silences standard error, where
// the pass writes its reports, but the harness's own words must be seen.
int harness_errors = 2;

[[noreturn]] void fail(const char* what) {
  dprintf(harness_errors, "fuzz_pass: %s\n", what);
  std::abort();
}

[[noreturn]] void on_end_of_run(int exit_status) {
  ended_with = exit_status;
  std::longjmp(back_to_harness, 1);
}

// What the pass must do with the input.
struct expectation {
  std::string output;   // the bytes of the output file
  std::string console;  // what standard output receives
  int fatal = 0;        // exit status of a fatal end, 0 when the pass returns
  bool had_errors = false;
};

// Iw.m as the integer field rule has it: blanks, sign, zeros, digits, or w asterisks.
std::string integer_field(std::int32_t v, std::size_t w, std::size_t m) {
  std::string digits;
  std::uint32_t magnitude =
      v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  for (; magnitude > 0; magnitude /= 10) digits.insert(digits.begin(), char('0' + magnitude % 10));
  if (digits.size() < m) digits.insert(0, m - digits.size(), '0');
  if (v < 0) digits.insert(digits.begin(), '-');
  if (digits.size() > w) return std::string(w, '*');
  return std::string(w - digits.size(), ' ') + digits;
}

std::string line_number_field(std::size_t n) { return integer_field(static_cast<int>(n), 10, 1); }

// STATION in any case of its letters.
bool is_header(std::string_view record) {
  if (record.size() < 7) return false;
  for (std::size_t i = 0; i < 7; ++i)
    if (std::toupper(static_cast<unsigned char>(record[i])) != "STATION"[i]) return false;
  return true;
}

expectation stamp_reference(std::string_view data, std::int32_t wban) {
  expectation e;
  std::size_t start = 0, line = 0;
  while (start < data.size()) {
    const std::size_t lf = data.find('\n', start);
    const std::size_t stop = lf == std::string_view::npos ? data.size() : lf;
    std::string_view record = data.substr(start, stop - start);
    start = lf == std::string_view::npos ? data.size() : lf + 1;
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    if (record == "\x1a") break;
    ++line;
    // A longer record cannot be held whole: it is a read error, which ends the pass.
    if (record.size() > record_length) {
      e.console += "Error reading input file line # " + line_number_field(line) + "\r\n";
      e.had_errors = true;
      break;
    }
    // The record as DATLINE holds it, without the blanks that pad it to its length.
    std::string stamped(record);
    // A byte-order mark before the first record is kept; that record's text follows it.
    const std::size_t mark = line == 1 && stamped.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    const std::string_view text = std::string_view(stamped).substr(mark);
    const bool blank = text.find_first_not_of(' ') == std::string_view::npos;
    if (!blank && !is_header(text)) {
      const std::size_t bar = text.find('|');
      const std::size_t p = bar == std::string::npos ? 0 : bar + 1;
      if (p < 4) {
        e.fatal = format_syntax;
        return e;
      }
      if (p == 4) {
        e.fatal = record_overflow;
        return e;
      }
      const std::size_t w = p - 4;
      const std::string stamp = integer_field(wban, w, std::min<std::size_t>(w, 255));
      if (stamp[0] == '*') e.had_errors = true;
      stamped.replace(mark + 3, w, stamp);
    }
    const std::size_t last = stamped.find_last_not_of(' ');
    e.output += stamped.substr(0, last == std::string::npos ? 0 : last + 1) + "\r\n";
  }
  e.console +=
      e.had_errors ? "Processing done but with errors\r\n" : "Processing done with no errors\r\n";
  return e;
}

std::string read_file(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open a file to compare");
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

void write_file(const std::string& name, std::string_view bytes) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) fail("cannot create the input file");
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    fail("cannot write the input file");
  ::close(fd);
}

// Standard output goes to a file of ours, emptied before each case.
std::string console_file;
void empty_console() {
  if (::ftruncate(1, 0) != 0 || ::lseek(1, 0, SEEK_SET) != 0) fail("cannot empty stdout");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness_errors = std::max(::fcntl(2, F_DUPFD_CLOEXEC, 3), 2);
  // Memory-backed where there is such a directory: the cases write files at a great rate.
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/fuzz_pass-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
  dir = pattern;
  input_file = dir + "/in.psv";
  output_file = dir + "/in.psv.new";
  console_file = dir + "/stdout";
  const int fd = ::open(console_file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::dup2(fd, 1) < 0) fail("cannot redirect stdout");
  ::close(fd);
  std::atexit([] {
    for (const std::string* f : {&input_file, &output_file, &console_file}) ::unlink(f->c_str());
    ::rmdir(dir.c_str());
  });
  // As the process entry does: the reports' stack traces need it.
  start_up();
  set_end_of_run_hook(on_end_of_run);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < header_size) return -1;
  const std::uint32_t raw = data[1] | data[2] << 8 | data[3] << 16 | std::uint32_t{data[4]} << 24;
  const std::int32_t wban =
      data[0] % 2 == 0 ? static_cast<std::int32_t>(raw % 100000) : static_cast<std::int32_t>(raw);
  const std::string_view input(reinterpret_cast<const char*>(data) + header_size,
                               size - header_size);
  write_file(input_file, input);
  ::unlink(output_file.c_str());
  empty_console();

  // The fields as the run driver has them.
  static text_field input_name(name_length), output_name(name_length), read_format(format_length);
  store_text(input_name, text_of(input_file));
  store_text(output_name, text_of(output_file));
  store_text(read_format, text_of("(a10000)"));

  ended_with = 0;
  volatile bool had_errors = false;
  // A pass of its own for each case, outside the frames that the end of a run jumps over, so
  // that the case before leaves nothing behind and frees what it took.
  static std::optional<wbanstamp::stamping_pass> pass;
  pass.emplace();
  if (setjmp(back_to_harness) == 0) {
    had_errors =
        pass->run(input_name, output_name, wban, read_format, textio::permissions_like(input_name));
  } else {
    reset_after_end();
  }

  const expectation e = stamp_reference(input, wban);
  if (ended_with != e.fatal) {
    dprintf(harness_errors, "fuzz_pass: the pass ended with %d, expected %d\n", ended_with,
            e.fatal);
    fail("wrong end of the pass");
  }
  if (e.fatal == 0 && had_errors != e.had_errors) fail("wrong result of the pass");
  if (read_file(output_file) != e.output) fail("wrong output file");
  if (read_file(console_file) != (e.fatal == 0 ? e.console : "")) fail("wrong console lines");
  if (read_file(input_file) != input) fail("the input file changed");
  return 0;
}
