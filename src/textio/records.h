// records.h: text records of a connected channel. Input records end at a line feed (one
// carriage return before it dropped); a line of only control-Z is end of data. Output
// records end in carriage return and line feed; console output is written at once, disk
// files hold whole records in a buffer between platform writes.
#ifndef TEXTIO_RECORDS_H
#define TEXTIO_RECORDS_H

#include <cstddef>

#include "channel_table.h"
#include "record_buffers.h"
#include "status.h"
#include "text_field.h"

namespace textio {

/// The bytes of whole records a disk file holds before a platform write.
inline constexpr std::size_t disk_output_buffer = 1 << 20;

/// Reads the next record of the channel, keeping at most `keep` of its characters in memory
/// whatever its length. -1 at the end of data; 39 when a read fails (reason kept), or when
/// the record is longer than the channel's limit, found as soon as that much of it is read.
[[nodiscard]] status read_record(channel c, std::size_t keep, record_view& record);
/// Same, on a channel already in use.
[[nodiscard]] inline status read_record(channel_record& r, std::size_t keep, record_view& record) {
  return r.records.read(r, keep, record);
}

/// From now on a record of the channel longer than `longest` characters is a read error:
/// what lies beyond is not read. 30 when the channel is not connected.
[[nodiscard]] status limit_records(channel c, std::size_t longest);

/// Real length of the last record read on the channel, however much of it was kept.
std::size_t last_record_length(channel c);

/// Points `chars` at the record under construction, grown to at least `at + count`
/// characters for the caller to write all of [at, at + count); the characters before `at` not
/// yet written are blanks. Valid until the next call on the channel. May first write out
/// whole records held (38 on failure); 66 when the record cannot grow.
[[nodiscard]] inline status output_room(channel_record& r, std::size_t at, std::size_t count,
                                        char*& chars) {
  return r.records.room(r, at, count, chars);
}
/// Ends the record under construction: appends CR LF and hands it on. 38 when a platform
/// write fails (reason kept); the file then ends with the last whole record written.
[[nodiscard]] inline status end_output_record(channel_record& r) { return r.records.end_record(r); }
/// Writes a whole record of these characters.
[[nodiscard]] status write_record(channel c, text_view chars);

/// Sets up the records of a channel about to be connected.
void prepare_records(channel_record& r);
/// Before a close: writes out the whole records held, gives back what standard input read
/// ahead. 38 when the write fails.
[[nodiscard]] status finish_records(channel_record& r);

}  // namespace textio

#endif
