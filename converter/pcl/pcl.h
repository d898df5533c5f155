/*
 * pcl.h -- the PCL interpreter: byte reader and escape parser, command
 * dispatch, page geometry and cursor, macros and overlays, HP-GL/2.
 */
#ifndef KESTRAN_PCL_H
#define KESTRAN_PCL_H

#include "../kestran.h"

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
