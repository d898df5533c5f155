/*
 * pcl.h -- the PCL interpreter: byte reader and escape parser, command
 * dispatch, page geometry and cursor, macros and overlays, HP-GL/2.
 */
#ifndef KESTRAN_PCL_H
#define KESTRAN_PCL_H

#include "../kestran.h"

#include <cstring>

/* ---- byte source with one byte of push-back.  Reads from PCL.InStream
   count in PCL.InputCount; reads from macro bodies do not. */

/* The end of a byte source: a read error rather than the end of the data
   marks the stream failed (defined in reader.cpp). */
void PCL_NoteEndOfSource(Stream *source);

inline int PCL_ReadByte(Stream *source)
{
    if (!source->File) return EOF;
    int c = getc_unlocked(source->File);
    if (c == EOF) {
        PCL_NoteEndOfSource(source);
        return EOF;
    }
    if (source == &PCL.InStream) PCL.InputCount++;
    return c;
}

inline void PCL_UnreadByte(Stream *source, int c)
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
   PCL_SkipBuffered then consumes n of them. */
inline size_t PCL_BufferedBytes(Stream *source, const uint8_t **bytes)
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

inline void PCL_SkipBuffered(Stream *source, size_t n)
{
#ifdef __GLIBC__
    source->File->_IO_read_ptr += n;
#endif
    if (source == &PCL.InStream) PCL.InputCount += n;
}

inline int PCL_PeekByte(Stream *source)
{
    int c = PCL_ReadByte(source);
    PCL_UnreadByte(source, c);
    return c;
}

/* Reads up to count bytes of a payload into buffer at once; fewer only at
   the end of the input.  Returns the bytes read. */
inline uint32_t PCL_ReadBytes(Stream *source, uint8_t *buffer, uint32_t count)
{
    if (!source->File || count == 0) return 0;
    /* A few bytes at a time (delta rows) mostly stand in the buffer. */
    const uint8_t *ahead;
    if (PCL_BufferedBytes(source, &ahead) >= count) {
        memcpy(buffer, ahead, count);
        PCL_SkipBuffered(source, count);
        return count;
    }
    uint32_t got = (uint32_t)fread_unlocked(buffer, 1, count, source->File);
    if (got < count) PCL_NoteEndOfSource(source);
    if (source == &PCL.InStream) PCL.InputCount += got;
    return got;
}

/* ---- start-up, reader and dispatch */

/* Sets every interpreter field to its start value, builds the font table
   and applies the default fonts; PCL.InputCount becomes 0. */
void PCL_InitState();

/* Releases fonts, macros and their files at the end of the run. */
void PCL_ReleaseState();

void PCL_Interpret(Stream *source, Stream *record);
int ReadEscapeCode(Stream *source, Stream *record);
int RecordMacroByte(Stream *record, int byte);
void ProcessEscapeCode(Stream *source, const char *group, const char *value, int terminator);

/* When set, the reader hands every parsed command to this function instead
   of ProcessEscapeCode (tests capture the command stream with it). */
typedef void (*PCL_CommandHook)(Stream *source, const char *group, const char *value, int terminator);
extern PCL_CommandHook PCL_DispatchHook;

/* Value text of a command as int (leading white space and sign, then
   digits; clamped to the int range) and as real; empty text gives 0. */
int PCL_ValueToInt(const char *value);
double PCL_ValueToReal(const char *value);

/* The human name of a recognised command, or null when the dispatcher
   does not know it. */
const char *PCL_CommandName(const char *group, int terminator);

/* ---- page geometry and cursor */

struct PaperSize {
    int PclCode;
    const char *Name;
    double Width, Height;   /* points, portrait */
};
enum { PAPER_SIZES = 13 };
extern const PaperSize PageSize[PAPER_SIZES];

double PCL_PageWidth(const PageRecord *page);
double PCL_PageHeight(const PageRecord *page);
double PCL_FirstLineOffset();
void PCL_TopOfText();
void PCL_BackSpace();
void PCL_HorizontalTab();
void PCL_CarriageReturn();
void PCL_LineFeed(int half);
void PCL_FormFeed();
void PCL_MoveHorizontal(double distance, int relative);
void PCL_MoveVertical(double distance, int relative);
void PCL_SetPageSize(int code);
void PCL_SetOrientation(int landscape);
void PCL_SetUnitOfMeasure(int unitsPerInch);
void PCL_SetTopMarginLines(int lines);
void PCL_PushCursor();
void PCL_PopCursor();
void PCL_Reset();

/* Cursor positions and lengths to PDF points on the current page. */
double PCL_ToPoints(double v);
/* Duplex sides: the current page is a front side (front 1) or a back side
   (0), and the pages after it alternate; PCL_OnBackSide says which the
   current page is (never a back side when printing simplex). */
void PCL_StartSheet(int front);
int PCL_OnBackSide();
double PCL_PageX(double x);
double PCL_PageY(double y);

/* ---- macros and overlays */

/* Bytes of macro bodies one job may replay (each run counts at least 2 KiB);
   runs beyond it are refused.  The fuzz target lowers it to stay fast. */
extern uint64_t MacroReplayBudget;

/* Bytes of macro bodies held in memory at once; a recording that would pass
   it goes on in a temporary file.  Tests lower it to reach that path. */
extern uint64_t MacroMemoryLimit;

/* Called by the reader loop while it records: moves the recording to a
   temporary file once it passes what the memory bound leaves. */
void PCL_BoundRecording(Stream *record);

void PCL_MacroControl(Stream *source, int operation);
Macro *PCL_FindMacro(int id);
void PCL_DeleteMacro(int id);
void PCL_DeleteMacros(int temporaryOnly);
void PCL_AutomaticOverlay();

/* ---- HP-GL/2: the three readers return 1 at end of input, 0 before an
   ESC.  Skipping passes over a block, entering logs each instruction (-2);
   drawing puts the block on the page (and logs it with -2). */

int PCL_SkipHPGL2(Stream *source);
int PCL_EnterHPGL2(Stream *source);
int PCL_DrawHPGL2(Stream *source, int atCursor);
/* ESC % # A: 1 moves the PCL cursor to the pen. */
void PCL_LeaveHPGL2(int value);
/* Start of the run, its end, and the printer reset (IN and the default
   picture frame). */
void PCL_InitHPGL2();
void PCL_ReleaseHPGL2();
void PCL_ResetHPGL2();
/* The picture frame: ESC * c # X / # Y (decipoints), # K / # L (inches),
   0 T; a page size or orientation sets the default frame. */
void PCL_PictureFrameSize(int vertical, double decipoints);
void PCL_PlotSize(int vertical, double inches);
void PCL_PictureFrameAnchor(int value);
void PCL_DefaultPictureFrame();

#endif
