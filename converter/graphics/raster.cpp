/*
 * raster.cpp -- PCL raster pictures.
 *
 * A picture arrives as a start command, row transfers (unencoded,
 * run-length, TIFF PackBits or delta row) and Y offsets, and an end
 * command.  Every row is decoded into the 1050-byte seed row and kept at
 * its own length (up to its last dot) in a memory pool; a run of blank
 * rows is one record.  A picture that outgrows the pool goes on in the
 * temporary file, a pool at a time.  At the end the rows are read back
 * from the last to the first and written as one 1-bit inline image mask,
 * CCITT Group 4 coded when that is the smaller; with the negative height
 * in the image matrix the first row lands at the top.
 */
#include "graphics.h"

#include "../base/base.h"
#include "../pdf/pdf.h"

#include <zlib.h>

#include <cerrno>
#include <cstring>

/* A picture stores at most this many rows; further rows and offsets still
   move the cursor but are neither stored nor counted.  65535 rows are over
   100 inches at 600 dpi, far beyond any page, and keep the temporary file
   (at most 1054 bytes a row) well inside the 32-bit stream size. */
enum { RASTER_MAX_ROWS = 65535 };

/* The row store.  A record tells how a row differs from the row before
   it (blank above the first): the spans of 8-byte words that differ (and
   of the bytes past the last whole word), each as its offset, its length
   and the bytes XOR the row before, followed by an end
   of two 32-bit words: the spans' size and the row's length (up to its
   last dot), then how many times the row repeats.  Rows of text and line
   art change little from one to the next, so a picture costs about what
   its delta-row transfer does, and a run of equal or blank rows is one
   record.  The records are read from the last back: the row before is the
   row XOR the record's spans.
   When the pool cannot take the next record its records go to the
   temporary file in one write, as a chunk, and the pool starts empty
   again.  The file is made at the first chunk; 1 MB holds several 600 dpi
   text pages, so most pictures never make one.  The largest picture
   (65535 rows, a record at most 1066 bytes) makes at most 67 chunks. */
enum { RASTER_POOL_BYTES = 1 << 20, RASTER_MAX_CHUNKS = 80 };

/* Span header: offset and length, 16 bits each. */
enum { SPAN_HEADER = 4 };
/* A record's end: spans' bytes | row length << 16, then the repeat count. */
enum { RECORD_END = 8 };
/* The longest record: spans of words are at least a word apart, so their
   headers fit in the gaps but for the first; the bytes past the last
   whole word may take one more. */
enum { RECORD_MAX = RASTER_ROW_BYTES + 2 * SPAN_HEADER + RECORD_END };

/* PDF RunLength filter: a run of equal bytes is at most 120 long here,
   and 128 marks the end of the data. */
enum { RUN_LENGTH_MAX_RUN = 120, RUN_LENGTH_EOD = 128 };

static struct {
    uint8_t Pool[RASTER_POOL_BYTES];
    uint32_t Used;
    int LastInPool;                     /* the last record is in the pool, so a repeat can join it */
    uint8_t LastRow[RASTER_ROW_BYTES];  /* the last stored row, zero past LastLength */
    int LastLength;
    uint32_t ChunkBytes[RASTER_MAX_CHUNKS];
    int32_t ChunkRows[RASTER_MAX_CHUNKS];
    int32_t PoolRows;                   /* rows of the records in the pool */
    int Chunks;
    int FileTried;                      /* the temporary file was asked for */
} RowStore;

static void PCL_ClearSeedRow()
{
    memset(PCL.Raster.SeedRow, 0, sizeof PCL.Raster.SeedRow);
}

static int PCL_RasterLandscape()
{
    PageRecord *page = PDF_CurrentPage();
    return page && page->Landscape && PCL.Raster.Presentation == 3;
}

/* PCL units from one raster row to the next.  A resolution of 0 or below
   (ESC * t # R stores any value) cannot divide; such a picture is laid out
   at the start value of 75 dots per inch. */
static double PCL_RasterStep()
{
    int resolution = PCL.Raster.Resolution > 0 ? PCL.Raster.Resolution : 75;
    return PCL.UnitsPerInch / resolution;
}

/* One row further: down the page, or along -X on a landscape page in
   presentation mode 3, where the rows run across the physical page. */
static void PCL_AdvanceRasterRows(double rows)
{
    if (PCL_RasterLandscape())
        PCL.CursorX -= rows * PCL_RasterStep();
    else
        PCL.CursorY += rows * PCL_RasterStep();
}

static void PCL_ClearRowStore()
{
    RowStore.Used = 0;
    RowStore.LastInPool = 0;
    memset(RowStore.LastRow, 0, sizeof RowStore.LastRow);
    RowStore.LastLength = 0;
    RowStore.PoolRows = 0;
    RowStore.Chunks = 0;
    RowStore.FileTried = 0;
}

/* Moves the pool's records to the temporary file as the next chunk,
   making the file at the first.  When it cannot be made (TempFileOpened
   warns, once a picture, and the run fails) the picture is dropped at its
   end; a failed write fails the run too. */
static void PCL_SpillRowPool()
{
    if (!RowStore.Used || RowStore.Chunks >= RASTER_MAX_CHUNKS) return;
    if (!RowStore.FileTried) {
        RowStore.FileTried = 1;
        TempFileOpened(0, &PCL.Raster.Stream, "bin", "wb", "PCL_SpillRowPool/PCL.Raster.Stream");
    }
    StreamWrite(&PCL.Raster.Stream, RowStore.Pool, RowStore.Used);
    RowStore.ChunkBytes[RowStore.Chunks] = RowStore.Used;
    RowStore.ChunkRows[RowStore.Chunks] = RowStore.PoolRows;
    RowStore.Chunks++;
    RowStore.Used = 0;
    RowStore.PoolRows = 0;
    RowStore.LastInPool = 0;
}

/* Makes room for a record of bytes; 0 when the picture has used up every
   chunk (which its bound on rows rules out). */
static int PCL_RowPoolRoom(uint32_t bytes)
{
    if (RowStore.Used + bytes <= RASTER_POOL_BYTES) return 1;
    PCL_SpillRowPool();
    return RowStore.Chunks < RASTER_MAX_CHUNKS;
}

static uint64_t PCL_Load64(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

static void PCL_Put16(uint8_t *p, int v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

static int PCL_Get16(const uint8_t *p)
{
    return p[0] | p[1] << 8;
}

static void PCL_Store64(uint8_t *p, uint64_t v)
{
    memcpy(p, &v, sizeof v);
}

/* Writes the span of bytes from start to end of row XOR the last stored
   row to out; returns its size. */
static uint32_t PCL_PutSpan(const uint8_t *row, int start, int end, uint8_t *out)
{
    const uint8_t *last = RowStore.LastRow;
    PCL_Put16(out, start);
    PCL_Put16(out + 2, end - start);
    uint32_t n = SPAN_HEADER;
    int k = start;
    for (; k + 8 <= end; k += 8, n += 8) PCL_Store64(out + n, PCL_Load64(row + k) ^ PCL_Load64(last + k));
    for (; k < end; k++) out[n++] = static_cast<uint8_t>(row[k] ^ last[k]);
    return n;
}

/* Writes the spans where row differs from the last stored row (both zero
   past their lengths, compared over span bytes) to out, a word at a time;
   returns their size. */
static uint32_t PCL_DiffSpans(const uint8_t *row, int span, uint8_t *out)
{
    const uint8_t *last = RowStore.LastRow;
    const int words = span / 8 * 8;
    uint32_t n = 0;
    for (int i = 0; i < words;) {
        if (PCL_Load64(row + i) == PCL_Load64(last + i)) {
            i += 8;
            continue;
        }
        int start = i;
        do i += 8;
        while (i < words && PCL_Load64(row + i) != PCL_Load64(last + i));
        n += PCL_PutSpan(row, start, i, out + n);
    }
    int tail = words;
    while (tail < span && row[tail] == last[tail]) tail++;
    if (tail < span) n += PCL_PutSpan(row, tail, span, out + n);
    return n;
}

/* Stores count rows equal to row (length bytes up to its last dot, zero
   after them); 0 when there is no room (see PCL_RowPoolRoom). */
static int PCL_StoreRows(const uint8_t *row, int length, int count)
{
    int span = length > RowStore.LastLength ? length : RowStore.LastLength;
    uint8_t record[RECORD_MAX];
    uint32_t spans = PCL_DiffSpans(row, span, record);
    if (spans == 0 && length == RowStore.LastLength && RowStore.LastInPool) {
        /* A repeat of the last row: one more time for its record. */
        uint8_t *repeats = RowStore.Pool + RowStore.Used - sizeof(uint32_t);
        uint32_t times;
        memcpy(&times, repeats, sizeof times);
        times += static_cast<uint32_t>(count);
        memcpy(repeats, &times, sizeof times);
    } else {
        if (!PCL_RowPoolRoom(spans + RECORD_END)) return 0;
        uint32_t end[2] = {spans | static_cast<uint32_t>(length) << 16, static_cast<uint32_t>(count)};
        memcpy(record + spans, end, sizeof end);
        memcpy(RowStore.Pool + RowStore.Used, record, spans + RECORD_END);
        RowStore.Used += spans + RECORD_END;
        RowStore.LastInPool = 1;
        memcpy(RowStore.LastRow, row, span);
        RowStore.LastLength = length;
    }
    RowStore.PoolRows += count;
    return 1;
}

/* Appends the seed row, up to its last dot, as the next row, unless the
   picture is full. */
static void PCL_StoreSeedRow(int length)
{
    if (PCL.Raster.Rows >= RASTER_MAX_ROWS) return;
    while (length >= 8 && PCL_Load64(PCL.Raster.SeedRow + length - 8) == 0) length -= 8;
    while (length > 0 && PCL.Raster.SeedRow[length - 1] == 0) length--;
    if (PCL_StoreRows(PCL.Raster.SeedRow, length, 1)) PCL.Raster.Rows++;
}

/* Appends n blank rows, within the picture's bound; returns how many. */
static int PCL_StoreBlankRows(int n)
{
    static const uint8_t Blank[RASTER_ROW_BYTES] = {};
    if (n > RASTER_MAX_ROWS - PCL.Raster.Rows) n = RASTER_MAX_ROWS - PCL.Raster.Rows;
    if (n <= 0 || !PCL_StoreRows(Blank, 0, n)) return 0;
    PCL.Raster.Rows += n;
    return n;
}

/* Ends the picture and removes its temporary file.  Raster files are
   deleted even under -NOUNLINK: they hold nothing worth keeping. */
static void PCL_DiscardRasterFile()
{
    PCL.Raster.InProgress = 0;
    StreamClose(&PCL.Raster.Stream);
    if (PCL.Raster.Stream.Name[0]) StreamDiscard(&PCL.Raster.Stream, 1);
    PCL.Raster.Stream = Stream();
    PCL_ClearRowStore();
}

enum { RASTER_START_RESOLUTION = 75 };

void PCL_ResetRaster()
{
    if (PCL_RasterInProgress()) PCL_DiscardRasterFile();
    PCL.Raster.Resolution = RASTER_START_RESOLUTION;
    PCL.Raster.Rows = 0;
    PCL.Raster.RowBytes = 0;
    PCL.Raster.Presentation = 3;
    PCL.Raster.Compression = 0;
    PCL.Raster.SourceHeight = -1;
    PCL.Raster.SourceWidth = -1;
    PCL_ClearSeedRow();
}

void PCL_OverlayRaster()
{
    PCL.Raster.Resolution = RASTER_START_RESOLUTION;
}

void PCL_SaveRaster(Environment *env)
{
    env->Raster.Resolution = PCL.Raster.Resolution;
    env->Raster.Presentation = PCL.Raster.Presentation;
    env->Raster.Compression = PCL.Raster.Compression;
    env->Raster.SourceHeight = PCL.Raster.SourceHeight;
    env->Raster.SourceWidth = PCL.Raster.SourceWidth;
}

void PCL_RestoreRaster(const Environment *env)
{
    PCL.Raster.Resolution = env->Raster.Resolution;
    PCL.Raster.Presentation = env->Raster.Presentation;
    PCL.Raster.Compression = env->Raster.Compression;
    PCL.Raster.SourceHeight = env->Raster.SourceHeight;
    PCL.Raster.SourceWidth = env->Raster.SourceWidth;
}

int PCL_RasterInProgress()
{
    return PCL.Raster.InProgress;
}

void PCL_StartRaster(int atCursor)
{
    if (PCL_RasterInProgress()) {
        LogMessage(LOG_TECH, "Raster writing already in progress! (PCL_StartRaster)");
        return;
    }
    if (!atCursor) PCL.CursorX = 0;
    PCL.Raster.InProgress = 1;
    PCL.Raster.Stream = Stream();
    PCL.Raster.Rows = 0;
    PCL.Raster.RowBytes = 0;
    PCL.Raster.StartY = PCL.CursorY;
    PCL_ClearSeedRow();
    PCL_ClearRowStore();
}

void PCL_RasterOffset(int count)
{
    if (!PCL_RasterInProgress()) {
        PCL_StartRaster(1);
        LogMessage(LOG_TECH, "Unbounded raster data found! (PCL_RasterOffset)");
    }
    PCL_ClearSeedRow();
    if (count <= 0) return;
    /* Blank rows while the picture has room, the cursor a row step for
       each; the rest of a huge offset only moves the cursor, in one step. */
    int stored = PCL_StoreBlankRows(count);
    for (int i = 0; i < stored; i++) PCL_AdvanceRasterRows(1);
    if (stored < count) PCL_AdvanceRasterRows(static_cast<double>(count) - stored);
}

/* The decoder's view of one row transfer: the bytes left of its count and
   the write position in the seed row.  A transfer that stands whole in the
   input buffer (the usual case) is decoded from there, byte by byte from
   memory, and consumed at its end. */
struct RowReader {
    Stream *Source;
    const uint8_t *Ahead;   /* the transfer's next byte in the input buffer, or null */
    int Left;       /* bytes of the transfer not yet read */
    int Pos;        /* write position in SeedRow, never above 1050 */
    int Ended;      /* the input ended inside the row */
};

static int PCL_NextRowByte(RowReader *r)
{
    if (r->Ahead) {
        r->Left--;
        return *r->Ahead++;
    }
    int c = StreamReadByte(r->Source);
    if (c == EOF) {
        r->Ended = 1;
        return 0;
    }
    r->Left--;
    return c;
}

/* Stores n copies of v at the write position; what would fall at or
   beyond byte 1050 is dropped and the position stops at 1050. */
static void PCL_StoreRepeated(RowReader *r, int v, int n)
{
    int room = RASTER_ROW_BYTES - r->Pos;
    if (n > room) n = room;
    if (n <= 0) return;
    memset(PCL.Raster.SeedRow + r->Pos, v, n);
    r->Pos += n;
}

/* Copies up to n literal bytes of the transfer to the write position, in
   one read; bytes that would fall at or beyond byte 1050 are read and
   dropped. */
static void PCL_CopyLiteral(RowReader *r, int n)
{
    if (n > r->Left) n = r->Left;
    if (n <= 0) return;
    int room = RASTER_ROW_BYTES - r->Pos;
    int stored = n < room ? n : room;
    if (r->Ahead) {
        for (int i = 0; i < stored; i++) PCL.Raster.SeedRow[r->Pos + i] = r->Ahead[i];
        r->Ahead += n;
        r->Left -= n;
        r->Pos += stored;
        return;
    }
    int got = (int)StreamReadBytes(r->Source, PCL.Raster.SeedRow + r->Pos, (uint32_t)stored);
    r->Pos += got;
    r->Left -= got;
    if (got < stored) {
        r->Ended = 1;
        return;
    }
    for (int i = stored; i < n && !r->Ended; i++) PCL_NextRowByte(r);
}

/* Acts on one command byte b of the current compression method (an
   unencoded row is read whole by PCL_RasterData). */
static void PCL_DecodeCommand(RowReader *r, int b)
{
    switch (PCL.Raster.Compression) {
    case 1: /* run-length pairs: repeat count - 1, byte */
        if (r->Left > 0) {
            int v = PCL_NextRowByte(r);
            if (!r->Ended) PCL_StoreRepeated(r, v, b + 1);
        }
        break;
    case 2: /* TIFF PackBits */
        if (r->Left == 0) break;
        if (b < 128) {
            PCL_CopyLiteral(r, b + 1);
        } else if (b > 128) {
            int v = PCL_NextRowByte(r);
            if (!r->Ended) PCL_StoreRepeated(r, v, 257 - b);
        }
        break;
    case 3: { /* delta row: 3 bits replace count - 1, 5 bits offset */
        if (r->Left == 0) break;
        int n = (b >> 5) + 1;
        int offset = b & 31;
        if (offset == 31) {
            while (r->Left > 0) {
                int more = PCL_NextRowByte(r);
                if (r->Ended) return;
                offset += more;
                if (more != 255) break;
            }
        }
        /* The skipped bytes keep their seed values. */
        r->Pos = offset < RASTER_ROW_BYTES - r->Pos ? r->Pos + offset : RASTER_ROW_BYTES;
        PCL_CopyLiteral(r, n);
        break;
    }
    default:
        break;
    }
}

/* Decodes one row transfer into the seed row; r->Ended when the input
   ended inside it. */
static void PCL_DecodeTransfer(RowReader *r)
{
    if (PCL.Raster.Compression == 3 && r->Left < 2) {
        /* A delta row of fewer than two bytes changes nothing: the seed
           row is repeated. */
        if (r->Left == 1) PCL_NextRowByte(r);
    } else if (PCL.Raster.Compression == 0) {
        /* Unencoded: the transfer is the row itself. */
        PCL_CopyLiteral(r, r->Left);
    } else {
        while (r->Left > 0) {
            int b = PCL_NextRowByte(r);
            if (r->Ended) return;
            if (r->Pos < RASTER_ROW_BYTES) {
                PCL_DecodeCommand(r, b);
                if (r->Ended) return;
            }
        }
    }
}

void PCL_RasterData(Stream *source, int count)
{
    if (!PCL_RasterInProgress()) {
        PCL_StartRaster(1);
        LogMessage(LOG_TECH, "Unbounded raster data found! (PCL_RasterData)");
    }
    if (count < 0) count = 0;

    RowReader r = {source, nullptr, count, 0, 0};
    const uint8_t *ahead;
    if (count > 0 && StreamBufferedBytes(source, &ahead) >= static_cast<size_t>(count)) r.Ahead = ahead;
    PCL_DecodeTransfer(&r);
    if (r.Ahead) StreamSkipBuffered(source, static_cast<size_t>(count - r.Left));
    if (r.Ended) return;

    int length = r.Pos;
    if (PCL.Raster.Compression == 3 && length < PCL.Raster.RowBytes) length = PCL.Raster.RowBytes;
    if (length > PCL.Raster.RowBytes) PCL.Raster.RowBytes = length;
    memset(PCL.Raster.SeedRow + length, 0, RASTER_ROW_BYTES - length);
    PCL_StoreSeedRow(length);
    PCL_AdvanceRasterRows(1);
}

/* ---- reading the rows back */

/* Called for count equal rows, bottom first: the first length bytes of
   the row (the rest of the picture's width is blank). */
typedef void (*RowFunction)(void *context, const uint8_t *row, int length, int count);

/* The walk back through the records: the row of the record being read. */
struct RowWalk {
    uint8_t Row[RASTER_ROW_BYTES];
    int Lost;                   /* a record or chunk could not be read */
    RowFunction Each;
    void *Context;
};

/* Turns the walk's row into the row before it: XOR the record's spans. */
static int PCL_UndoSpans(RowWalk *walk, const uint8_t *spans, uint32_t size)
{
    for (uint32_t n = 0; n + SPAN_HEADER <= size;) {
        int offset = PCL_Get16(spans + n), length = PCL_Get16(spans + n + 2);
        n += SPAN_HEADER;
        if (offset + length > RASTER_ROW_BYTES || n + length > size) return 0;
        int k = 0;
        for (; k + 8 <= length; k += 8)
            PCL_Store64(walk->Row + offset + k, PCL_Load64(walk->Row + offset + k) ^ PCL_Load64(spans + n + k));
        for (; k < length; k++) walk->Row[offset + k] ^= spans[n + k];
        n += length;
    }
    return 1;
}

/* The end of the record that ends at pos in the pool: the size of its
   spans, the row's length and how many times the row repeats.  0 when
   there is no record there or it does not parse. */
struct RecordEnd {
    uint32_t Spans;
    int Length;
    int32_t Count;
};

static int PCL_RecordEndAt(uint32_t pos, RecordEnd *record)
{
    if (pos < RECORD_END) return 0;
    uint32_t end[2];
    memcpy(end, RowStore.Pool + pos - RECORD_END, sizeof end);
    record->Spans = end[0] & 0xFFFF;
    record->Length = static_cast<int>(end[0] >> 16);
    record->Count = static_cast<int32_t>(end[1]);
    return record->Spans <= pos - RECORD_END && record->Length <= RASTER_ROW_BYTES;
}

/* Hands the rows of one chunk in the pool to the walk, last first; a
   chunk that could not be read (bytes 0), or anything after a record
   that does not parse, gives blank rows. */
static void PCL_WalkChunk(RowWalk *walk, uint32_t bytes, int32_t rows)
{
    uint32_t pos = walk->Lost ? 0 : bytes;
    RecordEnd record;
    while (rows > 0 && PCL_RecordEndAt(pos, &record)) {
        int32_t count = record.Count < rows ? record.Count : rows;
        walk->Each(walk->Context, walk->Row, record.Length, count);
        rows -= count;
        pos -= RECORD_END + record.Spans;
        if (!PCL_UndoSpans(walk, RowStore.Pool + pos, record.Spans)) break;
    }
    if (rows > 0) {
        walk->Lost = 1;
        walk->Each(walk->Context, nullptr, 0, rows);
    }
}

/* Reads the chunk of bytes at offset of the row file into the pool;
   returns the bytes read.  A chunk that cannot be read back whole is a
   picture that lost rows: the run fails. */
static size_t PCL_ReadChunk(Stream *rowFile, uint64_t offset, uint32_t bytes)
{
    if (!rowFile->File) return 0;
    if (fseeko(rowFile->File, static_cast<off_t>(offset), SEEK_SET) != 0) {
        StreamFail(rowFile, "Read of", strerror(errno));
        return 0;
    }
    size_t got = fread(RowStore.Pool, 1, bytes, rowFile->File);
    if (ferror(rowFile->File)) StreamFail(rowFile, "Read of", strerror(errno));
    else if (got < bytes) StreamFail(rowFile, "Read of", "shorter than what was written");
    return got;
}

/* Hands every row of the picture to each, bottom first: the pool's
   records, or the chunks read back from the file one at a time into the
   pool.  From the last stored row back, each row comes from the one
   after it, so after a chunk that reads back short all rows are blank. */
static void PCL_WalkRows(Stream *rowFile, RowFunction each, void *context)
{
    static RowWalk walk;
    memcpy(walk.Row, RowStore.LastRow, sizeof walk.Row);
    walk.Lost = 0;
    walk.Each = each;
    walk.Context = context;
    if (RowStore.Chunks == 0) {
        PCL_WalkChunk(&walk, RowStore.Used, RowStore.PoolRows);
        return;
    }
    uint64_t offset = 0;
    for (int k = 0; k < RowStore.Chunks; k++) offset += RowStore.ChunkBytes[k];
    for (int k = RowStore.Chunks - 1; k >= 0; k--) {
        offset -= RowStore.ChunkBytes[k];
        size_t got = walk.Lost ? 0 : PCL_ReadChunk(rowFile, offset, RowStore.ChunkBytes[k]);
        PCL_WalkChunk(&walk, got == RowStore.ChunkBytes[k] ? RowStore.ChunkBytes[k] : 0, RowStore.ChunkRows[k]);
    }
}

/* ---- the image data */

/* The picture's rows as the image takes them: rowBytes bytes, inverted so
   that set dots paint (an image mask paints where the sample is 0). */
struct PlainRows {
    int RowBytes;
    void (*Put)(void *context, const uint8_t *row, int length);
    void *Context;
};

static void PCL_PutPlainRows(void *context, const uint8_t *row, int length, int count)
{
    PlainRows *plain = static_cast<PlainRows *>(context);
    uint8_t image[RASTER_ROW_BYTES];
    for (int k = 0; k < length; k++) image[k] = static_cast<uint8_t>(255 - row[k]);
    memset(image + length, 0xFF, plain->RowBytes - length);
    for (int i = 0; i < count; i++) plain->Put(plain->Context, image, plain->RowBytes);
}

/* One row through the PDF RunLength filter: a run of equal bytes, at most
   120 long, becomes the length byte 257 - run and the byte; a single byte
   becomes 0 and the byte.  Returns the encoded length. */
static int PCL_RunLengthRow(const uint8_t *row, int length, uint8_t *out)
{
    int n = 0;
    for (int i = 0; i < length;) {
        int run = 1;
        while (run < RUN_LENGTH_MAX_RUN && i + run < length && row[i + run] == row[i]) run++;
        out[n++] = static_cast<uint8_t>(run == 1 ? 0 : 257 - run);
        out[n++] = row[i];
        i += run;
    }
    return n;
}

static void PCL_WriteRunLengthRow(void *, const uint8_t *row, int length)
{
    uint8_t out[2 * RASTER_ROW_BYTES];
    StreamWrite(&PDF.PageStream, out, static_cast<uint32_t>(PCL_RunLengthRow(row, length, out)));
}

static void PCL_WritePlainRow(void *, const uint8_t *row, int length)
{
    StreamWrite(&PDF.PageStream, row, static_cast<uint32_t>(length));
}

/* The size the image data would have without the fax code: run-length
   coded for uncompressed content, else deflated by zlib at the page's
   level, which comes within a few per cent of the page's compressor. */
struct PlainSize {
    uint64_t Bytes;
    z_stream Z;
};

static void PCL_CountRunLengthRow(void *context, const uint8_t *row, int length)
{
    uint8_t out[2 * RASTER_ROW_BYTES];
    static_cast<PlainSize *>(context)->Bytes += static_cast<uint64_t>(PCL_RunLengthRow(row, length, out));
}

static void PCL_DeflateCounted(PlainSize *size, const uint8_t *data, uint32_t count, int flush)
{
    uint8_t out[16384];
    size->Z.next_in = const_cast<Bytef *>(data);
    size->Z.avail_in = count;
    int result;
    do {
        size->Z.next_out = out;
        size->Z.avail_out = sizeof out;
        result = deflate(&size->Z, flush);
        size->Bytes += sizeof out - size->Z.avail_out;
    } while (result == Z_OK && (size->Z.avail_in > 0 || size->Z.avail_out == 0));
}

static void PCL_CountDeflatedRow(void *context, const uint8_t *row, int length)
{
    PCL_DeflateCounted(static_cast<PlainSize *>(context), row, static_cast<uint32_t>(length), Z_NO_FLUSH);
}

static uint64_t PCL_PlainImageSize(Stream *rowFile, int rowBytes, int runLength)
{
    PlainSize size = {};
    PlainRows plain = {rowBytes, PCL_CountRunLengthRow, &size};
    if (!runLength) {
        if (deflateInit(&size.Z, PDF_CompressionLevel()) != Z_OK) return UINT64_MAX;
        plain.Put = PCL_CountDeflatedRow;
    }
    PCL_WalkRows(rowFile, PCL_PutPlainRows, &plain);
    if (!runLength) {
        PCL_DeflateCounted(&size, nullptr, 0, Z_FINISH);
        deflateEnd(&size.Z);
    }
    return size.Bytes;
}

/* ---- the fax-coded image data */

/* The fax code of a picture is kept here when it fits; a larger one is
   coded a second time straight into the page. */
enum { RASTER_FAX_BYTES = 512 * 1024 };
static uint8_t FaxCoded[RASTER_FAX_BYTES];
static FaxEncoder Fax;

static void PCL_KeepFaxCode(void *context, const uint8_t *data, uint32_t count)
{
    uint64_t *kept = static_cast<uint64_t *>(context);
    if (*kept + count <= RASTER_FAX_BYTES) memcpy(FaxCoded + *kept, data, count);
    *kept += count;
}

static void PCL_WriteFaxCode(void *, const uint8_t *data, uint32_t count)
{
    StreamWrite(&PDF.PageStream, data, count);
}

static void PCL_FaxRows(void *context, const uint8_t *row, int length, int count)
{
    if (count <= 0) return;
    FaxEncoder *e = static_cast<FaxEncoder *>(context);
    FAX_EncodeRow(e, row, length);
    if (count > 1) FAX_RepeatRow(e, count - 1);
}

static uint64_t PCL_FaxCode(Stream *rowFile, int rowBytes, FaxSinkFunction sink, void *context)
{
    FAX_Start(&Fax, rowBytes * 8, sink, context);
    PCL_WalkRows(rowFile, PCL_FaxRows, &Fax);
    return FAX_Finish(&Fax);
}

/* ---- the fax code in parts at once

   A picture in the pool of at least FAX_SPLIT_BYTES of records is coded
   in parts, one on this thread (the picture's lowest rows, which the walk
   back meets first) and one on each worker: the fax coder is most of the
   time a raster page takes.  G4 codes a row only against the row before
   it, so each later part's encoder starts from the last row of the part
   before, and the joined bits are the code one encoder writes (fax.cpp).
   The parts split at the records that pass equal shares of the pool's
   bytes, which are about equal shares of the work, since the coder's cost
   follows the changes and the records hold the changes. */
enum { FAX_SPLIT_BYTES = 16 * 1024, FAX_PARTS_MAX = WORKERS_MAX + 1 };

struct FaxPart {
    WorkerJob Job;
    RowWalk Walk;                       /* from the part's first row on */
    uint32_t Start;                     /* where its records end in the pool */
    int32_t Rows;                       /* rows after its start, this part's and above */
    FaxEncoder Fax;
    uint8_t Code[RASTER_FAX_BYTES];
    uint64_t Kept;                      /* bytes coded, kept as far as Code holds them */
    FaxTail Tail;
};
/* Parts 1 and on; part 0 is this thread's, with Fax and FaxCoded. */
static FaxPart Parts[FAX_PARTS_MAX];
static uint64_t PicturesSplit;

uint64_t PCL_FaxCodesSplit()
{
    return PicturesSplit;
}

static void PCL_KeepPartCode(void *context, const uint8_t *data, uint32_t count)
{
    FaxPart *part = static_cast<FaxPart *>(context);
    if (part->Kept + count <= RASTER_FAX_BYTES) memcpy(part->Code + part->Kept, data, count);
    part->Kept += count;
}

/* Walks back from the last row without coding, and starts each part from
   1 on at the record that passes its share of the pool's bytes: its walk
   at the row after that record, its encoder with that record's row as
   the reference.  0 when the records end first. */
static int PCL_StartParts(int parts, int width)
{
    static RowWalk walk;
    memcpy(walk.Row, RowStore.LastRow, sizeof walk.Row);
    uint32_t pos = RowStore.Used;
    int32_t rows = RowStore.PoolRows;
    int next = 1;
    RecordEnd record;
    while (rows > 0) {
        if (!PCL_RecordEndAt(pos, &record)) return 0;
        rows -= record.Count;
        pos -= RECORD_END + record.Spans;
        int starts = static_cast<uint64_t>(RowStore.Used - pos) * parts >= static_cast<uint64_t>(RowStore.Used) * next;
        FaxPart *part = &Parts[next];
        if (starts) {
            FAX_Start(&part->Fax, width, PCL_KeepPartCode, part);
            FAX_SetReference(&part->Fax, walk.Row, record.Length);
        }
        if (!PCL_UndoSpans(&walk, RowStore.Pool + pos, record.Spans)) return 0;
        if (starts) {
            if (rows <= 0) return 0;
            part->Walk = walk;
            part->Start = pos;
            part->Rows = rows;
            if (++next == parts) return 1;
        }
    }
    return 0;
}

static void PCL_CodePart(void *context, int)
{
    FaxPart *part = static_cast<FaxPart *>(context);
    const int last = part == &Parts[FAX_PARTS_MAX - 1] || part[1].Rows == 0;
    PCL_WalkChunk(&part->Walk, part->Start, part->Rows - (last ? 0 : part[1].Rows));
    part->Tail = last ? FAX_FinishUnpadded(&part->Fax) : FAX_Break(&part->Fax);
}

/* The picture's fax code kept in FaxCoded as far as it fits, as
   PCL_FaxCode with PCL_KeepFaxCode gives it; returns its size. */
static uint64_t PCL_KeepFaxCodeOfRows(Stream *rowFile, int rowBytes)
{
    uint64_t kept = 0;
    const int parts = RowStore.Chunks == 0 && RowStore.Used >= FAX_SPLIT_BYTES ? WorkersStart() + 1 : 1;
    for (FaxPart &part : Parts) part.Rows = 0;
    if (parts < 2 || !PCL_StartParts(parts, rowBytes * 8))
        return PCL_FaxCode(rowFile, rowBytes, PCL_KeepFaxCode, &kept);

    PicturesSplit++;
    for (int p = 1; p < parts; p++) {
        FaxPart *part = &Parts[p];
        part->Kept = 0;
        part->Walk.Lost = 0;
        part->Walk.Each = PCL_FaxRows;
        part->Walk.Context = &part->Fax;
        part->Job.Run = PCL_CodePart;
        part->Job.Context = part;
        WorkersSubmit(&part->Job);
    }
    static RowWalk walk;
    memcpy(walk.Row, RowStore.LastRow, sizeof walk.Row);
    walk.Lost = 0;
    walk.Each = PCL_FaxRows;
    walk.Context = &Fax;
    FAX_Start(&Fax, rowBytes * 8, PCL_KeepFaxCode, &kept);
    PCL_WalkChunk(&walk, RowStore.Used, RowStore.PoolRows - Parts[1].Rows);
    FaxTail tail = FAX_Break(&Fax);

    uint64_t bits = 8 * kept + tail.Count;
    for (int p = 1; p < parts; p++) {
        WorkersWait(&Parts[p].Job);
        bits += 8 * Parts[p].Kept + Parts[p].Tail.Count;
    }
    uint64_t total = (bits + 7) / 8;
    if (total > RASTER_FAX_BYTES) return total;
    for (int p = 1; p < parts; p++) kept = FAX_Join(FaxCoded, kept, &tail, Parts[p].Code, Parts[p].Kept, Parts[p].Tail);
    FAX_Pad(FaxCoded, kept, tail);
    return total;
}

/* A fax code of at most a quarter of the raw bits is taken as it is: it
   then is text or line art, where deflate comes out larger (a 300 dpi
   text page: fax 1/12 to 1/37 of the raw bits, deflate about 1/14), and
   so the usual picture is coded once.  Otherwise the smaller of the two
   wins: dithered and patterned dots deflate better. */
enum { FAX_CLEAR_WIN = 4 };

static int PCL_FaxIsSmaller(Stream *rowFile, int rowBytes, int rows, uint64_t faxBytes, int runLength)
{
    uint64_t raw = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(rows);
    if (faxBytes * FAX_CLEAR_WIN <= raw) return 1;
    return faxBytes < PCL_PlainImageSize(rowFile, rowBytes, runLength);
}

/* ---- the end of a picture */

/* The stored rows, ready to be read back: in the pool, or, for a picture
   that spilled, the whole of it in the file, reopened for reading.  0 when
   there is no file to reopen or it cannot be reopened (TempFileOpened or
   StreamOpen has reported it). */
static int PCL_OpenStoredRows(Stream *rowFile)
{
    if (RowStore.Chunks == 0) return 1;
    PCL_SpillRowPool();
    StreamClose(rowFile);
    return rowFile->Name[0] && StreamOpen(rowFile, "rb", "PCL_OpenStoredRows/PCL.Raster.Stream");
}

/* Colour, position, clip and image matrix of the picture. */
static void PCL_WriteImagePlacement(Stream *page, int rows, int rowBytes)
{
    PCL_SetFillColour(page, 1.0);
    StreamWriteText(page, "q ");
    double step = PCL_RasterStep();
    double x = PCL_PageX(PCL.CursorX);
    double y = PCL_PageY(PCL.Raster.StartY);
    double w = PCL_ToPoints(rowBytes * 8 * step);
    double h = PCL_ToPoints(rows * step);
    if (PCL_RasterLandscape()) {
        PDF_WriteRotation(page, 3, x + h, y);
        x = y = 0;
    }
    if (PCL.Raster.SourceHeight > 0 && PCL.Raster.SourceWidth > 0) {
        /* The clip is 0.72 point narrower and shorter than the source
           raster, so that the image's edge does not spill past it. */
        StreamPrintf(page, "%.2f %.2f %.2f %.2f re W n ", x, y,
                     PCL_ToPoints(PCL.Raster.SourceWidth * step) - 0.72,
                     PCL_ToPoints(-PCL.Raster.SourceHeight * step) + 0.72);
    }
    StreamPrintf(page, "%.2f 0 0 %.2f %.2f %.2f cm\r\n", w, -h, x, y);
}

void PCL_EndRaster()
{
    if (!PCL_RasterInProgress()) {
        LogMessage(LOG_TECH, "Loose end of raster command found! (PCL_EndRaster)");
        return;
    }
    PCL_ClearSeedRow();
    int rows = PCL.Raster.Rows;
    int rowBytes = PCL.Raster.RowBytes;
    Stream *rowFile = &PCL.Raster.Stream;
    /* The stored rows are opened before anything is written, so that a
       file that cannot be reopened leaves the page as it was: no colour,
       no image header without data. */
    if (rows == 0 || rowBytes == 0 || !PCL_OpenStoredRows(rowFile)) {
        PCL_DiscardRasterFile();
        return;
    }

    int runLength = Settings.Compression == COMPRESS_NONE;
    uint64_t faxBytes = PCL_KeepFaxCodeOfRows(rowFile, rowBytes);
    int fax = PCL_FaxIsSmaller(rowFile, rowBytes, rows, faxBytes, runLength);

    Stream *page = &PDF.PageStream;
    PCL_WriteImagePlacement(page, rows, rowBytes);
    StreamPrintf(page, "BI /W %i /H %i /BPC 1 ", rowBytes * 8, rows);
    if (fax)
        StreamPrintf(page, "/F /CCF /DP << /K -1 /Columns %i /Rows %i >> ", rowBytes * 8, rows);
    else if (runLength)
        StreamWriteText(page, "/F [/RL] ");
    StreamWriteText(page, "/IM true ID ");
    if (fax && faxBytes <= RASTER_FAX_BYTES) {
        StreamWrite(page, FaxCoded, static_cast<uint32_t>(faxBytes));
    } else if (fax) {
        PCL_FaxCode(rowFile, rowBytes, PCL_WriteFaxCode, nullptr);
    } else {
        PlainRows plain = {rowBytes, runLength ? PCL_WriteRunLengthRow : PCL_WritePlainRow, nullptr};
        PCL_WalkRows(rowFile, PCL_PutPlainRows, &plain);
        if (runLength) StreamPutByte(page, RUN_LENGTH_EOD);
    }
    StreamWriteText(page, "\r\nEI Q\r\n");

    PCL_DiscardRasterFile();
    PDF_ResetColour(page);
    PDF.PageHasContent = 1;
}
