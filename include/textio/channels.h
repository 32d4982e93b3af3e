// channels.h: connecting numbered channels to files and devices, and letting them go: the
// name processing that turns a name into a full name, opening, the existence and name
// inquiry, closing; and whole records read and written by channel number.
#ifndef TEXTIO_CHANNELS_H
#define TEXTIO_CHANNELS_H

#include <cstddef>
#include <cstdint>
#include <span>

#include "textio/records.h"
#include "textio/status.h"
#include "textio/text_field.h"

namespace textio {

/// The permissions a file an open creates is given, taken once from the file it copies and
/// passed to each open that may create it; opaque. The default is what the platform gives a
/// new file.
struct file_permissions {
  std::int64_t mode = -1;
  // Where the model is there but could not be looked at: the system's reason, which fails an
  // open that would create a file with a guess.
  std::uint8_t failed_why = 0;
  std::int64_t failed_native = 0;
};
/// The permissions of a copy of the named file, where the platform gives files permissions of
/// their own (a copy is no more open than its original): those of the file, or of what stands
/// behind standard input for the console; with no such file, or none named, the default.
file_permissions permissions_like(text_view model);
/// Opens the channel on the named file with the status text "old", "unknown" or "replace". A
/// file the open creates takes the permissions given.
[[nodiscard]] status open_channel(channel c, text_view name, text_view status_text,
                                  file_permissions permissions = {});
/// 43, with its facts noted for the channel, where no system call can take the name, as an
/// open of the channel would find (a name holding a NUL: cut there, it would be another
/// file's); else 0. For the first use of a name, before anything asks about it.
[[nodiscard]] status check_name(channel c, text_view name);
/// Whether the named file exists, and its full name written into `full_name` (either may
/// be null). Reports no failure of its own: a name the system could not look at does not
/// exist, with the system's reason kept for show_failure_cause.
void inquire_file(text_view name, bool* exists, text_field* full_name);
/// The length of the full name the name inquiry gives, before it is cut to the caller's field.
std::size_t full_name_length(text_view name);
/// Writes out what is held, releases the handle and frees the number. 0 when not connected.
[[nodiscard]] status close_channel(channel c);

/// Reads the next record of the channel, keeping at most `keep` of its characters in memory
/// whatever its length. -1 at the end of data; 39 when a read fails (reason kept), or when
/// the record is longer than the channel's limit, found as soon as that much of it is read.
[[nodiscard]] status read_record(channel c, std::size_t keep, record_view& record);
/// From now on a record of the channel longer than `longest` characters is a read error:
/// what lies beyond is not read. 30 when the channel is not connected.
[[nodiscard]] status limit_records(channel c, std::size_t longest);
/// Real length of the last record read on the channel, however much of it was kept.
std::size_t last_record_length(channel c);
/// Writes a whole record of these characters.
[[nodiscard]] status write_record(channel c, text_view chars);
/// Writes a whole record of these pieces, one after the other: each is copied once, straight
/// into the channel's record.
[[nodiscard]] status write_record(channel c, std::span<const text_view> pieces);
/// Writes the characters as one line of the platform's own text (LF, or CR LF on Windows), not
/// as a record: for what a program shows besides its records, as its usage.
[[nodiscard]] status write_line(channel c, text_view chars);

}  // namespace textio

#endif
