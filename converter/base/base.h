/*
 * base.h -- what every layer of the converter stands on: byte streams with
 * the Flate compressor, the number formatter and temporary files; the
 * messages and the counted heap blocks.
 */
#ifndef KESTRAN_BASE_H
#define KESTRAN_BASE_H

#include "../kestran.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

/* Copies text into a TEXT_SIZE buffer, cutting it at 143 characters. */
void CopyBounded(char *target, const char *text);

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

/* ---- workers (workers.cpp): threads that run jobs off the interpreter's
   thread.  WorkersStart starts them, when not yet running, and gives how
   many to use: 0 on one CPU (then nothing is to be submitted).  A job
   runs Run(Context, worker) on one of them, worker counting from 0 below
   WorkersStarted(), so that a job can use that worker's own tools; Done is
   set once it has run.  At most WORKER_QUEUE jobs are submitted and not
   yet waited for at any time. */
struct WorkerJob {
    void (*Run)(void *context, int worker);
    void *Context;
    int Done;                   /* read through WorkersFinished and WorkersWait only */
};
enum { WORKERS_MAX = 2, WORKER_QUEUE = 16 };
/* For tests: the number of workers to use; -1 takes it from the CPUs. */
extern int WorkersWanted;
int WorkersStart();
int WorkersStarted();
void WorkersSubmit(WorkerJob *job);
int WorkersFinished(WorkerJob *job);
void WorkersWait(WorkerJob *job);

/* ---- streams */

int StreamOpen(Stream *stream, const char *mode, const char *context);
void StreamClose(Stream *stream);
/* Puts count bytes of a write to a file straight into its stdio buffer
   where they fit, as putc_unlocked puts one, without fwrite's per-call
   work; gives 0 when they do not fit. */
inline int StreamWriteIntoBuffer(Stream *stream, const void *data, uint32_t count)
{
#ifdef __GLIBC__
    FILE *f = stream->File;
    if (f && count && f->_IO_write_ptr && (size_t)(f->_IO_write_end - f->_IO_write_ptr) >= count) {
        memcpy(f->_IO_write_ptr, data, count);
        f->_IO_write_ptr += count;
        stream->Size += count;
        return 1;
    }
#endif
    (void)stream, (void)data, (void)count;
    return 0;
}

/* Room for count bytes of a write to an uncompressed file, in its stdio
   buffer, for a caller that makes the bytes in place (null when there is
   not that much room; the caller then writes through StreamWrite);
   StreamCommitReserved then takes the first used of them. */
inline uint8_t *StreamReserve(Stream *stream, uint32_t count)
{
#ifdef __GLIBC__
    FILE *f = stream->File;
    if (stream->Kind == STREAM_FILE && !stream->Deflate && f && f->_IO_write_ptr &&
        (size_t)(f->_IO_write_end - f->_IO_write_ptr) >= count)
        return reinterpret_cast<uint8_t *>(f->_IO_write_ptr);
#endif
    (void)stream, (void)count;
    return nullptr;
}

inline void StreamCommitReserved(Stream *stream, uint32_t used)
{
#ifdef __GLIBC__
    stream->File->_IO_write_ptr += used;
    stream->Size += used;
#else
    (void)stream, (void)used;
#endif
}

/* Writes count bytes: most page content goes in pieces of a few bytes to
   an uncompressed file, inline; the rest goes to StreamWriteOther. */
void StreamWriteOther(Stream *stream, const void *data, uint32_t count);
inline void StreamWrite(Stream *stream, const void *data, uint32_t count)
{
    if (stream->Kind == STREAM_FILE && !stream->Deflate && StreamWriteIntoBuffer(stream, data, count)) return;
    StreamWriteOther(stream, data, count);
}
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
   compressed data and ends it.  Start gives 0 when zlib cannot start.
   beforeStreaming, when given, is called once before the Compressor
   writes its first byte into the stream while the stream is still open to
   it, which happens only when the content outgrows DEFLATE_WHOLE_SIZE and
   zlib takes it over. */
/* A page's content up to this size is compressed whole; beyond it zlib
   takes over and streams. */
enum { DEFLATE_WHOLE_SIZE = 512 * 1024 };
int StreamStartDeflate(int level, void (*beforeStreaming)() = nullptr);
void StreamFinishDeflate(Stream *stream);
/* Ends the compressor without finishing its data (a dropped page). */
void StreamAbandonDeflate(Stream *stream);

/* Instead of finishing: the content, when it is whole and at most
   DEFLATE_SLOT_SIZE bytes and workers run, is handed to a worker in one of
   DEFLATE_SLOTS slots, and the stream is no longer compressed.  The first
   DEFLATE_LARGE_SLOTS take any such page; the others, a deeper queue for
   text pages, which come small and fast, only pages of at most
   DEFLATE_SMALL_PAGE bytes with no tail to make.  Gives the slot, or null
   when the content stays (StreamFinishDeflate then) or no slot takes it;
   StreamSlotWaitsFor says that the content would go to a slot but every
   one that takes it is in use.  The caller writes each slot back with
   StreamWriteDeflated (waiting for its worker where needed;
   StreamDeflatedReady says whether it would wait) or drops it with
   StreamDropDeflated; either frees it. */
enum { DEFLATE_SLOTS = 6, DEFLATE_LARGE_SLOTS = 3, DEFLATE_SLOT_SIZE = 128 * 1024, DEFLATE_SMALL_PAGE = 32 * 1024 };
struct DeflateSlot;
DeflateSlot *StreamHandOffDeflate(Stream *stream);
int StreamSlotWaitsFor(const Stream *stream);
int StreamDeflatedReady(DeflateSlot *slot);

/* The end of the open page's content, left to be made later: a picture's
   image data while the workers still make its fax code.  Size waits for
   what the tail needs and gives its exact size in bytes; Write then hands
   the bytes to put, in pieces; Drop gives the tail up.  All run on the
   interpreter's thread. */
typedef void (*TailPut)(void *context, const void *data, size_t count);
/* A TailPut that writes to the Stream given as its context. */
void StreamPut(void *stream, const void *data, size_t count);
struct ContentTail {
    uint64_t (*Size)(void *context);
    void (*Write)(void *context, TailPut put, void *putContext);
    void (*Drop)(void *context);
    void *Context;
    uint64_t Bound;             /* the tail is at most this many bytes */
};
/* Leaves tail to follow what the compressed stream has been given: it is
   made into the stream before anything else reaches it (or the stream is
   finished), or it goes with the page when the page is handed off, and
   StreamMakeSlotTail makes it there.  Gives 0, and leaves nothing waiting,
   when the content is not gathered whole (zlib streams it) or a tail
   already waits. */
int StreamDeferTail(Stream *stream, const ContentTail *tail);
/* Makes the open page's waiting tail now; StreamDropTail gives it up. */
void StreamMakeTail(Stream *stream);
void StreamDropTail();
/* A handed-off page that still waits for its tail is not ready.
   StreamMakeSlotTail makes the tail into the slot; it gives 0 when the
   whole would pass DEFLATE_WHOLE_SIZE, and the page is then streamed
   through zlib, tail and all, when it is written.  StreamStartFilledSlots
   hands the pages whose tails are made to the workers (so that a caller
   can put other jobs ahead of them); writing a page hands it over too. */
int StreamSlotHasTail(const DeflateSlot *slot);
int StreamMakeSlotTail(DeflateSlot *slot);
void StreamStartFilledSlots();
/* At most this many bytes are what StreamWriteDeflated writes. */
uint64_t StreamDeflatedBound(const DeflateSlot *slot);
void StreamWriteDeflated(Stream *stream, DeflateSlot *slot);
void StreamDropDeflated(DeflateSlot *slot);
/* Pages handed to the workers so far in this process. */
uint64_t StreamPagesHandedOff();

/* Bytes handed to the Compressor so far in this process. */
uint64_t StreamCompressorInput();

/* Sets Size back (dropping what follows it); a compressor still running on
   the stream is ended without finishing. */
void StreamSetSize(Stream *stream, uint64_t size);

/* ---- reading, with one byte of push-back.  Reads from the job's input
   PCL.InStream count in PCL.InputCount, and its end sets StreamInputEnded
   (the interpreter clears it before each command to learn whether the
   command's data was cut off); reads from macro bodies do neither. */

extern int StreamInputEnded;

/* The end of a byte source: a read error rather than the end of the data
   marks the stream failed. */
void StreamNoteEndOfSource(Stream *source);

inline int StreamReadByte(Stream *source)
{
    if (!source->File) return EOF;
    int c = getc_unlocked(source->File);
    if (c == EOF) {
        StreamNoteEndOfSource(source);
        return EOF;
    }
    if (source == &PCL.InStream) PCL.InputCount++;
    return c;
}

inline void StreamUnreadByte(Stream *source, int c)
{
    if (c == EOF || !source->File) return;
#ifdef __GLIBC__
    /* The byte just read still stands in glibc's buffer: stepping back over
       it is what ungetc does in that case, without taking the stream's lock
       (the parser pushes back a byte after nearly every escape sequence). */
    FILE *f = source->File;
    if (f->_IO_read_ptr > f->_IO_read_base && (unsigned char)f->_IO_read_ptr[-1] == c)
        f->_IO_read_ptr--;
    else
#endif
        ungetc(c, source->File);
    if (source == &PCL.InStream) PCL.InputCount--;
}

/* The bytes already read ahead into the source's buffer, for a caller
   that takes many at once (0 where the C library does not show them);
   StreamSkipBuffered then consumes n of them. */
inline size_t StreamBufferedBytes(Stream *source, const uint8_t **bytes)
{
#ifdef __GLIBC__
    FILE *f = source->File;
    if (f && f->_IO_read_ptr < f->_IO_read_end) {
        *bytes = (const uint8_t *)f->_IO_read_ptr;
        return (size_t)(f->_IO_read_end - f->_IO_read_ptr);
    }
#endif
    (void)source;
    *bytes = nullptr;
    return 0;
}

inline void StreamSkipBuffered(Stream *source, size_t n)
{
#ifdef __GLIBC__
    source->File->_IO_read_ptr += n;
#endif
    if (source == &PCL.InStream) PCL.InputCount += n;
}

inline int StreamPeekByte(Stream *source)
{
    /* A byte in the buffer is looked at where it stands; reading it and
       stepping back comes to the same. */
    const uint8_t *ahead;
    if (StreamBufferedBytes(source, &ahead)) return *ahead;
    int c = StreamReadByte(source);
    StreamUnreadByte(source, c);
    return c;
}

/* Reads up to count bytes of a payload into buffer at once; fewer only at
   the end of the input.  Returns the bytes read. */
inline uint32_t StreamReadBytes(Stream *source, uint8_t *buffer, uint32_t count)
{
    if (!source->File || count == 0) return 0;
    /* A few bytes at a time (delta rows) mostly stand in the buffer. */
    const uint8_t *ahead;
    if (StreamBufferedBytes(source, &ahead) >= count) {
        memcpy(buffer, ahead, count);
        StreamSkipBuffered(source, count);
        return count;
    }
    uint32_t got = (uint32_t)fread_unlocked(buffer, 1, count, source->File);
    if (got < count) StreamNoteEndOfSource(source);
    if (source == &PCL.InStream) PCL.InputCount += got;
    return got;
}

/* A command's payload of count bytes: the first capacity of them go into
   buffer (null when capacity is 0), the rest are read and dropped.
   Returns 0 when the input ends first. */
int StreamReadPayload(Stream *source, uint32_t count, uint8_t *buffer, uint32_t capacity);

#endif
