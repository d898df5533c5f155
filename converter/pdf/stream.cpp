/* Placeholder bodies, replaced as the subsystem is built. */
#include "pdf.h"

int StreamOpen(Stream *stream, const char *mode, const char *context)
{ return 0; }

void StreamClose(Stream *stream)
{}

void StreamWrite(Stream *stream, const void *data, uint32_t count)
{}

void StreamWriteText(Stream *stream, const char *text)
{}

void StreamPrintf(Stream *stream, const char *format, ...)
{}

void StreamPutByte(Stream *stream, int byte)
{}

void StreamWriteRaw(Stream *stream, const void *data, uint32_t count)
{}

void StreamFlushDeflate(Stream *stream)
{}

int TempFileOpened(int kilobytes, Stream *stream, const char *prefix, const char *mode,
                   const char *context)
{ return 0; }

int TempFileName(char *name, const char *prefix)
{ return 0; }

void CharCopyData(Stream *source, Stream *destination)
{}

int StreamDiscard(Stream *stream, int force)
{ return 0; }

void StreamBindStandard(Stream *stream, FILE *file)
{}
