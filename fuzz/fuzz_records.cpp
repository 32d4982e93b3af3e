// Record reading over arbitrary byte streams, checked against a plain splitter: records end
// at a line feed, one carriage return before it dropped, a last line without a line feed is a
// record, a record of only control-Z ends the data.
//
// Input layout: 1 byte mode (mod 3: a file on channel 20; standard input that is a pipe,
// written by a thread in chunks; standard input that is a disk file, both on the console
// input channel); 2 bytes (little-endian) the number of characters kept; 1 byte the number
// of records to read before the channel is closed (0: all); 1 byte seeding the chunk sizes;
// then the bytes of the stream.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "textio/channels.h"
#include "textio/records.h"
#include "textio/termination.h"
#include "textio/text_field.h"

namespace {

using namespace textio;

constexpr channel file_channel = 20;
constexpr std::size_t header_size = 5;
std::string stream_file;

[[noreturn]] void fail(const char* what, std::size_t record, status s) {
  std::fprintf(stderr, "fuzz_records: %s (record %zu, status %d)\n", what, record,
               static_cast<int>(s));
  std::abort();
}

struct expected_record {
  std::string bytes;  // the whole record
  std::size_t next;   // offset of the byte after its line feed (or of the end of the data)
};

// The records up to the end of data; a control-Z record is left out.
std::vector<expected_record> split(std::string_view data, std::size_t& end_offset) {
  std::vector<expected_record> out;
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t lf = data.find('\n', start);
    const std::size_t stop = lf == std::string_view::npos ? data.size() : lf;
    const std::size_t next = lf == std::string_view::npos ? data.size() : lf + 1;
    std::string_view record = data.substr(start, stop - start);
    if (!record.empty() && record.back() == '\r') record.remove_suffix(1);
    if (record == "\x1a") {
      end_offset = next;
      return out;
    }
    out.push_back({std::string(record), next});
    start = next;
  }
  end_offset = data.size();
  return out;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) fail("harness write failed", 0, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_rest(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) fail("harness read failed", 0, 0);
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

void write_stream_file(std::string_view bytes) {
  const int fd = ::open(stream_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail("cannot create the stream file", 0, 0);
  write_all(fd, bytes);
  ::close(fd);
}

enum class mode : std::uint8_t { file, standard_pipe, standard_file };

struct run_params {
  mode how;
  std::size_t keep;
  std::size_t limit;  // records read before the close; 0: up to the end of data
};

// Reads records and compares each with the splitter's. Returns the offset after the last
// record read: where a reader of the same stream must go on.
std::size_t read_and_check(channel c, const run_params& p, std::string_view data) {
  std::size_t end_offset = 0;
  const std::vector<expected_record> expected = split(data, end_offset);
  std::size_t consumed = 0;
  for (std::size_t i = 0; p.limit == 0 || i < p.limit; ++i) {
    record_view r;
    const status s = read_record(c, p.keep, r);
    if (s == end_of_data) {
      if (i != expected.size()) fail("end of data too early", i, s);
      return end_offset;
    }
    if (s != success) fail("read_record failed", i, s);
    if (i >= expected.size()) fail("a record past the end of data", i, s);
    const expected_record& e = expected[i];
    if (r.length != e.bytes.size()) fail("wrong record length", i, s);
    if (last_record_length(c) != e.bytes.size()) fail("wrong last_record_length", i, s);
    const std::size_t kept = std::min(e.bytes.size(), p.keep);
    if (r.bytes.size() != kept) fail("wrong number of characters kept", i, s);
    if (std::memcmp(r.bytes.data(), e.bytes.data(), kept) != 0) fail("wrong characters", i, s);
    consumed = e.next;
    if (p.how == mode::standard_file && ::lseek(0, 0, SEEK_CUR) != static_cast<off_t>(consumed))
      fail("standard input not right after the record", i, s);
  }
  return consumed;
}

void run_file(const run_params& p, std::string_view data) {
  write_stream_file(data);
  if (const status s = open_channel(file_channel, text_of(stream_file), text_of("old")); s != 0)
    fail("open_channel failed", 0, s);
  (void)read_and_check(file_channel, p, data);
  if (const status s = close_channel(file_channel); s != success) fail("close failed", 0, s);
}

// Standard input: what the console channel leaves unread must still be there for the next
// reader, from right after the last record read.
void check_rest(std::size_t consumed, std::string_view data) {
  if (read_rest(0) != data.substr(consumed)) fail("the rest of standard input is wrong", 0, 0);
}

void run_standard_file(const run_params& p, std::string_view data) {
  write_stream_file(data);
  const int fd = ::open(stream_file.c_str(), O_RDONLY);
  if (fd < 0 || ::dup2(fd, 0) < 0) fail("cannot put the file on standard input", 0, 0);
  ::close(fd);
  const std::size_t consumed = read_and_check(console_input_channel, p, data);
  if (const status s = close_channel(console_input_channel); s != 0) fail("close failed", 0, s);
  if (::lseek(0, 0, SEEK_CUR) != static_cast<off_t>(consumed))
    fail("standard input not right after the last record after the close", 0, 0);
  check_rest(consumed, data);
}

void run_standard_pipe(const run_params& p, std::string_view data, std::uint32_t chunk_seed) {
  int fds[2];
  if (::pipe(fds) != 0 || ::dup2(fds[0], 0) < 0) fail("cannot put a pipe on standard input", 0, 0);
  ::close(fds[0]);
  const int writer_fd = fds[1];
  std::thread writer([writer_fd, data, chunk_seed] {
    std::uint32_t x = chunk_seed * 2654435761u + 1;
    std::string_view rest = data;
    while (!rest.empty()) {
      x = x * 1103515245u + 12345u;
      const std::size_t n = std::min<std::size_t>(rest.size(), 1 + (x >> 16) % 97);
      write_all(writer_fd, rest.substr(0, n));
      rest.remove_prefix(n);
    }
    ::close(writer_fd);
  });
  const std::size_t consumed = read_and_check(console_input_channel, p, data);
  if (const status s = close_channel(console_input_channel); s != 0) fail("close failed", 0, s);
  check_rest(consumed, data);
  writer.join();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed where there is such a directory: the cases write files at a great rate.
  const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/fuzz_records-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed", 0, 0);
  static const std::string dir = pattern;
  stream_file = dir + "/stream";
  std::atexit([] {
    ::unlink(stream_file.c_str());
    ::rmdir(dir.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < header_size) return -1;
  const run_params p{static_cast<mode>(data[0] % 3),
                     static_cast<std::size_t>(data[1] | data[2] << 8), data[3]};
  const std::string_view stream(reinterpret_cast<const char*>(data) + header_size,
                                size - header_size);
  switch (p.how) {
    case mode::file: run_file(p, stream); break;
    case mode::standard_pipe: run_standard_pipe(p, stream, data[4]); break;
    case mode::standard_file: run_standard_file(p, stream); break;
  }
  return 0;
}
