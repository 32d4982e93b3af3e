#include "wbanstamp.h"
int main() { WBANSTAMP(); }
