#include "free_integer.h"
