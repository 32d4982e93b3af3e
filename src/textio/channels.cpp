#include "textio/channels.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "channel_table.h"
#include "channels_detail.h"
#include "failure_facts.h"
#include "record_stream.h"

namespace textio {
namespace {

namespace pf = platform;

// A device name; a console device reaches standard streams: input, output, or both.
struct device_entry {
  std::string_view name;
  bool with_extension;            // also names the device with an extension ("NUL.txt")
  std::string_view channel_name;  // empty: the name as given
  bool reads = false, writes = false;
  pf::standard_stream out_stream = pf::standard_stream::output;
};
constexpr device_entry devices[] = {{"CON", true, "", true, true},
                                    {"CONOUT$", false, "", false, true},
                                    {"CONIN$", false, "", true, false},
                                    {"ERR", false, "", false, true, pf::standard_stream::error},
                                    {"USER", false, "CON", true, true},
                                    {"NUL", true, ""},
                                    {"PRN", true, ""},
                                    {"COM2", true, ""},
                                    {"COM3", true, ""},
                                    {"COM4", true, ""},
                                    {"LPT1", false, ""},
                                    {"LPT2", false, ""},
                                    {"LPT3", false, ""},
                                    {"LPT4", false, ""},
                                    {"AUX", true, "COM1"},
                                    {"COM1", true, "COM1"},
                                    {"LINE", false, "COM1"}};

// The name up to its last ".", when an extension follows it.
std::string_view base_of(std::string_view name, bool& has_extension) {
  const std::size_t dot = name.rfind('.');
  has_extension = dot != std::string_view::npos && dot + 1 < name.size();
  return has_extension ? name.substr(0, dot) : name;
}

// The device a name denotes, if any; the whole base is compared.
const device_entry* device_of(std::string_view name) {
  bool has_extension = false;
  const std::string_view base = base_of(name, has_extension);
  for (const device_entry& d : devices)
    if (equal_ignoring_case(base, d.name) && (!has_extension || d.with_extension)) return &d;
  return nullptr;
}

enum class open_status : std::uint8_t { old, unknown, replace };

bool parse_status(text_view text, open_status& out) {
  const std::string_view s = as_string(trimmed_value(text));
  if (equal_ignoring_case(s, "old"))
    out = open_status::old;
  else if (equal_ignoring_case(s, "unknown"))
    out = open_status::unknown;
  else if (equal_ignoring_case(s, "replace"))
    out = open_status::replace;
  else
    return false;
  return true;
}

// The open-failure table: which number a reason gives, and whether the reason is kept.
status open_failure_number(pf::reason why, bool& keep_reason) {
  keep_reason = false;
  switch (why) {
    case pf::reason::not_found:
    case pf::reason::path_not_found: return file_not_found;
    case pf::reason::access_denied: return permission_denied;
    case pf::reason::no_such_device: return no_such_device;
    case pf::reason::file_exists: return cannot_overwrite;
    case pf::reason::bad_name: return file_name_error;
    case pf::reason::name_too_long: return path_too_long;
    default: keep_reason = true; return open_failure;
  }
}

status fail_open(channel c, std::string_view name, pf::failure f) {
  bool keep = false;
  const status number = open_failure_number(f.why, keep);
  note_failure(c, name, keep ? f : pf::failure{});
  note_cause(f);
  return number;
}

// A new channel joins the table with its records ready; where the system could not say what
// its handles reach, the open fails with that reason and its handles are released.
status connect(std::unique_ptr<channel_record> r) {
  if (const pf::failure f = r->records.last_failure()) {
    (void)release_handles(*r);
    return fail_open(r->number, r->name, f);
  }
  // Only a disk file the channel opened itself holds whole records between writes.
  r->records.prepare(!r->by_default && r->owns_handles);
  attach(std::move(r));
  return success;
}

// A file, stream or device opened with that access joins the table.
status connect_file(channel c, const std::string& name, pf::handle h, pf::access granted) {
  auto r = new_channel_record(c, name, h, h);
  r->granted = granted;
  return connect(std::move(r));
}

// `base` is a device name without its extension.
status open_device_channel(channel c, std::string_view base) {
  const device_entry& d = *device_of(base);
  std::string name(d.channel_name.empty() ? base : d.channel_name);
  if (d.reads || d.writes) {
    auto r = console_record(c, name, d.reads, d.writes, d.out_stream);
    if ((d.reads && !r->records.in().valid()) || (d.writes && !r->records.out().valid()))
      return fail_open(c, name, {pf::reason::no_such_device, 0});
    return connect(std::move(r));
  }
  const pf::open_result o = pf::open_device(name, pf::access::read_write);
  if (!o.h.valid()) return fail_open(c, name, o.f);
  return connect_file(c, name, o.h, pf::access::read_write);
}

pf::disposition disposition_of(open_status s) {
  return s == open_status::old ? pf::disposition::open_existing : pf::disposition::open_always;
}

// A pipe, FIFO, socket or character device is opened for the one direction its status text
// means: reading, or writing for "replace". Opened for both, a FIFO holds its own write end
// and its data never ends, or its own read end and a reader that is gone is never noticed.
// It has no size and no position, so "replace" neither cuts nor positions it.
status open_stream_channel(channel c, const std::string& name, open_status how,
                           pf::creation_mode mode, channel_operation& operation) {
  const bool writes = how == open_status::replace;
  const pf::access granted = writes ? pf::access::write_only : pf::access::read_only;
  operation.wait_in_system();
  pf::open_result o =
      pf::open_file(name, granted, pf::sharing::others_read, disposition_of(how), mode);
  if (!o.h.valid() && o.f.why == pf::reason::sharing_violation && !writes)
    o = pf::open_file(name, granted, pf::sharing::others_read_write, disposition_of(how), mode);
  operation.stop_waiting();
  if (!o.h.valid() && writes && o.f.why == pf::reason::sharing_violation) {
    note_failure(c, name, o.f);
    return error_during_write;
  }
  if (!o.h.valid()) return fail_open(c, name, o.f);
  return connect_file(c, name, o.h, granted);
}

// Emptying a file for "replace" that could only be opened for reading.
status replace_read_only(channel c, const std::string& name, pf::handle& h) {
  if (const pf::failure f = pf::may_write(name)) {
    note_failure(c, name, f);
    return error_during_write;
  }
  (void)pf::close_handle(h);
  h = {};
  const pf::open_result w =
      pf::open_file(name, pf::access::write_only, pf::sharing::others_read_write,
                    pf::disposition::truncate_existing);
  if (!w.h.valid()) {
    note_failure(c, name, w.f);
    return error_during_write;
  }
  (void)pf::close_handle(w.h);
  const pf::open_result again = pf::open_file(
      name, pf::access::read_only, pf::sharing::others_read_write, pf::disposition::open_existing);
  if (!again.h.valid()) {
    note_failure(c, name, again.f);
    return open_failure;
  }
  h = again.h;
  return success;
}

status open_file_channel(channel c, const std::string& name, open_status how,
                         pf::creation_mode mode) {
  pf::access granted = pf::access::read_write;
  pf::failure held_elsewhere;
  const pf::disposition d = disposition_of(how);
  pf::open_result o = pf::open_file(name, granted, pf::sharing::others_read, d, mode);
  if (!o.h.valid() && o.f.why == pf::reason::access_denied) {
    granted = pf::access::read_only;
    o = pf::open_file(name, granted, pf::sharing::others_read, d, mode);
  } else if (!o.h.valid() && o.f.why == pf::reason::sharing_violation) {
    held_elsewhere = o.f;
    granted = pf::access::read_only;
    o = pf::open_file(name, granted, pf::sharing::others_read_write, d, mode);
  }
  if (!o.h.valid()) return fail_open(c, name, o.f);
  // What became a stream after it was looked at is not cut either; a kind the system cannot
  // say is no reason to leave a file as it was.
  const pf::kind_result kind = how == open_status::replace ? pf::kind_of(o.h) : pf::kind_result{};
  if (kind.f) {
    (void)pf::close_handle(o.h);
    return fail_open(c, name, kind.f);
  }
  if (how == open_status::replace && kind.kind == pf::handle_kind::disk_file) {
    if (granted == pf::access::read_write) {
      const pf::failure f = pf::cut_file(o.h, 0);
      if (f) {
        (void)pf::close_handle(o.h);
        note_failure(c, name, f);
        return error_during_write;
      }
    } else if (held_elsewhere) {
      // Another opener writes the file or lets no one else write it. A channel that can
      // only read it never empties it: the holder may let go between two opens, and its
      // records would be lost to a channel that cannot write them again.
      (void)pf::close_handle(o.h);
      note_failure(c, name, held_elsewhere);
      return error_during_write;
    } else if (const status s = replace_read_only(c, name, o.h); s != success) {
      if (o.h.valid()) (void)pf::close_handle(o.h);
      return s;
    }
  }
  return connect_file(c, name, o.h, granted);
}

// The permissions of a copy of the named file; a device, or no name, gives the default.
pf::mode_result mode_of(text_view model) {
  const processed_name p = process_name(model, false);
  if (p.name.empty()) return {};
  if (!p.device) return pf::mode_like(p.name);
  // The console a copy is read from is standard input, whatever is behind it.
  if (!device_of(p.name)->reads) return {};
  const pf::handle in = pf::standard_handle(pf::standard_stream::input);
  return in.valid() ? pf::mode_like(in) : pf::mode_result{};
}

pf::mode_result mode_result_of(const file_permissions& p) {
  return {{p.mode}, {static_cast<pf::reason>(p.failed_why), p.failed_native}};
}

// The name without its leading blanks and its trailing blanks and NULs.
std::string_view stripped(text_view field) {
  std::size_t first = 0, end = field.size();
  while (first < end && field[first] == blank) ++first;
  while (end > first && (field[end - 1] == blank || field[end - 1] == '\0')) --end;
  return {field.data() + first, end - first};
}

}  // namespace

processed_name process_name(text_view field, bool opening) {
  processed_name p{std::string(stripped(field)), false};
  // A name in the platform's own verbatim form is used exactly as it stands.
  if (opening && p.name.starts_with("\\\\?\\")) return p;
  if (device_of(p.name) != nullptr) {
    bool has_extension = false;
    p.name = std::string(base_of(p.name, has_extension));
    p.device = true;
    return p;
  }
  std::string full = pf::full_path(p.name);
  if (!full.empty() && full.find('?') == std::string::npos) p.name = std::move(full);
  return p;
}

file_permissions permissions_like(text_view model) {
  const pf::mode_result m = mode_of(model);
  return {m.mode.value, static_cast<std::uint8_t>(m.f.why), m.f.native};
}

status open_channel(channel c, text_view name, text_view status_text,
                    file_permissions permissions) {
  channel_operation operation;
  open_status how{};
  const processed_name p = process_name(name, true);
  if (!parse_status(status_text, how)) {
    note_failure(c, p.name);
    return bad_status_text;
  }
  if (c < 0) {
    note_failure(c, p.name);
    return open_failure;
  }
  // Opening a connected channel again connects it anew.
  if (find_channel(c) != nullptr) {
    if (const status s = close_channel(c); s != success) return s;
  }
  if (p.device) return open_device_channel(c, p.name);
  const pf::mode_result mode =
      how == open_status::old ? pf::mode_result{} : mode_result_of(permissions);
  if (mode.f) return fail_open(c, p.name, mode.f);
  const pf::attributes a = pf::file_attributes(p.name);
  if (a.f) return fail_open(c, p.name, a.f);
  if (a.stream) return open_stream_channel(c, p.name, how, mode.mode, operation);
  return open_file_channel(c, p.name, how, mode.mode);
}

status check_name(channel c, text_view name) {
  if (stripped(name).find('\0') == std::string_view::npos) return success;
  return fail_open(c, process_name(name, false).name, {pf::reason::bad_name, 0});
}

void inquire_file(text_view name, bool* exists, text_field* full_name) {
  const processed_name p = process_name(name, false);
  if (full_name != nullptr) store_text(*full_name, text_of(p.name));
  if (exists == nullptr) return;
  if (p.name.empty()) {
    *exists = false;
    return;
  }
  if (std::string connected; connected_name(p.name, connected)) {
    *exists = true;
    if (full_name != nullptr) store_text(*full_name, text_of(connected));
    return;
  }
  const pf::attributes a = pf::file_attributes(p.name);
  // A name the system could not look at is not there; why is kept for the caller's words.
  note_cause(a.f);
  *exists = a.found ? !a.directory : p.device;
}

std::size_t full_name_length(text_view name) { return process_name(name, false).name.size(); }

status close_channel(channel c) {
  channel_operation operation;
  channel_record* r = find_channel(c);
  if (r == nullptr) return success;
  status result = r->records.finish();
  std::unique_ptr<channel_record> holder;
  const channel_record& owned = detach(c, holder);
  const pf::failure f = release_handles(owned);
  if (f && result == success) {
    note_failure(c, owned.name, f);
    result = close_error;
  }
  return result;
}

status read_record(channel c, std::size_t keep, record_view& record) {
  const statement guard(c);
  if (guard.begun() != success) return guard.begun();
  return guard.record().records.read(keep, record);
}

status limit_records(channel c, std::size_t longest) {
  channel_record* r = find_channel(c);
  if (r == nullptr) {
    note_failure(c, "");
    return open_failure;
  }
  r->records.limit(longest);
  return success;
}

std::size_t last_record_length(channel c) {
  const channel_record* r = find_channel(c);
  return r == nullptr ? 0 : r->records.last_length();
}

status write_record(channel c, text_view chars) { return write_record(c, std::span(&chars, 1)); }

status write_record(channel c, std::span<const text_view> pieces) {
  const statement guard(c);
  if (guard.begun() != success) return guard.begun();
  channel_record* r = &guard.record();
  std::size_t length = 0;
  for (const text_view piece : pieces) length += piece.size();
  char* room = nullptr;
  if (const status s = r->records.room(0, length, room); s != success) return s;
  for (const text_view piece : pieces) {
    if (!piece.empty()) std::memcpy(room, piece.data(), piece.size());
    room += piece.size();
  }
  return r->records.end_record();
}

status write_line(channel c, text_view chars) {
  const statement guard(c);
  if (guard.begun() != success) return guard.begun();
  std::string text(as_string(chars));
  text.append(pf::line_end());
  return guard.record().records.write_text(text);
}

}  // namespace textio
