// Stamping whole files: header records, stamp spans of every kind of width, blanks and tabs,
// stamps that overflow, and records at and beyond the 10000-character limit.
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

std::string repeated(std::size_t n, char c) { return std::string(n, c); }

// 255 digits of 14739, the most zero fill a stamp gets.
const std::string wide_14739 = repeated(250, '0') + "14739";

scenario stamp_14739(std::string name, std::string input, std::string output) {
  return stamping(std::move(name), std::move(input), "14739", 14739, std::move(output));
}

std::vector<scenario> rows() {
  const std::string limit_record = "ABC00000|" + repeated(9991, 'x');  // 10000 characters
  const std::string limit_stamped = "ABC14739|" + repeated(9991, 'x');
  const std::string good = "ABC00000|a\n";
  const std::string good_out = "ABC14739|a\r\n";
  return {
      stamp_14739("HeaderOnly", "STATION|DATE  \n", "STATION|DATE\r\n"),
      stamp_14739("HeaderVariants",
                  "STATION|h\nSTATIONS|x\nABC00000|a\nSTATION1|y\nSTATION\nSTATION|z|\n",
                  "STATION|h\r\nSTATIONS|x\r\nABC14739|a\r\nSTATION1|y\r\nSTATION\r\n"
                  "STATION|z|\r\n"),
      // The two forms of the archive: per-station files and by-year files.
      stamp_14739("PerStationFile",
                  "Station_ID|Station_name|DATE|Year|Month|Day|Hour|Minute|Latitude|Longitude|"
                  "Elevation|temperature  \n"
                  "USW00094846|CHICAGO OHARE INTL AP|1948-01-01T05:00:00|1948|1|1|5|0|41.96|-87.93|"
                  "201.8|-3.3\n",
                  "Station_ID|Station_name|DATE|Year|Month|Day|Hour|Minute|Latitude|Longitude|"
                  "Elevation|temperature\r\n"
                  "USW00014739|CHICAGO OHARE INTL AP|1948-01-01T05:00:00|1948|1|1|5|0|41.96|-87.93|"
                  "201.8|-3.3\r\n"),
      stamp_14739("ByYearFile",
                  "STATION|DATE|LATITUDE|LONGITUDE|TEMPERATURE\r\n"
                  "USW00094846|2020-01-01T00:00:00|41.96|-87.93|-3.3\r\n",
                  "STATION|DATE|LATITUDE|LONGITUDE|TEMPERATURE\r\n"
                  "USW00014739|2020-01-01T00:00:00|41.96|-87.93|-3.3\r\n"),
      // Any case of the seven letters is a header; anything short of them is data.
      stamping("HeaderCase", "station|x\nStAtIoN9|w\nSTATIO|y\n STATION|z\nSTATI0N|v\n", "42", 42,
               "station|x\r\nStAtIoN9|w\r\nSTA042|y\r\n ST00042|z\r\nSTA0042|v\r\n"),
      stamping("LeadingBlanksKept", "  AB|x\n    ABC12345|y\n", "7", 7,
               "  A7|x\r\n   000000007|y\r\n"),
      // Also from the records after the first of their kind, which go out in passing.
      stamp_14739("TrailingBlanksDropped",
                  "STATION|a   \nABC00000|x   \nABC00000|y \nABC00000|    \nSTATION|b  \n",
                  "STATION|a\r\nABC14739|x\r\nABC14739|y\r\nABC14739|\r\nSTATION|b\r\n"),
      stamp_14739("TrailingTabsKept", "ABC00000|x\t\t  \nABC00000|y  \t\n",
                  "ABC14739|x\t\t\r\nABC14739|y  \t\r\n"),
      stamping("WidthOneWith7", "ABCD|x\n", "7", 7, "ABC7|x\r\n"),
      stamping("WidthOneWith0", "ABCD|x\n", "0", 0, "ABC0|x\r\n"),
      stamping("WidthFourWith42", "ABC1234|x|y||z\n", "42", 42, "ABC0042|x|y||z\r\n"),
      stamp_14739("WidthEightWith14739", "ABC12345678|x\n", "ABC00014739|x\r\n"),
      stamping("WidthEightWith0", "ABC12345678|x\n", "0", 0, "ABC00000000|x\r\n"),
      stamp_14739("WidthOf255", "ABC" + repeated(255, 'x') + "|a\n", "ABC" + wide_14739 + "|a\r\n"),
      stamp_14739("WidthOf256", "ABC" + repeated(256, 'x') + "|a\n",
                  "ABC " + wide_14739 + "|a\r\n"),
      stamp_14739("WidthOf296", "ABC" + repeated(296, 'x') + "|a\n",
                  "ABC" + repeated(41, ' ') + wide_14739 + "|a\r\n"),
      stamp_14739("PipeAtLastPosition", "ABC" + repeated(9996, 'x') + "|\n",
                  "ABC" + repeated(9741, ' ') + wide_14739 + "|\r\n"),
      with_errors(stamping("WidthOneWith42", "ABCD|x\n", "42", 42, "ABC*|x\r\n"),
                  conversion_error()),
      with_errors(
          stamping("WidthFourWith99999", "ABC1234|x|y\n", "99999", 99999, "ABC****|x|y\r\n"),
          conversion_error()),
      // Every overflowing record is reported and written; the records around them are stamped.
      with_errors(stamp_14739("OverflowsInTheMiddle",
                              "STATION|h\n" + good + "ABCD|b\n" + good + "ABC1234|c\n" + good,
                              "STATION|h\r\n" + good_out + "ABC*|b\r\n" + good_out +
                                  "ABC****|c\r\n" + good_out),
                  conversion_error() + conversion_error()),
      // Each record gets the stamp of its own width, however the widths before it ran; an
      // overflow repeated in the next record is reported again.
      with_errors(
          stamp_14739(
              "WidthsChangeAndReturn", good + "ABC12345678|b\n" + good + "ABCD|d\nABCD|e\n" + good,
              good_out + "ABC00014739|b\r\n" + good_out + "ABC*|d\r\nABC*|e\r\n" + good_out),
          conversion_error() + conversion_error()),
      stamp_14739("RecordOf10000", limit_record + "\n", limit_stamped + "\r\n"),
      stamp_14739("RecordOf10000WithCrLf", limit_record + "\r\n", limit_stamped + "\r\n"),
      stamp_14739("RecordOf10000WithoutLineFeed", good + limit_record,
                  good_out + limit_stamped + "\r\n"),
      // A record longer than the buffer is a read error, not a record cut short.
      with_errors(stamp_14739("RecordOf10001", "STATION|h\n" + good + limit_record + "y\n" + good,
                              "STATION|h\r\n" + good_out),
                  {}, read_error(3)),
      with_errors(stamp_14739("RecordOf10001ByCarriageReturn", limit_record + "\r\r\n" + good, ""),
                  {}, read_error(1)),
      with_errors(stamp_14739("ReadErrorOnFifthRecord",
                              good + good + good + good + repeated(12000, 'q') + "\n" + good,
                              good_out + good_out + good_out + good_out),
                  {}, "Error reading input file line #          5\r\n"),
  };
}

INSTANTIATE_TEST_SUITE_P(Stamping, Scenario, runs_of(rows()), run_name);

}  // namespace
}  // namespace e2e
