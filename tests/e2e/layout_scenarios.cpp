// Files of the archive's two published layouts as users have them: the 1.1.0 layout (one
// 329-column form for the per-station and the by-year files) and the 1.0.1 per-station
// layout, with what real files carry besides their records: headers repeated, empty and
// blank lines, a last line without its line feed, a byte-order mark before the first line,
// records at the length limit.
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "scenario.h"

namespace e2e {
namespace {

// The published header line, without its line feed.
std::string published_header(const std::string& file) {
  std::ifstream in(std::string(WBANSTAMP_GHCNH_DATA) + "/" + file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.empty() || text.back() != '\n') throw std::runtime_error("cannot read " + file);
  text.pop_back();
  return text;
}

struct layout {
  std::string name;
  std::string header;
  int elements;  // each has six columns after the fixed ones
  bool has_date;
};

const layout& v110() {
  static const layout l{"V110", published_header("header-v1.1.0.txt"), 53, true};
  return l;
}
const layout& v101() {
  static const layout l{"V101", published_header("header-por-v1.0.1.txt"), 38, false};
  return l;
}

// A record of the layout: every column there, the temperature and the remarks filled.
std::string record(const layout& l, const std::string& id, const std::string& name,
                   const std::string& remarks = "MET10503/12/23 08:50:02 SPECI KOKC 120850Z") {
  std::string r = id + "|" + name + (l.has_date ? "|2023-01-12T08:50:00" : "") +
                  "|2023|01|12|08|50|35.3883|-97.6003|389.8";
  for (int e = 0; e < l.elements; ++e) {
    if (e == 0)
      r += "|4.0||5|FM-16|343|723530-13967";
    else if (e == l.elements - 1)
      r += "|" + remarks + "||5|FM-16|343|723530-13967";
    else
      r += "||||||";
  }
  return r;
}

// The same record as stamped with 14739: an 11-character identifier keeps its first three.
std::string stamped(const std::string& record) {
  return record.substr(0, 3) + "00014739" + record.substr(11);
}

std::string zero_filled_14739(std::size_t width) { return std::string(width - 5, '0') + "14739"; }

scenario stamp_14739(const layout& l, const std::string& name, std::string input,
                     std::string output) {
  return stamping(name + l.name, std::move(input), "14739", 14739, std::move(output));
}

// A record of the layout of exactly n characters, its remarks made as long as that takes.
std::string record_of(const layout& l, std::size_t n) {
  const std::string bare = record(l, "USW00094846", "OKLAHOMA CY WILL ROGERS WORLD", "");
  std::string remarks;
  const std::string words = "RMK AO2 SLP123 T01230045 ";
  while (remarks.size() < n - bare.size()) remarks += words;
  remarks.resize(n - bare.size());
  return record(l, "USW00094846", "OKLAHOMA CY WILL ROGERS WORLD", remarks);
}

void add_rows(std::vector<scenario>& rows, const layout& l) {
  const std::string& h = l.header;
  const std::string a = record(l, "USW00094846", "CHICAGO O'HARE INTL AP");
  const std::string b = record(l, "USW00013967", "OKLAHOMA CY WILL ROGERS WORLD");
  const std::string a_out = stamped(a), b_out = stamped(b);
  const std::string bom = "\xEF\xBB\xBF";
  rows.push_back(stamp_14739(l, "Header", h + "\n" + a + "\n" + b + "\n",
                             h + "\r\n" + a_out + "\r\n" + b_out + "\r\n"));
  rows.push_back(stamp_14739(
      l, "HeaderRepeatedInsideAndAtEnd", h + "\n" + a + "\n" + h + "\n" + b + "\n" + h + "\n",
      h + "\r\n" + a_out + "\r\n" + h + "\r\n" + b_out + "\r\n" + h + "\r\n"));
  rows.push_back(
      stamp_14739(l, "EmptyLastLine", h + "\n" + a + "\n\n", h + "\r\n" + a_out + "\r\n\r\n"));
  rows.push_back(stamp_14739(l, "BlankLinesInside",
                             h + "\n\n" + a + "\n   \n\r\n\n" + b + "\n      \n",
                             h + "\r\n\r\n" + a_out + "\r\n\r\n\r\n\r\n" + b_out + "\r\n\r\n"));
  rows.push_back(stamp_14739(l, "LastLineWithoutLineFeed", h + "\n" + a + "\n" + b,
                             h + "\r\n" + a_out + "\r\n" + b_out + "\r\n"));
  rows.push_back(stamp_14739(l, "BlankLastLineWithoutLineFeed", h + "\n" + a + "\n  ",
                             h + "\r\n" + a_out + "\r\n\r\n"));
  // About 7% of the station list: not only upper-case letters and digits.
  const std::string ids[] = {"UKU68-00010", "CAU0mt_st-1", "AEU041184-1", "usw00014739"};
  std::string in = h + "\n", out = h + "\r\n";
  for (const std::string& id : ids) {
    in += record(l, id, "ST. JOHN'S") + "\n";
    out += stamped(record(l, id, "ST. JOHN'S")) + "\r\n";
  }
  rows.push_back(stamp_14739(l, "IdentifiersOfEveryShape", in, out));
  // A byte-order mark is kept before the first record, whose text begins after it.
  rows.push_back(stamp_14739(l, "MarkBeforeHeader", bom + h + "\n" + a + "\n",
                             bom + h + "\r\n" + a_out + "\r\n"));
  rows.push_back(stamp_14739(l, "MarkBeforeHeaderWithCrLf", bom + h + "\r\n" + a + "\r\n",
                             bom + h + "\r\n" + a_out + "\r\n"));
  rows.push_back(stamp_14739(l, "MarkBeforeDataRecord", bom + a + "\n" + b + "\n",
                             bom + a_out + "\r\n" + b_out + "\r\n"));
  // Anywhere else it is data: characters 1 to 3 of a data record.
  rows.push_back(stamp_14739(l, "MarkInSecondRecord", h + "\n" + bom + a + "\n",
                             h + "\r\n" + bom + "00000014739" + a.substr(11) + "\r\n"));
  rows.push_back(stamp_14739(
      l, "MarkBeforeRepeatedHeader", h + "\n" + bom + h + "\n",
      h + "\r\n" + bom + zero_filled_14739(h.find('|')) + h.substr(h.find('|')) + "\r\n"));
}

std::vector<scenario> rows() {
  std::vector<scenario> rows;
  add_rows(rows, v110());
  add_rows(rows, v101());
  const layout& l = v110();
  const std::string& h = l.header;
  const std::string a = record(l, "USW00094846", "CHICAGO O'HARE INTL AP");
  const std::string bom = "\xEF\xBB\xBF";
  rows.push_back(stamp_14739(l, "HeaderWithTrailingBlanks", h + "     \n" + a + "   \n",
                             h + "\r\n" + stamped(a) + "\r\n"));
  rows.push_back(stamp_14739(l, "HeaderWithCrLf", h + "\r\n" + a + "\r\n" + a + "\r\n",
                             h + "\r\n" + stamped(a) + "\r\n" + stamped(a) + "\r\n"));
  rows.push_back(stamp_14739(l, "HeaderWithTrailingBlanksAndCrLf", h + "  \r\n" + a + "\r\n",
                             h + "\r\n" + stamped(a) + "\r\n"));
  const std::string r9999 = record_of(l, 9999), r10000 = record_of(l, 10000);
  rows.push_back(stamp_14739(
      l, "RecordsOf9999And10000", h + "\n" + r9999 + "\n" + r10000 + "\n" + a + "\n",
      h + "\r\n" + stamped(r9999) + "\r\n" + stamped(r10000) + "\r\n" + stamped(a) + "\r\n"));
  rows.push_back(stamp_14739(l, "RecordOf10000WithCrLfAndNoFinalLineFeed",
                             h + "\r\n" + r10000 + "\r\n" + r10000,
                             h + "\r\n" + stamped(r10000) + "\r\n" + stamped(r10000) + "\r\n"));
  rows.push_back(with_errors(
      stamp_14739(l, "RecordOf10001", h + "\n" + a + "\n" + record_of(l, 10001) + "\n" + a + "\n",
                  h + "\r\n" + stamped(a) + "\r\n"),
      {}, read_error(3)));
  // The mark is part of the record as read: it counts in its 10000 characters.
  rows.push_back(
      with_errors(stamp_14739(l, "MarkBeforeRecordOf10000", bom + r10000 + "\n" + a + "\n", ""), {},
                  read_error(1)));
  rows.push_back(stamp_14739(l, "MarkBeforeRecordOf9997", bom + record_of(l, 9997) + "\n",
                             bom + stamped(record_of(l, 9997)) + "\r\n"));
  // Leading blanks after the mark count as the text's characters.
  rows.push_back(stamp_14739(l, "MarkBeforeLeadingBlanks", bom + "  ABCDEFGHIJ|x\n" + h + "\n",
                             bom + "  A000014739|x\r\n" + h + "\r\n"));
  // A mark before a blank first line: the mark stays, the line is empty.
  rows.push_back(
      stamp_14739(l, "MarkBeforeBlankLine", bom + "   \n" + h + "\n", bom + "\r\n" + h + "\r\n"));
  // Other lines without a station field are no benign data: they still end the run.
  rows.push_back(fatal(stamp_14739(l, "LineWithoutPipeAfterBlankLines",
                                   h + "\n\n" + a + "\nend of data\n" + a + "\n",
                                   h + "\r\n\r\n" + stamped(a) + "\r\n"),
                       format_syntax_error(-4), 62));
  rows.push_back(fatal(stamp_14739(l, "MarkThenTooShortStationField", bom + "ABC|x\n", ""),
                       internal_overflow(), 66));
  rows.push_back(
      fatal(stamp_14739(l, "MarkThenNoPipe", bom + "ABCDEF\n", ""), format_syntax_error(-4), 62));
  return rows;
}

INSTANTIATE_TEST_SUITE_P(PublishedLayouts, Scenario, runs_of(rows()), run_name);

}  // namespace
}  // namespace e2e
