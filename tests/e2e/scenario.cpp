/*
 * Builds the expected texts of a run, then carries a scenario row through its life: write its
 * files, let its prepare step act, put the real directory name in place of "{dir}", run the child,
 * and compare. The builders are pure functions returning rows or report lists that can be chained,
 * while the checks report through GoogleTest failures that do not stop the run. Two snapshots of
 * the directory, one before and one after the child, are the basis for judging the files. Setup
 * has to finish before the substitutions and the first snapshot, because prepare may change both
 * the row and the directory.
 */
#include "scenario.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "support/temp_dir.h"

namespace e2e {

namespace fs = std::filesystem;

// Expects an absolute name with forward slashes. With the Windows program "/tmp/x/in.psv" becomes
// "Z:\tmp\x\in.psv"; otherwise the name comes back as given.
std::string shown_name(std::string_view full) {
  std::string shown(full);
  if (!windows_program) return shown;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  return "Z:" + shown;
}

error_item line(std::string text) { return {error_item::kind::exact, std::move(text)}; }
error_item system_line() { return {error_item::kind::system_line, {}}; }
error_item trace() { return {error_item::kind::stack_trace, {}}; }

namespace {

// An integer right-justified in a field of this width, as the program's Iw fields show it.
std::string right_justified(long long value, std::size_t width) {
  // Pads but never cuts: 42 in width 5 gives three spaces and "42", while a value longer than the
  // width is kept whole. A minus sign counts as one of the characters.
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), ' ');
  return digits;
}

std::string left_justified(std::string_view title, std::size_t width) {
  std::string out(title);
  // resize would also cut a title longer than its column, so a width must be at least as large as
  // its title.
  out.resize(width, ' ');
  return out;
}

const std::string& trace_header() {
  // The columns add up to 87 characters, including the spaces after the last title. match_reports
  // compares the whole line, so those trailing spaces matter.
  static const std::string header = left_justified("Image", 19) + left_justified("PC", 18) +
                                    left_justified("Routine", 19) + left_justified("Line", 12) +
                                    left_justified("Source", 19);
  return header;
}

constexpr std::string_view internal_unit = "unit -5, file Internal Formatted Write";

}  // namespace

// Each name is directly followed by a carriage return because substitute_shown treats everything
// from "{dir}" to the end of the line as part of the name.
std::string dialogue(std::string_view input_full, std::string_view output_full, int wban) {
  return input_prompt + output_prompt + wban_prompt + "Input file: " + std::string(input_full) +
         "\r\n\r\nOutput file: " + std::string(output_full) +
         "\r\n\r\nWBAN: " + right_justified(wban, 5) + "\r\n";
}

std::string not_found_stop(std::string_view shown) {
  return std::string(shown) + " does not exist, stopping program\r\n";
}

std::string invalid_wban_stop(std::string_view shown) {
  return std::string(shown) + " is an invalid WBAN number entry, stopping program\r\n";
}

std::string read_error(int line_number) {
  return "Error reading input file line # " + right_justified(line_number, 10) + "\r\n";
}

std::vector<error_item> end_of_input() {
  return {line("forrtl: severe (24): end-of-file during read, unit -4, file CONIN$"), trace()};
}

// For width -5 the excerpt is ".", eight spaces, "-5", ")" and six spaces, 18 characters in all.
// The trailing spaces belong to the line and are compared too.
std::vector<error_item> format_syntax_error(int width) {
  // The excerpt runs from the "." to the end of the 30-character stamp format field.
  const std::string excerpt = "." + right_justified(width, 10) + ")" + std::string(6, ' ');
  return {line("forrtl: info (58): format syntax error at or near " + excerpt),
          line("forrtl: severe (62): syntax error in format, " + std::string(internal_unit)),
          trace()};
}

std::vector<error_item> internal_overflow() {
  return {
      line("forrtl: severe (66): output statement overflows record, " + std::string(internal_unit)),
      trace()};
}

std::vector<error_item> conversion_error() {
  return {line("forrtl: error (63): output conversion error, " + std::string(internal_unit)),
          trace()};
}

// The first line is matched only by its form, since its wording comes from the system. The name
// ends the second line, so a "{dir}" in it can be expanded to the end of that line.
std::vector<error_item> output_held(std::string_view output_full) {
  return {
      system_line(),
      line("forrtl: severe (38): error during write, unit 13, file " + std::string(output_full)),
      trace()};
}

// The order of the operands is the order in which the reports must appear, because match_reports
// never looks back.
std::vector<error_item> operator+(std::vector<error_item> a, const std::vector<error_item>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The empty second answer selects the default output name, hence in.psv.new. The typed WBAN text
// and the number echoed are separate parameters because they can differ, as when an empty answer
// yields 99999.
scenario stamping(std::string name, std::string input, std::string wban_answer, int wban,
                  std::string output) {
  return {.name = std::move(name),
          .files = {{"in.psv", std::move(input)}},
          .answers = "in.psv\n\n" + wban_answer + "\n",
          .expect_stdout = dialogue("{dir}/in.psv", "{dir}/in.psv.new", wban) + done_no_errors,
          .expect_status = 0,
          .expect_files = {{"in.psv.new", std::move(output)}}};
}

namespace {

// A console text that does not end with the normal completion message is returned unchanged, so
// the row builders below can also be applied to a row that has already lost it.
std::string without_completion(std::string console) {
  if (console.ends_with(done_no_errors)) console.resize(console.size() - done_no_errors.size());
  return console;
}

}  // namespace

// Any extra console text goes between the dialogue and the completion message. The expected files
// stay as the given row has them, so the output written despite the errors is still compared byte
// for byte.
scenario with_errors(scenario row, std::vector<error_item> reports,
                     std::string console_before_done) {
  row.expect_stdout =
      without_completion(row.expect_stdout) + console_before_done + done_with_errors;
  row.expect_stderr = std::move(reports);
  row.expect_status = 1;
  return row;
}

// Only the console, the reports and the status change. Output that the program wrote before it
// stopped must still be described by the row's expected files.
scenario fatal(scenario row, std::vector<error_item> reports, int status) {
  row.expect_stdout = without_completion(row.expect_stdout);
  row.expect_stderr = std::move(reports);
  row.expect_status = status;
  return row;
}

namespace {

// A failure here is recorded but does not end the caller, so the scenario test asks HasFailure
// after its setup before going on. Binary mode keeps line ends exactly as the row gives them.
void put_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << file;
}

}  // namespace

std::string deep_file(const fs::path& dir, std::size_t full_length, std::string_view leaf,
                      std::string_view bytes) {
  // The fixed part is dir, one slash and the leaf. What remains must be 0 or at least 2, since the
  // shortest added directory is one letter and its slash; a remainder of 1 cannot be filled.
  const std::size_t fixed = dir.string().size() + 1 + leaf.size();
  if (full_length < fixed || full_length == fixed + 1) {
    ADD_FAILURE() << "cannot make a name of " << full_length << " characters under " << dir;
    return std::string(leaf);
  }
  // Directory names of at most 99 characters, each with its "/".
  std::string relative;
  for (std::size_t left = full_length - fixed; left > 0;) {
    // A remainder of 101 is taken whole, giving a directory name of 100 letters, because taking
    // 100 would leave 1, which cannot be filled. A remainder of 102 is split into 100 and 2, and
    // 250 into 100, 100 and 50.
    const std::size_t part = left > 101 ? 100 : left;
    relative += std::string(part - 1, 'd') + "/";
    left -= part;
  }
  relative += leaf;
  put_file(dir / relative, bytes);
  EXPECT_EQ((dir / relative).string().size(), full_length);
  return relative;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of its bytes.
void PrintTo(const scenario& row, std::ostream* os) { *os << row.name; }

// GoogleTest needs names that are unique within a suite and made of letters, digits and
// underscores, so row names must keep to that. The suffix separates the two runs of one row.
std::string run_name(const testing::TestParamInfo<run_param>& info) {
  return std::get<0>(info.param).name +
         (std::get<1>(info.param) == answers_from::pipe ? "FromPipe" : "FromFile");
}

namespace {

std::string escaped(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        // The casts matter where char is signed: byte 0xe9 would otherwise reach snprintf as a
        // negative number and print as ffffffe9. With them it becomes \xe9, four characters and a
        // terminator, which fit in the buffer.
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(c));
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Whole texts when they are short; around the first difference when they are not.
std::string difference(std::string_view expected, std::string_view actual) {
  // This form of mismatch stops at the end of the shorter text, so when one text is a prefix of
  // the other, the difference is reported at the shorter length.
  const auto [e, a] = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const std::size_t at = static_cast<std::size_t>(e - expected.begin());
  std::ostringstream os;
  if (expected.size() + actual.size() <= 4000) {
    os << "  expected: " << escaped(expected) << "\n  actual:   " << escaped(actual) << "\n";
  } else {
    // A difference at byte 1000 shows bytes 920 to 1079. The start never lies beyond the common
    // prefix, so it is a valid position in both texts and substr does not throw.
    const std::size_t from = at > 80 ? at - 80 : 0;
    os << "  expected, from byte " << from << ": " << escaped(expected.substr(from, 160))
       << "\n  actual, from byte " << from << ":   "
       << escaped(actual.substr(std::min(from, actual.size()), 160)) << "\n";
  }
  os << "  first difference at byte " << at << "; expected " << expected.size() << " bytes, actual "
     << actual.size();
  return os.str();
}

void expect_bytes(std::string_view what, std::string_view expected, std::string_view actual) {
  if (expected != actual) ADD_FAILURE() << what << " differs\n" << difference(expected, actual);
}

// "forrtl: ", a severity, then the number in parentheses and ": ".
bool is_numbered_report(std::string_view text) {
  constexpr std::string_view prefix = "forrtl: ";
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  bool severity = false;
  for (const std::string_view word : {"info (", "warning (", "error (", "severe ("}) {
    if (text.starts_with(word)) {
      text.remove_prefix(word.size());
      severity = true;
      break;
    }
  }
  const std::size_t digits = text.find_first_not_of("0123456789");
  return severity && digits != 0 && digits != std::string_view::npos &&
         text.substr(digits).starts_with("): ");
}

// Empty when the lines are exactly the items, in order; else what went wrong.
std::string match_reports(const std::vector<error_item>& items,
                          const std::vector<std::string>& lines) {
  // The index of the next line not yet claimed. Exact and system items claim one line each, a
  // stack trace a variable number; every line must be claimed by the end.
  std::size_t at = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const error_item& item = items[i];
    const std::string where = "item " + std::to_string(i + 1) + ", line " + std::to_string(at + 1);
    if (at == lines.size()) return where + ": standard error ends too early";
    switch (item.what) {
      case error_item::kind::exact:
        if (lines[at] != item.text) return where + ": not the expected line";
        ++at;
        break;
      case error_item::kind::system_line:
        // Numbered reports are refused here so that an unexpected severe error cannot pass as the
        // system's own message.
        if (!lines[at].starts_with("forrtl: ") || is_numbered_report(lines[at]))
          return where + ": not a system error line";
        ++at;
        break;
      case error_item::kind::stack_trace: {
        if (lines[at] != trace_header()) return where + ": not the stack trace header";
        bool frame = false;
        // A trace takes all lines up to the next one starting with "forrtl: ", blank ones
        // included, but only a non-empty line counts as a frame. Two trace items in a row
        // therefore cannot match: the first would swallow the second's header.
        for (++at; at < lines.size() && !lines[at].starts_with("forrtl: "); ++at)
          frame = frame || !lines[at].empty();
        if (!frame) return where + ": stack trace without a frame";
        break;
      }
    }
  }
  if (at != lines.size()) return "line " + std::to_string(at + 1) + ": more than expected";
  return {};
}

std::string describe(const error_item& item) {
  switch (item.what) {
    case error_item::kind::exact: return escaped(item.text);
    case error_item::kind::system_line:
      return "<system error line: \"forrtl: \" and a description>";
    case error_item::kind::stack_trace:
      return "<stack trace: " + escaped(trace_header()) + ", then at least one frame>";
  }
  return {};
}

void expect_reports(const std::vector<error_item>& items, const std::string& err) {
  std::vector<std::string> lines;
  std::string problem;
  // getline yields the same last line with or without its line feed, so a missing one has to be
  // noticed on the raw text. This finding takes precedence over the matching.
  if (!err.empty() && !err.ends_with('\n')) problem = "the last line has no line feed";
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  if (problem.empty()) problem = match_reports(items, lines);
  if (problem.empty()) return;
  std::ostringstream os;
  os << "standard error differs: " << problem << "\n  expected, in order:\n";
  for (const error_item& item : items) os << "    " << describe(item) << "\n";
  if (items.empty()) os << "    (nothing)\n";
  os << "  actual:\n";
  for (const std::string& l : lines) os << "    " << escaped(l) << "\n";
  if (lines.empty()) os << "    (nothing)\n";
  ADD_FAILURE() << os.str();
}

// A matching status alone is not enough: a child that timed out or did not exit by itself fails
// even if the number agrees.
void expect_end(int expected, const child_result& got) {
  if (got.exited && !got.timed_out && got.status == expected) return;
  ADD_FAILURE() << "end of the run differs\n  expected: exit status " << expected
                << "\n  actual:   " << describe_end(got);
}

// What a directory entry is, comparable before and after the run.
using tree = std::map<std::string, std::string>;

// Maps each relative name to a text that starts with its kind; for regular files the contents
// follow "file ". Those five characters are what the substr(5) calls elsewhere skip, so the prefix
// must not change alone. An empty file is just "file ".
tree snapshot(const fs::path& dir) {
  tree entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    // By the names alone: a link is not followed, and may lead nowhere.
    const std::string name = e.path().lexically_relative(dir).generic_string();
    const fs::file_status s = e.symlink_status();
    // Links are tested first and recorded by their target text, so redirecting a link shows up as
    // a change even if both targets hold the same bytes.
    if (fs::is_symlink(s)) {
      entries[name] = "symbolic link to " + fs::read_symlink(e.path()).string();
    } else if (fs::is_directory(s)) {
      entries[name] = "directory";
    } else if (fs::is_regular_file(s)) {
      entries[name] = "file " + test_support::read_file(e.path());
    } else {
      entries[name] = "special file";
    }
  }
  return entries;
}

std::string shown_entry(const std::string& state) {
  if (!state.starts_with("file ")) return state;
  const std::string_view bytes = std::string_view(state).substr(5);
  return "file of " + std::to_string(bytes.size()) + " bytes " + escaped(bytes.substr(0, 200));
}

// Checks in four passes: expected files, forbidden names, entries from before the run, and
// newcomers. Directories are entries too, so an expected file inside a directory that the program
// itself creates would still have that directory reported as unexpected.
void expect_files(const fs::path& dir, const tree& before, const scenario& row) {
  const tree after = snapshot(dir);
  std::map<std::string, const file_bytes*> expected;
  // Names are brought to the generic form that snapshot uses as keys. The pointers refer into the
  // row, which outlives the map; if a name is listed twice, the last entry wins.
  for (const file_bytes& f : row.expect_files) expected[fs::path(f.name).generic_string()] = &f;

  for (const auto& [name, f] : expected) {
    const auto found = after.find(name);
    if (found == after.end()) {
      ADD_FAILURE() << "file " << name << " should exist afterwards but does not";
    } else if (!found->second.starts_with("file ")) {
      ADD_FAILURE() << name << " should be a file afterwards but is a " << found->second;
    } else {
      expect_bytes("file " + name, f->bytes, std::string_view(found->second).substr(5));
    }
  }
  for (const std::string& name : row.expect_absent) {
    if (const auto found = after.find(name); found != after.end())
      ADD_FAILURE() << name << " must not exist afterwards but is a " << shown_entry(found->second);
  }
  for (const auto& [name, state] : before) {
    // Expected files were already compared in the first pass and may differ from their earlier
    // state. Everything else must still exist and be the same, so a name that existed before the
    // run fails here if it vanishes, even when it is listed as absent.
    if (expected.contains(name)) continue;
    const auto found = after.find(name);
    if (found == after.end()) {
      ADD_FAILURE() << name << " was there before the run and is gone";
    } else if (found->second != state) {
      if (state.starts_with("file ") && found->second.starts_with("file "))
        ADD_FAILURE() << "file " << name << " must stay unchanged but changed\n"
                      << difference(std::string_view(state).substr(5),
                                    std::string_view(found->second).substr(5));
      else
        ADD_FAILURE() << name << " was a " << state << " and is now a " << found->second;
    }
  }
  for (const auto& [name, state] : after) {
    // Names listed as absent are left out because the second pass has already reported them.
    if (!before.contains(name) && !expected.contains(name) &&
        std::find(row.expect_absent.begin(), row.expect_absent.end(), name) ==
            row.expect_absent.end())
      ADD_FAILURE() << "unexpected " << shown_entry(state) << " left behind: " << name;
  }
}

// The search resumes behind the inserted name, so that name is never scanned itself. Used for what
// the program is given, which keeps forward slashes on every platform.
void substitute_dir(std::string& text, const std::string& dir) {
  for (std::size_t at = text.find("{dir}"); at != std::string::npos;
       at = text.find("{dir}", at + dir.size()))
    text.replace(at, 5, dir);
}

// "{dir}" and the rest of its line, as the program shows that full name.
void substitute_shown(std::string& text, const std::string& dir) {
  for (std::size_t at = text.find("{dir}"); at != std::string::npos;) {
    // A text without a final line end would give npos, so the end is capped at the text's size.
    // With dir "/tmp/x", "Input file: {dir}/in.psv" becomes "Input file: Z:\tmp\x\in.psv" for the
    // Windows program; the words before "{dir}" are untouched. A line can hold only one "{dir}",
    // as the rest of it is taken as part of the name.
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size());
    const std::string shown = shown_name(dir + text.substr(at + 5, end - at - 5));
    text.replace(at, end - at, shown);
    at = text.find("{dir}", at + shown.size());
  }
}

// Builds the list from scratch instead of copying the test's own environment, so locale and home
// directory do not vary between machines. A shell row relies on PWD and WBANSTAMP_BIN from here.
std::vector<std::string> child_environment(const fs::path& dir) {
  std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C",
                                  "HOME=" + dir.string(), "PWD=" + dir.string(),
                                  std::string("WBANSTAMP_BIN=") + WBANSTAMP_BIN};
  // Sanitizer builds of the program keep the settings the test run was given, and so does
  // Wine, whose prefix must not be made anew in the scenario directory.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "WINEPREFIX",
                           "WINEDEBUG", "WINEDLLOVERRIDES", "WINESERVER", "WINELOADER"}) {
    // A variable that is not set is left out altogether; one set to an empty value is passed on as
    // empty.
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// Expects the answers to be substituted already, but replaces "{dir}" in the arguments itself.
// When the row has a shell text, its args are not used.
child_result run_row(scenario& row, answers_from from, const fs::path& dir, const fs::path& aside) {
  child_run run;
  if (row.shell.empty()) {
    run.argv = {WBANSTAMP_BIN};
    for (std::string arg : row.args) {
      substitute_dir(arg, dir.string());
      run.argv.push_back(arg);
    }
  } else {
    run.argv = {"/bin/sh", "-c", row.shell};
  }
  run.env = child_environment(dir);
  run.directory = dir;
  run.input = row.answers;
  run.from = from;
  // The answers file lies outside the scenario directory; inside it, the file check would report
  // it as an unexpected entry.
  run.input_file = aside / "answers.txt";
  return run_child(run);
}

void replace_all(std::string& text, const std::string& from, std::string_view to) {
  // An empty search text is found at every position, so without this return the loop would keep
  // inserting and, for an empty replacement, never advance.
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

run_outcome run_in_fresh_directory(scenario row, answers_from from) {
  const test_support::temp_dir work, aside;
  // Resolves links in the temporary directory's own name, so that the name substituted into texts
  // is the real one even where the temporary area is reached through a link.
  const fs::path dir = fs::canonical(work.path());
  for (const file_bytes& f : row.files) put_file(dir / f.name, f.bytes);
  if (row.prepare) row.prepare(dir, row);
  const std::string d = dir.string();
  // Follows prepare, which may have added answers containing "{dir}". The expected texts are left
  // alone since nothing is compared with them here.
  substitute_dir(row.answers, d);
  const child_result got = run_row(row, from, dir, aside.path());
  // Trouble and an abnormal end are recorded without stopping, so the caller still receives an
  // outcome.
  EXPECT_TRUE(got.trouble.empty()) << got.trouble;
  EXPECT_TRUE(got.exited && !got.timed_out) << describe_end(got);
  run_outcome r{.out = got.out, .err = got.err, .status = got.status, .files = snapshot(dir)};
  const std::string shown = shown_name(d);
  for (std::string* text : {&r.out, &r.err}) {
    // Both spellings are replaced because the program may show the name in its own form or echo it
    // as typed. On POSIX the two are equal and the second call finds nothing.
    replace_all(*text, shown, "{dir}");
    replace_all(*text, d, "{dir}");
  }
  return r;
}

void expect_error_stream(const std::vector<error_item>& items, const std::string& err) {
  expect_reports(items, err);
}

TEST_P(Scenario, Run) {
  // A copy, because the parameter is const and shared, while prepare and the substitutions change
  // the row.
  scenario row = std::get<0>(GetParam());
  const answers_from from = std::get<1>(GetParam());
  if (row.needs_unprivileged && geteuid() == 0)
    GTEST_SKIP() << "root may write where this scenario needs a refusal";
  ASSERT_TRUE(fs::exists(WBANSTAMP_BIN)) << "no program at " << WBANSTAMP_BIN;

  const test_support::temp_dir work, aside;
  const fs::path dir = fs::canonical(work.path());
  for (const file_bytes& f : row.files) put_file(dir / f.name, f.bytes);
  if (row.prepare) row.prepare(dir, row);
  // Stops on failures that put_file or prepare recorded without returning, so that a half-built
  // directory is not mistaken for a fault of the program.
  ASSERT_FALSE(HasFailure()) << "the scenario directory could not be set up";

  const std::string d = dir.string();
  substitute_dir(row.answers, d);
  // The answers keep the plain name while the expectations get the displayed form: the Windows
  // program may be given "/tmp/x/in.psv" yet is expected to print "Z:\tmp\x\in.psv".
  substitute_shown(row.expect_stdout, d);
  for (error_item& item : row.expect_stderr) substitute_shown(item.text, d);
  SCOPED_TRACE(testing::Message() << row.name << ", " << testing::PrintToString(from) << " "
                                  << escaped(row.answers.substr(0, 300)) << ", in " << d);
  // Must be taken after all setup and before the child starts; otherwise the row's own files would
  // count as left behind, or the program's changes would pass as the original state.
  const tree before = snapshot(dir);

  const child_result got = run_row(row, from, dir, aside.path());
  // Ends the test here, since output and status mean little if running the child itself failed.
  // The four checks below do not stop one another, so a single run shows every difference.
  ASSERT_TRUE(got.trouble.empty()) << got.trouble;

  expect_bytes("standard output", row.expect_stdout, got.out);
  expect_reports(row.expect_stderr, got.err);
  expect_end(row.expect_status, got);
  expect_files(dir, before, row);
}

}  // namespace e2e
