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

#include "../fonts/fonts.h"
#include "../frontend/frontend.h"
#include "../pcl/pcl.h"
#include "../pdf/pdf.h"

#include <zlib.h>

#include <cstring>

/* A picture stores at most this many rows; further rows and offsets still
   move the cursor but are neither stored nor counted.  65535 rows are over
   100 inches at 600 dpi, far beyond any page, and keep the temporary file
   (at most 1054 bytes a row) well inside the 32-bit stream size. */
enum { RASTER_MAX_ROWS = 65535 };

/* The row store.  A record is a row's bytes up to its last nonzero one,
   followed by a 32-bit word with their count, or a word of RECORD_BLANK
   plus the count of a run of blank rows.  Records are read from the end,
   so each word follows its bytes.  When the pool cannot take the next
   record its records go to the temporary file in one write, as a chunk,
   and the pool starts empty again.  The file is made at the first chunk:
   1 MB holds a 600 dpi text page, so most pictures never make one.  The
   largest picture (65535 rows of 1050 bytes) makes at most 66 chunks. */
enum { RASTER_POOL_BYTES = 1 << 20, RASTER_MAX_CHUNKS = 80 };
static const uint32_t RECORD_BLANK = 0x80000000u;

static struct {
    uint8_t Pool[RASTER_POOL_BYTES];
    uint32_t Used;
    int LastIsBlank;                    /* the pool's last record is a blank run */
    uint32_t ChunkBytes[RASTER_MAX_CHUNKS];
    int32_t ChunkRows[RASTER_MAX_CHUNKS];
    int32_t PoolRows;                   /* rows of the records in the pool */
    int Chunks;
    int FileTried;                      /* the temporary file was asked for */
} RowStore;

/* PDF RunLength filter: a run of equal bytes is at most 120 long here,
   and 128 marks the end of the data. */
enum { RUN_LENGTH_MAX_RUN = 120, RUN_LENGTH_EOD = 128 };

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
    RowStore.LastIsBlank = 0;
    RowStore.PoolRows = 0;
    RowStore.Chunks = 0;
    RowStore.FileTried = 0;
}

/* Moves the pool's records to the temporary file as the next chunk,
   making the file at the first.  When it cannot be made (TempFileOpened
   warns, once a picture) the picture is dropped at its end; a failed
   write is the stream's to report, and the read-back fills the rows it
   lost with blank ones. */
static void PCL_SpillRowPool()
{
    if (!RowStore.Used || RowStore.Chunks >= RASTER_MAX_CHUNKS) return;
    if (!RowStore.FileTried) {
        RowStore.FileTried = 1;
        TempFileOpened(0, &PCL.Raster.Stream, "bin", "wb", "PCL_StartRaster/PCL.Raster.Stream");
    }
    StreamWrite(&PCL.Raster.Stream, RowStore.Pool, RowStore.Used);
    RowStore.ChunkBytes[RowStore.Chunks] = RowStore.Used;
    RowStore.ChunkRows[RowStore.Chunks] = RowStore.PoolRows;
    RowStore.Chunks++;
    RowStore.Used = 0;
    RowStore.PoolRows = 0;
    RowStore.LastIsBlank = 0;
}

/* Makes room for a record of bytes; 0 when the picture has used up every
   chunk (which its bound on rows rules out). */
static int PCL_RowPoolRoom(uint32_t bytes)
{
    if (RowStore.Used + bytes <= RASTER_POOL_BYTES) return 1;
    PCL_SpillRowPool();
    return RowStore.Chunks < RASTER_MAX_CHUNKS;
}

static void PCL_PutRecordWord(uint32_t word)
{
    memcpy(RowStore.Pool + RowStore.Used, &word, sizeof word);
    RowStore.Used += sizeof word;
}

/* Records n blank rows, as part of the last record when that is a run;
   0 when there is no room (see PCL_RowPoolRoom). */
static int PCL_StoreBlankRecord(int n)
{
    if (RowStore.LastIsBlank) {
        uint32_t word;
        memcpy(&word, RowStore.Pool + RowStore.Used - sizeof word, sizeof word);
        word += static_cast<uint32_t>(n);
        memcpy(RowStore.Pool + RowStore.Used - sizeof word, &word, sizeof word);
    } else {
        if (!PCL_RowPoolRoom(sizeof(uint32_t))) return 0;
        PCL_PutRecordWord(RECORD_BLANK | static_cast<uint32_t>(n));
        RowStore.LastIsBlank = 1;
    }
    RowStore.PoolRows += n;
    return 1;
}

/* Appends the seed row, up to its last dot, as the next record, unless the
   picture is full. */
static void PCL_StoreSeedRow(int length)
{
    if (PCL.Raster.Rows >= RASTER_MAX_ROWS) return;
    while (length > 0 && PCL.Raster.SeedRow[length - 1] == 0) length--;
    if (length == 0) {
        if (!PCL_StoreBlankRecord(1)) return;
    } else {
        if (!PCL_RowPoolRoom(static_cast<uint32_t>(length) + sizeof(uint32_t))) return;
        memcpy(RowStore.Pool + RowStore.Used, PCL.Raster.SeedRow, length);
        RowStore.Used += length;
        PCL_PutRecordWord(static_cast<uint32_t>(length));
        RowStore.LastIsBlank = 0;
        RowStore.PoolRows++;
    }
    PCL.Raster.Rows++;
}

/* Appends n blank rows, within the picture's bound; returns how many. */
static int PCL_StoreBlankRows(int n)
{
    if (n > RASTER_MAX_ROWS - PCL.Raster.Rows) n = RASTER_MAX_ROWS - PCL.Raster.Rows;
    if (n <= 0 || !PCL_StoreBlankRecord(n)) return 0;
    PCL.Raster.Rows += n;
    return n;
}

/* Ends the picture and removes its temporary file.  Raster files are
   deleted even under -NOUNLINK: they hold nothing worth keeping. */
static void PCL_DiscardRasterFile()
{
    PCL.Raster.InProgress = 0;
    if (PCL.Raster.Stream.File) {
        StreamClose(&PCL.Raster.Stream);
        PCL.Raster.Stream.File = nullptr;
    }
    if (PCL.Raster.Stream.Name[0]) StreamDiscard(&PCL.Raster.Stream, 1);
    PCL.Raster.Stream.Name[0] = 0;
    PCL_ClearRowStore();
}

void PCL_ResetRaster()
{
    if (PCL_RasterInProgress()) PCL_DiscardRasterFile();
    PCL.Raster.Resolution = 75;
    PCL.Raster.Rows = 0;
    PCL.Raster.RowBytes = 0;
    PCL.Raster.Presentation = 3;
    PCL.Raster.Compression = 0;
    PCL.Raster.SourceHeight = -1;
    PCL.Raster.SourceWidth = -1;
    PCL_ClearSeedRow();
}

int PCL_RasterInProgress()
{
    return PCL.Raster.InProgress;
}

void PCL_StartRaster(int atCursor)
{
    PDF_EndText();
    if (PCL_RasterInProgress()) {
        LogMessage(LOG_TECH, "Raster writing already in progress! (PCL_StartRaster)");
        return;
    }
    if (!atCursor) PCL.CursorX = 0;
    PCL.Raster.InProgress = 1;
    PCL.Raster.Stream.File = nullptr;
    PCL.Raster.Stream.Name[0] = 0;
    PCL.Raster.Rows = 0;
    PCL.Raster.RowBytes = 0;
    PCL.Raster.StartY = PCL.CursorY;
    PCL_ClearSeedRow();
    PCL_ClearRowStore();
}

void PCL_RasterOffset(int count)
{
    PDF_EndText();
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
   the write position in the seed row. */
struct RowReader {
    Stream *Source;
    int Left;       /* bytes of the transfer not yet read */
    int Pos;        /* write position in SeedRow, never above 1050 */
    int Ended;      /* the input ended inside the row */
};

static int PCL_NextRowByte(RowReader *r)
{
    int c = PCL_ReadByte(r->Source);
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
    int got = (int)PCL_ReadBytes(r->Source, PCL.Raster.SeedRow + r->Pos, (uint32_t)stored);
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

void PCL_RasterData(Stream *source, int count)
{
    PDF_EndText();
    if (!PCL_RasterInProgress()) {
        PCL_StartRaster(1);
        LogMessage(LOG_TECH, "Unbounded raster data found! (PCL_RasterData)");
    }
    if (count < 0) count = 0;

    RowReader r = {source, count, 0, 0};
    if (PCL.Raster.Compression == 3 && count < 2) {
        /* A delta row of fewer than two bytes changes nothing: the seed
           row is repeated. */
        if (count == 1) {
            PCL_NextRowByte(&r);
            if (r.Ended) return;
        }
    } else if (PCL.Raster.Compression == 0) {
        /* Unencoded: the transfer is the row itself. */
        PCL_CopyLiteral(&r, r.Left);
        if (r.Ended) return;
    } else {
        while (r.Left > 0) {
            int b = PCL_NextRowByte(&r);
            if (r.Ended) return;
            if (r.Pos < RASTER_ROW_BYTES) {
                PCL_DecodeCommand(&r, b);
                if (r.Ended) return;
            }
        }
    }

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

/* Hands the records of one chunk in the pool to each, last first; rows
   the chunk lacks (a chunk that could not be read back) are blank. */
static void PCL_WalkChunk(uint32_t bytes, int32_t rows, RowFunction each, void *context)
{
    uint32_t pos = bytes;
    while (pos >= sizeof(uint32_t) && rows > 0) {
        uint32_t word;
        pos -= sizeof word;
        memcpy(&word, RowStore.Pool + pos, sizeof word);
        if (word & RECORD_BLANK) {
            int32_t n = static_cast<int32_t>(word & ~RECORD_BLANK);
            if (n > rows) n = rows;
            each(context, nullptr, 0, n);
            rows -= n;
        } else {
            if (word > RASTER_ROW_BYTES || word > pos) break;
            pos -= word;
            each(context, RowStore.Pool + pos, static_cast<int>(word), 1);
            rows--;
        }
    }
    if (rows > 0) each(context, nullptr, 0, rows);
}

/* Hands every row of the picture to each, bottom first: the pool's
   records, or the chunks read back from the file one at a time into the
   pool.  A chunk that reads back short counts as blank rows. */
static void PCL_WalkRows(Stream *rowFile, RowFunction each, void *context)
{
    if (RowStore.Chunks == 0) {
        PCL_WalkChunk(RowStore.Used, RowStore.PoolRows, each, context);
        return;
    }
    uint64_t offset = 0;
    for (int k = 0; k < RowStore.Chunks; k++) offset += RowStore.ChunkBytes[k];
    for (int k = RowStore.Chunks - 1; k >= 0; k--) {
        offset -= RowStore.ChunkBytes[k];
        size_t got = 0;
        if (rowFile->File && fseek(rowFile->File, static_cast<long>(offset), SEEK_SET) == 0)
            got = fread(RowStore.Pool, 1, RowStore.ChunkBytes[k], rowFile->File);
        PCL_WalkChunk(got == RowStore.ChunkBytes[k] ? RowStore.ChunkBytes[k] : 0, RowStore.ChunkRows[k],
                      each, context);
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
   coded for uncompressed content, else deflated at the page's level. */
struct PlainSize {
    uint64_t Bytes;
    z_stream Z;
    int Deflating;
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
    FaxEncoder *e = static_cast<FaxEncoder *>(context);
    for (int i = 0; i < count; i++) FAX_EncodeRow(e, row, length);
}

static uint64_t PCL_FaxCode(Stream *rowFile, int rowBytes, FaxSinkFunction sink, void *context)
{
    FAX_Start(&Fax, rowBytes * 8, sink, context);
    PCL_WalkRows(rowFile, PCL_FaxRows, &Fax);
    return FAX_Finish(&Fax);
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

/* The level at which a compressed page deflates fax code.  Fax code has
   few repeats for deflate to find: level 1 makes it as small as the
   default level does (measured on 600 dpi text pages) in about 60 % of
   the time.  -CSIZE keeps its level 9. */
static int PCL_FaxDeflateLevel()
{
    return Settings.Compression == COMPRESS_SIZE ? PDF_CompressionLevel() : 1;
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
    rowFile->File = nullptr;
    if (rowFile->Name[0] && StreamOpen(rowFile, "rb", "PCL_EndRaster/PCL.Raster.Stream")) return 1;
    rowFile->File = nullptr;
    return 0;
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
    PDF_EndText();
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
    uint64_t kept = 0;
    uint64_t faxBytes = PCL_FaxCode(rowFile, rowBytes, PCL_KeepFaxCode, &kept);
    int fax = PCL_FaxIsSmaller(rowFile, rowBytes, rows, faxBytes, runLength);

    Stream *page = &PDF.PageStream;
    PCL_WriteImagePlacement(page, rows, rowBytes);
    StreamPrintf(page, "BI /W %i /H %i /BPC 1 ", rowBytes * 8, rows);
    if (fax)
        StreamPrintf(page, "/F /CCF /DP << /K -1 /Columns %i /Rows %i >> ", rowBytes * 8, rows);
    else if (runLength)
        StreamWriteText(page, "/F [/RL] ");
    StreamWriteText(page, "/IM true ID ");
    if (fax) {
        StreamDeflateLevel(page, PCL_FaxDeflateLevel());
        if (faxBytes <= RASTER_FAX_BYTES)
            StreamWrite(page, FaxCoded, static_cast<uint32_t>(faxBytes));
        else
            PCL_FaxCode(rowFile, rowBytes, PCL_WriteFaxCode, nullptr);
        StreamDeflateLevel(page, PDF_CompressionLevel());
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
