/*
 * log.cpp -- the message routine, the report-once flags, the counted heap
 * blocks with their statistics, and the bounded copy of names and texts.
 */
#include "base.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <malloc.h>

Stream ErrorFile;
int OnceFlags[ONCE_FLAG_COUNT];
uint32_t MemoryUsed, MemoryPeak;
int32_t FilesOpen, FilesPeak;
const char *MemFailContext;

enum { MESSAGE_SIZE = 1024 };

void LogMessage(int level, const char *format, ...)
{
    if (level == LOG_TECH && !Settings.Debug) return;
    if (!ErrorFile.File) return;

    char text[MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    /* A text of 1024 bytes or more is cut to the first 1023. */
    if (length < 0) length = 0;
    if (length >= MESSAGE_SIZE) length = MESSAGE_SIZE - 1;

    /* The whole line leaves in one write: standard error is unbuffered. */
    char line[MESSAGE_SIZE + 64];
    int used = 0;
    if (level == LOG_WARNING) used = snprintf(line, 64, "WARNING: ");
    else if (level == LOG_TECH) used = snprintf(line, 64, "TECH: ");
    if (Settings.Debug) used += snprintf(line + used, 64 - used, "[%llX] ", (unsigned long long)PCL.InputCount);
    memcpy(line + used, text, length);
    used += length;
    line[used++] = '\n';
    StreamWrite(&ErrorFile, line, (uint32_t)used);
}

void LogOnce(int flag, const char *text)
{
    if (flag < 0 || flag >= ONCE_FLAG_COUNT || OnceFlags[flag]) return;
    OnceFlags[flag] = 1;
    LogMessage(LOG_TECH, "%s", text);
}

static void MemCountGrowth(size_t added, size_t removed)
{
    MemoryUsed += (uint32_t)added;
    MemoryUsed -= (uint32_t)removed;
    if (MemoryUsed > MemoryPeak) MemoryPeak = MemoryUsed;
}

static int MemMustFail(const char *context)
{
    return MemFailContext && context && strcmp(MemFailContext, context) == 0;
}

int MemAlloc(void **target, size_t size, const char *context)
{
    void *block = MemMustFail(context) ? nullptr : malloc(size ? size : 1);
    if (!block) {
        LogMessage(LOG_WARNING, "Memory allocation for %lX bytes failed (%s)!",
                   (unsigned long)size, context);
        return 0;
    }
    MemCountGrowth(malloc_usable_size(block), 0);
    *target = block;
    return 1;
}

int MemRealloc(void **target, size_t size, const char *context)
{
    size_t before = *target ? malloc_usable_size(*target) : 0;
    void *block = MemMustFail(context) ? nullptr : realloc(*target, size ? size : 1);
    if (!block) {
        LogMessage(LOG_WARNING, "Memory re-allocation for %lX bytes failed (%s)!",
                   (unsigned long)size, context);
        return 0;
    }
    MemCountGrowth(malloc_usable_size(block), before);
    *target = block;
    return 1;
}

void MemFree(void *block)
{
    if (!block) return;
    MemCountGrowth(0, malloc_usable_size(block));
    free(block);
}

void ReportStatistics()
{
    if (!ErrorFile.File) return;
    StreamPutByte(&ErrorFile, '\n');
    StreamPrintf(&ErrorFile, "    Maximum memory allocated %8lu bytes\n               Leaked memory %8lu bytes\n",
                 (unsigned long)MemoryPeak, (unsigned long)MemoryUsed);
    StreamPrintf(&ErrorFile,
                 " Maximum file handles opened %8i\n File handles remaining open %8i\n     Maximum fonts allocated %8i\n",
                 (int)FilesPeak, (int)FilesOpen, MaxFont);
}

void CopyBounded(char *target, const char *text)
{
    size_t length = text ? strnlen(text, TEXT_SIZE - 1) : 0;
    if (length) memcpy(target, text, length);
    target[length] = 0;
}
