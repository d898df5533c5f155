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
#include <sys/mman.h>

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

struct alignas(4096) StoredRows {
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
};
/* Two stores: the interpreter stores a picture's rows in one while the
   workers may still be coding the picture before it from the other (a
   picture whose code is made later, below, which takes at most
   DEFER_MAX_BYTES of records).  Store 0 is taken whenever it is free, so
   store 1 holds only a picture that follows one left to the workers; when
   a larger one ends there it gives back its pages past DEFER_MAX_BYTES.
   So the two stores together take at most one large picture and
   DEFER_MAX_BYTES. */
enum { DEFER_MAX_BYTES = 256 * 1024 };
static StoredRows RowStores[2];
static StoredRows *RowStore = &RowStores[0];
static const StoredRows *HeldStore;     /* the store of the picture left to the workers, or null */

/* Gives back the store's pages from keep on, where earlier pictures may
   have left them. */
static void PCL_TrimStore(StoredRows *store, uint32_t keep)
{
    const uint32_t from = (keep + 4095u) & ~4095u;
    if (from < sizeof store->Pool) madvise(store->Pool + from, sizeof store->Pool - from, MADV_DONTNEED);
}

static void PCL_TakeFreeStore()
{
    RowStore = HeldStore == &RowStores[0] ? &RowStores[1] : &RowStores[0];
}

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

static void PCL_ClearStore(StoredRows *store)
{
    store->Used = 0;
    store->LastInPool = 0;
    memset(store->LastRow, 0, sizeof store->LastRow);
    store->LastLength = 0;
    store->PoolRows = 0;
    store->Chunks = 0;
    store->FileTried = 0;
}

/* Moves the pool's records to the temporary file as the next chunk,
   making the file at the first.  When it cannot be made (TempFileOpened
   warns, once a picture, and the run fails) the picture is dropped at its
   end; a failed write fails the run too. */
static void PCL_SpillRowPool()
{
    if (!RowStore->Used || RowStore->Chunks >= RASTER_MAX_CHUNKS) return;
    if (!RowStore->FileTried) {
        RowStore->FileTried = 1;
        TempFileOpened(0, &PCL.Raster.Stream, "bin", "wb", "PCL_SpillRowPool/PCL.Raster.Stream");
    }
    StreamWrite(&PCL.Raster.Stream, RowStore->Pool, RowStore->Used);
    RowStore->ChunkBytes[RowStore->Chunks] = RowStore->Used;
    RowStore->ChunkRows[RowStore->Chunks] = RowStore->PoolRows;
    RowStore->Chunks++;
    RowStore->Used = 0;
    RowStore->PoolRows = 0;
    RowStore->LastInPool = 0;
}

/* Makes room for a record of bytes; 0 when the picture has used up every
   chunk (which its bound on rows rules out). */
static int PCL_RowPoolRoom(uint32_t bytes)
{
    if (RowStore->Used + bytes <= RASTER_POOL_BYTES) return 1;
    PCL_SpillRowPool();
    return RowStore->Chunks < RASTER_MAX_CHUNKS;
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
    const uint8_t *last = RowStore->LastRow;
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
    const uint8_t *last = RowStore->LastRow;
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
    int span = length > RowStore->LastLength ? length : RowStore->LastLength;
    uint8_t record[RECORD_MAX];
    uint32_t spans = PCL_DiffSpans(row, span, record);
    if (spans == 0 && length == RowStore->LastLength && RowStore->LastInPool) {
        /* A repeat of the last row: one more time for its record. */
        uint8_t *repeats = RowStore->Pool + RowStore->Used - sizeof(uint32_t);
        uint32_t times;
        memcpy(&times, repeats, sizeof times);
        times += static_cast<uint32_t>(count);
        memcpy(repeats, &times, sizeof times);
    } else {
        if (!PCL_RowPoolRoom(spans + RECORD_END)) return 0;
        uint32_t end[2] = {spans | static_cast<uint32_t>(length) << 16, static_cast<uint32_t>(count)};
        memcpy(record + spans, end, sizeof end);
        memcpy(RowStore->Pool + RowStore->Used, record, spans + RECORD_END);
        RowStore->Used += spans + RECORD_END;
        RowStore->LastInPool = 1;
        memcpy(RowStore->LastRow, row, span);
        RowStore->LastLength = length;
    }
    RowStore->PoolRows += count;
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
    if (RowStore == &RowStores[1]) PCL_TrimStore(RowStore, DEFER_MAX_BYTES);
    PCL_ClearStore(RowStore);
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
    PCL_TakeFreeStore();
    PCL_ClearStore(RowStore);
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

/* The walk back through the records of a store: the row of the record
   being read. */
struct RowWalk {
    uint8_t Row[RASTER_ROW_BYTES];
    const StoredRows *Store;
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

static int PCL_RecordEndAt(const StoredRows *store, uint32_t pos, RecordEnd *record)
{
    if (pos < RECORD_END) return 0;
    uint32_t end[2];
    memcpy(end, store->Pool + pos - RECORD_END, sizeof end);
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
    while (rows > 0 && PCL_RecordEndAt(walk->Store, pos, &record)) {
        int32_t count = record.Count < rows ? record.Count : rows;
        walk->Each(walk->Context, walk->Row, record.Length, count);
        rows -= count;
        pos -= RECORD_END + record.Spans;
        if (!PCL_UndoSpans(walk, walk->Store->Pool + pos, record.Spans)) break;
    }
    if (rows > 0) {
        walk->Lost = 1;
        walk->Each(walk->Context, nullptr, 0, rows);
    }
}

/* A picture at its end: the store of its rows and, for one that outgrew
   the pool, the temporary file of its chunks; its size; and whether its
   plain data would be run-length coded (uncompressed page content). */
struct Picture {
    StoredRows *Store;
    Stream *RowFile;
    int Rows, RowBytes;
    int RunLength;
};

/* Reads the chunk of bytes at offset of the row file into the pool;
   returns the bytes read.  A chunk that cannot be read back whole is a
   picture that lost rows: the run fails. */
static size_t PCL_ReadChunk(const Picture &picture, uint64_t offset, uint32_t bytes)
{
    Stream *rowFile = picture.RowFile;
    if (!rowFile->File) return 0;
    if (fseeko(rowFile->File, static_cast<off_t>(offset), SEEK_SET) != 0) {
        StreamFail(rowFile, "Read of", strerror(errno));
        return 0;
    }
    size_t got = fread(picture.Store->Pool, 1, bytes, rowFile->File);
    if (ferror(rowFile->File)) StreamFail(rowFile, "Read of", strerror(errno));
    else if (got < bytes) StreamFail(rowFile, "Read of", "shorter than what was written");
    return got;
}

/* Hands every row of the picture to each, bottom first: the pool's
   records, or the chunks read back from the file one at a time into the
   pool.  From the last stored row back, each row comes from the one
   after it, so after a chunk that reads back short all rows are blank. */
static void PCL_WalkRows(const Picture &picture, RowFunction each, void *context)
{
    static RowWalk walk;
    const StoredRows *store = picture.Store;
    memcpy(walk.Row, store->LastRow, sizeof walk.Row);
    walk.Store = store;
    walk.Lost = 0;
    walk.Each = each;
    walk.Context = context;
    if (store->Chunks == 0) {
        PCL_WalkChunk(&walk, store->Used, store->PoolRows);
        return;
    }
    uint64_t offset = 0;
    for (int k = 0; k < store->Chunks; k++) offset += store->ChunkBytes[k];
    for (int k = store->Chunks - 1; k >= 0; k--) {
        offset -= store->ChunkBytes[k];
        size_t got = walk.Lost ? 0 : PCL_ReadChunk(picture, offset, store->ChunkBytes[k]);
        PCL_WalkChunk(&walk, got == store->ChunkBytes[k] ? store->ChunkBytes[k] : 0, store->ChunkRows[k]);
    }
}

/* ---- the image data

   The image's filter, data and end go through an ImageOut: into the page
   stream for a picture coded at its end, or wherever the page's content
   waits for it when the code is made later (below). */
struct ImageOut {
    TailPut Put;
    void *Context;
};

static void PCL_Put(const ImageOut *out, const void *data, size_t count)
{
    out->Put(out->Context, data, count);
}

static void PCL_PutText(const ImageOut *out, const char *text)
{
    PCL_Put(out, text, strlen(text));
}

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

static void PCL_WriteRunLengthRow(void *context, const uint8_t *row, int length)
{
    uint8_t out[2 * RASTER_ROW_BYTES];
    PCL_Put(static_cast<const ImageOut *>(context), out, static_cast<size_t>(PCL_RunLengthRow(row, length, out)));
}

static void PCL_WritePlainRow(void *context, const uint8_t *row, int length)
{
    PCL_Put(static_cast<const ImageOut *>(context), row, static_cast<size_t>(length));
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

static uint64_t PCL_PlainImageSize(const Picture &picture)
{
    PlainSize size = {};
    PlainRows plain = {picture.RowBytes, PCL_CountRunLengthRow, &size};
    if (!picture.RunLength) {
        if (deflateInit(&size.Z, PDF_CompressionLevel()) != Z_OK) return UINT64_MAX;
        plain.Put = PCL_CountDeflatedRow;
    }
    PCL_WalkRows(picture, PCL_PutPlainRows, &plain);
    if (!picture.RunLength) {
        PCL_DeflateCounted(&size, nullptr, 0, Z_FINISH);
        deflateEnd(&size.Z);
    }
    return size.Bytes;
}

/* ---- the fax-coded image data */

/* The fax code of a picture is kept here when it fits; a larger one is
   coded a second time straight into the image's output. */
enum { RASTER_FAX_BYTES = 512 * 1024 };
static uint8_t FaxCoded[RASTER_FAX_BYTES];
static FaxEncoder Fax;

static void PCL_KeepFaxCode(void *context, const uint8_t *data, uint32_t count)
{
    uint64_t *kept = static_cast<uint64_t *>(context);
    if (*kept + count <= RASTER_FAX_BYTES) memcpy(FaxCoded + *kept, data, count);
    *kept += count;
}

static void PCL_WriteFaxCode(void *context, const uint8_t *data, uint32_t count)
{
    PCL_Put(static_cast<const ImageOut *>(context), data, count);
}

static void PCL_FaxRows(void *context, const uint8_t *row, int length, int count)
{
    if (count <= 0) return;
    FaxEncoder *e = static_cast<FaxEncoder *>(context);
    FAX_EncodeRow(e, row, length);
    if (count > 1) FAX_RepeatRow(e, count - 1);
}

static uint64_t PCL_FaxCode(const Picture &picture, FaxSinkFunction sink, void *context)
{
    FAX_Start(&Fax, picture.RowBytes * 8, sink, context);
    PCL_WalkRows(picture, PCL_FaxRows, &Fax);
    return FAX_Finish(&Fax);
}

/* ---- the fax code in parts at once

   A picture in the pool of at least FAX_SPLIT_BYTES of records is coded
   in parts: the fax coder is most of the time a raster page takes.  G4
   codes a row only against the row before it, so each part after the
   first (the picture's lowest rows, which the walk back meets first)
   starts its encoder from the last row of the part before, and the joined
   bits are the code one encoder writes (fax.cpp).  The parts split at the
   records that pass equal shares of the pool's bytes, which are about
   equal shares of the work, since the coder's cost follows the changes and
   the records hold the changes. */
enum { FAX_SPLIT_BYTES = 16 * 1024, FAX_PARTS_MAX = WORKERS_MAX + 1 };
static_assert((int)FAX_PARTS_MAX + (int)DEFLATE_SLOTS <= (int)WORKER_QUEUE,
              "a picture's parts and the pages waiting for the workers fit their queue");

struct FaxPart {
    WorkerJob Job;
    RowWalk Walk;                       /* from the part's first row on */
    uint32_t Start;                     /* where its records end in the pool */
    int32_t Rows;                       /* rows after its start, this part's and above */
    FaxEncoder Fax;
    uint8_t *Code;                      /* FaxCoded for part 0, its own buffer for the others */
    uint64_t Kept;                      /* bytes coded, kept as far as Code holds them */
    FaxTail Tail;
};
static FaxPart Parts[FAX_PARTS_MAX];
static uint8_t PartCode[FAX_PARTS_MAX - 1][RASTER_FAX_BYTES];
static int PartCount;                   /* the parts of the picture last split */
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

static void PCL_CodePart(void *context, int)
{
    FaxPart *part = static_cast<FaxPart *>(context);
    const int last = part == &Parts[FAX_PARTS_MAX - 1] || part[1].Rows == 0;
    PCL_WalkChunk(&part->Walk, part->Start, part->Rows - (last ? 0 : part[1].Rows));
    part->Tail = last ? FAX_FinishUnpadded(&part->Fax) : FAX_Break(&part->Fax);
}

/* Sets up parts of the pool's picture: part 0 from the last row, and each
   later one at the record that passes its share of the pool's bytes,
   found by walking back from the last row without coding: its walk at the
   row after that record, its encoder with that record's row as the
   reference.  0 when the records end first. */
static int PCL_StartParts(const StoredRows *store, int parts, int width)
{
    for (int p = 0; p < FAX_PARTS_MAX; p++) {
        Parts[p].Rows = 0;
        Parts[p].Kept = 0;
        Parts[p].Code = p == 0 ? FaxCoded : PartCode[p - 1];
    }
    FaxPart *first = &Parts[0];
    memcpy(first->Walk.Row, store->LastRow, sizeof first->Walk.Row);
    first->Walk.Store = store;
    first->Start = store->Used;
    first->Rows = store->PoolRows;
    FAX_Start(&first->Fax, width, PCL_KeepPartCode, first);

    static RowWalk walk;
    walk = first->Walk;
    uint32_t pos = store->Used;
    int32_t rows = store->PoolRows;
    int next = 1;
    RecordEnd record;
    while (next < parts && rows > 0) {
        if (!PCL_RecordEndAt(store, pos, &record)) return 0;
        rows -= record.Count;
        pos -= RECORD_END + record.Spans;
        int starts = static_cast<uint64_t>(store->Used - pos) * parts >= static_cast<uint64_t>(store->Used) * next;
        FaxPart *part = &Parts[next];
        if (starts) {
            FAX_Start(&part->Fax, width, PCL_KeepPartCode, part);
            FAX_SetReference(&part->Fax, walk.Row, record.Length);
        }
        if (!PCL_UndoSpans(&walk, store->Pool + pos, record.Spans)) return 0;
        if (starts) {
            if (rows <= 0) return 0;
            part->Walk = walk;
            part->Start = pos;
            part->Rows = rows;
            next++;
        }
    }
    if (next < parts) return 0;
    for (int p = 0; p < parts; p++) {
        FaxPart *part = &Parts[p];
        part->Walk.Lost = 0;
        part->Walk.Each = PCL_FaxRows;
        part->Walk.Context = &part->Fax;
        part->Job.Run = PCL_CodePart;
        part->Job.Context = part;
    }
    PartCount = parts;
    return 1;
}

/* The parts' codes, each one done, joined behind part 0's in FaxCoded as
   far as the whole fits; returns the picture's code size. */
static uint64_t PCL_JoinParts()
{
    uint64_t bits = 0;
    for (int p = 0; p < PartCount; p++) bits += 8 * Parts[p].Kept + Parts[p].Tail.Count;
    uint64_t total = (bits + 7) / 8;
    if (total > RASTER_FAX_BYTES) return total;
    uint64_t kept = Parts[0].Kept;
    FaxTail tail = Parts[0].Tail;
    for (int p = 1; p < PartCount; p++) kept = FAX_Join(FaxCoded, kept, &tail, Parts[p].Code, Parts[p].Kept, Parts[p].Tail);
    FAX_Pad(FaxCoded, kept, tail);
    return total;
}

/* The picture's fax code kept in FaxCoded as far as it fits, as
   PCL_FaxCode with PCL_KeepFaxCode gives it, the later parts on the
   workers and part 0 here; returns its size. */
static uint64_t PCL_KeepFaxCodeOfRows(const Picture &picture)
{
    const StoredRows *store = picture.Store;
    const int parts = store->Chunks == 0 && store->Used >= FAX_SPLIT_BYTES ? WorkersStart() + 1 : 1;
    if (parts < 2 || !PCL_StartParts(store, parts, picture.RowBytes * 8)) {
        uint64_t kept = 0;
        return PCL_FaxCode(picture, PCL_KeepFaxCode, &kept);
    }
    PicturesSplit++;
    for (int p = 1; p < parts; p++) WorkersSubmit(&Parts[p].Job);
    PCL_CodePart(&Parts[0], 0);
    for (int p = 1; p < parts; p++) WorkersWait(&Parts[p].Job);
    return PCL_JoinParts();
}

/* A fax code of at most a quarter of the raw bits is taken as it is: it
   then is text or line art, where deflate comes out larger (a 300 dpi
   text page: fax 1/12 to 1/37 of the raw bits, deflate about 1/14), and
   so the usual picture is coded once.  Otherwise the smaller of the two
   wins: dithered and patterned dots deflate better. */
enum { FAX_CLEAR_WIN = 4 };

/* The picture's bytes as plain rows, the image's data without a filter. */
static uint64_t PCL_RawBytes(const Picture &picture)
{
    return static_cast<uint64_t>(picture.RowBytes) * static_cast<uint64_t>(picture.Rows);
}

static int PCL_FaxIsSmaller(const Picture &picture, uint64_t faxBytes)
{
    if (faxBytes * FAX_CLEAR_WIN <= PCL_RawBytes(picture)) return 1;
    return faxBytes < PCL_PlainImageSize(picture);
}

static void PCL_WriteImagePlacement(Stream *page, int rows, int rowBytes);

/* The placement and the start of the image's header: what is written at
   the picture's end even when its data is made later. */
static void PCL_WriteImageStart(Stream *page, const Picture &picture)
{
    PCL_WriteImagePlacement(page, picture.Rows, picture.RowBytes);
    StreamPrintf(page, "BI /W %i /H %i /BPC 1 ", picture.RowBytes * 8, picture.Rows);
}

/* The fax filter of the image's header into text; gives its length. */
static int PCL_FaxFilter(char *text, size_t size, const Picture &picture)
{
    return snprintf(text, size, "/F /CCF /DP << /K -1 /Columns %i /Rows %i >> ", picture.RowBytes * 8, picture.Rows);
}

/* Everything of the image after "BI /W w /H h /BPC 1 ": its filter, its
   data and its end, then the colour back to black where the picture's
   colour was another (resetColour, taken at the picture's end). */
static void PCL_WriteImageData(const Picture &picture, uint64_t faxBytes, int fax, const char *resetColour,
                               const ImageOut *out)
{
    if (fax) {
        char filter[128];
        PCL_FaxFilter(filter, sizeof filter, picture);
        PCL_PutText(out, filter);
    } else if (picture.RunLength) {
        PCL_PutText(out, "/F [/RL] ");
    }
    PCL_PutText(out, "/IM true ID ");
    ImageOut *sink = const_cast<ImageOut *>(out);
    if (fax && faxBytes <= RASTER_FAX_BYTES) {
        PCL_Put(out, FaxCoded, faxBytes);
    } else if (fax) {
        PCL_FaxCode(picture, PCL_WriteFaxCode, sink);
    } else {
        PlainRows plain = {picture.RowBytes, picture.RunLength ? PCL_WriteRunLengthRow : PCL_WritePlainRow, sink};
        PCL_WalkRows(picture, PCL_PutPlainRows, &plain);
        if (picture.RunLength) {
            const uint8_t end = RUN_LENGTH_EOD;
            PCL_Put(out, &end, 1);
        }
    }
    PCL_PutText(out, "\r\nEI Q\r\n");
    PCL_PutText(out, resetColour);
}

/* What PCL_WriteImageData writes for a picture of compressed content. */
static uint64_t PCL_ImageDataSize(const Picture &picture, uint64_t faxBytes, int fax, const char *resetColour)
{
    char filter[128];
    uint64_t size = 0;
    if (fax) size += static_cast<uint64_t>(PCL_FaxFilter(filter, sizeof filter, picture));
    size += strlen("/IM true ID ") + strlen("\r\nEI Q\r\n") + strlen(resetColour);
    return size + (fax ? faxBytes : PCL_RawBytes(picture));
}

/* ---- a picture whose fax code is made later

   When the page's content is gathered whole for compression and workers
   run, a picture's end hands all of its fax code to them, in parts, and
   the interpreter reads on.  Its image data, and what follows it, are the
   page content's tail (StreamDeferTail): made as soon as anything else
   is written on the page or the page is finished here, or, when the page
   goes to a worker's slot first, into that slot at the next picture's end
   (PDF_FinishDeferredImages) or page's end, by when the parts are mostly
   done.  The rows stay in their store till then, and the next picture's
   go to the other one.  One picture at a time is left so: every picture's
   end first has the one before made. */
static struct {
    Picture Image;
    const char *ResetColour;
    int Joined;                 /* the parts are waited for and joined */
    uint64_t FaxBytes;
    int Fax;
    ContentTail Tail;
} Deferred;
static uint64_t PicturesDeferred;

uint64_t PCL_FaxCodesDeferred()
{
    return PicturesDeferred;
}

static void PCL_JoinDeferred()
{
    if (Deferred.Joined) return;
    for (int p = 0; p < PartCount; p++) WorkersWait(&Parts[p].Job);
    Deferred.FaxBytes = PCL_JoinParts();
    Deferred.Fax = PCL_FaxIsSmaller(Deferred.Image, Deferred.FaxBytes);
    Deferred.Joined = 1;
}

static void PCL_ReleaseDeferred()
{
    PCL_ClearStore(Deferred.Image.Store);
    Deferred.Image.Store = nullptr;
    HeldStore = nullptr;
}

static uint64_t PCL_DeferredSize(void *)
{
    PCL_JoinDeferred();
    return PCL_ImageDataSize(Deferred.Image, Deferred.FaxBytes, Deferred.Fax, Deferred.ResetColour);
}

static void PCL_WriteDeferred(void *, TailPut put, void *context)
{
    PCL_JoinDeferred();
    const ImageOut out = {put, context};
    PCL_WriteImageData(Deferred.Image, Deferred.FaxBytes, Deferred.Fax, Deferred.ResetColour, &out);
    PCL_ReleaseDeferred();
}

static void PCL_DropDeferred(void *)
{
    for (int p = 0; p < PartCount; p++) WorkersWait(&Parts[p].Job);
    PCL_ReleaseDeferred();
}

/* Hands the picture's fax code to the workers and leaves its image data
   to be made later, after its placement and the start of its header are
   written; 0 when it stays here (no workers, content not compressed or
   not gathered whole, a picture in the file, too small to pay or too
   large to keep). */
static int PCL_DeferFaxCode(const Picture &picture)
{
    Stream *page = &PDF.PageStream;
    const StoredRows *store = picture.Store;
    if (picture.RunLength || !page->Deflate || store->Chunks != 0 || store->Used < FAX_SPLIT_BYTES ||
        store->Used > DEFER_MAX_BYTES)
        return 0;
    const int workers = WorkersStart();
    if (workers < 1 || !PCL_StartParts(store, workers, picture.RowBytes * 8)) return 0;

    PCL_WriteImageStart(page, picture);
    for (int p = 0; p < PartCount; p++) WorkersSubmit(&Parts[p].Job);
    if (PartCount > 1) PicturesSplit++;
    PicturesDeferred++;
    Deferred.Image = picture;
    Deferred.ResetColour = PDF_ColourResetText();
    Deferred.Joined = 0;
    /* The data is the fax code or the plain rows, and the fax code is
       taken only when it is below a quarter of them or below their zlib
       size; a few hundred bytes more cover the text around it. */
    Deferred.Tail = ContentTail{PCL_DeferredSize, PCL_WriteDeferred, PCL_DropDeferred, nullptr,
                                compressBound(PCL_RawBytes(picture)) + 512};
    /* The next picture's rows go to the other store, which no picture
       holds: the one before this was made first. */
    HeldStore = picture.Store;
    PCL_TrimStore(picture.Store, picture.Store->Used);
    PCL_TakeFreeStore();
    PCL_ClearStore(RowStore);
    if (!StreamDeferTail(page, &Deferred.Tail)) {
        /* The header has just started zlib streaming: made now. */
        PCL_DeferredSize(nullptr);
        PCL_WriteDeferred(nullptr, StreamPut, page);
    }
    return 1;
}

/* ---- the end of a picture */

/* The stored rows, ready to be read back: in the pool, or, for a picture
   that spilled, the whole of it in the file, reopened for reading.  0 when
   there is no file to reopen or it cannot be reopened (TempFileOpened or
   StreamOpen has reported it). */
static int PCL_OpenStoredRows(Stream *rowFile)
{
    if (RowStore->Chunks == 0) return 1;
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
    /* A picture before this one whose code was left to the workers is made
       first: its image comes before anything of this one, which needs the
       parts and leaves its own store to the next. */
    PDF_FinishDeferredImages();
    PCL_ClearSeedRow();
    const Picture picture = {RowStore, &PCL.Raster.Stream, PCL.Raster.Rows, PCL.Raster.RowBytes,
                             Settings.Compression == COMPRESS_NONE};
    /* The stored rows are opened before anything is written, so that a
       file that cannot be reopened leaves the page as it was: no colour,
       no image header without data. */
    if (picture.Rows == 0 || picture.RowBytes == 0 || !PCL_OpenStoredRows(picture.RowFile)) {
        PCL_DiscardRasterFile();
        return;
    }
    if (!PCL_DeferFaxCode(picture)) {
        uint64_t faxBytes = PCL_KeepFaxCodeOfRows(picture);
        int fax = PCL_FaxIsSmaller(picture, faxBytes);
        Stream *page = &PDF.PageStream;
        PCL_WriteImageStart(page, picture);
        const ImageOut out = {StreamPut, page};
        PCL_WriteImageData(picture, faxBytes, fax, PDF_ColourResetText(), &out);
    }
    PCL_DiscardRasterFile();
    PDF.PageHasContent = 1;
}
