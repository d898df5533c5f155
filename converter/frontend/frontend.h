/*
 * frontend.h -- program driver, command line, messages and resource counts.
 */
#ifndef KESTRAN_FRONTEND_H
#define KESTRAN_FRONTEND_H

#include "../kestran.h"

#include <cstddef>

/* ---- messages (level 0 "WARNING: ", 1 "TECH: " in debug mode only, 2 plain) */

enum { LOG_WARNING = 0, LOG_TECH = 1, LOG_PLAIN = 2 };

/* Report-once flags, cleared by SetDefaults. */
enum {
    ONCE_RAM_OVERFLOW,
    ONCE_HPGL2_PRESENT,
    ONCE_USER_SYMBOL_SETS,
    ONCE_FONT_STORAGE,
    ONCE_INPUT_CUT_OFF,
    ONCE_FLAG_COUNT
};

extern Stream ErrorFile;
extern int OnceFlags[ONCE_FLAG_COUNT];

void LogMessage(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void LogOnce(int flag, const char *text);

/* ---- counted heap blocks */

extern uint32_t MemoryUsed, MemoryPeak;
extern int32_t FilesOpen, FilesPeak;

int MemAlloc(void **target, size_t size, const char *context);
int MemRealloc(void **target, size_t size, const char *context);
void MemFree(void *block);

/* For tests: while set, MemAlloc and MemRealloc calls with exactly this
   context fail as if the heap were exhausted. */
extern const char *MemFailContext;
void ReportStatistics();

/* Typed conveniences over MemAlloc/MemRealloc. */
template <typename T> int MemAllocT(T **target, size_t size, const char *context)
{
    void *p = nullptr;
    if (!MemAlloc(&p, size, context)) return 0;
    *target = static_cast<T *>(p);
    return 1;
}

/* ---- run settings and command line */

void SetDefaults();
void ParseCommandLine(int argc, char **argv, int *quiet, int *titleGiven);
void ProcessArgument(const char *text, int *quiet, int *titleGiven, int *spare);

/* -@: argument files may name further argument files: at most this many
   deep, and at most ARGFILE_TOTAL of them in one run. */
enum { ARGFILE_DEPTH = 16, ARGFILE_TOTAL = 256 };

/* Copies text into a TEXT_SIZE buffer, cutting it at 143 characters. */
void CopyBounded(char *target, const char *text);

/* ---- driver */

void ShowBanner();
void ShowUsage();
int KestranMain(int argc, char **argv);

#endif
