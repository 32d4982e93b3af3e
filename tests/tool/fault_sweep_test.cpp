// Every system call of a small run, failed in turn. For each kind of call, each call of that
// kind the run makes, each reason that call can meet and each way of failing (once; from
// then on, as a failing disk or a stale handle; a write short, then failing), the whole
// program runs on a small station file with that call failing, and must end truly: never
// "no errors" or status 0 over a failure the run cannot do without, the input byte for byte
// as it was, the output absent, as it was, or whole records of what a run without the
// failure makes, the exit status the number of the report shown, and every report with its
// frames. A call that a signal interrupts changes nothing at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::temp_dir;

// A header, data records, a blank record and a header of the other form.
const std::string small_input =
    "STATION|NAME\nUSW00099999|2020-01-01|a  \nUSW00099999|2020-01-02|b\r\n   \n"
    "Station_ID|Station_name\nUSW00099999|2020-01-03|c\n";

// More than one read of the input and more than one write of the output buffer.
std::string large_input() {
  std::string s = "STATION|NAME\n";
  for (int i = 0; s.size() < 1300 * 1024; ++i)
    s += "USW00099999|" + std::to_string(i) + "|" + std::string(80, 'a' + i % 26) + "\n";
  return s;
}

// What a run starts from: the input, the answers, and an output that is there already.
struct fixture {
  std::string_view name;
  std::string input, answers, output_name, old_output;
  bool answers_from_file = false;  // else from a pipe
};

const std::string trace_header =
    "Image              PC                Routine            Line        Source             ";
const std::string no_errors = "Processing done with no errors\r\n";

struct run_end {
  std::string out, err;
  int status = -1;  // -1: ended by a signal
  bool output_exists = false;
  std::string output, input_after;
  std::map<std::string, int> calls;
  int calls_of(std::string_view kind) const {
    const auto it = calls.find(std::string(kind));
    return it == calls.end() ? 0 : it->second;
  }
};

// One run of the armed program in `dir`, which holds the fixture's files when it starts.
run_end run_once(const temp_dir& dir, const fixture& fx, const std::vector<std::string>& armed) {
  fs::remove(dir.path() / fx.output_name);
  dir.write("in.psv", fx.input);
  if (!fx.old_output.empty()) dir.write(fx.output_name, fx.old_output);
  const temp_dir counts;
  if (fx.answers_from_file) counts.write("answers", fx.answers);
  std::vector<std::string> argv = {test_support::env_path("ARMED_WBANSTAMP", "armed_wbanstamp"),
                                   dir.path().string(), counts / "calls",
                                   fx.answers_from_file ? counts / "answers" : "-"};
  argv.insert(argv.end(), armed.begin(), armed.end());
  const test_support::outcome o =
      test_support::run_process(argv, fx.answers_from_file ? "" : fx.answers);
  run_end r;
  r.out = o.out;
  r.err = o.err;
  r.status = o.signal != 0 ? -1 : o.exit_status;
  r.output_exists = fs::exists(dir.path() / fx.output_name);
  r.output = read_file(dir.path() / fx.output_name);
  r.input_after = read_file(dir.path() / "in.psv");
  std::ifstream calls(counts / "calls");
  for (std::string kind; calls >> kind;) calls >> r.calls[kind];
  return r;
}

// Every end of a run the program reaches lists its calls. On a loaded machine Wine now and
// then fails to start a program at all, which says nothing of the program: tried again.
run_end run_armed(const temp_dir& dir, const fixture& fx, const std::vector<std::string>& armed) {
  for (int tries = 1;; ++tries) {
    try {
      run_end r = run_once(dir, fx, armed);
      const bool never_ran = r.status >= 0 && r.calls.empty() && r.out.empty() && r.err.empty();
      if (!never_ran || tries == 3) return r;
    } catch (const std::runtime_error&) {
      if (tries == 3) throw;
    }
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A report that ends the run or counts as an error, and so comes with a trace.
bool is_traced_report(std::string_view l) {
  return l.starts_with("forrtl: severe (") || l.starts_with("forrtl: error (");
}

// The checks that hold however a run ends, against the run without a failure.
void expect_true_end(const run_end& r, const run_end& clean, const fixture& fx) {
  EXPECT_NE(r.status, -1) << "ended by a signal\n" << r.err;
  EXPECT_TRUE(r.input_after == fx.input) << "the input changed";
  // A run that failed before it emptied the output leaves it as it was.
  const bool untouched = !fx.old_output.empty() && r.output == fx.old_output && r.status != 0;
  if (r.output_exists && !untouched) {
    EXPECT_TRUE(clean.output.starts_with(r.output) &&
                (r.output.empty() || r.output.ends_with("\r\n")))
        << "the output is no whole-record prefix: " << r.output.size() << " bytes";
  }
  EXPECT_TRUE(r.output_exists || fx.old_output.empty()) << "the existing output was removed";
  const bool says_no_errors = r.out.ends_with(no_errors);
  EXPECT_EQ(says_no_errors, r.status == 0) << r.out;
  if (r.status == 0) {
    EXPECT_TRUE(r.output == clean.output) << "status 0 over lost records";
    EXPECT_EQ(r.err, "");
  } else if (r.status == 1) {
    EXPECT_TRUE(r.out.ends_with("stopping program\r\n") ||
                r.out.ends_with("Processing done but with errors\r\n"))
        << r.out;
  } else if (r.status > 0) {
    EXPECT_NE(r.err.find("forrtl: severe (" + std::to_string(r.status) + "): "), std::string::npos)
        << "no report of " << r.status << "\n"
        << r.err;
    // The last line may have gone out in part before its write failed.
    EXPECT_EQ(r.out.find(no_errors), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Processing done but with errors\r\n"), std::string::npos) << r.out;
  }
  // An output that cannot be created gives the system's reason before the stop.
  if (r.out.ends_with("does not exist, stopping program\r\n") &&
      r.out.find("Enter filename of modified") != std::string::npos) {
    EXPECT_TRUE(r.err.starts_with("forrtl: ") && !is_traced_report(r.err)) << r.err;
  }
  const std::vector<std::string> lines = lines_of(r.err);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_traced_report(lines[i])) continue;
    SCOPED_TRACE(lines[i]);
    ASSERT_LT(i + 2, lines.size()) << "a report without its frames";
    EXPECT_EQ(lines[i + 1], trace_header);
    EXPECT_FALSE(lines[i + 2].starts_with("forrtl: ")) << "a stack trace without a frame";
  }
}

void PrintTo(const fixture& f, std::ostream* os) { *os << f.name; }

const fixture fixtures[] = {
    {"SmallFile", small_input, "in.psv\n\n14739\n", "in.psv.new", ""},
    {"ExistingOutputLongerThanTheRecords", small_input, "in.psv\nout.psv\n14739\n", "out.psv",
     std::string(3000, 'x') + "\n"},
    {"MoreThanAReadAndAWrite", large_input(), "in.psv\n\n14739\n", "in.psv.new", ""},
    // Standard input read ahead, and set back over what the run did not take at its end.
    {"AnswersFromAFile", small_input, "in.psv\n\n14739\nmore lines\nfor the next reader\n",
     "in.psv.new", "", true},
};

class FaultSweep : public testing::TestWithParam<fixture> {};

// The reasons each kind of call can meet; EINTR where the call may wait. Every kind the
// program counts must have its row.
const std::map<std::string, std::vector<std::string>, std::less<>> reasons_of = {
    {"open", {"EIO", "ENOSPC", "EINTR", "EMFILE", "EACCES"}},
    {"read", {"EIO", "EINTR"}},
    {"write", {"EIO", "ENOSPC", "EINTR"}},
    {"seek", {"EIO"}},
    {"cut", {"EIO", "EINTR", "EACCES"}},
    {"close", {"EIO", "ENOSPC", "EINTR"}},
    {"full_name", {"EIO", "EACCES"}},
    {"attributes", {"EIO", "EACCES"}},
    {"lock", {"EIO", "EINTR", "EACCES"}},
    {"stat", {"EIO"}},
    {"descriptor", {"EIO", "EINTR"}},
};

// The failures a run may truly do without, and so end as a run without them (its output
// whole, "no errors" only over the records of a clean run): every other one ends with a
// status other than 0 and its report. "*" stands for every reason or mode.
struct benign {
  std::string_view kind, reason, mode, where;
};
const benign benign_failures[] = {
    {"lock", "EACCES", "*",
     "the lock between runs, refused: another program's lock over the file; the run goes on "
     "without the rule between runs, as on a file system without such locks"},
    {"open", "EACCES", "once", "an open for reading and writing, refused: the read-only retry"},
    {"full_name", "*", "*",
     "the full name, not to be had: the name stands as typed, and the system's own lookup "
     "finds the same file"},
    {"attributes", "*", "once",
     "the output's existence inquiry: a name that cannot be looked at is not there, and the "
     "creation probe that follows opens the file as it is"},
    {"descriptor", "EIO", "*",
     "whether a standard descriptor is open, at start-up: it is held by the null device only "
     "where the system says it is closed"},
};

bool is_benign(std::string_view kind, std::string_view reason, std::string_view mode) {
  for (const benign& b : benign_failures)
    if (b.kind == kind && (b.reason == "*" || b.reason == reason) &&
        (b.mode == "*" || b.mode == mode))
      return true;
  return false;
}

std::vector<std::string> modes_of(std::string_view kind, std::string_view reason) {
  if (reason == "EINTR") return {"once"};
  if (kind == "write") return {"once", "from_then_on", "short_then_failing"};
  return {"once", "from_then_on"};
}

TEST_P(FaultSweep, EveryCallFailsInTurn) {
  const fixture& fx = GetParam();
  const temp_dir dir;
  const run_end clean = run_armed(dir, fx, {});
  ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
  ASSERT_TRUE(clean.out.ends_with(no_errors));
  // The kinds come from the program's own list, in its order.
  ASSERT_EQ(clean.calls.size(), reasons_of.size());
  int runs = 0;
  for (const auto& [kind, made] : clean.calls) {
    const auto rw = reasons_of.find(kind);
    ASSERT_NE(rw, reasons_of.end()) << "no reasons for the calls of kind " << kind;
    for (int n = 1; n <= made; ++n) {
      for (const std::string& why : rw->second) {
        for (const std::string& mode : modes_of(kind, why)) {
          SCOPED_TRACE(testing::Message()
                       << kind << " call " << n << " of " << made << ", " << why << ", " << mode);
          const run_end r = run_armed(dir, fx, {kind, std::to_string(n), why, mode});
          ++runs;
          EXPECT_GE(r.calls_of(kind), n) << "the armed call was never made";
          expect_true_end(r, clean, fx);
          // The wrappers make an interrupted call again; close is not made again, since the
          // descriptor is gone whatever it says: it fails where the system interrupts calls,
          // and goes on as usual where it does not.
          if (why == "EINTR" && kind != "close") {
            EXPECT_EQ(r.out, clean.out);
            EXPECT_EQ(r.err, clean.err);
            EXPECT_EQ(r.status, clean.status);
            EXPECT_TRUE(r.output == clean.output);
          } else if (why != "EINTR" && !is_benign(kind, why, mode)) {
            EXPECT_NE(r.status, 0) << "a failure the run cannot do without ended in success";
          }
        }
      }
    }
  }
  std::cout << runs << " runs, each with one call failing\n";
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultSweep, testing::ValuesIn(fixtures),
                         [](const testing::TestParamInfo<fixture>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
