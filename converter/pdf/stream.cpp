/*
 * stream.cpp -- byte streams: disk files, standard streams and fixed-size
 * memory buffers, with the one Flate compressor for the open page's main
 * content stream.
 */
#include "pdf.h"
#include "../frontend/frontend.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

enum { DEFLATE_OUT_SIZE = 8192, DEFLATE_STAGE_SIZE = 16384, FORMAT_SIZE = 1024 };
static const uint32_t COPY_SIZE = 1024; /* bytes per read when copying a file */

/* The one Flate compressor.  Small writes (text output writes a byte at a
   time) are gathered in Staged and handed to deflate in blocks; deflate's
   output without flushing does not depend on how its input is split, and
   everything staged goes in before the stream is finished. */
static struct {
    z_stream Z;
    uint8_t Out[DEFLATE_OUT_SIZE];
    uint32_t LastFlush;         /* total output at the last flush */
    uint8_t Staged[DEFLATE_STAGE_SIZE];
    uint32_t StagedCount;
    int Active;
} Compressor;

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

/* ---- open and close */

void StreamBindStandard(Stream *stream, FILE *file)
{
    stream->File = file;
    stream->Memory = nullptr;
    stream->Kind = STREAM_FILE;
    stream->Deflate = 0;
    stream->Size = 0;
    stream->Name[0] = 0;
    stream->Counted = 0;
    stream->Capacity = 0;
    if (file == stdout || file == stdin) StreamGiveBuffer(file);
}

int StreamOpen(Stream *stream, const char *mode, const char *context)
{
    stream->File = fopen(stream->Name, mode);
    if (!stream->File) {
        LogMessage(LOG_WARNING, "File open for '%s' mode '%s' failed (%s)!", stream->Name, mode, context);
        return 0;
    }
    if (strchr(mode, 'w')) {
        stream->Memory = nullptr;
        stream->Kind = STREAM_FILE;
        stream->Deflate = 0;
        stream->Size = 0;
        stream->Capacity = 0;
    }
    stream->Counted = 1;
    StreamGiveBuffer(stream->File);
    FilesOpen++;
    if (FilesOpen > FilesPeak) FilesPeak = FilesOpen;
    return 1;
}

static void StreamAbandonDeflate(Stream *stream);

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
    FILE *file = stream->File;
    stream->File = nullptr;
    int closed = fclose(file) == 0;
    StreamReleaseBuffer(file);
    if (closed && stream->Counted) FilesOpen--;
    stream->Counted = 0;
}

/* ---- writing */

void StreamWriteRaw(Stream *stream, const void *data, uint32_t count)
{
    /* A stream whose open failed has no file: its writes go nowhere. */
    if (!stream->File || !count) return;
    fwrite_unlocked(data, 1, count, stream->File);
    stream->Size += count;
}

void StreamFlushDeflate(Stream *stream)
{
    uint32_t total = (uint32_t)Compressor.Z.total_out;
    StreamWriteRaw(stream, Compressor.Out, total - Compressor.LastFlush);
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
        if (deflate(&Compressor.Z, Z_NO_FLUSH) != Z_OK) break;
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

static void StreamWriteDeflate(Stream *stream, const void *data, uint32_t count)
{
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

static void StreamWriteMemory(Stream *stream, const void *data, uint32_t count)
{
    /* Only writes that leave the buffer below its capacity are stored; a
       write that does not fit is dropped whole. */
    if (stream->Memory && (uint64_t)stream->Size + count < stream->Capacity) {
        memcpy(stream->Memory + stream->Size, data, count);
        stream->Size += count;
        return;
    }
    LogOnce(ONCE_RAM_OVERFLOW, "RAM file overflow, increase value of -R:# switch!");
}

void StreamWrite(Stream *stream, const void *data, uint32_t count)
{
    if (stream->Kind == STREAM_MEMORY) StreamWriteMemory(stream, data, count);
    else if (stream->Deflate) StreamWriteDeflate(stream, data, count);
    else StreamWriteRaw(stream, data, count);
}

void StreamPutByteOther(Stream *stream, int byte)
{
    if (stream->Kind == STREAM_FILE) {
        if (stream->Deflate) {
            if (Compressor.StagedCount < DEFLATE_STAGE_SIZE) {
                Compressor.Staged[Compressor.StagedCount++] = (uint8_t)byte;
                return;
            }
        } else {
            if (!stream->File) return;
            putc_unlocked(byte, stream->File);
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
   or 0 when v is too large or too near a rounding tie to be sure. */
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
    char buffer[32];
    char *end = buffer + sizeof buffer;
    size_t c = 0;
    do {
        *(end - ++c) = (char)('0' + n % 10);
        n /= 10;
    } while (n);
    while ((int)c < prec + 1) *(end - ++c) = '0';
    char *start = end - c;
    size_t intDigits = c - prec, k = 0;
    for (size_t i = 0; i < intDigits; i++) digits[k++] = start[i];
    if (prec) {
        digits[k++] = '.';
        for (size_t i = intDigits; i < c; i++) digits[k++] = start[i];
    }
    *count = k;
    *negative = std::signbit(v);
    return 1;
}

static void StreamFormatReal(FormatOut *out, double v, int width, int prec, int zero)
{
    char digits[64];
    size_t count;
    int negative;
    if (prec < 0) prec = 6;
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
    char digits[64];
    size_t count;
    int negative;
    if (StreamFixedDigits(v, prec, digits, &count, &negative)) {
        size_t n = 0;
        if (negative) text[n++] = '-';
        memcpy(text + n, digits, count);
        return n + count;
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

void StreamPrintf(Stream *stream, const char *format, ...)
{
    char text[FORMAT_SIZE];
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    long length = StreamFormat(text, sizeof text, format, args);
    if (length < 0) length = vsnprintf(text, sizeof text, format, again);
    va_end(again);
    va_end(args);
    /* A text of 1024 bytes or more is cut to its first 1023 bytes. */
    if (length < 0) return;
    if (length >= FORMAT_SIZE) length = FORMAT_SIZE - 1;
    StreamWrite(stream, text, (uint32_t)length);
}

/* ---- compression of the open page's main content stream */

int StreamStartDeflate(int level)
{
    Compressor.Z = z_stream();
    if (deflateInit(&Compressor.Z, level) != Z_OK) {
        LogMessage(LOG_WARNING, "Compressor start failed: content stream written uncompressed!");
        return 0;
    }
    Compressor.Active = 1;
    Compressor.Z.next_out = Compressor.Out;
    Compressor.Z.avail_out = DEFLATE_OUT_SIZE;
    Compressor.LastFlush = 0;
    Compressor.StagedCount = 0;
    return 1;
}

void StreamFinishDeflate(Stream *stream)
{
    if (!Compressor.Active) return;
    StreamDrainStaged(stream);
    stream->Deflate = 0;
    for (;;) {
        /* With no room at all deflate cannot move and says Z_BUF_ERROR:
           the output buffer can be exactly full when the input runs out. */
        if (Compressor.Z.avail_out == 0) StreamFlushDeflate(stream);
        int result = deflate(&Compressor.Z, Z_FINISH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        StreamFlushDeflate(stream);
        if (result == Z_STREAM_END) break;
    }
    deflateEnd(&Compressor.Z);
    Compressor.Active = 0;
}

/* Deflates what is written from now on at another level.  zlib first ends
   the block in progress, which may need more room than the output buffer
   has left: then the buffer is emptied and the change asked for again. */
void StreamDeflateLevel(Stream *stream, int level)
{
    if (!stream->Deflate || !Compressor.Active) return;
    StreamDrainStaged(stream);
    for (int attempt = 0; attempt < 64; attempt++) {
        if (Compressor.Z.avail_out == 0) StreamFlushDeflate(stream);
        if (deflateParams(&Compressor.Z, level, Z_DEFAULT_STRATEGY) != Z_BUF_ERROR) return;
        StreamFlushDeflate(stream);
    }
}

/* Ends the compressor without finishing its data (a dropped page). */
static void StreamAbandonDeflate(Stream *stream)
{
    stream->Deflate = 0;
    Compressor.StagedCount = 0;
    if (!Compressor.Active) return;
    deflateEnd(&Compressor.Z);
    Compressor.Active = 0;
}

void StreamSetSize(Stream *stream, uint32_t size)
{
    if (stream->Deflate) StreamAbandonDeflate(stream);
    stream->Size = size;
    /* Later writes to a file land where Size says, as in memory. */
    if (stream->File) fseek(stream->File, (long)size, SEEK_SET);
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
            int fd = open(path, O_CREAT | O_EXCL | O_WRONLY, 0600);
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
            stream->File = nullptr;
            stream->Memory = static_cast<uint8_t *>(block);
            stream->Kind = STREAM_MEMORY;
            stream->Deflate = 0;
            stream->Size = 0;
            stream->Capacity = (uint32_t)kilobytes * 1024;
            stream->Name[0] = 0;
            return 1;
        }
    } else if (TempFileName(stream->Name, prefix)) {
        if (StreamOpen(stream, mode, context)) return 1;
        remove(stream->Name);
    }
    stream->File = nullptr;
    stream->Memory = nullptr;
    stream->Kind = STREAM_FILE;
    stream->Deflate = 0;
    stream->Size = 0;
    stream->Capacity = 0;
    return 0;
}

void CharCopyData(Stream *source, Stream *destination)
{
    if (source->Kind == STREAM_MEMORY) {
        if (source->Memory) StreamWrite(destination, source->Memory, source->Size);
        return;
    }
    if (!source->Name[0] || !StreamOpen(source, "rb", "CharCopyData/inof")) return;
    uint8_t buffer[COPY_SIZE];
    uint32_t remaining = source->Size;
    while (remaining > 0) {
        uint32_t want = remaining < COPY_SIZE ? remaining : COPY_SIZE;
        size_t got = fread_unlocked(buffer, 1, want, source->File);
        if (got < want) {
            /* The file is shorter than what was written to it (a write
               error went unnoticed).  Blanks stand in for the missing bytes
               so that every later offset of the PDF file still holds. */
            LogMessage(LOG_WARNING, "Temporary file '%s' is %lu bytes short!", source->Name,
                       (unsigned long)(remaining - got));
            StreamWriteRaw(destination, buffer, (uint32_t)got);
            remaining -= (uint32_t)got;
            memset(buffer, ' ', sizeof buffer);
            while (remaining > 0) {
                uint32_t n = remaining < COPY_SIZE ? remaining : COPY_SIZE;
                StreamWriteRaw(destination, buffer, n);
                remaining -= n;
            }
            break;
        }
        StreamWriteRaw(destination, buffer, want);
        remaining -= want;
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
    return remove(stream->Name) == 0;
}
