// record_buffers.h: the memory in which a channel's records are read and built, held in each
// channel record. Only the record layer (records.cpp) works on it; the state is its own.
#ifndef TEXTIO_RECORD_BUFFERS_H
#define TEXTIO_RECORD_BUFFERS_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace textio {

class record_buffers {
 private:
  friend struct record_access;  // the record layer, in records.cpp
  struct state {
    // Input: bytes [in_start, in_end) of `in` are read but not yet handed out.
    std::unique_ptr<char[]> in;
    std::size_t in_capacity = 0;
    std::size_t in_start = 0;
    std::size_t in_end = 0;
    std::size_t in_scanned = 0;  // no line feed in [in_start, in_scanned)
    std::size_t skipped = 0;     // bytes of the current record past what the caller keeps
    char skipped_last = 0;
    std::size_t last_length = 0;  // real length of the last record read
    // Output: whole records [0, out_committed), then the record under construction.
    std::unique_ptr<char[]> out;
    std::size_t out_capacity = 0;
    std::size_t out_committed = 0;
    std::size_t out_length = 0;  // characters of the record under construction
    // End of each whole record held, when buffered.
    std::unique_ptr<std::uint32_t[]> out_ends;
    std::size_t held_records = 0;
    std::int64_t written = 0;        // bytes handed to the platform since the open
    std::size_t longest = SIZE_MAX;  // a longer record is a read error
    bool buffered = false;           // disk file: whole records held between writes
    bool first_write_pending = false;
  };
  state state_;
};

}  // namespace textio

#endif
