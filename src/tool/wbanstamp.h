// wbanstamp.h: the program unit WBANSTAMP. It asks for a GHCNh station file, the name of the
// modified file and a WBAN number, then copies the file record by record, writing the WBAN
// number into the station field of every data record.
#ifndef TOOL_WBANSTAMP_H
#define TOOL_WBANSTAMP_H

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "textio/channels.h"
#include "textio/field_editing.h"
#include "textio/records.h"
#include "textio/status.h"
#include "textio/text_field.h"

namespace wbanstamp {

inline constexpr textio::channel input_channel = 11;
inline constexpr textio::channel output_channel = 13;

/// The fields record stamping builds its format texts in, and what it keeps of them for the
/// whole run: each format compiled once (the stamp format for each width of the station
/// field, the write format for each record length) and the last stamp.
class stamping_fields {
 public:
  /// Writes the WBAN number into characters 4 up to the one before the first "|" of a data
  /// record; true when it did not fit and they hold asterisks. A blank record is left as it
  /// is. A record that cannot be stamped ends the run through the failure dispatch.
  bool stamp_station_field(textio::text_field& DATLINE, std::int32_t wban);
  /// The write format for a record of n characters.
  const textio::compiled_format& write_format(std::int32_t n);
  /// The output record of a record as read, where it needs no editing: a header's, or a data
  /// record's whose stamp for its width and this WBAN number is kept. Its pieces, one after
  /// the other, are parts of the record and the kept stamp (valid while both are); false
  /// when the record must go through DATLINE and `stamp_record`.
  bool stamp_in_passing(textio::text_view record, std::int32_t wban,
                        std::array<textio::text_view, 3>& pieces) const;

 private:
  const textio::compiled_format& stamp_format(std::int32_t w);

  textio::text_field stamp_format_{30};
  textio::text_field length_text_{10};
  textio::text_field write_format_{20};
  // The records of a station file share one stamp width.
  std::int32_t stamp_width_ = 0;
  textio::compiled_format stamp_code_;  // empty until a width is compiled
  // The stamp of `stamp_wban_` in a span of its size, kept once it went through without
  // asterisks: the same for every data record, so it is copied instead of edited again
  // (edited each time, a record takes about 1,200 instructions instead of 880).
  std::vector<char> stamp_;
  std::int32_t stamp_wban_ = 0;
  static constexpr std::size_t write_codes_per_block = 128;
  // By length, in blocks of that many lengths; empty until compiled.
  std::vector<std::unique_ptr<textio::compiled_format[]>> write_codes_;
};

struct stamp_result {
  std::int32_t line_length = 0;
  bool overflowed = false;  // the stamp span holds asterisks; reported as error 63
  // The write format for the record; lives as long as the stamping fields.
  const textio::compiled_format* write_format = nullptr;
};

/// Stamps the record in place: a header record (STATION in any case) and a blank record are
/// left as they are; in a data record characters 4 up to the one before the first "|" receive the
/// WBAN number with leading zeros. Hands back the record's length and the write format for that
/// length. A record that cannot be stamped ends the run through the failure dispatch.
stamp_result stamp_record(textio::text_field& DATLINE, std::int32_t wban, stamping_fields& f);

/// The stamping pass and what it keeps for its records: the record, the stamping fields with
/// the formats they compiled, and the compiled read format. Its owner makes one for each pass
/// (the run driver on the run's stack); a run that ends in the middle of the pass leaves it as
/// it stands.
class stamping_pass {
 public:
  stamping_pass();
  /// Copies the input file to the output file, stamping every record read, and prints the
  /// completion message. A UTF-8 byte-order mark before the first record is copied as it is.
  /// An output the pass creates gets the permissions given. True when a record could not be
  /// read or was stamped with asterisks.
  // Kept out of the run driver, which calls it once: laid into it, the loop shares the
  // driver's frame and registers and costs the pass about 7 instructions a record
  // (callgrind).
  [[gnu::noinline]] bool run(const textio::text_field& input_name,
                             const textio::text_field& output_name, std::int32_t wban,
                             const textio::text_field& read_format,
                             const textio::file_permissions& permissions);

 private:
  void open_files(const textio::text_field& input_name, const textio::text_field& output_name,
                  const textio::text_field& read_format,
                  const textio::file_permissions& permissions);
  // The record as read, through DATLINE and `stamp_record`, and written through its format.
  // False where it ends the data instead (control-Z alone after a byte-order mark).
  bool stamp_and_write(std::int32_t line_number, std::int32_t wban, bool& had_errors);

  textio::text_field DATLINE_;
  stamping_fields fields_;
  textio::compiled_format read_code_;
  // The read format takes a record whole into DATLINE: a record read can be written from the
  // input buffer, without DATLINE, where it needs no editing.
  bool reads_whole_records_ = false;
  textio::record_view record_;
};

/// The three answers as a script gives them on the command line, each taken by the rules of
/// the answer typed in the dialogue: an empty output name or WBAN number (an option left out)
/// takes its default. The WBAN number is checked before the output is created.
struct given_answers {
  std::string_view input_name, output_name, wban;
};

}  // namespace wbanstamp

/// The run driver: the dialogue, then the stamping pass. With answers given (which must
/// outlive the run), the dialogue without its prompts, with the same checks, stops, echo and
/// pass, and standard input is not read. Returns the exit status of the run's normal end; the
/// tool's stops and fatal failures end the run before it returns.
int WBANSTAMP(const wbanstamp::given_answers* given = nullptr);

#endif
