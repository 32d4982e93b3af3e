#include "wbanstamp.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "textio/channels.h"
#include "textio/field_editing.h"
#include "textio/free_integer.h"
#include "textio/records.h"
#include "textio/termination.h"

namespace wbanstamp {
namespace {

using namespace textio;

constinit const fixed_format width_10{"(I10)"};
constinit const fixed_format three_texts{"(3(A))"};
constinit const fixed_format stamp_text{"(A2,I10,A1,I10,A1)"};
constinit const fixed_format prompt{"(A/)"};
constinit const fixed_format line{"(A)"};
constinit const fixed_format two_texts{"(A,1X,A)"};
constinit const fixed_format cut_and_text{"(A,A3,1X,A)"};
constinit const fixed_format with_suffix{"(A,A4)"};
constinit const fixed_format labelled_text{"(/A,1X,A)"};
constinit const fixed_format labelled_number{"(/A,1X,I5)"};
constinit const fixed_format numbered_line{"(A,1X,I10)"};
constinit const fixed_format two_values{"(A,A)"};

constexpr std::int32_t record_length = 10000;
constexpr std::int32_t max_wban = 99999;
constexpr std::int32_t wban_unset = 999999;

// "(a" n ")": the format text of a text field of width n.
void build_text_format(std::int32_t n, text_field& length_text, text_field& format) {
  dispatch_failure(write_formatted(length_text, width_10, {n}));
  dispatch_failure(
      write_formatted(format, three_texts, {"(a", left_adjusted_trimmed_value(length_text), ")"}));
}

// A header's first seven characters spell STATION in any case: the by-year files begin
// "STATION|", the per-station files "Station_ID|". No station identifier begins so.
bool is_header_record(text_view record) {
  constexpr std::string_view header = "STATION";
  if (record.size() < header.size()) return false;
  const text_view start = record.first(header.size());
  // The header is in upper case already: only the record's bytes need turning.
  return std::equal(start.begin(), start.end(), header.begin(),
                    [](char c, char h) { return upper(c) == h; });
}

// The UTF-8 byte-order mark an editor or a spreadsheet puts before a file's first line.
constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr char control_z = 26;

bool begins_with_mark(const text_field& DATLINE) {
  const text_view first = DATLINE.view().first(byte_order_mark.size());
  return std::equal(first.begin(), first.end(), byte_order_mark.begin());
}

[[noreturn]] void stop_with(text_view shown, std::string_view message) {
  dispatch_failure(write_formatted(console_output_channel, two_texts, {shown, message}));
  // A script must be able to tell that nothing was produced.
  stop(1);
}

// The same for an answer shown only in part: "..." says that more of it was given.
[[noreturn]] void stop_with_cut(text_view shown, std::string_view message) {
  dispatch_failure(write_formatted(console_output_channel, cut_and_text, {shown, "...", message}));
  stop(1);
}

// A full name cut to its field would name another file: the run stops before it opens or
// creates anything.
void stop_if_full_name_too_long(const text_field& name, const text_field& full_name) {
  if (full_name_length(name) > full_name.length())
    stop_with(left_adjusted_trimmed_value(name),
              "has a full name longer than 700 characters, stopping program");
}

// An answer as a console record brings it: its first 10000 characters, and how many it had,
// so that no answer is taken for a shorter one.
struct answer {
  text_field text{record_length};
  std::size_t length = 0;
  bool whole() const { return length <= text.length(); }
};

// The next answer: the one given on the command line, else the line typed after the question.
void ask(std::string_view question, const std::string_view* given, answer& a) {
  if (given != nullptr) {
    store_text(a.text, text_of(*given));
    a.length = given->size();
    return;
  }
  dispatch_failure(write_formatted(console_output_channel, prompt, {question}));
  dispatch_failure(read_formatted(console_input_channel, line, {&a.text}));
  a.length = last_record_length(console_input_channel);
}

// A file name answer, without the blanks around it, into its field. Cut to the field it
// would name another file: the run stops before anything is opened or created.
void take_name(const answer& a, text_field& name) {
  const text_view typed = left_adjusted_trimmed_value(a.text);
  if (!a.whole() || typed.size() > name.length())
    stop_with_cut(typed.first(std::min(typed.size(), name.length())),
                  "has a full name longer than 700 characters, stopping program");
  store_text(name, typed);
}

}  // namespace

const compiled_format& stamping_fields::stamp_format(std::int32_t w) {
  // A text that failed to compile left the format empty: it is built again.
  if (w == stamp_width_ && !stamp_code_.empty()) return stamp_code_;
  stamp_width_ = w;
  dispatch_failure(write_formatted(stamp_format_, stamp_text, {"(i", w, ".", w, ")"}));
  dispatch_failure(compile_format(stamp_format_, stamp_code_));
  return stamp_code_;
}

bool stamping_fields::stamp_station_field(text_field& DATLINE, std::int32_t wban) {
  const auto p = static_cast<std::int32_t>(find_first(DATLINE, text_of("|")));
  // A blank line has no station field to stamp; only a record without "|" can be one.
  if (p == 0 && trimmed_length(DATLINE) == 0) return false;
  const compiled_format& code = stamp_format(p - 4);
  // The span before the first "|" from character 4 on; empty when there is none.
  const internal_record span(DATLINE, 4, static_cast<std::size_t>(std::max(p - 1, 3)));
  if (!stamp_.empty() && stamp_.size() == span.length && stamp_wban_ == wban) {
    DATLINE.overwrite(span.offset, stamp_);
    return false;
  }
  const bool overflowed =
      dispatch_failure(write_formatted(span, code, {wban})) == output_conversion;
  // Asterisks are reported for every record they are written in, so they are not kept.
  if (!overflowed) {
    const text_view stamped = DATLINE.view().subspan(span.offset, span.length);
    stamp_.assign(stamped.begin(), stamped.end());
    stamp_wban_ = wban;
  }
  return overflowed;
}

const compiled_format& stamping_fields::write_format(std::int32_t n) {
  const auto k = static_cast<std::size_t>(n);
  // In blocks of lengths, each made when a record of its lengths first comes: formats for
  // every length at once are 640 KB, whose pages a run of a small file would have to touch.
  const std::size_t block = k / write_codes_per_block;
  if (write_codes_.size() <= block) write_codes_.resize(block + 1);
  if (write_codes_[block] == nullptr)
    write_codes_[block] = std::make_unique<compiled_format[]>(write_codes_per_block);
  compiled_format& code = write_codes_[block][k % write_codes_per_block];
  if (code.empty()) {
    build_text_format(n, length_text_, write_format_);
    dispatch_failure(compile_format(write_format_, code));
  }
  return code;
}

bool stamping_fields::stamp_in_passing(text_view record, std::int32_t wban,
                                       std::array<text_view, 3>& pieces) const {
  // Read blank-padded into DATLINE, the record would end in blanks only, and those blanks hold
  // no "|": its header test, first "|" and trimmed length are the same on the record.
  if (record.size() > record_length) return false;
  const std::size_t n = trimmed_length(record);
  if (is_header_record(record)) {
    pieces = {record.first(n), {}, {}};
    return true;
  }
  const void* bar = std::memchr(record.data(), '|', record.size());
  if (bar == nullptr) return false;
  const auto p = static_cast<std::size_t>(static_cast<const char*>(bar) - record.data()) + 1;
  // A span of at least one character, whose stamp went through without asterisks before.
  if (p < 5 || stamp_.size() != p - 4 || stamp_wban_ != wban) return false;
  pieces = {record.first(3), text_view(stamp_), record.subspan(p - 1, n - (p - 1))};
  return true;
}

stamp_result stamp_record(text_field& DATLINE, std::int32_t wban, stamping_fields& f) {
  stamp_result result;
  if (!is_header_record(DATLINE)) result.overflowed = f.stamp_station_field(DATLINE, wban);
  result.line_length = static_cast<std::int32_t>(trimmed_length(DATLINE));
  result.write_format = &f.write_format(result.line_length);
  return result;
}

stamping_pass::stamping_pass() : DATLINE_(record_length) {}

void stamping_pass::open_files(const text_field& input_name, const text_field& output_name,
                               const text_field& read_format, const file_permissions& permissions) {
  // The read format is the same for every record: compiled once.
  dispatch_failure(compile_format(read_format, read_code_));
  reads_whole_records_ = read_code_.takes_whole_records(DATLINE_.length());
  dispatch_failure(open_channel(input_channel, input_name, text_of("old")));
  // A longer record would lose its end without a word: it counts as unreadable, as soon as
  // that is known.
  dispatch_failure(limit_records(input_channel, DATLINE_.length()));
  // An output made anew is no more open to others than its input.
  dispatch_failure(open_channel(output_channel, output_name, text_of("replace"), permissions));
}

bool stamping_pass::stamp_and_write(std::int32_t line_number, std::int32_t wban, bool& had_errors) {
  store_text(DATLINE_, record_.bytes);
  // A byte-order mark before the first record is taken off, so that the record is stamped
  // as any other, and written back before it.
  const bool marked = line_number == 1 && begins_with_mark(DATLINE_);
  if (marked) [[unlikely]] {
    store_text(DATLINE_, DATLINE_.used().subspan(byte_order_mark.size()));
    // After the mark, control-Z alone is the end of the data, as it is without it.
    if (last_record_length(input_channel) == byte_order_mark.size() + 1 &&
        DATLINE_.view()[0] == control_z)
      return false;
  }
  const stamp_result stamped = stamp_record(DATLINE_, wban, fields_);
  // Asterisks in a station field are no success either.
  had_errors |= stamped.overflowed;
  if (marked) [[unlikely]]
    dispatch_failure(write_formatted(output_channel, two_values,
                                     {text_of(byte_order_mark), trimmed_value(DATLINE_)}));
  else
    dispatch_failure(write_formatted(output_channel, *stamped.write_format,
                                     {left_adjusted_trimmed_value(DATLINE_)}));
  return true;
}

bool stamping_pass::run(const text_field& input_name, const text_field& output_name,
                        std::int32_t wban, const text_field& read_format,
                        const file_permissions& permissions) {
  status read_status = success;
  std::int32_t line_number = 0;
  bool had_errors = false;
  open_files(input_name, output_name, read_format, permissions);
  while (read_status == success) {
    // A bad input line ends the pass, not the run, so the pass takes this status.
    if (reads_whole_records_) {
      read_status = read_record(input_channel, DATLINE_.length(), record_);
    } else {
      read_status = read_formatted(input_channel, read_code_, {&DATLINE_});
      record_ = {DATLINE_.used(), DATLINE_.reach()};
    }
    ++line_number;
    if (read_status == success) {
      // Each byte of a record that needs no editing is copied once, from the input buffer
      // into the output's: the first record may carry a byte-order mark.
      std::array<text_view, 3> pieces;
      if (line_number > 1 && fields_.stamp_in_passing(record_.bytes, wban, pieces)) [[likely]]
        dispatch_failure(write_record(output_channel, pieces));
      else if (!stamp_and_write(line_number, wban, had_errors)) [[unlikely]]
        break;
    } else if (read_status > 0) {
      // Memory that runs out is no fault of the input line: it ends the run, reported.
      if (read_status == buffer_memory || read_status == insufficient_memory)
        dispatch_failure(read_status);
      dispatch_failure(write_formatted(console_output_channel, numbered_line,
                                       {"Error reading input file line #", line_number}));
      had_errors = true;
    }
  }
  dispatch_failure(close_channel(input_channel));
  dispatch_failure(close_channel(output_channel));
  dispatch_failure(write_formatted(
      console_output_channel, line,
      {had_errors ? "Processing done but with errors" : "Processing done with no errors"}));
  return had_errors;
}

namespace {

// The input file's name, replaced by its full name; the run stops when there is no such file.
void ask_input_name(const std::string_view* given, answer& a, text_field& input_name,
                    text_field& full_name) {
  bool exists = false;
  ask("Enter GHCNh filename", given, a);
  take_name(a, input_name);
  // A name cut at a NUL would be another file's: such an answer is no name at all.
  dispatch_failure(check_name(input_channel, input_name));
  inquire_file(input_name, &exists, nullptr);
  if (!exists) {
    // Where the system could not look at the name, it says why.
    show_failure_cause();
    stop_with(left_adjusted_trimmed_value(input_name), "does not exist, stopping program");
  }
  stop_if_full_name_too_long(input_name, full_name);
  inquire_file(input_name, nullptr, &full_name);
  input_name.copy_from(full_name);
}

// The output file's name (the input's with ".new" when none is given), replaced by its full
// name.
void ask_output_name(const std::string_view* given, answer& a, const text_field& input_name,
                     const file_permissions& permissions, text_field& output_name,
                     text_field& full_name) {
  bool exists = false;
  ask("Enter filename of modified GHCNh file or <Enter> to use input file with .new extension",
      given, a);
  take_name(a, output_name);
  if (trimmed_length(output_name) == 0)
    dispatch_failure(write_formatted(output_name, with_suffix,
                                     {left_adjusted_trimmed_value(input_name), ".new"}));
  dispatch_failure(check_name(output_channel, output_name));
  stop_if_full_name_too_long(output_name, full_name);
  inquire_file(output_name, &exists, &full_name);
  output_name.copy_from(full_name);
  if (!exists) {
    // The creation probe: the output file is made now, empty, so a name that cannot be
    // created stops the run before the WBAN number is asked for.
    const status io_status =
        open_channel(output_channel, output_name, text_of("unknown"), permissions);
    if (io_status != success) {
      // The stop's own words say only that the file is not there; the system says why.
      show_failure_cause();
      stop_with(left_adjusted_trimmed_value(output_name), "does not exist, stopping program");
    }
    dispatch_failure(close_channel(output_channel));
  }
}

// The WBAN number, 99999 when none is given; the run stops at one that is not valid.
// The whole answer is read, so that no digit beyond a field's end is lost.
std::int32_t ask_wban(const std::string_view* given, answer& a) {
  constexpr std::string_view invalid = "is an invalid WBAN number entry, stopping program";
  std::int32_t wban = wban_unset;
  ask("Enter WBAN number (up to 5 digits) or <Enter> to accept default value of 99999", given, a);
  const text_view typed = left_adjusted_trimmed_value(a.text);
  if (!a.whole()) stop_with_cut(typed, invalid);
  if (typed.empty()) return max_wban;
  const status io_status = read_free_integer(a.text, wban);
  // A negative number could only fill every station field with asterisks.
  if (io_status != success || wban > max_wban || wban < 0) stop_with(typed, invalid);
  return wban;
}

void show_answers(const text_field& input_name, const text_field& output_name, std::int32_t wban) {
  dispatch_failure(write_formatted(console_output_channel, two_texts,
                                   {"Input file:", left_adjusted_trimmed_value(input_name)}));
  dispatch_failure(write_formatted(console_output_channel, labelled_text,
                                   {"Output file:", left_adjusted_trimmed_value(output_name)}));
  dispatch_failure(write_formatted(console_output_channel, labelled_number, {"WBAN:", wban}));
}

}  // namespace

}  // namespace wbanstamp

int WBANSTAMP(const wbanstamp::given_answers* given) {
  using namespace textio;
  using namespace wbanstamp;
  text_field input_name(700), output_name(700), full_name(700);
  text_field length_text(10), read_format(20);
  answer answer_text;

  // One path whichever way the answers come: given ones skip the prompts and standard input.
  build_text_format(record_length, length_text, read_format);
  ask_input_name(given ? &given->input_name : nullptr, answer_text, input_name, full_name);
  // Answers given are all known at once: a WBAN number that is not valid stops the run before
  // the output is created. The dialogue asks for it last.
  std::int32_t wban = given ? ask_wban(&given->wban, answer_text) : wban_unset;
  // The output is a copy of the input, no more open to others than it: its permissions are
  // taken once, for the creation probe and the pass alike.
  const file_permissions copy_permissions = permissions_like(input_name);
  ask_output_name(given ? &given->output_name : nullptr, answer_text, input_name, copy_permissions,
                  output_name, full_name);
  if (!given) wban = ask_wban(nullptr, answer_text);
  show_answers(input_name, output_name, wban);

  // On the run's own stack, which lives until the process ends.
  stamping_pass pass;
  const bool had_errors = pass.run(input_name, output_name, wban, read_format, copy_permissions);
  return had_errors ? 1 : 0;
}
