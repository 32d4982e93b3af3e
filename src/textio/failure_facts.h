// failure_facts.h: the facts of the last failure, kept beside its number by the operation that
// failed for the report to use. Private to the library, since the facts carry the platform's
// reasons, which no consumer of the library sees; a unit of its own above the platform and
// the status values (textio/status.h), which include nothing.
#ifndef TEXTIO_FAILURE_FACTS_H
#define TEXTIO_FAILURE_FACTS_H

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "textio/status.h"

namespace textio {

/// What the report of a failure needs, kept beside the number by the operation that failed.
struct failure_facts {
  channel unit = 0;
  std::string file;
  platform::failure system;  // shown as the system error line, then cleared
  // The system's reason, kept also where the report shows none, for a caller that took the
  // status and says what failed in its own words.
  platform::failure cause;
  // A failed cut back to the last whole record after a failed write: its own system line,
  // after the write's, since the file may then end in part of a record.
  platform::failure cut_back;
  std::string excerpt;  // for a format text that failed to compile
  bool has_excerpt = false;
};
/// Records the facts of the failure an operation is about to return.
void note_failure(channel unit, std::string_view file, platform::failure system = {});
/// Keeps the system's reason of the failure just noted without showing it in its report.
void note_cause(platform::failure cause);
/// Keeps the failure of the cut back after the write failure just noted.
void note_cut_back_failure(platform::failure f);
/// Records the part of a format text from the failing character on.
void note_excerpt(std::string_view excerpt);
const failure_facts& last_failure();
/// The system reason of the last failure, cleared once taken: a report shows it once.
platform::failure take_system_reason();
/// The failed cut back of the last failure, cleared once taken.
platform::failure take_cut_back_failure();
/// Clears the excerpt of the last failure once its report was shown.
void drop_excerpt();
/// Forgets the last failure, for a harness that starts a new run in the same process.
void forget_failure();

}  // namespace textio

#endif
