#include "termination.h"
