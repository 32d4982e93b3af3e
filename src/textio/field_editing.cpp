#include "textio/field_editing.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "channel_table.h"
#include "failure_facts.h"
#include "field_editing_detail.h"
#include "record_stream.h"

namespace textio {
namespace {

using detail::edit_item;
using detail::edit_items;
using detail::item_kind;

constexpr std::size_t max_group_depth = 8;
constexpr std::size_t excerpt_limit = 80;
constexpr std::uint32_t max_number = std::numeric_limits<std::int32_t>::max();

// Blank, tab, line feed, vertical tab, form feed or carriage return.
bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A format text read with its white space skipped, wherever it stands.
class cursor {
 public:
  static constexpr char end_of_text = 0;
  explicit cursor(text_view text) : text_(text) {}
  // The next character that is not white space, in upper case. A NUL in the text is as
  // wrong there as the end of the text, and fails at the same place.
  char peek() {
    if (!found_) {  // the grammar asks several times for the same character
      while (at_ < text_.size() && is_white(text_[at_])) ++at_;
      next_ = at_ < text_.size() ? upper(text_[at_]) : end_of_text;
      found_ = true;
    }
    return next_;
  }
  void take() {
    ++at_;
    found_ = false;
  }
  std::size_t at() const { return at_; }
  text_view text() const { return text_; }

 private:
  text_view text_;
  std::size_t at_ = 0;
  char next_ = end_of_text;
  bool found_ = false;
};

// The compiler, one function per rule of the grammar:
//   format := "(" group
//   group  := { "," | "/" | item } ")"
//   item   := [count] ( "A" [width] | "I" [width ["." digits]] | "X" | "(" group )
// Characters after the ")" that closes the format are never looked at.
class format_compiler {
 public:
  format_compiler(text_view text, edit_items& out) : in_(text), out_(out) {}

  status run() {
    out_.clear();
    if (in_.peek() != '(') return fail(in_.at());
    in_.take();
    if (const status s = parse_group(1, 1); s != success) return s;
    out_.push_back({.kind = item_kind::end});
    return success;
  }

 private:
  struct number {
    std::uint32_t value = 0;
    bool written = false;
  };

  // The digits at the cursor. No number of a format is signed, yet a sign may stand where no
  // digits are pending (the stamp format of a record without "|" carries one): the text is
  // wrong where the digits after the sign end, and at a sign that follows digits.
  status parse_number(number& n) {
    n = {};
    const bool is_signed = is_sign(in_.peek());
    if (is_signed) in_.take();
    for (char c; is_digit(c = in_.peek()); in_.take()) {
      const std::uint64_t v = std::uint64_t{n.value} * 10 + static_cast<std::uint32_t>(c - '0');
      if (v > max_number) return fail(in_.at());
      n.value = static_cast<std::uint32_t>(v);
      n.written = true;
    }
    if (is_signed || (n.written && is_sign(in_.peek()))) return fail(in_.at());
    return success;
  }

  // The count in front of a field, a skip or a group: 1 when none is written, never 0.
  status parse_count(std::uint32_t& count) {
    number n;
    if (const status s = parse_number(n); s != success) return s;
    if (n.written && n.value == 0) return fail(in_.at());
    count = n.written ? n.value : 1;
    return success;
  }

  // A or I and what follows the letter: a width, for I also "." and the least digit count.
  status parse_field(item_kind kind, std::uint32_t repeat) {
    number width;
    if (const status s = parse_number(width); s != success) return s;
    edit_item e{.kind = kind, .repeat = repeat, .width = width.value};
    e.has_width = width.written || kind == item_kind::integer;  // I alone: minimal width
    if (in_.peek() == '.') {
      if (kind != item_kind::integer || !width.written) return fail(in_.at());
      in_.take();
      if (!is_digit(in_.peek())) return fail(in_.at());
      number digits;
      if (const status s = parse_number(digits); s != success) return s;
      e.min_digits = static_cast<std::uint8_t>(std::min<std::uint32_t>(digits.value, 255));
    }
    out_.push_back(e);
    return success;
  }

  status parse_item(std::size_t depth) {
    std::uint32_t count = 1;
    if (const status s = parse_count(count); s != success) return s;
    const char c = in_.peek();
    const std::size_t at = in_.at();
    in_.take();
    switch (c) {
      case 'A': return parse_field(item_kind::text, count);
      case 'I': return parse_field(item_kind::integer, count);
      case 'X': out_.push_back({.kind = item_kind::skip, .repeat = count}); return success;
      case '(':
        if (depth == max_group_depth) return fail(at);
        return parse_group(count, depth + 1);
      default: return fail(at);
    }
  }

  // The items up to the group's ")". A group walked once changes nothing, so it is left out
  // of the compiled format; the outer parentheses of every format are such a group.
  status parse_group(std::uint32_t repeat, std::size_t depth) {
    if (repeat != 1) out_.push_back({.kind = item_kind::group_open, .repeat = repeat});
    for (char c; (c = in_.peek()) != ')';) {
      if (c == ',' || c == '/') {
        in_.take();
        if (c == '/') out_.push_back({.kind = item_kind::record_break});
      } else if (const status s = parse_item(depth); s != success) {
        return s;
      }
    }
    in_.take();
    if (repeat != 1) out_.push_back({.kind = item_kind::group_close});
    return success;
  }

  // Notes the text from the failing character on, for the report.
  status fail(std::size_t at) {
    const text_view text = in_.text();
    const std::size_t from = std::min(at, text.size());
    note_failure(internal_channel, internal_name);
    note_excerpt(as_string(text.subspan(from, std::min(excerpt_limit, text.size() - from))));
    return format_syntax;
  }

  cursor in_;
  edit_items& out_;
};

// Where a write puts its characters: an internal record, or a channel's record.
struct internal_sink {
  char* chars;
  std::size_t capacity;
  std::size_t high = 0;  // end of what was written
  status room(std::size_t at, std::size_t w, char*& out) {
    if (at + w > capacity) {
      note_failure(internal_channel, internal_name);
      return record_overflow;
    }
    out = chars + at;
    high = std::max(high, at + w);
    return success;
  }
  status end_record() {
    // An internal record is one record: a second one does not fit.
    note_failure(internal_channel, internal_name);
    return record_overflow;
  }
};

// Renders the value in exactly w characters: right-justified, or its first w characters.
// Inline: every record of the pass goes through it. The keyword is what keeps it in line: as
// a plain function it is left out of line and costs the pass 17 instructions a record (1.9%).
inline void render_text_field(text_view value, std::size_t w, char* out) {
  if (w >= value.size()) {
    if (w > value.size()) std::memset(out, blank, w - value.size());
    if (!value.empty()) std::memcpy(out + (w - value.size()), value.data(), value.size());
    return;
  }
  std::memcpy(out, value.data(), w);
}

struct channel_sink {
  channel_record& r;
  status room(std::size_t at, std::size_t w, char*& out) {
    char* chars = nullptr;
    if (const status s = r.records.room(at, w, chars); s != success) return s;
    out = chars + at;
    return success;
  }
  status end_record() { return r.records.end_record(); }
};

// A text value at `at` in a field of the item's width, or of its own length without one.
template <typename sink>
status put_text(sink& out, const edit_item& e, text_view value, std::size_t& at) {
  const std::size_t w = e.has_width ? e.width : value.size();
  char* chars = nullptr;
  if (const status s = out.room(at, w, chars); s != success) return s;
  render_text_field(value, w, chars);
  at += w;
  return success;
}

template <typename sink>
status put_item(sink& out, const edit_item& e, const output_item& item, std::size_t& at,
                bool& overflowed) {
  if (e.kind == item_kind::text && !item.is_integer) return put_text(out, e, item.text, at);
  char* chars = nullptr;
  if (e.kind == item_kind::integer && item.is_integer && e.width == 0) {
    char scratch[256];
    const std::size_t n = render_minimal_integer(item.value, e.min_digits, scratch);
    if (const status s = out.room(at, n, chars); s != success) return s;
    std::memcpy(chars, scratch, n);
    at += n;
    return success;
  }
  if (e.kind == item_kind::text) {  // an integer under A: its digits as text
    char digits[16];
    const std::size_t n = render_minimal_integer(item.value, 1, digits);
    const std::size_t w = e.has_width ? e.width : n;
    if (const status s = out.room(at, w, chars); s != success) return s;
    render_text_field({digits, n}, w, chars);
    at += w;
    return success;
  }
  if (const status s = out.room(at, e.width, chars); s != success) return s;
  if (item.is_integer) {
    overflowed |= render_integer_field(item.value, e.width, e.min_digits, chars);
  } else {  // a text under I cannot be shown
    std::memset(chars, '*', e.width);
    overflowed = true;
  }
  at += e.width;
  return success;
}

// Walks the format over `item_count` items: `field(e, index, at)` carries out a field for
// the item of that index, `record_break()` a "/". Stops at the end of the format or at the
// first field for which no item is left, after carrying out the skips and breaks before it.
// One loop over a switch on the item kinds, whose state (position, items taken, the group
// stack) sits in the loop: the arms share it too much to stand apart.
template <typename on_field, typename on_break>
status walk(const compiled_format& f, std::size_t item_count, on_field field,
            on_break record_break) {
  // A group pass that takes no item and ends no record only moves the position, and so
  // does every pass after it: those are added up instead of walked.
  struct level {
    std::size_t open;
    std::uint32_t left;
    std::size_t next_at_pass, at_pass, breaks_at_pass;
  };
  constexpr std::size_t max_position = std::size_t{1} << 40;
  level stack[max_group_depth];
  std::size_t depth = 0, breaks = 0, next = 0, at = 0;
  const edit_items& code = f.items;
  for (std::size_t k = 0; k < code.size(); ++k) {
    const edit_item& e = code[k];
    switch (e.kind) {
      case item_kind::text:
      case item_kind::integer:
        for (std::uint32_t r = 0; r < e.repeat; ++r) {
          if (next == item_count) return success;
          if (const status s = field(e, next++, at); s != success) return s;
        }
        break;
      case item_kind::skip: at = std::min(at + e.repeat, max_position); break;
      case item_kind::record_break:
        if (const status s = record_break(); s != success) return s;
        at = 0;
        ++breaks;
        break;
      case item_kind::group_open: stack[depth++] = {k, e.repeat, next, at, breaks}; break;
      case item_kind::group_close: {
        level& g = stack[depth - 1];
        if (--g.left == 0) {
          --depth;
        } else if (next == g.next_at_pass && breaks == g.breaks_at_pass) {
          const std::size_t step = at - g.at_pass;
          if (step > 0 && at < max_position)
            at = g.left >= (max_position - at) / step ? max_position : at + g.left * step;
          --depth;
        } else {
          g.next_at_pass = next;
          g.at_pass = at;
          g.breaks_at_pass = breaks;
          k = g.open;
        }
        break;
      }
      case item_kind::end: return success;
    }
  }
  return success;
}

template <typename sink>
status write_items(sink& out, const compiled_format& f, std::span<const output_item> items,
                   bool& overflowed) {
  return walk(
      f, items.size(),
      [&](const edit_item& e, std::size_t i, std::size_t& at) {
        return put_item(out, e, items[i], at, overflowed);
      },
      [&] { return out.end_record(); });
}

// A text field of the record at `at`, w characters wide, into the variable: its last L
// characters, or all w and blanks after them; what lies past the record's end is blank.
void take_from_record(text_view record, std::size_t at, std::size_t w, text_field& variable) {
  const std::size_t l = variable.length();
  const std::size_t from = w >= l ? at + (w - l) : at;
  const std::size_t count = std::min(w, l);
  if (from >= record.size()) return store_text(variable, {});
  store_text(variable, record.subspan(from, std::min(count, record.size() - from)));
}

// A record of one text value, the commonest statement of all (every record of the pass).
status write_text_record(channel_record& r, const edit_item& e, text_view value) {
  channel_sink out{r};
  std::size_t at = 0;
  if (const status s = put_text(out, e, value, at); s != success) return s;
  return out.end_record();
}

// A record read into one text variable: without the layout of several fields.
status read_text_record(channel_record& r, const edit_item& e, text_field& variable) {
  const std::size_t w = e.has_width ? e.width : variable.length();
  record_view record;
  const status s = r.records.read(w, record);
  if (s != success) [[unlikely]] {
    if (s == end_of_data) note_failure(r.number, r.name);
    return s;
  }
  // A field as wide as the variable is the record itself, the commonest read of all.
  if (w == variable.length())
    store_text(variable, record.bytes);
  else
    take_from_record(record.bytes, 0, w, variable);
  return success;
}

status write_internal(const internal_record& target, const compiled_format& code,
                      std::span<const output_item> items) {
  text_field& field = *target.field;
  field.blank_range(target.offset, target.length);
  internal_sink out{field.writable(target.offset, target.length).data(), target.length};
  bool overflowed = false;
  const status s = write_items(out, code, items, overflowed);
  field.wrote_range(target.offset, target.length, target.offset + out.high);
  if (s != success) return s;
  if (overflowed) {
    note_failure(internal_channel, internal_name);
    return output_conversion;
  }
  return success;
}

// A format text that fails on a channel statement is reported for that channel.
status format_failure_on(channel c, status s) {
  const std::string excerpt = last_failure().excerpt;
  note_failure(c, channel_name(c));
  note_excerpt(excerpt);
  return s;
}

// The statements of several fields, or of other items: the walk through the format.
// Out of line: laid into write_formatted, whose one-field path every record of the pass
// takes, the walk costs the pass 7 instructions a record (0.8%, callgrind).
[[gnu::noinline]] status write_items_to(channel_record& r, const compiled_format& code,
                                        std::span<const output_item> items) {
  channel_sink out{r};
  bool overflowed = false;
  if (const status s = write_items(out, code, items, overflowed); s != success) return s;
  if (const status s = out.end_record(); s != success) return s;
  if (overflowed) {
    note_failure(r.number, r.name);
    return output_conversion;
  }
  return success;
}

// Several variables: the format is walked for the reach of their fields, the record read
// and kept only that far, however long it is, then the walk fills the variables.
// Out of line: laid into read_formatted, whose one-field path every record of the pass
// takes, the walk costs the pass 18 instructions a record (2%, callgrind).
[[gnu::noinline]] status read_items_from(channel_record& r, const compiled_format& code,
                                         std::span<text_field* const> items) {
  const auto width = [&](const edit_item& e, std::size_t i) {
    return e.has_width ? e.width : items[i]->length();
  };
  std::size_t reach = 0;
  const auto measure = [&](const edit_item& e, std::size_t i, std::size_t& at) {
    // This program reads text fields only.
    if (e.kind != item_kind::text) return format_syntax;
    at += width(e, i);
    reach = std::max(reach, at);
    return success;
  };
  if (const status s = walk(code, items.size(), measure, [] { return format_syntax; });
      s != success) {
    note_failure(r.number, r.name);
    return s;
  }
  record_view record;
  const status s = r.records.read(reach, record);
  if (s == end_of_data) note_failure(r.number, r.name);
  if (s != success) return s;
  const auto take = [&](const edit_item& e, std::size_t i, std::size_t& at) {
    take_from_record(record.bytes, at, width(e, i), *items[i]);
    at += width(e, i);
    return success;
  };
  return walk(code, items.size(), take, [] { return success; });
}

}  // namespace

namespace detail {

edit_items& edit_items::operator=(const edit_items& other) {
  if (this == &other) return *this;
  clear();
  for (const edit_item& e : other) push_back(e);
  return *this;
}

edit_items& edit_items::operator=(edit_items&& other) noexcept {
  if (this == &other) return *this;
  std::copy(std::begin(other.place_), std::end(other.place_), place_);
  size_ = std::exchange(other.size_, 0);
  spilled_ = std::exchange(other.spilled_, 0);
  short_of_memory_ = std::exchange(other.short_of_memory_, false);
  spill_ = std::move(other.spill_);
  return *this;
}

void edit_items::push_back(const edit_item& e) {
  const std::uint32_t capacity = spilled_ != 0 ? spilled_ : in_place;
  if (size_ == capacity) {
    // Without throwing: a statement yields a status, and where memory is this short even a
    // failed new may find none to throw with.
    std::unique_ptr<edit_item[], free_items> bigger(
        static_cast<edit_item*>(std::malloc(2 * std::size_t{capacity} * sizeof(edit_item))));
    if (bigger == nullptr) {
      short_of_memory_ = true;
      return;
    }
    std::copy(begin(), end(), bigger.get());
    spill_ = std::move(bigger);
    spilled_ = 2 * capacity;
  }
  (spilled_ != 0 ? spill_.get() : place_)[size_++] = e;
}

}  // namespace detail

status compile_format(text_view text, compiled_format& out) {
  const status s = format_compiler(text, out.items).run();
  // What a failed compile built so far goes, so that no one takes it for a format.
  if (s != success) out.items.clear();
  const edit_items& items = out.items;
  if (items.short_of_memory()) {
    // No facts are noted: 41 has none.
    out.items.clear();
    out.single_text_field_ = false;
    return insufficient_memory;
  }
  out.single_text_field_ =
      items.size() == 2 && items[0].kind == item_kind::text && items[0].repeat == 1;
  return s;
}

const compiled_format* fixed_format::compiled() const {
  std::call_once(compiled_once_, [this] {
    const status s = compile_format(text_of(text_), compiled_);
    // The program's own texts are formats: only memory can fail them.
    assert(s == success || s == insufficient_memory);
    usable_ = s == success;
  });
  return usable_ ? &compiled_ : nullptr;
}

// Out of line: every caller is in this file, and the optimiser inlines it there all the same.
status format_ref::resolve(const compiled_format*& out) const {
  if (compiled_ == nullptr) return compile_text(out);
  out = compiled_;
  return success;
}

status format_ref::compile_text(const compiled_format*& out) const {
  // Statements of one thread never nest, so one compiled format serves them all.
  thread_local compiled_format once;
  out = &once;
  return compile_format(text_, once);
}

status write_formatted(const internal_record& target, const format_ref& f,
                       std::span<const output_item> items) {
  const compiled_format* code = nullptr;
  if (const status s = f.resolve(code); s != success) return s;
  return write_internal(target, *code, items);
}

status write_formatted(channel c, const format_ref& f, std::span<const output_item> items) {
  const compiled_format* code = nullptr;
  if (const status s = f.resolve(code); s != success) return format_failure_on(c, s);
  const statement guard(c);
  if (guard.begun() != success) return guard.begun();
  channel_record& r = guard.record();
  if (code->single_text_field() && !items.empty() && !items[0].is_integer)
    return write_text_record(r, code->items[0], items[0].text);
  return write_items_to(r, *code, items);
}

status read_formatted(channel c, const format_ref& f, std::span<text_field* const> items) {
  const compiled_format* code = nullptr;
  if (const status s = f.resolve(code); s != success) return format_failure_on(c, s);
  const statement guard(c);
  if (guard.begun() != success) return guard.begun();
  channel_record& r = guard.record();
  if (code->single_text_field() && !items.empty())
    return read_text_record(r, code->items[0], *items[0]);
  return read_items_from(r, *code, items);
}

bool render_integer_field(std::int32_t v, std::size_t w, unsigned m, char* out) {
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  std::uint32_t magnitude =
      v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
  static constexpr std::uint32_t powers[] = {1,      10,      100,      1000,      10000,
                                             100000, 1000000, 10000000, 100000000, 1000000000};
  // Digits of |v|, none for 0: estimated from its bit length, then corrected.
  const std::size_t estimate = (static_cast<std::size_t>(std::bit_width(magnitude)) * 1233) >> 12;
  const std::size_t n = estimate + (magnitude >= powers[estimate] ? 1 : 0);
  const std::size_t shown = std::min<std::size_t>(std::max<std::size_t>(n, m), w);
  // No column left for a digit, or for the sign.
  if (n > w || (v < 0 && shown == w)) {
    std::memset(out, '*', w);
    return true;
  }
  // Right to left: digits two at a time, zeros, the sign, blanks.
  char* p = out + w;
  while (magnitude >= 100) {
    p -= 2;
    std::memcpy(p, pairs + 2 * (magnitude % 100), 2);
    magnitude /= 100;
  }
  if (magnitude >= 10) {
    p -= 2;
    std::memcpy(p, pairs + 2 * magnitude, 2);
  } else if (magnitude > 0) {
    *--p = static_cast<char>('0' + magnitude);
  }
  for (char* const zeros_end = out + (w - shown); p > zeros_end;) *--p = '0';
  if (v < 0) *--p = '-';
  while (p > out) *--p = blank;
  return false;
}

std::size_t render_minimal_integer(std::int32_t v, unsigned m, char* out) {
  const std::size_t w = m > 12 ? m + 1 : 12;
  char scratch[257];
  render_integer_field(v, w, m, scratch);
  std::size_t first = 0;
  while (first < w && scratch[first] == blank) ++first;
  if (first == w) {
    out[0] = blank;
    return 1;
  }
  std::memcpy(out, scratch + first, w - first);
  return w - first;
}

}  // namespace textio
