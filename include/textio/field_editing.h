// field_editing.h: formats and the fields they edit. A format (fixed, or a format text built
// while the tool runs and compiled when used) and a list of items decide which characters a
// record holds: text fields, integer fields with zero fill and asterisk overflow, skips and
// record breaks, written into a channel's record or into a text field (an internal record).
#ifndef TEXTIO_FIELD_EDITING_H
#define TEXTIO_FIELD_EDITING_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "textio/status.h"
#include "textio/text_field.h"

namespace textio {
namespace detail {

// The compiled items of a format, which a compiled_format holds in place; only field
// editing's own code reads them.
enum class item_kind : std::uint8_t {
  text,
  integer,
  skip,
  record_break,
  group_open,
  group_close,
  end
};

struct edit_item {
  item_kind kind = item_kind::end;
  bool has_width = false;       // A without a width takes the item's own length
  std::uint8_t min_digits = 1;  // integer fields: at least this many digits
  std::uint32_t repeat = 1;     // fields and groups; the count of a skip
  std::uint32_t width = 0;
};

/// The items of a compiled format. A format of a field or two, the commonest kind, keeps them
/// in place: one cache line holds the whole format, and compiling it allocates nothing.
class edit_items {
 public:
  edit_items() = default;
  edit_items(const edit_items& other) { *this = other; }
  edit_items& operator=(const edit_items& other);
  edit_items(edit_items&& other) noexcept { *this = std::move(other); }
  edit_items& operator=(edit_items&& other) noexcept;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const edit_item& operator[](std::size_t k) const { return data()[k]; }
  const edit_item* begin() const { return data(); }
  const edit_item* end() const { return data() + size_; }
  void clear() {
    size_ = 0;
    short_of_memory_ = false;
  }
  /// Appends the item; where memory for it cannot be had, the item is dropped and
  /// short_of_memory says so until the next clear.
  void push_back(const edit_item& e);
  bool short_of_memory() const { return short_of_memory_; }

 private:
  static constexpr std::uint32_t in_place = 3;
  const edit_item* data() const { return spilled_ != 0 ? spill_.get() : place_; }
  edit_item place_[in_place];
  std::uint32_t size_ = 0;
  // The capacity of spill_, where all items live once there were more than fit in place.
  std::uint32_t spilled_ = 0;
  bool short_of_memory_ = false;
  // Taken from malloc, which fails without an exception even where the runtime's own
  // memory for throwing one is gone.
  struct free_items {
    void operator()(edit_item* p) const { std::free(p); }
  };
  std::unique_ptr<edit_item[], free_items> spill_;
};

}  // namespace detail

/// A compiled format: its items, and whether they are one text field alone, the commonest
/// format ("(a640)", "(A)"), whose statements go straight to the record.
class compiled_format {
 public:
  detail::edit_items items;
  bool single_text_field() const { return single_text_field_; }
  /// Whether a read through it takes a record of `length` characters whole: one text field,
  /// of no width or of that width.
  bool takes_whole_records(std::size_t length) const {
    return single_text_field_ && (!items[0].has_width || items[0].width == length);
  }
  /// True until a text compiled into it, and again after a text failed to.
  bool empty() const { return items.empty(); }

 private:
  friend status compile_format(text_view text, compiled_format& out);
  // Kept, not derived from the items: every statement of the pass asks, and deriving it
  // there costs the pass 6.5 instructions a record (0.7%).
  bool single_text_field_ = false;
};

/// Compiles a format text (the whole field, blanks included). On failure 62, with the text
/// from the failing character on noted for the report, and `out` left empty; 41 when memory
/// ran out.
[[nodiscard]] status compile_format(text_view text, compiled_format& out);
/// A format of the program's own, written in its source. Made before the program starts, it
/// holds only its text; the first statement that uses it compiles it, once for the process.
class fixed_format {
 public:
  constexpr explicit fixed_format(std::string_view text) : text_(text) {}
  fixed_format(const fixed_format&) = delete;
  fixed_format& operator=(const fixed_format&) = delete;
  /// The compiled form; null where it could not be compiled (memory ran out), and a statement
  /// then compiles the text as any other format text, with its status.
  const compiled_format* compiled() const;
  text_view text() const { return text_of(text_); }

 private:
  std::string_view text_;
  mutable std::once_flag compiled_once_;
  mutable compiled_format compiled_;
  mutable bool usable_ = false;
};

/// A format as a statement takes it: compiled already, a fixed one, or a format text, which
/// the statement compiles each time it runs (a caller that uses a text often compiles it once
/// itself).
class format_ref {
 public:
  format_ref(const compiled_format& compiled) : compiled_(&compiled) {}
  format_ref(const fixed_format& fixed)
      : compiled_(fixed.compiled()), text_(compiled_ == nullptr ? fixed.text() : text_view{}) {}
  format_ref(text_view text) : text_(text) {}
  format_ref(const text_field& text) : text_(text.view()) {}
  /// The compiled form, valid until the next statement of this thread; a format text that
  /// fails to compile gives 62.
  [[nodiscard]] status resolve(const compiled_format*& out) const;

 private:
  status compile_text(const compiled_format*& out) const;
  const compiled_format* compiled_ = nullptr;
  text_view text_;
};

/// An output item: a text value or a 32-bit integer.
struct output_item {
  output_item(text_view v) : text(v) {}
  output_item(std::string_view v) : text(text_of(v)) {}
  output_item(const char* v) : output_item(std::string_view(v)) {}
  output_item(std::int32_t v) : value(v), is_integer(true) {}
  text_view text;
  std::int32_t value = 0;
  bool is_integer = false;
};

/// A text field, or characters s to e of it, as the target of a write.
struct internal_record {
  internal_record(text_field& f) : field(&f), offset(0), length(f.length()) {}
  internal_record(text_field& f, std::size_t s, std::size_t e)
      : field(&f), offset(s - 1), length(e >= s ? e - s + 1 : 0) {}
  text_field* field;
  std::size_t offset;
  std::size_t length;
};

/// Writes the items into the internal record through the format: compiled first, then the
/// target blanked and filled. 62 bad format, 66 a field that does not fit, 63 (after the
/// write completed) when an integer field overflowed into asterisks.
[[nodiscard]] status write_formatted(const internal_record& target, const format_ref& f,
                                     std::span<const output_item> items);
/// Same onto a channel: each record break and the end of the statement write one record.
[[nodiscard]] status write_formatted(channel c, const format_ref& f,
                                     std::span<const output_item> items);
/// Reads one record of the channel into the text variables. -1 at the end of data.
[[nodiscard]] status read_formatted(channel c, const format_ref& f,
                                    std::span<text_field* const> items);

// The same statements with their items written out in the call.
[[nodiscard]] inline status write_formatted(const internal_record& target, const format_ref& f,
                                            std::initializer_list<output_item> items) {
  return write_formatted(target, f, std::span(items.begin(), items.size()));
}
[[nodiscard]] inline status write_formatted(channel c, const format_ref& f,
                                            std::initializer_list<output_item> items) {
  return write_formatted(c, f, std::span(items.begin(), items.size()));
}
[[nodiscard]] inline status read_formatted(channel c, const format_ref& f,
                                           std::initializer_list<text_field*> items) {
  return read_formatted(c, f, std::span(items.begin(), items.size()));
}

}  // namespace textio

#endif
