// The process entry: start-up, the program unit, the normal end.
#include "termination.h"
#include "wbanstamp.h"

int main() { textio::run_program(WBANSTAMP); }
