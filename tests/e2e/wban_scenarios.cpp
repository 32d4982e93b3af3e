// WBAN answers: which the program takes, with the value it echoes and stamps, and which it
// refuses. A refusal comes after the output file was made, so that empty file stays.
#include <optional>
#include <string>
#include <string_view>

#include "scenario.h"

namespace e2e {
namespace {

struct answer_row {
  std::string_view name;
  std::string answer;
  std::optional<int> wban;  // none: refused
  std::string_view shown;   // the refused answer as the message shows it
};

// A stamp span of five characters shows every accepted value in full.
const std::string input = "STATION|NAME\nABC12345|x\n";

std::string stamped(int wban) {
  std::string digits = std::to_string(wban);
  digits.insert(0, 5 - digits.size(), '0');
  return "STATION|NAME\r\nABC" + digits + "|x\r\n";
}

scenario as_scenario(const answer_row& r) {
  if (r.wban) return stamping(std::string(r.name), input, r.answer, *r.wban, stamped(*r.wban));
  return {.name = std::string(r.name),
          .files = {{"in.psv", input}},
          .answers = "in.psv\n\n" + r.answer + "\n",
          .expect_stdout = input_prompt + output_prompt + wban_prompt + invalid_wban_stop(r.shown),
          .expect_status = 1,
          .expect_files = {{"in.psv.new", ""}}};
}

std::vector<scenario> rows() {
  const answer_row answers[] = {
      {"EmptyAnswerTakesDefault", "", 99999, ""},
      {"BlankAnswerTakesDefault", "     ", 99999, ""},
      {"Typical", "14739", 14739, ""},
      {"FiveDigits", "12345", 12345, ""},
      {"BlanksAround", "  42  ", 42, ""},
      {"LeadingBlanks", "  42", 42, ""},
      {"Zero", "0", 0, ""},
      {"PlusSign", "+7", 7, ""},
      {"LeadingZeros", "00042", 42, ""},
      {"Largest", "99999", 99999, ""},
      {"BlankThenMore", "12 34", 12, ""},
      {"CommaThenMore", "12,34", 12, ""},
      {"SlashAfterValue", "12/", 12, ""},
      {"CommaThenValue", ",5", 5, ""},
      {"RepeatCount", "3*7", 7, ""},
      {"RealTruncated", "1.5", 1, ""},
      {"RealWithExponent", "1e3", 1000, ""},
      {"FalseValue", ".F", 0, ""},
      {"AboveLargest", "100000", std::nullopt, "100000"},
      {"SixDigits", "123456", std::nullopt, "123456"},
      {"Int32Largest", "2147483647", std::nullopt, "2147483647"},
      {"Int32Overflow", "2147483648", std::nullopt, "2147483648"},
      {"TenNines", "9999999999", std::nullopt, "9999999999"},
      // The whole answer is read, whatever its padding: 10, 11 and 12 characters.
      {"TenBlankPaddedBefore", "     14739", 14739, ""},
      {"ElevenBlankPaddedBefore", "      14739", 14739, ""},
      {"TwelveBlankPaddedBefore", "       14739", 14739, ""},
      {"TenBlankPaddedAfter", "14739     ", 14739, ""},
      {"ElevenBlankPaddedAfter", "14739      ", 14739, ""},
      {"TwelveBlankPaddedAfter", "14739       ", 14739, ""},
      {"TwelvePaddedOnBothSides", "   14739    ", 14739, ""},
      {"DigitAfterTenBlanks", "          7", 7, ""},
      {"TenZeroFilled", "0000099999", 99999, ""},
      {"ElevenZeroFilled", "00000099999", 99999, ""},
      {"TwelveZeroFilled", "000000099999", 99999, ""},
      {"ElevenDigits", "12345678901", std::nullopt, "12345678901"},
      {"ThirteenDigitsShownWhole", "1234567890123", std::nullopt, "1234567890123"},
      {"InvalidAfterTenBlanks", "          x", std::nullopt, "x"},
      // A console record holds 10000 characters; a longer line is no number.
      {"WholeConsoleRecord", "14739" + std::string(9995, ' '), 14739, ""},
      {"LongerThanAConsoleRecord", "14739" + std::string(9996, ' '), std::nullopt, "14739..."},
      {"Negative", "-7", std::nullopt, "-7"},
      {"NegativeFiveDigits", "-12345", std::nullopt, "-12345"},
      {"NegativeReal", "-7.9", std::nullopt, "-7.9"},
      {"TrueValueReadsAsMinusOne", ".T", std::nullopt, ".T"},
      {"HugeRealReadsAsInt32Smallest", "1e10", std::nullopt, "1e10"},
      {"RealBeyondDoubleRange", "1e999", std::nullopt, "1e999"},
      {"Letters", "abc", std::nullopt, "abc"},
      {"LettersWithBlanksAround", "  abc  ", std::nullopt, "abc"},
      {"LetterT", "T", std::nullopt, "T"},
      {"DigitsThenLetter", "12a", std::nullopt, "12a"},
      {"Hexadecimal", "0x1F", std::nullopt, "0x1F"},
      {"PlusSignAlone", "+", std::nullopt, "+"},
      {"Quoted", "'12'", std::nullopt, "'12'"},
      {"Infinity", "INF", std::nullopt, "INF"},
      {"SlashAlone", "/", std::nullopt, "/"},
      {"CommaAlone", ",", std::nullopt, ","},
      {"TwoCommas", ",,", std::nullopt, ",,"},
      {"RepeatCountAlone", "3*", std::nullopt, "3*"},
      {"RepeatCountThenBlank", "3* 7", std::nullopt, "3* 7"},
      {"RepeatCountZero", "0*5", std::nullopt, "0*5"},
      {"RepeatCountNegative", "-3*5", std::nullopt, "-3*5"},
      // A tab is not a blank for the blank test, so the answer reaches the conversion.
      {"TabAndNineBlanks", "\t         ", std::nullopt, "\t"},
  };
  std::vector<scenario> out;
  for (const answer_row& r : answers) out.push_back(as_scenario(r));

  // No probe when the output exists: a refusal leaves it as it was.
  out.push_back(
      {.name = "RefusedKeepsExistingOutput",
       .files = {{"in.psv", input}, {"in.psv.new", "old contents\n"}},
       .answers = "in.psv\n\nabc\n",
       .expect_stdout = input_prompt + output_prompt + wban_prompt + invalid_wban_stop("abc"),
       .expect_status = 1});
  return out;
}

INSTANTIATE_TEST_SUITE_P(WbanAnswer, Scenario, runs_of(rows()), run_name);

}  // namespace
}  // namespace e2e
