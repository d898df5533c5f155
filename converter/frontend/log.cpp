/* Placeholder bodies, replaced as the subsystem is built. */
#include "frontend.h"

void LogMessage(int level, const char *format, ...)
{}

void LogOnce(int flag, const char *text)
{}

int MemAlloc(void **target, size_t size, const char *context)
{ return 0; }

int MemRealloc(void **target, size_t size, const char *context)
{ return 0; }

void MemFree(void *block)
{}

void ReportStatistics()
{}

Stream ErrorFile;
int OnceFlags[ONCE_FLAG_COUNT];
uint32_t MemoryUsed, MemoryPeak;
int32_t FilesOpen, FilesPeak;
