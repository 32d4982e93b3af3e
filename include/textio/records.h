// records.h: the text records of a channel, as a consumer sees them. Input records end at a
// line feed (one carriage return before it dropped); a line of only control-Z is end of
// data. Output records end in carriage return and line feed; console output is written at
// once, disk files hold whole records in a buffer between platform writes.
//
// Records are read and written by channel number (textio/channels.h); this is what a read
// hands back.
#ifndef TEXTIO_RECORDS_H
#define TEXTIO_RECORDS_H

#include <cstddef>

#include "textio/text_field.h"

namespace textio {

/// A record read: its first `bytes.size()` characters (at most what the caller keeps; the
/// view lasts until the next read) and its real length.
struct record_view {
  text_view bytes;
  std::size_t length = 0;
};

}  // namespace textio

#endif
