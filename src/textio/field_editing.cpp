#include "field_editing.h"
