// Format texts compiled and written into internal records: arbitrary texts and items, a field
// of 0 to 300 characters and a substring of it as the target.
//
// Input layout (integers little-endian, missing bytes read as 0):
//   2 bytes field length L (mod 301); 2 bytes start s (1 + value mod L+1); 2 bytes end e
//   (value mod L+1; e < s is an empty target); 1 byte fill character and 1 byte fill length
//   (255: the whole field): the field holds that many fill characters, then blanks;
//   1 byte format length n, then the n bytes of the format text;
//   then up to 8 items, each a tag byte: with its high bit set a 32-bit integer in the next
//   4 bytes, else a text of (tag & 127) bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "textio/field_editing.h"
#include "textio/termination.h"
#include "textio/text_field.h"

namespace {

using namespace textio;

constexpr std::size_t max_field = 300;
constexpr std::size_t max_items = 8;

class reader {
 public:
  reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t u16() { return byte() | byte() << 8; }
  std::uint32_t u32() { return u16() | u16() << 16; }
  std::string bytes(std::size_t n) {
    n = std::min(n, size_ - at_);
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }
  bool done() const { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct item {
  std::string text;
  std::int32_t value = 0;
  bool is_integer = false;
  output_item as_output() const {
    return is_integer ? output_item(value) : output_item(text_of(text));
  }
};

status write_items(internal_record target, text_view format, const std::vector<item>& v) {
  std::vector<output_item> items;
  for (const item& it : v) items.push_back(it.as_output());
  return write_formatted(target, format, items);
}

[[noreturn]] void fail(const char* what, status s) {
  std::fprintf(stderr, "fuzz_format: %s (status %d)\n", what, static_cast<int>(s));
  std::abort();
}

std::string contents(const text_field& f) { return {f.view().data(), f.length()}; }

// Every position past reach() must be blank: the field's own promise.
void check_reach(const text_field& f, status s) {
  const text_view v = f.view();
  if (f.reach() > f.length()) fail("reach beyond the field", s);
  for (std::size_t i = f.reach(); i < f.length(); ++i)
    if (v[i] != blank) fail("a non-blank character past reach()", s);
}

struct outcome {
  status s;
  std::string field;
};

outcome run(const std::string& initial, std::size_t first, std::size_t last,
            const std::string& format, const std::vector<item>& items) {
  text_field field(initial.size());
  store_text(field, text_of(initial));
  const status s = write_items(internal_record(field, first, last), text_of(format), items);
  check_reach(field, s);
  return {s, contents(field)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reader in(data, size);
  const std::size_t length = in.u16() % (max_field + 1);
  const std::size_t first = 1 + in.u16() % (length + 1);
  const std::size_t last = in.u16() % (length + 1);
  const char fill = static_cast<char>(in.byte());
  const std::uint32_t fill_raw = in.byte();
  const std::size_t filled = fill_raw == 255 ? length : std::min<std::size_t>(fill_raw, length);
  const std::string format = in.bytes(in.byte());
  std::vector<item> items;
  while (!in.done() && items.size() < max_items) {
    const std::uint32_t tag = in.byte();
    item it;
    if (tag & 0x80) {
      it.is_integer = true;
      it.value = static_cast<std::int32_t>(in.u32());
    } else {
      it.text = in.bytes(tag & 0x7f);
    }
    items.push_back(std::move(it));
  }

  std::string initial(length, ' ');
  initial.replace(0, filled, filled, fill);
  const std::size_t offset = first - 1;
  const std::size_t span = last >= first ? last - first + 1 : 0;

  compiled_format compiled;
  const status compiled_status = compile_format(text_of(format), compiled);
  if (compiled_status != success && compiled_status != format_syntax)
    fail("compile_format returned neither 0 nor 62", compiled_status);

  const outcome once = run(initial, first, last, format, items);
  const status s = once.s;
  if (s != success && s != format_syntax && s != output_conversion && s != record_overflow)
    fail("write_formatted returned a status outside 0, 62, 63, 66", s);
  if ((s == format_syntax) != (compiled_status == format_syntax))
    fail("the write and compile_format disagree on the format text", s);
  if (s == format_syntax && once.field != initial) fail("a bad format text touched the field", s);
  if (once.field.compare(0, offset, initial, 0, offset) != 0 ||
      once.field.compare(offset + span, std::string::npos, initial, offset + span,
                         std::string::npos) != 0)
    fail("a character outside the target changed", s);

  // The same statement again: compiling the text is a pure function of it.
  const outcome twice = run(initial, first, last, format, items);
  if (twice.s != s || twice.field != once.field) fail("the same write gave another result", s);
  return 0;
}
