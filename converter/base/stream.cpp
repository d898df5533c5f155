/*
 * stream.cpp -- byte streams: disk files, standard streams and fixed-size
 * memory buffers, with the one Flate compressor for the open page's main
 * content stream; the number formatter of StreamPrintf, temporary files,
 * the output's commit and the end of a byte source.
 */
#include "base.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sendfile.h>
#include <unistd.h>

enum { DEFLATE_OUT_SIZE = 8192, DEFLATE_STAGE_SIZE = 16384, FORMAT_SIZE = 1024 };
static const uint32_t COPY_SIZE = 1024; /* bytes per read when copying a file */

/* The one Flate compressor.  A page's content is gathered whole in Whole
   and compressed in one call by libdeflate, which at the same level is
   faster than zlib and no larger (bench/README.md has the figures).  A
   page that outgrows Whole goes on through zlib, streaming: small writes
   (text output writes a byte at a time) are gathered in Staged and handed
   to deflate in blocks; deflate's output without flushing does not depend
   on how its input is split, and everything staged goes in before the
   stream is finished. */
static struct {
    int Level;                  /* zlib's level for the page */
    int Streaming;              /* zlib has taken the page over */
    uint8_t Whole[DEFLATE_WHOLE_SIZE];
    uint32_t WholeCount;
    z_stream Z;
    uint8_t Out[DEFLATE_OUT_SIZE];
    uint64_t LastFlush;         /* total output at the last flush */
    uint8_t Staged[DEFLATE_STAGE_SIZE];
    uint32_t StagedCount;
    int Active;
    void (*BeforeStreaming)();  /* StreamStartDeflate's hook, or null */
    const ContentTail *Tail;    /* to follow the content given so far (StreamDeferTail) */
} Compressor;

/* libdeflate's compressed page, and its compressor for one level, made at
   the first page and kept for the run when no workers run
   (StreamLocalCompressor). */
static uint8_t WholeOut[DEFLATE_WHOLE_SIZE];
static libdeflate_compressor *WholeCompressor;
static int WholeCompressorLevel;
static libdeflate_compressor *StreamLocalCompressor();

/* Bytes handed to the Compressor by the streams it has finished or
   abandoned in this process; the running stream adds its own. */
static uint64_t CompressorInputDone;

/* What the running stream has handed the Compressor so far. */
static uint64_t StreamRunningInput()
{
    if (!Compressor.Active) return 0;
    if (!Compressor.Streaming) return Compressor.WholeCount;
    return Compressor.Z.total_in + Compressor.StagedCount;
}

uint64_t StreamCompressorInput()
{
    return CompressorInputDone + StreamRunningInput();
}

/* ---- stdio buffers: large blocks for the files the converter writes and
   reads most, so that no page costs a system call per few kilobytes. */

enum { FILE_BUFFER_SIZE = 65536, FILE_BUFFERS = 6 };
static char FileBuffer[FILE_BUFFERS][FILE_BUFFER_SIZE];
static FILE *FileBufferOwner[FILE_BUFFERS];

static void StreamGiveBuffer(FILE *file)
{
    for (int i = 0; i < FILE_BUFFERS; i++)
        if (FileBufferOwner[i] == file) return;
    for (int i = 0; i < FILE_BUFFERS; i++)
        if (!FileBufferOwner[i]) {
            if (setvbuf(file, FileBuffer[i], _IOFBF, FILE_BUFFER_SIZE) == 0) FileBufferOwner[i] = file;
            return;
        }
}

static void StreamReleaseBuffer(FILE *file)
{
    for (int i = 0; i < FILE_BUFFERS; i++)
        if (FileBufferOwner[i] == file) FileBufferOwner[i] = nullptr;
}

/* ---- failures.  A stream whose file cannot take (or give back) what the
   PDF needs marks itself failed and says so once; the driver looks at the
   count once, at the end of the run, and turns it into the exit code. */

int StreamFailures;

static const char *StreamShownName(const Stream *stream)
{
    if (stream->Name[0]) return stream->Name;
    if (stream->File == stdout) return "standard output";
    if (stream->File == stdin) return "standard input";
    return "an unnamed stream";
}

void StreamFail(Stream *stream, const char *what, const char *reason)
{
    /* A log that cannot be written has no one to tell, and the PDF does
       not depend on it. */
    if (stream == &ErrorFile) return;
    if (!stream->Failed) LogMessage(LOG_WARNING, "%s '%s' failed (%s)!", what, StreamShownName(stream), reason);
    stream->Failed = 1;
    StreamFailures++;
}

void StreamWriteFailed(Stream *stream)
{
    StreamFail(stream, "Write to", strerror(errno));
}

/* ---- the files to remove when a signal ends the run.  The handler may
   only read this table and call unlink, so a slot's path is complete
   before the slot is marked used, and unmarked before it is reused. */

enum { CLEANUP_SLOTS = MAX_MACROS + 64 };
static struct {
    char Path[TEXT_SIZE];
    volatile sig_atomic_t Used;
} CleanupFiles[CLEANUP_SLOTS];
static char CleanupOutput[PATH_MAX];         /* the output's temporary file */
static volatile sig_atomic_t CleanupOutputUsed;
static const int CleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

static void StreamRegisterCleanup(const char *path)
{
    for (auto &slot : CleanupFiles)
        if (!slot.Used) {
            CopyBounded(slot.Path, path);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            slot.Used = 1;
            return;
        }
}

static void StreamUnregisterCleanup(const char *path)
{
    for (auto &slot : CleanupFiles)
        if (slot.Used && strcmp(slot.Path, path) == 0) {
            slot.Used = 0;
            return;
        }
}

static void StreamCleanupOnSignal(int sig)
{
    int saved = errno;
    for (auto &slot : CleanupFiles)
        if (slot.Used) unlink(slot.Path);
    if (CleanupOutputUsed) unlink(CleanupOutput);
    errno = saved;
    /* Ends the process by the same signal, so the caller sees why. */
    signal(sig, SIG_DFL);
    raise(sig);
}

void StreamCatchSignals()
{
    struct sigaction action = {};
    action.sa_handler = StreamCleanupOnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : CleanupSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : CleanupSignals) sigaction(sig, &action, nullptr);
    /* A reader that went away makes the write fail with EPIPE, which the
       run reports like any other failed write (and cleans up after)
       rather than dying silently with its files left behind. */
    signal(SIGPIPE, SIG_IGN);
}

/* Deletes a working file and takes it out of the table. */
static int StreamRemoveFile(const char *path)
{
    StreamUnregisterCleanup(path);
    return remove(path) == 0;
}

/* Blocks the cleanup signals while a file is created and entered in the
   table, so that no signal falls between the two. */
static void StreamHoldSignals(sigset_t *saved)
{
    sigset_t held;
    sigemptyset(&held);
    for (int sig : CleanupSignals) sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, saved);
}

static void StreamReleaseSignals(const sigset_t *saved)
{
    sigprocmask(SIG_SETMASK, saved, nullptr);
}

/* ---- open and close */

/* The stream starts afresh as an empty, uncompressed, sound stream of the
   kind, without a memory buffer; its file, name and open-file count are
   the caller's to set. */
static void StreamStartEmpty(Stream *stream, uint32_t kind)
{
    stream->Memory = nullptr;
    stream->Kind = kind;
    stream->Deflate = 0;
    stream->Size = 0;
    stream->Capacity = 0;
    stream->Failed = 0;
}

void StreamBindStandard(Stream *stream, FILE *file)
{
    StreamStartEmpty(stream, STREAM_FILE);
    stream->File = file;
    stream->Name[0] = 0;
    stream->Counted = 0;
    if (file == stdout || file == stdin) StreamGiveBuffer(file);
}

/* A directory opens for reading but gives no bytes: it is refused as a file
   that cannot be opened. */
static FILE *StreamOpenFile(const char *name, const char *mode)
{
    FILE *file = fopen(name, mode);
    struct stat st;
    if (file && !strchr(mode, 'w') && fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

/* Opens the stream's file with fopen's openMode for the use that mode
   names ("wb", "rb", ...), which is also the mode the failure message
   shows. */
/* The stream takes an open file and counts it; a file opened for writing
   starts the stream afresh as an empty, uncompressed, sound file stream. */
static void StreamAdoptFile(Stream *stream, FILE *file, int writing)
{
    stream->File = file;
    if (writing) StreamStartEmpty(stream, STREAM_FILE);
    stream->Counted = 1;
    StreamGiveBuffer(file);
    FilesOpen++;
    if (FilesOpen > FilesPeak) FilesPeak = FilesOpen;
}

static int StreamOpenAs(Stream *stream, const char *openMode, const char *mode, const char *context)
{
    stream->File = StreamOpenFile(stream->Name, openMode);
    if (!stream->File) {
        LogMessage(LOG_WARNING, "File open for '%s' mode '%s' failed (%s)!", stream->Name, mode, context);
        return 0;
    }
    StreamAdoptFile(stream, stream->File, strchr(mode, 'w') != nullptr);
    return 1;
}

int StreamOpen(Stream *stream, const char *mode, const char *context)
{
    return StreamOpenAs(stream, mode, mode, context);
}

void StreamClose(Stream *stream)
{
    if (stream->Kind == STREAM_MEMORY) {
        /* Trim the buffer to its content; it can still be copied. */
        void *block = stream->Memory;
        if (block && MemRealloc(&block, (size_t)stream->Size + 1, "")) {
            stream->Memory = static_cast<uint8_t *>(block);
            stream->Capacity = stream->Size + 1;
        }
        return;
    }
    if (stream->Deflate) StreamAbandonDeflate(stream);
    if (!stream->File) return;
    /* Closing writes what the buffer still holds: a full disk may show
       only here. */
    FILE *file = stream->File;
    int closed = fclose(file) == 0;
    if (!closed) StreamFail(stream, "Close of", strerror(errno));
    stream->File = nullptr;
    StreamReleaseBuffer(file);
    if (closed && stream->Counted) FilesOpen--;
    stream->Counted = 0;
}

/* ---- writing */

void StreamWriteRaw(Stream *stream, const void *data, uint32_t count)
{
    /* A stream whose open failed has no file: its writes go nowhere. */
    if (!stream->File || !count || StreamWriteIntoBuffer(stream, data, count)) return;
    if (fwrite_unlocked(data, 1, count, stream->File) != count) StreamWriteFailed(stream);
    stream->Size += count;
}

void StreamFlushDeflate(Stream *stream)
{
    uint64_t total = Compressor.Z.total_out;
    StreamWriteRaw(stream, Compressor.Out, (uint32_t)(total - Compressor.LastFlush));
    Compressor.LastFlush = total;
    Compressor.Z.next_out = Compressor.Out;
    Compressor.Z.avail_out = DEFLATE_OUT_SIZE;
}

/* Runs deflate without flushing over data, emptying the output buffer
   into the stream's file whenever it fills up. */
static void StreamDeflateInput(Stream *stream, const void *data, uint32_t count)
{
    Compressor.Z.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    Compressor.Z.avail_in = count;
    while (Compressor.Z.avail_in > 0) {
        if (Compressor.Z.avail_out == 0) StreamFlushDeflate(stream);
        if (deflate(&Compressor.Z, Z_NO_FLUSH) != Z_OK) {
            StreamFail(stream, "Compression of", "compressor error");
            break;
        }
    }
    Compressor.Z.avail_in = 0;
}

static void StreamDrainStaged(Stream *stream)
{
    if (!Compressor.StagedCount) return;
    uint32_t count = Compressor.StagedCount;
    Compressor.StagedCount = 0;
    StreamDeflateInput(stream, Compressor.Staged, count);
}

static void StreamStartStreaming(Stream *stream);

static void StreamWriteDeflate(Stream *stream, const void *data, uint32_t count)
{
    if (Compressor.Tail) StreamMakeTail(stream);
    if (!Compressor.Streaming) {
        if (Compressor.WholeCount + (uint64_t)count <= DEFLATE_WHOLE_SIZE) {
            memcpy(Compressor.Whole + Compressor.WholeCount, data, count);
            Compressor.WholeCount += count;
            return;
        }
        StreamStartStreaming(stream);
    }
    if (Compressor.StagedCount + (uint64_t)count <= DEFLATE_STAGE_SIZE) {
        memcpy(Compressor.Staged + Compressor.StagedCount, data, count);
        Compressor.StagedCount += count;
        return;
    }
    StreamDrainStaged(stream);
    if (count < DEFLATE_STAGE_SIZE) {
        memcpy(Compressor.Staged, data, count);
        Compressor.StagedCount = count;
    } else {
        StreamDeflateInput(stream, data, count);
    }
}

static int StreamMoveMemoryToFile(Stream *stream);

static void StreamWriteMemory(Stream *stream, const void *data, uint32_t count)
{
    /* Writes that leave the buffer below its capacity are stored; the
       first one that does not fit moves the stream to a file, where it and
       everything after it go. */
    if (stream->Memory && (uint64_t)stream->Size + count < stream->Capacity) {
        memcpy(stream->Memory + stream->Size, data, count);
        stream->Size += count;
        return;
    }
    if (StreamMoveMemoryToFile(stream)) StreamWriteRaw(stream, data, count);
}

void StreamWriteOther(Stream *stream, const void *data, uint32_t count)
{
    if (stream->Kind == STREAM_MEMORY) StreamWriteMemory(stream, data, count);
    else if (stream->Deflate) StreamWriteDeflate(stream, data, count);
    else StreamWriteRaw(stream, data, count);
}

void StreamPutByteOther(Stream *stream, int byte)
{
    if (stream->Kind == STREAM_FILE) {
        if (stream->Deflate) {
            if (Compressor.Tail) StreamMakeTail(stream);
            if (!Compressor.Streaming && Compressor.WholeCount < DEFLATE_WHOLE_SIZE) {
                Compressor.Whole[Compressor.WholeCount++] = (uint8_t)byte;
                return;
            }
            if (Compressor.Streaming && Compressor.StagedCount < DEFLATE_STAGE_SIZE) {
                Compressor.Staged[Compressor.StagedCount++] = (uint8_t)byte;
                return;
            }
        } else {
            if (!stream->File) return;
            if (putc_unlocked(byte, stream->File) == EOF) StreamWriteFailed(stream);
            stream->Size++;
            return;
        }
    }
    uint8_t b = (uint8_t)byte;
    StreamWrite(stream, &b, 1);
}

void StreamWriteText(Stream *stream, const char *text)
{
    StreamWrite(stream, text, (uint32_t)strlen(text));
}

/* ---- formatting.  Content streams are mostly numbers written with "%.2f"
   and "%i"; the C library's general conversion is by far the slowest part
   of writing them, so the conversions the converter uses are done here and
   give exactly the C library's text.  A format with anything else (other
   flags, conversions or precisions) goes to vsnprintf whole. */

struct FormatOut {
    char *Text;
    size_t Size, Length;        /* at most Size - 1 bytes are kept */
    void Put(char c)
    {
        if (Length + 1 < Size) Text[Length++] = c;
    }
    void Put(const char *p, size_t n)
    {
        size_t room = Size - 1 - Length;
        if (n > room) n = room;
        for (size_t i = 0; i < n; i++) Text[Length + i] = p[i];
        Length += n;
    }
    void Pad(char c, int n)
    {
        while (n-- > 0) Put(c);
    }
};

static int StreamIsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/* Sign and digits, padded to the width: zeros go behind the sign. */
static void StreamFormatPadded(FormatOut *out, int negative, const char *digits, size_t count, int width, int zero)
{
    int pad = width - (int)count - negative;
    if (!zero) out->Pad(' ', pad);
    if (negative) out->Put('-');
    if (zero) out->Pad('0', pad);
    out->Put(digits, count);
}

/* The digits of value, written backwards from end; returns their count.
   Decimal has its own loop: a division by the constant 10 is a multiply. */
static size_t StreamUnsignedDigits(char *end, unsigned long long value, unsigned base, int upper)
{
    size_t count = 0;
    if (base == 10) {
        do {
            *--end = (char)('0' + value % 10);
            value /= 10;
            count++;
        } while (value);
        return count;
    }
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        *--end = set[value % base];
        value /= base;
        count++;
    } while (value);
    return count;
}

/* Fixed-point text of v with prec decimals, exactly as printf gives it,
   or 0 when v is too large or too near a rounding tie to be sure.  digits
   takes 16 bytes whatever the length. */
static int StreamFixedDigits(double v, int prec, char *digits, size_t *count, int *negative)
{
    static const double Scale[] = {1, 10, 100, 1000, 10000};
    if (!std::isfinite(v) || prec < 0 || prec > 4) return 0;
    double scaled = std::fabs(v) * Scale[prec];
    /* Below 1e9 the product is off by less than 1e-6, so a fraction that is
       further than that from one half rounds the same way as the exact
       decimal value does. */
    if (scaled >= 1e9) return 0;
    /* Below 1e9 the whole part fits 32 bits, and truncation is floor. */
    uint32_t truncated = (uint32_t)scaled;
    double fraction = scaled - truncated;
    if (std::fabs(fraction - 0.5) < 1e-6) return 0;
    uint32_t n = truncated + (fraction > 0.5);
    /* The text backwards from the end of a buffer: the decimals (the last
       alone when their count is odd, the others in pairs), the point, then
       the whole part, pairs of digits ("00" to "99") from one table.  At
       most 10 + 1 + 4 characters, ending at the
       buffer's middle: the 16 bytes from the text's start always lie in
       the buffer, so they are copied out in one fixed-size move. */
    static const char Pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char buffer[32];
    char *end = buffer + 16, *start = end;
    if (prec) {
        if (prec & 1) {
            *--start = (char)('0' + n % 10);
            n /= 10;
        }
        for (int k = prec / 2; k > 0; k--, n /= 100) {
            start -= 2;
            memcpy(start, Pairs + 2 * (n % 100), 2);
        }
        *--start = '.';
    }
    for (; n >= 100; n /= 100) {
        start -= 2;
        memcpy(start, Pairs + 2 * (n % 100), 2);
    }
    if (n >= 10) {
        start -= 2;
        memcpy(start, Pairs + 2 * n, 2);
    } else {
        *--start = (char)('0' + n);
    }
    memcpy(digits, start, 16);
    size_t k = (size_t)(end - start);
    *count = k;
    *negative = std::signbit(v);
    return 1;
}

/* Every real the PDF file holds passes here: a PDF 1.2 reader takes reals
   up to 32767 in magnitude, and no infinity or NaN, so larger values (a
   -SC:1e308, a 79-digit PCL value, an overflowed product) are written as
   the nearest value it takes, and NaN as 0. */
static const double PDF_REAL_LIMIT = 32767.0;

static double StreamPdfReal(double v)
{
    if (std::isnan(v)) return 0.0;
    return std::max(-PDF_REAL_LIMIT, std::min(PDF_REAL_LIMIT, v));
}

static void StreamFormatReal(FormatOut *out, double v, int width, int prec, int zero)
{
    char digits[64];
    size_t count;
    int negative;
    if (prec < 0) prec = 6;
    v = StreamPdfReal(v);
    if (StreamFixedDigits(v, prec, digits, &count, &negative)) {
        StreamFormatPadded(out, negative, digits, count, width, zero);
        return;
    }
    char conversion[32], one[400];
    snprintf(conversion, sizeof conversion, "%%%s%d.%df", zero ? "0" : "", width, prec);
    int n = snprintf(one, sizeof one, conversion, v);
    if (n > 0) out->Put(one, std::min((size_t)n, sizeof one - 1));
}

size_t StreamFormatFixed(char *text, double v, int prec)
{
    size_t count;
    int negative;
    v = StreamPdfReal(v);
    /* The digits go straight behind the sign, which is v's. */
    size_t sign = std::signbit(v) ? 1 : 0;
    if (StreamFixedDigits(v, prec, text + sign, &count, &negative)) {
        if (sign) text[0] = '-';
        return sign + count;
    }
    int n = snprintf(text, FIXED_TEXT_SIZE, "%.*f", prec, v);
    return n < 0 ? 0 : std::min((size_t)n, (size_t)FIXED_TEXT_SIZE - 1);
}

/* Formats into text in one pass; returns the length, or -1 at the first
   conversion it does not do (the caller then formats with vsnprintf). */
static long StreamFormat(char *text, size_t size, const char *f, va_list args)
{
    FormatOut out = {text, size, 0};
    for (; *f; f++) {
        if (*f != '%') {
            out.Put(*f);
            continue;
        }
        f++;
        if (*f == '%') {
            out.Put('%');
            continue;
        }
        int zero = 0, width = 0, prec = -1, isLong = 0;
        if (*f == '0') zero = 1, f++;
        while (StreamIsDigit(*f)) width = width * 10 + (*f++ - '0');
        if (*f == '.') {
            prec = 0;
            f++;
            while (StreamIsDigit(*f)) prec = prec * 10 + (*f++ - '0');
        }
        if (*f == 'l') isLong = 1, f++;
        if (*f == 'f') {
            StreamFormatReal(&out, va_arg(args, double), width, prec, zero);
            continue;
        }
        if (prec >= 0) return -1;
        char digits[64];
        char *end = digits + sizeof digits;
        switch (*f) {
        case 'd':
        case 'i': {
            long long v = isLong ? va_arg(args, long) : va_arg(args, int);
            unsigned long long magnitude = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
            size_t c = StreamUnsignedDigits(end, magnitude, 10, 0);
            StreamFormatPadded(&out, v < 0, end - c, c, width, zero);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            unsigned long long v = isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned);
            size_t c = StreamUnsignedDigits(end, v, *f == 'u' ? 10 : 16, *f == 'X');
            StreamFormatPadded(&out, 0, end - c, c, width, zero);
            break;
        }
        case 'c': {
            char c = (char)va_arg(args, int);
            StreamFormatPadded(&out, 0, &c, 1, width, 0);
            break;
        }
        case 's': {
            const char *v = va_arg(args, const char *);
            if (!v) v = "(null)";
            StreamFormatPadded(&out, 0, v, strlen(v), width, 0);
            break;
        }
        default:
            return -1;
        }
    }
    out.Text[out.Length] = 0;
    return (long)out.Length;
}

long StreamFormatText(char *text, size_t size, const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    long length = StreamFormat(text, size, format, args);
    if (length < 0) length = vsnprintf(text, size, format, again);
    va_end(again);
    if (length >= (long)size) length = (long)size - 1;
    return length;
}

void StreamPrintf(Stream *stream, const char *format, ...)
{
    char text[FORMAT_SIZE];
    va_list args;
    va_start(args, format);
    long length = StreamFormatText(text, sizeof text, format, args);
    va_end(args);
    /* A text of 1024 bytes or more is cut to its first 1023 bytes. */
    if (length > 0) StreamWrite(stream, text, (uint32_t)length);
}

/* ---- compression of the open page's main content stream */

/* libdeflate's level for zlib's: the same, zlib's default being 6.  The
   smallest (-CSIZE) is libdeflate's 9, not its 12: on text pages 12 is
   4 % smaller and takes nine times as long (ten times zlib's 9), and its
   compressor needs the most memory; 9 is already 3 % smaller than zlib's
   9 in 1.4 times its time. */
static int StreamWholeLevel(int level)
{
    return level == Z_DEFAULT_COMPRESSION ? 6 : level;
}

static int StreamMakeWorkerCompressors(int whole);

int StreamStartDeflate(int level, void (*beforeStreaming)())
{
    int whole = StreamWholeLevel(level);
    const int workers = StreamMakeWorkerCompressors(whole);
    if (!workers && (!WholeCompressor || WholeCompressorLevel != whole)) {
        libdeflate_free_compressor(WholeCompressor);
        WholeCompressor = libdeflate_alloc_compressor(whole);
        WholeCompressorLevel = whole;
    }
    if (!workers && !WholeCompressor) {
        LogMessage(LOG_WARNING, "Compressor start failed: content stream written uncompressed!");
        return 0;
    }
    StreamDropTail();
    Compressor.BeforeStreaming = beforeStreaming;
    Compressor.Level = level;
    Compressor.Streaming = 0;
    Compressor.WholeCount = 0;
    Compressor.StagedCount = 0;
    Compressor.Active = 1;
    return 1;
}

/* Hands the page to zlib: what Whole holds goes in first, and later
   writes follow through Staged. */
static void StreamStartStreaming(Stream *stream)
{
    if (Compressor.BeforeStreaming) {
        void (*hook)() = Compressor.BeforeStreaming;
        Compressor.BeforeStreaming = nullptr;
        hook();
    }
    Compressor.Streaming = 1;
    Compressor.Z = z_stream();
    Compressor.Z.next_out = Compressor.Out;
    Compressor.Z.avail_out = DEFLATE_OUT_SIZE;
    Compressor.LastFlush = 0;
    if (deflateInit(&Compressor.Z, Compressor.Level) != Z_OK) {
        StreamFail(stream, "Compression of", "compressor error");
        Compressor.Z = z_stream();
        return;
    }
    StreamDeflateInput(stream, Compressor.Whole, Compressor.WholeCount);
    Compressor.WholeCount = 0;
}

static void StreamFinishStreaming(Stream *stream)
{
    StreamDrainStaged(stream);
    /* The buffer may be exactly full when the page ends: deflate can make
       no progress into it and answers Z_BUF_ERROR, so it is emptied before
       every call rather than after. */
    for (;;) {
        if (Compressor.Z.avail_out == 0) StreamFlushDeflate(stream);
        int result = deflate(&Compressor.Z, Z_FINISH);
        if (result == Z_STREAM_END) {
            StreamFlushDeflate(stream);
            break;
        }
        if (result != Z_OK) {
            StreamFail(stream, "Compression of", "compressor error");
            break;
        }
    }
    CompressorInputDone += Compressor.Z.total_in;
    deflateEnd(&Compressor.Z);
}

void StreamFinishDeflate(Stream *stream)
{
    if (!Compressor.Active) return;
    StreamMakeTail(stream);
    stream->Deflate = 0;
    if (!Compressor.Streaming) {
        size_t size = libdeflate_zlib_compress(StreamLocalCompressor(), Compressor.Whole, Compressor.WholeCount, WholeOut,
                                               sizeof WholeOut);
        /* 0: the page does not shrink into WholeOut; zlib stores it. */
        if (size > 0) {
            StreamWriteRaw(stream, WholeOut, (uint32_t)size);
            CompressorInputDone += Compressor.WholeCount;
        } else {
            StreamStartStreaming(stream);
        }
    }
    if (Compressor.Streaming) StreamFinishStreaming(stream);
    Compressor.Active = 0;
}

void StreamAbandonDeflate(Stream *stream)
{
    StreamDropTail();
    stream->Deflate = 0;
    CompressorInputDone += StreamRunningInput();
    Compressor.StagedCount = 0;
    Compressor.WholeCount = 0;
    if (!Compressor.Active) return;
    if (Compressor.Streaming) deflateEnd(&Compressor.Z);
    Compressor.Active = 0;
}

/* ---- pages compressed by the workers.  At the end of a page its content
   is copied from Whole into a free slot, where a worker compresses it with
   its own libdeflate compressor while the interpreter fills Whole with the
   next page; the page writer takes the slots back in page order.  A slot
   holds what Whole holds and Out what WholeOut holds, so that a page is
   compressed in a slot exactly as StreamFinishDeflate would compress it:
   by libdeflate when the result fits in DEFLATE_WHOLE_SIZE bytes, else by
   zlib, streaming, when the page is written.  A page comes to a slot with
   at most DEFLATE_SLOT_SIZE bytes; one whose tail was left to be made
   (StreamDeferTail) may grow there to DEFLATE_WHOLE_SIZE.  The slots are
   static and used from the first, so that a job of small pages touches
   only the first few kilobytes of each: the three large ones hold about
   800 KB with their output when their pages are of 128 KB, the small ones
   200 KB more, against the 6 MB the converter may take in all.  Three
   slots more for small pages let a text job's deflate fall behind a few
   pages without holding up the interpreter (bench/README.md has the
   figures). */
static_assert((int)DEFLATE_SLOTS <= (int)WORKER_QUEUE, "every slot's job fits the workers' queue");

struct DeflateSlot {
    WorkerJob Job;
    int Busy;                   /* handed off and not yet written back or dropped */
    int Submitted;              /* Job given to the workers */
    int Level;                  /* the page's zlib level, for streaming it */
    const ContentTail *Tail;    /* still to be made at the end of In */
    int TailMiscounted;         /* the tail put other than the bytes its Size gave */
    uint32_t InCount;
    size_t OutCount;            /* set by the worker; 0 when the page did not fit Out */
    uint8_t In[DEFLATE_WHOLE_SIZE];
    uint8_t Out[DEFLATE_WHOLE_SIZE];
};
static DeflateSlot Slots[DEFLATE_SLOTS];
static uint64_t PagesHandedOff;

uint64_t StreamPagesHandedOff()
{
    return PagesHandedOff;
}

/* Each worker's compressor, all at one level; made on the interpreter's
   thread, and only while no worker runs a job, since the jobs use them. */
static libdeflate_compressor *WorkerCompressor[WORKERS_MAX];
static int WorkerCompressorLevel;
static int WorkerCompressorsReady;  /* workers to use, each with its compressor */

static void StreamWaitForSlots()
{
    for (DeflateSlot &slot : Slots)
        if (slot.Busy && slot.Submitted) WorkersWait(&slot.Job);
}

/* Compressors for every running worker at libdeflate's level whole; when
   one cannot be had the pages stay on the interpreter's thread.  Gives
   WorkerCompressorsReady. */
static int StreamMakeWorkerCompressors(int whole)
{
    int workers = WorkersStart();
    WorkerCompressorsReady = 0;
    if (workers == 0) return 0;
    if (WorkerCompressorLevel != whole) {
        StreamWaitForSlots();
        for (libdeflate_compressor *&c : WorkerCompressor) {
            libdeflate_free_compressor(c);
            c = nullptr;
        }
        WorkerCompressorLevel = whole;
    }
    for (int i = 0; i < WorkersStarted(); i++) {
        if (!WorkerCompressor[i]) WorkerCompressor[i] = libdeflate_alloc_compressor(whole);
        if (!WorkerCompressor[i]) return 0;
    }
    WorkerCompressorsReady = workers;
    return workers;
}

/* The compressor for a page compressed on the interpreter's thread.  While
   workers run it is worker 0's, once no job uses it: the page writer has
   written every waiting page before it compresses one here, so this waits
   for nothing, and a third compressor's memory is not taken. */
static libdeflate_compressor *StreamLocalCompressor()
{
    if (!WorkerCompressorsReady) return WholeCompressor;
    StreamWaitForSlots();
    return WorkerCompressor[0];
}

static void StreamCompressSlot(void *context, int worker)
{
    DeflateSlot *slot = static_cast<DeflateSlot *>(context);
    slot->OutCount = libdeflate_zlib_compress(WorkerCompressor[worker], slot->In, slot->InCount, slot->Out,
                                              sizeof slot->Out);
}

static void StreamSubmitSlot(DeflateSlot *slot)
{
    slot->Submitted = 1;
    slot->Job.Run = StreamCompressSlot;
    slot->Job.Context = slot;
    WorkersSubmit(&slot->Job);
}

static int StreamCanHandOff()
{
    return Compressor.Active && !Compressor.Streaming && WorkerCompressorsReady &&
           Compressor.WholeCount <= DEFLATE_SLOT_SIZE;
}

/* A free slot that takes the open page's content. */
static DeflateSlot *StreamFreeSlot()
{
    const int small = Compressor.WholeCount <= DEFLATE_SMALL_PAGE && !Compressor.Tail;
    for (int i = 0; i < DEFLATE_SLOTS; i++)
        if (!Slots[i].Busy && (i < DEFLATE_LARGE_SLOTS || small)) return &Slots[i];
    return nullptr;
}

int StreamSlotWaitsFor(const Stream *)
{
    return StreamCanHandOff() && !StreamFreeSlot();
}

DeflateSlot *StreamHandOffDeflate(Stream *stream)
{
    if (!StreamCanHandOff()) return nullptr;
    DeflateSlot *slot = StreamFreeSlot();
    if (!slot) return nullptr;
    memcpy(slot->In, Compressor.Whole, Compressor.WholeCount);
    slot->InCount = Compressor.WholeCount;
    slot->Level = Compressor.Level;
    slot->Tail = Compressor.Tail;
    slot->TailMiscounted = 0;
    CompressorInputDone += Compressor.WholeCount;
    Compressor.WholeCount = 0;
    Compressor.Tail = nullptr;
    Compressor.Active = 0;
    stream->Deflate = 0;
    slot->Busy = 1;
    PagesHandedOff++;
    if (!slot->Tail) StreamSubmitSlot(slot);
    return slot;
}

int StreamDeflatedReady(DeflateSlot *slot)
{
    return slot->Submitted && WorkersFinished(&slot->Job);
}

uint64_t StreamDeflatedBound(const DeflateSlot *slot)
{
    const uint64_t in = slot->InCount + (slot->Tail ? slot->Tail->Bound : 0);
    const uint64_t whole = libdeflate_zlib_compress_bound(nullptr, in), streamed = compressBound(in);
    return whole > streamed ? whole : streamed;
}

int StreamSlotHasTail(const DeflateSlot *slot)
{
    return slot->Tail != nullptr;
}

static void StreamPutIntoSlot(void *context, const void *data, size_t count)
{
    DeflateSlot *slot = static_cast<DeflateSlot *>(context);
    if (slot->InCount + count > sizeof slot->In) {
        slot->TailMiscounted = 1;
        return;
    }
    memcpy(slot->In + slot->InCount, data, count);
    slot->InCount += (uint32_t)count;
}

int StreamMakeSlotTail(DeflateSlot *slot)
{
    const ContentTail *tail = slot->Tail;
    const uint64_t size = tail->Size(tail->Context);
    if (slot->InCount + size > sizeof slot->In) return 0;
    const uint32_t before = slot->InCount;
    slot->Tail = nullptr;
    tail->Write(tail->Context, StreamPutIntoSlot, slot);
    if (slot->InCount - before != size) slot->TailMiscounted = 1;
    CompressorInputDone += slot->InCount - before;
    return 1;
}

void StreamStartFilledSlots()
{
    for (DeflateSlot &slot : Slots)
        if (slot.Busy && !slot.Tail && !slot.Submitted) StreamSubmitSlot(&slot);
}

static void StreamDropSlotTail(DeflateSlot *slot)
{
    if (const ContentTail *tail = slot->Tail) {
        slot->Tail = nullptr;
        tail->Drop(tail->Context);
    }
}

/* zlib over a slot's content and, when it still waits, its tail, for a
   page that did not fit a slot's Out or In: StreamFinishDeflate streams
   such a page through zlib too, and zlib's output does not depend on how
   its input is split. */
struct SlotStreaming {
    Stream *Target;
    z_stream Z;
    uint8_t Out[DEFLATE_OUT_SIZE];
    uint64_t Given;
    int Failed;
};

static void StreamSlotZlib(SlotStreaming *s, const void *data, size_t count, int flush)
{
    s->Z.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    s->Z.avail_in = (uInt)count;
    s->Given += count;
    for (;;) {
        s->Z.next_out = s->Out;
        s->Z.avail_out = sizeof s->Out;
        int result = deflate(&s->Z, flush);
        StreamWriteRaw(s->Target, s->Out, (uint32_t)(sizeof s->Out - s->Z.avail_out));
        if (result == Z_STREAM_END) return;
        if (result != Z_OK && result != Z_BUF_ERROR) {
            s->Failed = 1;
            return;
        }
        if (s->Z.avail_in == 0 && s->Z.avail_out > 0 && flush == Z_NO_FLUSH) return;
    }
}

static void StreamPutIntoZlib(void *context, const void *data, size_t count)
{
    StreamSlotZlib(static_cast<SlotStreaming *>(context), data, count, Z_NO_FLUSH);
}

static void StreamWriteSlotStreamed(Stream *stream, DeflateSlot *slot)
{
    SlotStreaming s;
    s.Target = stream;
    s.Z = z_stream();
    s.Given = 0;
    s.Failed = deflateInit(&s.Z, slot->Level) != Z_OK;
    if (s.Failed) {
        StreamFail(stream, "Compression of", "compressor error");
        StreamDropSlotTail(slot);
        return;
    }
    StreamSlotZlib(&s, slot->In, slot->InCount, Z_NO_FLUSH);
    if (const ContentTail *tail = slot->Tail) {
        slot->Tail = nullptr;
        const uint64_t size = tail->Size(tail->Context), before = s.Given;
        tail->Write(tail->Context, StreamPutIntoZlib, &s);
        if (s.Given - before != size) slot->TailMiscounted = 1;
        CompressorInputDone += s.Given - before;
    }
    StreamSlotZlib(&s, nullptr, 0, Z_FINISH);
    deflateEnd(&s.Z);
    if (s.Failed) StreamFail(stream, "Compression of", "compressor error");
}

void StreamWriteDeflated(Stream *stream, DeflateSlot *slot)
{
    if (slot->Tail && !StreamMakeSlotTail(slot)) {
        StreamWriteSlotStreamed(stream, slot);
    } else {
        if (!slot->Submitted) StreamSubmitSlot(slot);
        WorkersWait(&slot->Job);
        if (slot->OutCount > 0) StreamWriteRaw(stream, slot->Out, (uint32_t)slot->OutCount);
        else StreamWriteSlotStreamed(stream, slot);
    }
    /* A tail that put more or fewer bytes than it said would leave the
       image cut or the page unlike the single thread's. */
    if (slot->TailMiscounted) StreamFail(stream, "Compression of", "image data miscounted");
    slot->Busy = 0;
    slot->Submitted = 0;
}

void StreamDropDeflated(DeflateSlot *slot)
{
    StreamDropSlotTail(slot);
    if (slot->Submitted) WorkersWait(&slot->Job);
    slot->Busy = 0;
    slot->Submitted = 0;
}

/* ---- the tail of the open page's content (StreamDeferTail) */

int StreamDeferTail(Stream *stream, const ContentTail *tail)
{
    if (!Compressor.Active || Compressor.Streaming || !stream->Deflate || Compressor.Tail) return 0;
    Compressor.Tail = tail;
    return 1;
}

void StreamPut(void *stream, const void *data, size_t count)
{
    StreamWrite(static_cast<Stream *>(stream), data, (uint32_t)count);
}

void StreamMakeTail(Stream *stream)
{
    const ContentTail *tail = Compressor.Tail;
    if (!tail) return;
    Compressor.Tail = nullptr;
    tail->Size(tail->Context);
    tail->Write(tail->Context, StreamPut, stream);
}

void StreamDropTail()
{
    const ContentTail *tail = Compressor.Tail;
    if (!tail) return;
    Compressor.Tail = nullptr;
    tail->Drop(tail->Context);
}

void StreamSetSize(Stream *stream, uint64_t size)
{
    if (stream->Deflate) StreamAbandonDeflate(stream);
    stream->Size = size;
    /* Later writes to a file land where Size says, as in memory; the seek
       writes out the buffer first. */
    if (stream->File && fseeko(stream->File, (off_t)size, SEEK_SET) != 0) StreamWriteFailed(stream);
}

/* ---- temporary files and memory streams */

int TempFileName(char *name, const char *prefix)
{
    /* Counting starts at a number of this process and this moment, so that
       converters sharing a directory seldom try the same names. */
    static unsigned next = ((unsigned)getpid() * 7919u + (unsigned)time(nullptr)) % 1000000u;
    const char *directories[] = {getenv("TMP"), getenv("PDFTMP"), P_tmpdir, "/tmp"};
    for (const char *dir : directories) {
        if (!dir || !dir[0]) continue;
        for (int attempt = 0; attempt < 1000; attempt++) {
            char path[TEXT_SIZE * 2];
            int length = snprintf(path, sizeof path, "%s%s%s%u", dir,
                                  dir[strlen(dir) - 1] == '/' ? "" : "/", prefix, next++ % 1000000u);
            if (length < 0 || length >= TEXT_SIZE) break; /* a cut path would name another file */
            /* Made exclusively: a name that exists, or a link planted in its
               place, is never taken over. */
            sigset_t saved;
            StreamHoldSignals(&saved);
            int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
            if (fd >= 0) StreamRegisterCleanup(path);
            StreamReleaseSignals(&saved);
            if (fd >= 0) {
                close(fd);
                CopyBounded(name, path);
                return 1;
            }
            if (errno != EEXIST) break; /* not writable: try the next directory */
        }
    }
    LogMessage(LOG_WARNING, "Unable to derive a new temporary filename!");
    return 0;
}

int TempFileOpened(int kilobytes, Stream *stream, const char *prefix, const char *mode,
                   const char *context)
{
    if (kilobytes > 0) {
        /* The capacity must fit the 32-bit Size. */
        if (kilobytes > 4194303) kilobytes = 4194303;
        void *block = nullptr;
        if (MemAlloc(&block, (size_t)kilobytes * 1024, "TempFileOpened/pMem")) {
            StreamStartEmpty(stream, STREAM_MEMORY);
            stream->File = nullptr;
            stream->Memory = static_cast<uint8_t *>(block);
            stream->Capacity = (uint32_t)kilobytes * 1024;
            stream->Name[0] = 0;
            return 1;
        }
    } else {
        /* A working file that cannot be had loses what was to go into it.
           The name is a file just made, empty: it is opened for writing
           without truncating it, because ext4 writes a file that was
           truncated to empty out to the disk when it is closed, and its
           removal then waits for that. */
        if (TempFileName(stream->Name, prefix)) {
            const char *openMode = strcmp(mode, "wb") == 0 ? "r+b" : mode;
            if (StreamOpenAs(stream, openMode, mode, context)) return 1;
            StreamRemoveFile(stream->Name);
        }
        StreamFailures++;
    }
    StreamStartEmpty(stream, STREAM_FILE);
    stream->File = nullptr;
    return 0;
}

/* Moves up to count bytes from the source's file to the destination's
   inside the kernel, without reading them into this process and writing
   them out again: copy_file_range between files, sendfile to a pipe or a
   device.  Returns the bytes moved; 0 when the kernel takes neither, and
   the caller copies the rest itself.  A failed write fails the
   destination. */
static uint64_t StreamCopyInKernel(Stream *source, Stream *destination, uint64_t count)
{
    if (!destination->File || destination->Failed || !count) return 0;
    /* What the destination holds in its buffer goes first. */
    if (fflush(destination->File) != 0) {
        StreamWriteFailed(destination);
        return 0;
    }
    int in = fileno(source->File), out = fileno(destination->File);
    uint64_t moved = 0;
    int bySendfile = 0;
    while (moved < count) {
        size_t want = (size_t)std::min<uint64_t>(count - moved, 1u << 30);
        ssize_t n = bySendfile ? sendfile(out, in, nullptr, want) : copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n > 0) {
            moved += (uint64_t)n;
            continue;
        }
        if (n == 0) break; /* the source ends early: the caller's read finds it */
        if (errno == EINTR) continue;
        int unsupported = errno == EINVAL || errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP;
        if (unsupported && !bySendfile && moved == 0) {
            bySendfile = 1;
            continue;
        }
        if (!unsupported) StreamWriteFailed(destination);
        break;
    }
    destination->Size += moved;
    return moved;
}

/* A memory stream out of room becomes a working file of the kind -R:0
   gives (exclusive, private, removed with the others at the end of the run
   or by a signal) holding what the buffer held, and the buffer is freed:
   nothing is dropped, and memory stays within -R:#.  Gives 0 when there
   is no file to write to; the stream then takes no more writes, and the
   failure is counted so that no PDF is made without its content. */
static int StreamMoveMemoryToFile(Stream *stream)
{
    LogOnce(ONCE_RAM_OVERFLOW, "RAM file overflow, increase value of -R:# switch!");
    /* A discarded stream takes no more writes: its run has ended, and a
       file made now would outlast the run's cleanup. */
    if (!stream->Memory) return 0;
    Stream file = Stream();
    int opened = TempFileOpened(0, &file, "pdf", "wb", "StreamMoveMemoryToFile/file");
    if (opened) StreamWriteRaw(&file, stream->Memory, (uint32_t)stream->Size);
    else file.Failed = 1;
    MemFree(stream->Memory);
    *stream = file;
    return opened;
}

void CharCopyData(Stream *source, Stream *destination)
{
    if (source->Kind == STREAM_MEMORY) {
        if (source->Memory) StreamWrite(destination, source->Memory, (uint32_t)source->Size);
        return;
    }
    if (!source->Name[0] || !StreamOpen(source, "rb", "CharCopyData/inof")) {
        StreamFailures++;
        return;
    }
    uint8_t buffer[COPY_SIZE];
    uint64_t remaining = source->Size;
    remaining -= StreamCopyInKernel(source, destination, remaining);
    while (remaining > 0 && !destination->Failed) {
        uint32_t want = remaining < COPY_SIZE ? (uint32_t)remaining : COPY_SIZE;
        size_t got = fread_unlocked(buffer, 1, want, source->File);
        StreamWriteRaw(destination, buffer, (uint32_t)got);
        remaining -= got;
        if (got < want) {
            /* The file holds less than was written to it: the PDF would
               lose those bytes and every offset behind them. */
            if (ferror_unlocked(source->File)) {
                StreamFail(source, "Read of", strerror(errno));
            } else {
                LogMessage(LOG_WARNING, "Temporary file '%s' is %llu bytes short!", source->Name,
                           (unsigned long long)remaining);
                source->Failed = 1;
                StreamFailures++;
            }
            break;
        }
    }
    StreamClose(source);
}

int StreamDiscard(Stream *stream, int force)
{
    if (stream->Kind == STREAM_MEMORY) {
        MemFree(stream->Memory);
        stream->Memory = nullptr;
        stream->Size = 0;
        stream->Capacity = 0;
        return 1;
    }
    if (!force && Settings.KeepTempFiles) return 1;
    if (!stream->Name[0]) return 0;
    return StreamRemoveFile(stream->Name);
}

/* ---- the PDF output.  A PDF file appears whole or not at all: when the
   output is a regular file (or does not exist yet) the PDF is written to a
   private temporary file beside it, which StreamCommitOutput renames over
   the output once everything reached the disk.  Devices, pipes and
   standard output are written directly. */

static struct {
    char Target[PATH_MAX];      /* the file the output names, links followed */
    mode_t Mode;                /* the rights it gets: those of the file it replaces */
    int ViaTemporary;
    int InPlace;                /* an existing regular file rewritten directly */
} Output;

/* The rights a newly created file would get: 0666 less the umask. */
static mode_t StreamCreationMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

/* Finds the file the output name stands for.  Gives 0 when the output is
   to be written directly (not a regular file, or a link that leads
   nowhere). */
static int StreamFindOutputTarget(const char *name)
{
    struct stat st;
    if (lstat(name, &st) != 0) {
        if (errno != ENOENT) return 0;
        snprintf(Output.Target, sizeof Output.Target, "%s", name);
        Output.Mode = StreamCreationMode();
        return 1;
    }
    if (S_ISLNK(st.st_mode)) {
        if (!realpath(name, Output.Target) || stat(Output.Target, &st) != 0) return 0;
    } else {
        snprintf(Output.Target, sizeof Output.Target, "%s", name);
    }
    if (!S_ISREG(st.st_mode) || access(Output.Target, W_OK) != 0) return 0;
    Output.Mode = st.st_mode & 07777;
    return 1;
}

static void StreamForgetOutputTemporary(int remove);

/* Creates the exclusive temporary file beside the target: the target's
   directory, a hidden name that does not end in ".pdf". */
static FILE *StreamCreateOutputTemporary()
{
    const char *slash = strrchr(Output.Target, '/');
    int dirLength = slash ? (int)(slash - Output.Target + 1) : 0;
    char path[PATH_MAX];
    int length = snprintf(path, sizeof path, "%.*s.%s.XXXXXX", dirLength, Output.Target,
                          slash ? slash + 1 : Output.Target);
    if (length < 0 || length >= (int)sizeof path) return nullptr;
    sigset_t saved;
    StreamHoldSignals(&saved);
    int fd = mkostemp(path, O_CLOEXEC);
    if (fd >= 0) {
        snprintf(CleanupOutput, sizeof CleanupOutput, "%s", path);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        CleanupOutputUsed = 1;
    }
    StreamReleaseSignals(&saved);
    if (fd < 0) return nullptr;
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        StreamForgetOutputTemporary(1);
    }
    return file;
}

static void StreamForgetOutputTemporary(int remove)
{
    if (!CleanupOutputUsed) return;
    CleanupOutputUsed = 0;
    if (remove) unlink(CleanupOutput);
}

int StreamOpenOutput(Stream *stream, const char *context)
{
    Output.ViaTemporary = 0;
    Output.InPlace = 0;
    FILE *file = nullptr;
    int regular = StreamFindOutputTarget(stream->Name);
    if (regular) {
        file = StreamCreateOutputTemporary();
        Output.ViaTemporary = file != nullptr;
    }
    /* A directory that takes no new files still lets an existing file be
       rewritten in place, as before. */
    if (!file) {
        Output.InPlace = regular;
        return StreamOpen(stream, "wb", context);
    }
    StreamAdoptFile(stream, file, 1);
    return 1;
}

/* Makes the written PDF the output: on the disk, with the rights of the
   file it replaces, under the output's name.  Closes the stream. */
int StreamCommitOutput(Stream *stream)
{
    if (!Output.ViaTemporary || !stream->File) {
        StreamClose(stream);
        return !stream->Failed;
    }
    if (fflush(stream->File) != 0) StreamWriteFailed(stream);
    else if (fsync(fileno(stream->File)) != 0) StreamFail(stream, "Write to", strerror(errno));
    else if (fchmod(fileno(stream->File), Output.Mode) != 0) StreamFail(stream, "Write to", strerror(errno));
    StreamClose(stream);
    /* Once renamed the name is the output's: no signal may remove it. */
    sigset_t saved;
    StreamHoldSignals(&saved);
    if (!stream->Failed && rename(CleanupOutput, Output.Target) != 0)
        StreamFail(stream, "Rename to", strerror(errno));
    StreamForgetOutputTemporary(stream->Failed);
    StreamReleaseSignals(&saved);
    Output.ViaTemporary = 0;
    return !stream->Failed;
}

/* Closes the stream and throws away what was written: the temporary file
   goes, a file rewritten in place is emptied again.  A device, a pipe or
   standard output keeps what reached it. */
void StreamAbandonOutput(Stream *stream)
{
    StreamClose(stream);
    if (Output.ViaTemporary) StreamForgetOutputTemporary(1);
    if (Output.InPlace && truncate(Output.Target, 0) != 0)
        LogMessage(LOG_WARNING, "Output file '%s' could not be emptied (%s)!", stream->Name, strerror(errno));
    Output.ViaTemporary = 0;
    Output.InPlace = 0;
}

int StreamInputEnded;

void StreamNoteEndOfSource(Stream *source)
{
    if (ferror_unlocked(source->File)) StreamFail(source, "Read of", strerror(errno));
    if (source == &PCL.InStream) StreamInputEnded = 1;
}

int StreamReadPayload(Stream *source, uint32_t count, uint8_t *buffer, uint32_t capacity)
{
    uint32_t kept = count < capacity ? count : capacity;
    if (StreamReadBytes(source, buffer, kept) < kept) return 0;
    uint8_t dropped[4096];
    for (uint32_t left = count - kept; left > 0;) {
        uint32_t step = left < sizeof dropped ? left : (uint32_t)sizeof dropped;
        if (StreamReadBytes(source, dropped, step) < step) return 0;
        left -= step;
    }
    return 1;
}
