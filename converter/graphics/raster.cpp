/*
 * raster.cpp -- PCL raster pictures.
 *
 * A picture arrives as a start command, row transfers (unencoded,
 * run-length, TIFF PackBits or delta row) and Y offsets, and an end
 * command.  Every row is decoded into the 1050-byte seed row and appended,
 * whole, to the picture's row store: one record of RASTER_ROW_BYTES per
 * row, so record i starts at byte 1050 * i.  At the end the records are
 * read back from the last to the first and written as one 1-bit inline
 * image mask; with the negative height in the image matrix the first row
 * lands at the top.
 *
 * The store is a memory stream while the picture stays within
 * RASTER_MEMORY_BYTES, so that a picture costs no file-system round trip
 * (a macro that draws one may run a hundred thousand times); a larger
 * picture moves to a temporary file, where blank rows cost no writes.
 */
#include "graphics.h"

#include "../fonts/fonts.h"
#include "../frontend/frontend.h"
#include "../pcl/pcl.h"
#include "../pdf/pdf.h"

#include <cerrno>
#include <cstring>

/* A picture stores at most this many rows; further rows and offsets still
   move the cursor but are neither stored nor counted.  65535 rows are over
   100 inches at 600 dpi, far beyond any page, and keep the temporary file
   (1050 bytes a row) well inside the 32-bit stream size. */
enum { RASTER_MAX_ROWS = 65535 };

/* Rows kept in memory: 8 MiB, a page at 600 dpi. */
static const uint32_t RASTER_MEMORY_BYTES = 8u << 20;

/* The memory store: one buffer for every picture of the run, written
   through a memory stream, so that a picture costs neither a file nor
   fresh memory.  Only as much of it is touched as the pictures reach. */
static char RowStore[RASTER_MEMORY_BYTES];

static int PCL_RowsInMemory()
{
    return PCL.Raster.Stream.File && !PCL.Raster.Stream.Name[0];
}

/* Before bytes more are stored: rows that would pass the memory store move
   to a temporary file.  Without one they stay, and the writes that do not
   fit fail like any other failed write. */
static void PCL_MakeRoomForRows(uint64_t bytes)
{
    Stream *rows = &PCL.Raster.Stream;
    if (!PCL_RowsInMemory() || rows->Size + bytes <= RASTER_MEMORY_BYTES) return;
    Stream file = Stream();
    if (!TempFileOpened(0, &file, "bin", "wb", "PCL_StartRaster/PCL.Raster.Stream")) return;
    if (fflush(rows->File) == 0) StreamWriteRaw(&file, RowStore, rows->Size);
    fclose(rows->File);
    *rows = file;
}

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

/* Appends the seed row as the next record, unless the picture is full. */
static void PCL_StoreSeedRow()
{
    if (PCL.Raster.Rows >= RASTER_MAX_ROWS) return;
    PCL_MakeRoomForRows(RASTER_ROW_BYTES);
    if (PCL.Raster.Stream.File)
        StreamWrite(&PCL.Raster.Stream, PCL.Raster.SeedRow, RASTER_ROW_BYTES);
    PCL.Raster.Rows++;
}

/* Appends n records of the cleared seed row.  In memory they are written,
   as the store still holds earlier pictures.  In a file they are zeros
   the position is moved past instead: the file system keeps the gap as a
   hole that reads back as zeros, and a Y offset of many rows costs no disk
   writes.  A gap at the end of a file is never written at all; the
   read-back completes short records with zeros. */
static int PCL_StoreBlankRows(int n)
{
    if (n > RASTER_MAX_ROWS - PCL.Raster.Rows) n = RASTER_MAX_ROWS - PCL.Raster.Rows;
    if (n <= 0) return 0;
    Stream *rows = &PCL.Raster.Stream;
    long bytes = static_cast<long>(n) * RASTER_ROW_BYTES;
    PCL_MakeRoomForRows(static_cast<uint64_t>(bytes));
    if (rows->File) {
        if (!PCL_RowsInMemory() && fseek(rows->File, bytes, SEEK_CUR) == 0) {
            rows->Size += static_cast<uint32_t>(bytes);
        } else {
            for (int i = 0; i < n; i++) StreamWrite(rows, PCL.Raster.SeedRow, RASTER_ROW_BYTES);
        }
    }
    PCL.Raster.Rows += n;
    return n;
}

/* Lets go of the picture's rows: its memory, or its temporary file.
   Raster files are deleted even under -NOUNLINK: they hold nothing worth
   keeping. */
static void PCL_DiscardRasterFile()
{
    if (PCL.Raster.Stream.File) {
        StreamClose(&PCL.Raster.Stream);
        PCL.Raster.Stream.File = nullptr;
    }
    if (PCL.Raster.Stream.Name[0]) StreamDiscard(&PCL.Raster.Stream, 1);
    PCL.Raster.Stream.Name[0] = 0;
}

void PCL_ResetRaster()
{
    if (PCL.Raster.Stream.File) PCL_DiscardRasterFile();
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
    return PCL.Raster.Stream.File != nullptr;
}

void PCL_StartRaster(int atCursor)
{
    PDF_EndText();
    if (PCL_RasterInProgress()) {
        LogMessage(LOG_TECH, "Raster writing already in progress! (PCL_StartRaster)");
        return;
    }
    if (!atCursor) PCL.CursorX = 0;
    PCL.Raster.Stream = Stream();
    PCL.Raster.Stream.File = fmemopen(RowStore, sizeof RowStore, "w+");
    if (!PCL.Raster.Stream.File)
        LogMessage(LOG_WARNING, "No memory for a raster picture (PCL_StartRaster): %s", strerror(errno));
    PCL.Raster.Rows = 0;
    PCL.Raster.RowBytes = 0;
    PCL.Raster.StartY = PCL.CursorY;
    PCL_ClearSeedRow();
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
    } else if (PCL.Raster.Compression == 0 && PCL.Raster.Stream.File) {
        /* Unencoded: the transfer is the row itself. */
        PCL_CopyLiteral(&r, r.Left);
        if (r.Ended) return;
    } else {
        while (r.Left > 0) {
            int b = PCL_NextRowByte(&r);
            if (r.Ended) return;
            if (PCL.Raster.Stream.File && r.Pos < RASTER_ROW_BYTES) {
                PCL_DecodeCommand(&r, b);
                if (r.Ended) return;
            }
        }
    }

    int length = r.Pos;
    if (PCL.Raster.Compression == 3 && length < PCL.Raster.RowBytes) length = PCL.Raster.RowBytes;
    if (length > PCL.Raster.RowBytes) PCL.Raster.RowBytes = length;
    if (PCL.Raster.Stream.File)
        memset(PCL.Raster.SeedRow + length, 0, RASTER_ROW_BYTES - length);
    PCL_StoreSeedRow();
    PCL_AdvanceRasterRows(1);
}

/* Writes one row of image bytes (already inverted) through the PDF
   RunLength filter: a run of equal bytes, at most 120 long, becomes the
   length byte 257 - run and the byte; a single byte becomes 0 and the
   byte. */
static void PCL_WriteRunLengthRow(const uint8_t *row, int length)
{
    uint8_t out[2 * RASTER_ROW_BYTES];
    int n = 0;
    for (int i = 0; i < length;) {
        int run = 1;
        while (run < RUN_LENGTH_MAX_RUN && i + run < length && row[i + run] == row[i]) run++;
        out[n++] = static_cast<uint8_t>(run == 1 ? 0 : 257 - run);
        out[n++] = row[i];
        i += run;
    }
    StreamWrite(&PDF.PageStream, out, n);
}

/* Records read back per block: 64 rows of 1050 bytes. */
enum { RASTER_READ_ROWS = 64 };
static uint8_t RowBlock[RASTER_READ_ROWS][RASTER_ROW_BYTES];

/* Reads count records from record first on into RowBlock; returns the
   bytes read, 0 when the file cannot be positioned. */
static size_t PCL_ReadRowRecords(Stream *rowFile, int first, int count)
{
    if (fseek(rowFile->File, static_cast<long>(first) * RASTER_ROW_BYTES, SEEK_SET) != 0) {
        StreamFail(rowFile, "Read of", strerror(errno));
        return 0;
    }
    size_t got = fread(RowBlock, 1, static_cast<size_t>(count) * RASTER_ROW_BYTES, rowFile->File);
    /* Short is the end of the file (blank rows at the end are never
       written); an error is a picture that cannot be read back. */
    if (ferror(rowFile->File)) StreamFail(rowFile, "Read of", strerror(errno));
    return got;
}

/* Writes record index of RowBlock as one image row: its first rowBytes
   bytes.  What a block that read short (got bytes) lacks is completed with
   0 (no ink), so the image always carries exactly W x H samples. */
static void PCL_WriteImageRow(int index, size_t got, int rowBytes, int runLength)
{
    uint8_t *row = RowBlock[index];
    size_t start = static_cast<size_t>(index) * RASTER_ROW_BYTES;
    size_t have = got > start ? got - start : 0;
    if (have < static_cast<size_t>(rowBytes)) memset(row + have, 0, rowBytes - have);
    /* Set dots paint: an image mask paints where the sample is 0. */
    for (int k = 0; k < rowBytes; k++) row[k] = static_cast<uint8_t>(255 - row[k]);
    if (runLength)
        PCL_WriteRunLengthRow(row, rowBytes);
    else
        StreamWrite(&PDF.PageStream, row, rowBytes);
}

void PCL_EndRaster()
{
    PDF_EndText();
    if (!PCL_RasterInProgress()) {
        LogMessage(LOG_TECH, "Loose end of raster command found! (PCL_EndRaster)");
        return;
    }
    const int inMemory = PCL_RowsInMemory();
    const uint32_t stored = PCL.Raster.Stream.Size;
    StreamClose(&PCL.Raster.Stream);
    PCL.Raster.Stream.File = nullptr;
    PCL_ClearSeedRow();
    int rows = PCL.Raster.Rows;
    int rowBytes = PCL.Raster.RowBytes;
    if (rows == 0 || rowBytes == 0) {
        PCL_DiscardRasterFile();
        return;
    }

    /* The stored rows are opened before anything is written, so that rows
       that cannot be read back leave the page as it was: no colour, no
       image header without data.  A stored data row makes the memory
       store at least one record long.  The open failure of a file is
       reported by StreamOpen. */
    Stream *rowFile = &PCL.Raster.Stream;
    if (inMemory) {
        rowFile->File = stored ? fmemopen(RowStore, stored, "r") : nullptr;
        if (!rowFile->File) LogMessage(LOG_WARNING, "Raster picture cannot be read back (PCL_EndRaster)!");
    } else if (!StreamOpen(rowFile, "rb", "PCL_EndRaster/PCL.Raster.Stream")) {
        rowFile->File = nullptr;
    }
    if (!rowFile->File) {
        PCL_DiscardRasterFile();
        return;
    }

    Stream *page = &PDF.PageStream;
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
    int runLength = Settings.Compression == COMPRESS_NONE;
    StreamPrintf(page, "%.2f 0 0 %.2f %.2f %.2f cm\r\nBI /W %i /H %i /BPC 1 ", w, -h, x, y,
                 rowBytes * 8, rows);
    if (runLength) StreamWriteText(page, "/F [/RL] ");
    StreamWriteText(page, "/IM true ID ");

    /* Bottom row first, read back a block of records at a time: one seek
       per row would make the file's buffer refill on every row. */
    for (int last = rows - 1; last >= 0; last -= RASTER_READ_ROWS) {
        int first = last >= RASTER_READ_ROWS ? last - RASTER_READ_ROWS + 1 : 0;
        size_t got = PCL_ReadRowRecords(rowFile, first, last - first + 1);
        for (int i = last; i >= first; i--) PCL_WriteImageRow(i - first, got, rowBytes, runLength);
    }
    if (runLength) StreamPutByte(page, RUN_LENGTH_EOD);
    StreamWriteText(page, "\r\nEI Q\r\n");

    PCL_DiscardRasterFile();
    PDF_ResetColour(page);
    PDF.PageHasContent = 1;
}
