/* Placeholder bodies, replaced as the subsystem is built. */
#include "pcl.h"

void ProcessEscapeCode(Stream *source, const char *group, const char *value, int terminator)
{}
