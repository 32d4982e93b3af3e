#ifndef TOOL_WBANSTAMP_H
#define TOOL_WBANSTAMP_H
void WBANSTAMP();
#endif
