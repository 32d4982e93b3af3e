// textio_bench.cpp: microbenchmarks of the per-record path of wbanstamp: stamping one record,
// compiling the format texts built while the tool runs and writing through them, reading the
// records of a file, and a whole stamping pass in-process. Each reports the heap allocations
// it made per record, which must be none once the run is warm.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_count.h"
#include "textio/channels.h"
#include "textio/field_editing.h"
#include "textio/records.h"
#include "textio/text_field.h"
#include "wbanstamp.h"

namespace {

using namespace textio;

constexpr std::int32_t wban = 14739;
constexpr std::size_t record_length = 10000;
constexpr std::size_t name_length = 700;
constexpr std::size_t format_length = 20;

// Allocations made since it was built, per unit of work.
class allocation_meter {
 public:
  allocation_meter() : start_(bench::allocations_so_far()) {}
  void report(benchmark::State& state, double units_per_iteration = 1.0) const {
    const double made = static_cast<double>(bench::allocations_so_far() - start_);
    const double units = static_cast<double>(state.iterations()) * units_per_iteration;
    state.counters["allocs_per_record"] = units > 0 ? made / units : 0.0;
  }

 private:
  std::uint64_t start_;
};

// With repetitions, the fastest one too besides mean, median and spread: on a shared machine
// it is the one least disturbed.
void with_best(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
  });
}

// A small deterministic generator, so that the records vary without repeating a pattern.
class random_bits {
 public:
  explicit random_bits(std::uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t next(std::uint32_t bound) {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return static_cast<std::uint32_t>(x_ % bound);
  }

 private:
  std::uint64_t x_;
};

constexpr std::string_view attributes[] = {"Measurement_Code", "Quality_Code", "Report_Type",
                                           "Source_Code", "Source_Station_ID"};
constexpr int variable_count = 38;

// The header record: STATION, the station facts and six columns for each variable.
std::string header_record() {
  std::string h = "STATION|DATE|LATITUDE|LONGITUDE|ELEVATION|NAME";
  for (int v = 1; v <= variable_count; ++v) {
    const std::string name = "variable_" + std::to_string(v);
    h += "|" + name;
    for (std::string_view a : attributes) h += "|" + name + "_" + std::string(a);
  }
  return h;
}

// A data record like those of a GHCNh station file: the station field "USW00014739" (first
// "|" at 12), date and station facts, then 38 groups of six columns, many of them empty; about
// 640 characters on average.
std::string data_record(std::uint32_t n) {
  random_bits r(n);
  char date[32];
  std::snprintf(date, sizeof date, "|%04u-%02u-%02uT%02u:00:00", 1950 + n / 8760 % 75,
                1 + n / 720 % 12, 1 + n / 24 % 28, n % 24);
  std::string s = "USW00014739";
  s += date;
  s += "|42.3606|-71.0106|3.2|BOSTON LOGAN INTERNATIONAL AIRPORT";
  for (int v = 0; v < variable_count; ++v) {
    const bool core = v < 10;
    if (r.next(100) >= (core ? 92u : 16u)) {
      s += "||||||";
      continue;
    }
    char value[200];
    if (v == variable_count - 1) {  // remarks
      std::snprintf(value, sizeof value,
                    "MET10%02u/%02u/%02u %02u:54:00 METAR KBOS %02u%02u54Z %03u%02uKT 10SM FEW%03u "
                    "%02u/%02u A%04u RMK AO2 SLP%03u T%04u%04u",
                    1 + r.next(12), 1 + r.next(28), r.next(100), r.next(24), 1 + r.next(28),
                    r.next(24), 10 * r.next(37), r.next(26), r.next(300), r.next(36), r.next(26),
                    2900 + r.next(190), r.next(1000), r.next(2000), r.next(2000));
    } else {
      std::snprintf(value, sizeof value, "%u.%u", r.next(1000), r.next(10));
    }
    s += "|";
    s += value;
    s += r.next(10) == 0 ? "|T" : "|";
    s += r.next(5) == 0 ? "|1" : "|";
    s += r.next(3) == 0 ? "|FM-16" : "|FM-15";
    s += "|4|72509014739";
  }
  return s;
}

// A data record of typical length: the first generated one of 620 to 660 characters.
std::string typical_record() {
  for (std::uint32_t n = 0;; ++n) {
    std::string r = data_record(n);
    if (r.size() >= 620 && r.size() <= 660) return r;
  }
}

// A text field holding the value, blank-padded.
text_field field_of(std::string_view value, std::size_t length) {
  text_field f(length);
  store_text(f, text_of(value));
  return f;
}

// The format texts as the tool builds them: integers written with width 10 leave blanks in.
const std::string read_format_text = "(a10000)" + std::string(12, ' ');
const std::string write_format_text = "(a640)" + std::string(14, ' ');
const std::string stamp_format_text =
    "(i" + std::string(9, ' ') + "8." + std::string(9, ' ') + "8)" + std::string(6, ' ');

// Files of generated records, written once into a fresh directory that goes at exit.
class data_files {
 public:
  data_files() {
    char pattern[] = "/tmp/textio_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
  }
  ~data_files() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  data_files(const data_files&) = delete;
  data_files& operator=(const data_files&) = delete;

  struct file {
    std::string name;
    std::size_t bytes = 0;
    std::size_t records = 0;
  };

  // A station file of about this many bytes: one header record, then data records, LF ends.
  file station_file(std::string_view name, std::size_t bytes) {
    file f{(dir_ / name).string(), 0, 0};
    std::ofstream out(f.name, std::ios::binary);
    std::string line = header_record() + "\n";
    for (std::uint32_t n = 0; f.bytes + line.size() <= bytes; ++n) {
      out << line;
      f.bytes += line.size();
      ++f.records;
      line = data_record(n) + "\n";
    }
    return f;
  }
  std::string path(std::string_view name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

data_files& files() {
  static data_files d;
  return d;
}

// Standard output goes to the null device while it lives: the pass prints its completion
// message on every run.
class quiet_stdout {
 public:
  quiet_stdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~quiet_stdout() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  quiet_stdout(const quiet_stdout&) = delete;
  quiet_stdout& operator=(const quiet_stdout&) = delete;

 private:
  int saved_ = -1;
};

void BM_StampRecord(benchmark::State& state, bool header) {
  const std::string record = header ? header_record() : typical_record();
  text_field DATLINE = field_of(record, record_length);
  wbanstamp::stamping_fields f;
  // Stamping a stamped record changes nothing, so every round sees the same record.
  (void)wbanstamp::stamp_record(DATLINE, wban, f);
  allocation_meter meter;
  for (auto _ : state) {
    benchmark::DoNotOptimize(wbanstamp::stamp_record(DATLINE, wban, f));
    benchmark::ClobberMemory();
  }
  meter.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * record.size()));
}
BENCHMARK_CAPTURE(BM_StampRecord, data_record, false)->Apply(with_best);
BENCHMARK_CAPTURE(BM_StampRecord, header_record, true)->Apply(with_best);

void BM_CompileFormat(benchmark::State& state, const std::string* text) {
  compiled_format compiled;
  if (compile_format(text_of(*text), compiled) != success) state.SkipWithError("does not compile");
  allocation_meter meter;
  for (auto _ : state) {
    benchmark::DoNotOptimize(compile_format(text_of(*text), compiled));
    benchmark::ClobberMemory();
  }
  meter.report(state);
}
BENCHMARK_CAPTURE(BM_CompileFormat, read_format, &read_format_text)->Apply(with_best);
BENCHMARK_CAPTURE(BM_CompileFormat, write_format, &write_format_text)->Apply(with_best);
BENCHMARK_CAPTURE(BM_CompileFormat, stamp_format, &stamp_format_text)->Apply(with_best);

// The stamp of a data record edited through its compiled stamp format, as the pass does for
// the first record of a width.
void BM_WriteFormattedStamp(benchmark::State& state) {
  text_field DATLINE = field_of(typical_record(), record_length);
  compiled_format stamp_format;
  if (compile_format(text_of(stamp_format_text), stamp_format) != success)
    state.SkipWithError("does not compile");
  const internal_record span(DATLINE, 4, 11);
  allocation_meter meter;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write_formatted(span, stamp_format, {wban}));
    benchmark::ClobberMemory();
  }
  meter.report(state);
}
BENCHMARK(BM_WriteFormattedStamp)->Apply(with_best);

// The write format built as the pass builds it for a record length it meets for the first
// time, and applied onto an internal record through the format text.
void BM_BuildAndApplyWriteFormat(benchmark::State& state) {
  const fixed_format width_10{"(I10)"};
  const fixed_format three_texts{"(3(A))"};
  text_field length_text(10), write_format(format_length), out(record_length);
  const text_field DATLINE = field_of(typical_record(), record_length);
  allocation_meter meter;
  for (auto _ : state) {
    const auto n = static_cast<std::int32_t>(trimmed_length(DATLINE));
    (void)write_formatted(length_text, width_10, {n});
    (void)write_formatted(write_format, three_texts,
                          {"(a", left_adjusted_trimmed_value(length_text), ")"});
    benchmark::DoNotOptimize(
        write_formatted(out, write_format, {left_adjusted_trimmed_value(DATLINE)}));
    benchmark::ClobberMemory();
  }
  meter.report(state);
}
BENCHMARK(BM_BuildAndApplyWriteFormat)->Apply(with_best);

constexpr channel bench_channel = 21;

const data_files::file& read_file() {
  static const data_files::file f = files().station_file("read.psv", 4 << 20);
  return f;
}

void open_for_reading(const std::string& name) {
  const text_field n = field_of(name, name_length);
  if (open_channel(bench_channel, n, text_of("old")) != success) std::abort();
}

// One record per round from a file of generated records, reopened at its end.
void BM_ReadRecord(benchmark::State& state) {
  const data_files::file& f = read_file();
  open_for_reading(f.name);
  record_view record;
  std::int64_t bytes = 0;
  allocation_meter meter;
  for (auto _ : state) {
    status s = read_record(bench_channel, record_length, record);
    if (s == end_of_data) {
      state.PauseTiming();
      (void)close_channel(bench_channel);
      open_for_reading(f.name);
      state.ResumeTiming();
      s = read_record(bench_channel, record_length, record);
    }
    if (s != success) state.SkipWithError("read failed");
    bytes += static_cast<std::int64_t>(record.length) + 1;
    benchmark::DoNotOptimize(record);
  }
  meter.report(state);
  (void)close_channel(bench_channel);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadRecord)->Apply(with_best);

// The read of the pass: one record into the 10000-character DATLINE by the read format,
// compiled once as the pass compiles it.
void BM_ReadFormatted(benchmark::State& state) {
  const data_files::file& f = read_file();
  static text_field DATLINE(record_length);
  compiled_format read_format;
  if (compile_format(text_of(read_format_text), read_format) != success)
    state.SkipWithError("does not compile");
  open_for_reading(f.name);
  std::int64_t bytes = 0;
  allocation_meter meter;
  for (auto _ : state) {
    status s = read_formatted(bench_channel, read_format, {&DATLINE});
    if (s == end_of_data) {
      state.PauseTiming();
      (void)close_channel(bench_channel);
      open_for_reading(f.name);
      state.ResumeTiming();
      s = read_formatted(bench_channel, read_format, {&DATLINE});
    }
    if (s != success) state.SkipWithError("read failed");
    bytes += static_cast<std::int64_t>(last_record_length(bench_channel)) + 1;
    benchmark::ClobberMemory();
  }
  meter.report(state);
  (void)close_channel(bench_channel);
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ReadFormatted)->Apply(with_best);

// The whole pass in-process: open, read, stamp and write every record, close.
void BM_StampingPass(benchmark::State& state) {
  static const data_files::file f =
      files().station_file("pass.psv", static_cast<std::size_t>(state.range(0)));
  const text_field input_name = field_of(f.name, name_length);
  const text_field output_name = field_of(files().path("pass.out"), name_length);
  const text_field read_format = field_of(read_format_text, format_length);
  bool had_errors = false;
  {
    quiet_stdout quiet;
    had_errors = wbanstamp::stamping_pass().run(input_name, output_name, wban, read_format,
                                                textio::permissions_like(input_name));
  }
  if (had_errors) state.SkipWithError("the pass reported errors");
  allocation_meter meter;
  for (auto _ : state) {
    quiet_stdout quiet;
    benchmark::DoNotOptimize(wbanstamp::stamping_pass().run(
        input_name, output_name, wban, read_format, textio::permissions_like(input_name)));
  }
  meter.report(state, static_cast<double>(f.records));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.records));
}
BENCHMARK(BM_StampingPass)->Arg(8 << 20)->Unit(benchmark::kMillisecond)->Apply(with_best);

}  // namespace

BENCHMARK_MAIN();
