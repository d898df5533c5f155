/*
 * pdf.h -- byte streams, pages with their content streams, and the PDF file.
 */
#ifndef KESTRAN_PDF_H
#define KESTRAN_PDF_H

#include "../kestran.h"

#include <cstdarg>

/* ---- streams */

int StreamOpen(Stream *stream, const char *mode, const char *context);
void StreamClose(Stream *stream);
void StreamWrite(Stream *stream, const void *data, uint32_t count);
void StreamWriteText(Stream *stream, const char *text);
void StreamPrintf(Stream *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Formats as vsnprintf does into text of size bytes, through the same
   number formatting as StreamPrintf; returns the length written, cut to
   size - 1, or -1. */
long StreamFormatText(char *text, size_t size, const char *format, va_list args);
/* Writes v into text as printf's "%.<prec>f" does (prec 0 to 4), for output
   built without a format string; text has room for FIXED_TEXT_SIZE bytes
   (v is first brought into the range of PDF reals, so a dozen are used).
   Returns the length, no NUL. */
enum { FIXED_TEXT_SIZE = 400 };
size_t StreamFormatFixed(char *text, double v, int prec);
/* ---- failures.  StreamFail marks the stream failed with what was being
   done ("Write to", "Read of") and the reason, warns once per stream and
   counts the failure in StreamFailures, which the end of the run turns
   into its exit code.  The log's own failures are not counted. */
extern int StreamFailures;
void StreamFail(Stream *stream, const char *what, const char *reason);
void StreamWriteFailed(Stream *stream);     /* StreamFail with "Write to" and errno */

/* One byte; text output writes most characters this way, so the write to
   an uncompressed file is inline and the rest goes to StreamPutByteOther. */
void StreamPutByteOther(Stream *stream, int byte);
inline void StreamPutByte(Stream *stream, int byte)
{
    if (stream->Kind != STREAM_FILE || stream->Deflate || !stream->File) {
        StreamPutByteOther(stream, byte);
        return;
    }
    if (putc_unlocked(byte, stream->File) == EOF) StreamWriteFailed(stream);
    stream->Size++;
}
void StreamWriteRaw(Stream *stream, const void *data, uint32_t count);
void StreamFlushDeflate(Stream *stream);
/* A working stream: for kilobytes > 0 a memory stream of that size, which
   turns into a temporary file when a write would fill it; else a temporary
   file ("prefix" and a number). */
int TempFileOpened(int kilobytes, Stream *stream, const char *prefix, const char *mode,
                   const char *context);
int TempFileName(char *name, const char *prefix);
void CharCopyData(Stream *source, Stream *destination);
int StreamDiscard(Stream *stream, int force);

/* Binds a stream to an already open standard stream (not counted in FilesOpen). */
void StreamBindStandard(Stream *stream, FILE *file);

/* The PDF output named by Stream.Name: a regular file (or a new name) is
   written through an exclusive private temporary file in its directory,
   which StreamCommitOutput renames over it (and gives 0, with the failure
   reported, when that cannot be done); StreamAbandonOutput removes it
   instead.  Anything else is opened for writing directly. */
int StreamOpenOutput(Stream *stream, const char *context);
int StreamCommitOutput(Stream *stream);
void StreamAbandonOutput(Stream *stream);

/* SIGTERM, SIGINT and SIGHUP remove every working file and the output's
   temporary file, then end the process by the signal; SIGPIPE is ignored,
   so that a closed pipe is a failed write. */
void StreamCatchSignals();

/* The Compressor: start it at a zlib level (-1, 1 or 9), then set Deflate
   of the one stream whose writes it takes; finish writes the rest of the
   compressed data and ends it.  Start gives 0 when zlib cannot start. */
/* A page's content up to this size is compressed whole; beyond it zlib
   takes over and streams. */
enum { DEFLATE_WHOLE_SIZE = 512 * 1024 };
int StreamStartDeflate(int level);
void StreamFinishDeflate(Stream *stream);

/* Bytes handed to the Compressor so far in this process. */
uint64_t StreamCompressorInput();

/* Sets Size back (dropping what follows it); a compressor still running on
   the stream is ended without finishing. */
void StreamSetSize(Stream *stream, uint64_t size);

/* ---- pages */

void PDF_InitEnvironment();
void PDF_AppendPage(int continuing);
/* The zlib level of the compressed content streams. */
int PDF_CompressionLevel();
void PDF_EndPage(int emit);
void PDF_EndJob();
void PDF_EndText();
void PDF_ResetColour(Stream *stream);
/* Vector drawing on the current page's main content stream, in job order
   with its text: begin closes the open text object and saves the graphics
   state, end restores it. */
Stream *PDF_BeginDrawing();
void PDF_EndDrawing();
void PDF_FreePages();

/* Bytes of page content made so far in this process, before and after
   compression: a measure of drawing work that only grows while pages are
   kept (a dropped page takes its uncompressed bytes back). */
uint64_t PDF_ContentMade();

/* The current page: the last record of the page list (or, when its record
   could not be allocated, a stand-in that is dropped at the page's end). */
PageRecord *PDF_CurrentPage();

/* Set when a working stream could not be had at all: no sound PDF file can
   be written, and PDF_ExitEnvironment writes none. */
extern int PDF_WorkFailed;

/* The -MB:# bound on the page content.  Once the two working streams
   together pass it, PDF_OutputFull stays 1 for the rest of the run: the
   interpreter stops and PDF_ExitEnvironment writes no PDF.  The check is
   two additions and a compare, cheap enough for every interpreter step. */
extern uint64_t PDF_OutputLimit;    /* bytes, set by PDF_InitEnvironment */
extern int PDF_OutputStopped;
int PDF_StopAtOutputLimit();
inline int PDF_OutputFull()
{
    return PDF_OutputStopped ||
           ((uint64_t)PDF.PageStream.Size + PDF.PagePreStream.Size > PDF_OutputLimit && PDF_StopAtOutputLimit());
}

/* ---- document */

void PDF_ExitEnvironment();

/* Object numbers, computed here and nowhere else: the six fixed objects,
   five for every page, three for every used font, then the resources for
   glyphs beyond WinAnsi (document.cpp). */
enum { OBJ_INFO = 1, OBJ_CATALOG, OBJ_OUTLINES, OBJ_RESOURCES, OBJ_PAGE_TREE, OBJ_LINK, FIXED_OBJECTS = OBJ_LINK };
enum PageObject {
    PAGE_PRE_STREAM, PAGE_PRE_LENGTH, PAGE_CONTENT_STREAM, PAGE_CONTENT_LENGTH, PAGE_OBJECT, OBJECTS_PER_PAGE
};
/* The number of one of the objects of page k (counted from 0). */
int PDF_PageObject(int page, PageObject which);

/* Where each object starts in the output, by number: entry n - 1 holds
   object n's offset, 0 while none is recorded (no object starts at 0).
   The cross-reference table lists them in number order, whatever order
   the objects were written in. */
struct ObjectTable {
    uint64_t *Offsets;
    int Capacity;
    int Count;                  /* highest number recorded */
};
/* Records the offset of object number; a number beyond the capacity gives
   the warning "Out of object memory (PDF_AddObject)!" and is not kept. */
void PDF_AddObject(ObjectTable *objects, int number, uint64_t offset);
void PDF_WriteString(Stream *stream, const char *text);
void PDF_WriteChar(Stream *stream, int character);

/* Base font names by BaseFont index: TrueType names and Type 1 names (-MM). */
extern const char *const BaseFontNamesTrueType[12];
extern const char *const BaseFontNamesType1[12];

#endif
