// station_records.h: data records of a station file as the end-to-end tests feed them to
// the tool, and the same records as the tool writes them back stamped.
#ifndef TESTS_SUPPORT_STATION_RECORDS_H
#define TESTS_SUPPORT_STATION_RECORDS_H

#include <string>

namespace test_support {

/// `count` data records of station USW00099999, each with `rest` copies of one letter (a to
/// z in turn) after its "|", ended by line feeds.
inline std::string data_records(int count, int rest) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += "USW00099999|" +
         std::string(static_cast<std::size_t>(rest), static_cast<char>('a' + i % 26)) + "\n";
  return s;
}

/// The same records as the tool writes them for WBAN 14739: stamped, ended by CR LF.
inline std::string stamped_records(int count, int rest) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += "USW00014739|" +
         std::string(static_cast<std::size_t>(rest), static_cast<char>('a' + i % 26)) + "\r\n";
  return s;
}

}  // namespace test_support

#endif
