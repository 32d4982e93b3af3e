// A program built on the library alone: it opens a file channel, writes a record (held in the
// channel's buffer until a close), and then ends in the way its first argument names.
//   frame_probe FILE normal|stop|fatal|error|wait|race [MICROSECONDS before the end]
//   frame_probe FILE split_wait|split_end|split_console N [PAUSE in milliseconds, 2500 by default]
//   frame_probe FILE report N    the failure dispatch takes N, noted for channel 20 and FILE
// The split modes make the Nth write from then on (split_end: the end's flush) hand the
// system half its bytes and pause before the rest, so that a signal meets it in the middle;
// split_console splits a line of the console, which goes out at once (to a disk file where
// standard output is redirected to one).
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "channel_table.h"
#include "failure_facts.h"
#include "platform/platform.h"
#include "platform/test_seam.h"
#include "textio/channels.h"
#include "textio/field_editing.h"
#include "textio/records.h"
#include "textio/termination.h"

using namespace textio;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  start_up();
  dispatch_failure(open_channel(20, text_of(argv[1]), text_of("replace")));
  dispatch_failure(write_record(20, text_of("one whole record")));
  const std::string_view how = argv[2];
  if (how == "normal") normal_end();
  if (how == "stop") stop(1);
  if (how == "fatal") dispatch_failure(write_formatted(20, text_of("(A"), {"x"}));
  if (how == "error") {
    // A report that is not severe: the run goes on to its normal end.
    text_field two(2);
    dispatch_failure(write_formatted(two, text_of("(I2)"), {123}));
    normal_end();
  }
  if (how == "report" && argc > 3) {
    note_failure(20, argv[1]);
    dispatch_failure(std::atoi(argv[3]));
    normal_end();
  }
  if (how == "wait") {
    // Waits on standard input: the test interrupts it there.
    text_field answer(10);
    dispatch_failure(write_record(console_output_channel, text_of("waiting")));
    dispatch_failure(read_formatted(console_input_channel, text_of("(A)"), {&answer}));
    normal_end();
  }
  // Long enough for the test to send a signal or two while the flush is in the middle.
  const int split_pause_ms = argc > 4 ? std::atoi(argv[4]) : 2500;
  if (how == "split_wait") {
    text_field answer(10);
    dispatch_failure(write_record(console_output_channel, text_of("waiting")));
    platform::arm_split_write(argc > 3 ? std::atoi(argv[3]) : 1, split_pause_ms);
    dispatch_failure(read_formatted(console_input_channel, text_of("(A)"), {&answer}));
    normal_end();
  }
  if (how == "split_end") {
    dispatch_failure(write_record(console_output_channel, text_of("ready")));
    platform::arm_split_write(1, split_pause_ms);
    normal_end();
  }
  if (how == "split_console") {
    platform::arm_split_write(argc > 3 ? std::atoi(argv[3]) : 1, split_pause_ms);
    dispatch_failure(write_record(console_output_channel, text_of("one whole line")));
    normal_end();
  }
  if (how == "race") {
    // Ends at once, while the test's interrupt may already be on its way.
    dispatch_failure(write_record(console_output_channel, text_of("ready")));
    if (argc > 3) std::this_thread::sleep_for(std::chrono::microseconds(std::atoi(argv[3])));
    normal_end();
  }
  return 2;
}
