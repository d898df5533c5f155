/*
 * graphics.h -- where PCL positions fall on the PDF page, raster pictures,
 * rectangular area fill, patterns and colour.
 */
#ifndef KESTRAN_GRAPHICS_H
#define KESTRAN_GRAPHICS_H

#include "../kestran.h"

/* ---- the page: cursor positions onto the PDF page (coordinates.cpp) */

/* Cursor positions and lengths to PDF points on the current page. */
double PCL_ToPoints(double v);
/* Duplex sides: the current page is a front side (front 1) or a back side
   (0), and the pages after it alternate; PCL_OnBackSide says which the
   current page is (never a back side when printing simplex). */
void PCL_StartSheet(int front);
int PCL_OnBackSide();
double PCL_PageX(double x);
double PCL_PageY(double y);
/* The transformation of a print direction (quarter turns counter-clockwise)
   about (x, y), in points. */
void PDF_WriteRotation(Stream *stream, int direction, double x, double y);
/* A filled rectangle on the main content stream, its top-left corner at
   (x, y) in PCL units; lineEnd ends the line after it. */
void PDF_FillRectangle(double x, double y, double width, double height, int lineEnd);

/* ---- raster graphics */

/* Start values of the raster fields; an unfinished picture is discarded. */
void PCL_ResetRaster();
/* The overlay's fresh page: the resolution back to its start value. */
void PCL_OverlayRaster();
/* A macro call and the overlay save and restore the resolution,
   presentation, compression and source size. */
void PCL_SaveRaster(Environment *env);
void PCL_RestoreRaster(const Environment *env);
int PCL_RasterInProgress();
void PCL_StartRaster(int atCursor);
void PCL_RasterOffset(int count);
void PCL_RasterData(Stream *source, int count);
void PCL_EndRaster();
/* Pictures whose fax code was made in two parts at once, in this process. */
uint64_t PCL_FaxCodesSplit();
/* Pictures whose fax code was left to the workers while the job read on. */
uint64_t PCL_FaxCodesDeferred();

/* ---- CCITT Group 4 encoding of 1-bit rows (fax.cpp) */

enum { FAX_MAX_WIDTH = RASTER_ROW_BYTES * 8, FAX_OUT_SIZE = 4096 };

/* Receives the coded bytes, a block at a time. */
typedef void (*FaxSinkFunction)(void *context, const uint8_t *data, uint32_t count);

struct FaxEncoder {
    int Width;                  /* pixels a row, at most FAX_MAX_WIDTH */
    FaxSinkFunction Sink;
    void *SinkContext;
    uint64_t Bits;              /* pending code bits, the newest lowest */
    int BitCount;
    uint8_t Out[FAX_OUT_SIZE];
    uint32_t OutCount;
    uint64_t Total;             /* bytes handed to the sink */
    int32_t *Reference, *Current;   /* changing pixels of the row above and this one */
    int ReferenceChanges;           /* how many the row above has */
    int32_t ChangesA[FAX_MAX_WIDTH + 3], ChangesB[FAX_MAX_WIDTH + 3];
};

void FAX_Start(FaxEncoder *e, int width, FaxSinkFunction sink, void *context);
/* Codes one row of length bytes, set bits black, the first pixel in the
   high bit; pixels past the bytes given are white. */
void FAX_EncodeRow(FaxEncoder *e, const uint8_t *row, int length);
/* Codes times more rows equal to the last one coded. */
void FAX_RepeatRow(FaxEncoder *e, int times);
/* Writes the end-of-block code and hands the last bytes to the sink;
   returns the coded size in bytes. */
uint64_t FAX_Finish(FaxEncoder *e);

/* A picture may be coded in parts at once, each part's encoder starting
   from the last row of the part before as its reference; the codes joined
   bit to bit are the code of one encoder.  The bits of a part that do not
   fill a byte: */
struct FaxTail {
    uint8_t Bits;               /* right-aligned */
    int Count;                  /* 0 to 7 */
};
/* Sets the row above the next one coded (instead of the white one). */
void FAX_SetReference(FaxEncoder *e, const uint8_t *row, int length);
/* Ends a part before the last: hands its whole bytes to the sink, gives
   the rest. */
FaxTail FAX_Break(FaxEncoder *e);
/* Ends the last part as FAX_Finish does, but keeps the bits that do not
   fill a byte. */
FaxTail FAX_FinishUnpadded(FaxEncoder *e);
/* Appends the next part's code (nextBytes bytes and nextTail) to the code
   of bytes bytes ending on *tail, which becomes the joined code's tail;
   code needs room for bytes + nextBytes + 1.  Returns the whole bytes. */
uint64_t FAX_Join(uint8_t *code, uint64_t bytes, FaxTail *tail, const uint8_t *next, uint64_t nextBytes,
                  FaxTail nextTail);
/* Pads the tail with zero bits to a byte; returns the code's size. */
uint64_t FAX_Pad(uint8_t *code, uint64_t bytes, FaxTail tail);

/* ---- area fill, patterns and colour */

/* The start and the printer reset: black-and-white palette and pen 1,
   transparencies and the current pattern 0.  A macro call and the
   overlay save and restore the transparencies and the pattern. */
void PCL_ResetFill();
void PCL_SaveFill(Environment *env);
void PCL_RestoreFill(const Environment *env);
int PCL_ShadeLevel(int patternId);
/* The colour (RGB, 0 to 1) of a pen or palette index in the selected
   palette: the simple palettes by index modulo 8; in black and white, and for
   palettes that are not drawn in colour, 0 is white and any other black. */
void PCL_PaletteColour(int index, double rgb[3]);
void PCL_SetFillColour(Stream *stream, double intensity);
/* Back to black fill after coloured drawing, where the colour mode had
   set another. */
void PDF_ResetColour(Stream *stream);
/* What PDF_ResetColour writes now ("" when the colour is black). */
const char *PDF_ColourResetText();
void PCL_FillRectangleCommand(int value);

#endif
