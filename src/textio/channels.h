// channels.h: connecting numbered channels to files and devices, and letting them go: the
// name processing that turns a name into a full name, opening, the existence and name
// inquiry, closing.
#ifndef TEXTIO_CHANNELS_H
#define TEXTIO_CHANNELS_H

#include <cstddef>
#include <string>

#include "status.h"
#include "text_field.h"

namespace textio {

/// Opens the channel on the named file with the status text "old", "unknown" or "replace". A
/// file the open creates takes the permissions of the file `mode_from` names, where the
/// platform gives files permissions of their own (a copy is no more open than its original);
/// with no such file, or none named, those the platform gives a new file.
[[nodiscard]] status open_channel(channel c, text_view name, text_view status_text,
                                  text_view mode_from = {});
/// Whether the named file exists, and its full name written into `full_name` (either may
/// be null). Reports no failure of its own.
void inquire_file(text_view name, bool* exists, text_field* full_name);
/// The length of the full name the name inquiry gives, before it is cut to the caller's field.
std::size_t full_name_length(text_view name);
/// Writes out what is held, releases the handle and frees the number. 0 when not connected.
[[nodiscard]] status close_channel(channel c);

/// A name as open and inquire see it: blanks stripped, devices recognised, full name made.
struct processed_name {
  std::string name;
  bool device = false;
};
processed_name process_name(text_view field, bool opening);

}  // namespace textio

#endif
