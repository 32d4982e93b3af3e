// wbanstamp.h: the program unit WBANSTAMP. It asks for a GHCNh station file, the name of the
// modified file and a WBAN number, then copies the file record by record, writing the WBAN
// number into the station field of every data record.
#ifndef TOOL_WBANSTAMP_H
#define TOOL_WBANSTAMP_H

#include <cstdint>
#include <memory>
#include <vector>

#include "field_editing.h"
#include "termination.h"
#include "text_field.h"

namespace wbanstamp {

inline constexpr textio::channel input_channel = 11;
inline constexpr textio::channel output_channel = 13;

/// The fields record stamping builds its format texts in, and what it keeps of them; they
/// live for the whole run.
struct stamping_fields {
  textio::text_field stamp_format{30};
  textio::text_field length_text{10};
  textio::text_field write_format{20};
  // The stamp width that stamp_format was built and compiled for: the records of a station
  // file share it.
  std::int32_t stamp_width = 0;
  bool stamp_format_built = false;
  textio::compiled_format stamp_code;
  // The characters the stamp of `stamp_wban` gave the span of that width, once it went
  // through without asterisks: the same for every data record, so they are copied instead
  // of edited again.
  std::vector<char> stamp;
  std::int32_t stamp_wban = 0;
  // The write format of every record length met so far, compiled: a pure function of the
  // length, so it is built and compiled once per length.
  std::vector<textio::compiled_format> write_codes;
};

struct stamp_result {
  std::int32_t line_length = 0;
  bool overflowed = false;  // the stamp span holds asterisks; reported as error 63
  // The write format for the record, compiled; lives as long as the stamping fields.
  const textio::compiled_format* write_format = nullptr;
};

/// Stamps the record in place: a header record (STATION in any case) is left as it is; in a
/// data record characters 4 up to the one before the first "|" receive the WBAN number with
/// leading zeros. Builds the write format for the record in `f.write_format` and hands back
/// its compiled form. A record that cannot be stamped ends the run through the failure
/// dispatch.
stamp_result stamp_record(textio::text_field& DATLINE, std::int32_t wban, stamping_fields& f);

/// Copies the input file to the output file, stamping every record read, and prints the
/// completion message. True when a record could not be read or was stamped with asterisks.
bool run_stamping_pass(const textio::text_field& input_name, const textio::text_field& output_name,
                       std::int32_t wban, const textio::text_field& read_format);

}  // namespace wbanstamp

/// The run driver: the dialogue, then the stamping pass. Returns the exit status of the
/// run's normal end; the tool's stops and fatal failures end the run before it returns.
int WBANSTAMP();

#endif
