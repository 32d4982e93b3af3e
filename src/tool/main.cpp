// The process entry: start-up, the program unit, the normal end.
#include "termination.h"
#include "wbanstamp.h"

int main() {
  textio::start_up();
  const int exit_status = WBANSTAMP();
  if (exit_status != 0) textio::stop(exit_status);
  textio::normal_end();
}
