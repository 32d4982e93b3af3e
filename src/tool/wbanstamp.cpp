#include "wbanstamp.h"
void WBANSTAMP() {}
