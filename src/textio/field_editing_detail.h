// field_editing_detail.h: the integer renderers of field editing, private to the library;
// field_editing.cpp uses them and the unit tests check them directly.
#ifndef TEXTIO_FIELD_EDITING_DETAIL_H
#define TEXTIO_FIELD_EDITING_DETAIL_H

#include <cstddef>
#include <cstdint>

namespace textio {

/// Renders v in exactly w characters with at least m digits; true when it overflowed (the
/// field is then w asterisks).
bool render_integer_field(std::int32_t v, std::size_t w, unsigned m, char* out);
/// The characters of a minimal-width integer field (w = 0) into `out` (room for 256); its
/// length.
std::size_t render_minimal_integer(std::int32_t v, unsigned m, char* out);

}  // namespace textio

#endif
