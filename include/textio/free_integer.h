// free_integer.h: the free-form reading of one integer from a text field, as a list reader
// sees it: delimiters, null values, repeat counts, quoted texts, truth values and real
// numbers all have a meaning. Only the first value of the field is read.
#ifndef TEXTIO_FREE_INTEGER_H
#define TEXTIO_FREE_INTEGER_H

#include <cstdint>

#include "textio/status.h"
#include "textio/text_field.h"

namespace textio {

/// Reads the first value of the field into the target. 0: a value was read, or a null value
/// or slash left the target unchanged; -1: the field ended before a value; else 59, 64, 494
/// or 495. Some failures set the target to 0, others leave it; never reads outside the field.
[[nodiscard]] status read_free_integer(text_view field, std::int32_t& target);

}  // namespace textio

#endif
