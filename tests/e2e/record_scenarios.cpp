// How the input file splits into records, seen in the output file: line feeds end records, one
// carriage return before them is dropped, a control-Z line ends the data.
#include <string>

#include "scenario.h"

namespace e2e {
namespace {

using namespace std::string_literals;

scenario split(std::string name, std::string input, std::string output) {
  return stamping(std::move(name), std::move(input), "14739", 14739, std::move(output));
}

std::vector<scenario> rows() {
  return {
      split("CrLfAndLf", "ABC00000|b\r\nABC00000|d\n", "ABC14739|b\r\nABC14739|d\r\n"),
      split("OnlyOneCarriageReturnDropped", "ABC00000|b\r\r\n", "ABC14739|b\r\r\n"),
      split("LoneCarriageReturnIsData", "ABC00000|b\rABC00000|d\n", "ABC14739|b\rABC00000|d\r\n"),
      split("NoFinalLineFeed", "ABC00000|b\nABC00000|d", "ABC14739|b\r\nABC14739|d\r\n"),
      split("EmptyFile", "", ""),
      split("HeaderWithoutLineFeed", "STATION|DATE", "STATION|DATE\r\n"),
      split("ControlZLineEndsData", "ABC00000|a\n\x1a\r\nABC00000|b\n", "ABC14739|a\r\n"),
      split("ControlZAtEndWithoutLineFeed", "ABC00000|a\n\x1a", "ABC14739|a\r\n"),
      split("ControlZFirstLine", "\x1a\nABC00000|b\n", ""),
      // A byte-order mark before it changes nothing: the first record begins after the mark.
      split("ControlZAfterMark", "\xEF\xBB\xBF\x1a\nABC00000|b\n", ""),
      split("ControlZAfterMarkWithCrLf", "\xEF\xBB\xBF\x1a\r\nABC00000|b\n", ""),
      split("ControlZAfterMarkWithoutLineFeed", "\xEF\xBB\xBF\x1a", ""),
      split("ControlZWithOtherBytesIsData",
            "ABC00000|a\nABC00000|x\x1a\n\x1a\x1a\x1a"
            "00000|y\n",
            "ABC14739|a\r\nABC14739|x\x1a\r\n\x1a\x1a\x1a"
            "14739|y\r\n"),
      split("TabAndNulAreData", "ABC00000|a\tb\0c\0\n"s, "ABC14739|a\tb\0c\0\r\n"s),
      // One empty record, copied as an empty line.
      split("LoneLineFeed", "\n", "\r\n"),
      split("LoneCrLf", "\r\n", "\r\n"),
  };
}

INSTANTIATE_TEST_SUITE_P(RecordSplitting, Scenario, runs_of(rows()), run_name);

}  // namespace
}  // namespace e2e
