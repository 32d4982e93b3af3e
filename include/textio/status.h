// status.h: the status every operation yields, the message numbers and the channel numbers.
// Every unit of the library stands on this one; it reports nothing and ends nothing. The
// facts of the last failure, which carry the platform's reasons, are private to the library
// (failure_facts.h).
#ifndef TEXTIO_STATUS_H
#define TEXTIO_STATUS_H

#include <cstdint>

namespace textio {

/// 0 success, -1 end of data, else a message number.
using status = std::int32_t;
/// A channel number: files from 0 up, the console and internal records below.
using channel = std::int32_t;
/// The console's channels, connected at their first use, and the one of internal records.
inline constexpr channel console_output_channel = -1;
inline constexpr channel console_input_channel = -4;
inline constexpr channel internal_channel = -5;

inline constexpr status success = 0;
inline constexpr status end_of_data = -1;

// The message numbers, each named once.
inline constexpr status permission_denied = 9;
inline constexpr status cannot_overwrite = 10;
inline constexpr status end_of_file_during_read = 24;
inline constexpr status close_error = 28;
inline constexpr status file_not_found = 29;
inline constexpr status open_failure = 30;
inline constexpr status error_during_write = 38;
inline constexpr status error_during_read = 39;
inline constexpr status recursive_io = 40;
inline constexpr status insufficient_memory = 41;
inline constexpr status no_such_device = 42;
inline constexpr status file_name_error = 43;
inline constexpr status bad_status_text = 45;
inline constexpr status format_syntax_position = 58;
inline constexpr status list_directed_syntax = 59;
inline constexpr status format_syntax = 62;
inline constexpr status output_conversion = 63;
inline constexpr status input_conversion = 64;
inline constexpr status record_overflow = 66;
inline constexpr status buffer_memory = 98;
inline constexpr status program_aborting = 200;
inline constexpr status message_not_found = 500;
inline constexpr status repeat_count_not_unsigned = 494;
inline constexpr status repeat_count_zero = 495;
inline constexpr status path_too_long = 770;

}  // namespace textio

#endif
