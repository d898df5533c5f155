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

/* The interpreter's state is reset by kind: at the start of the run, by
   the printer reset (ESC E), and to give the automatic overlay a fresh
   page.  Each owner of state sets its own fields through its row of the
   owners' list in state.cpp; after them the cursor goes to the left
   margin on the first line. */
enum StateReset { RESET_START, RESET_PRINTER, RESET_OVERLAY };
void PCL_ResetState(StateReset kind);

/* A macro call and the automatic overlay save the modal state before they
   run and put it back afterwards, each owner its part of the Environment. */
void PCL_SaveEnvironment(Environment *env);
void PCL_RestoreEnvironment(const Environment *env);

/* The input's start: nothing consumed yet, the -LT:# line termination. */
void PCL_StartInput();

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
/* The end of the job's input: closes the text object and gives a last
   page with content its automatic overlay, before PDF_EndJob files it. */
void PCL_EndOfJob();

/* The geometry owner's part in the resets and the macro environment.  The
   start sets the unit and the logical page, then what the printer reset
   sets: registration, margins, print direction, cursor stack and duplex. */
void PCL_StartGeometry();
void PCL_ResetGeometry();
/* The margins' start values: left 0, top half an inch (also for the
   overlay's fresh page and a new page size). */
void PCL_HomeMargins();
/* X at the left margin, Y on the first line below the top margin. */
void PCL_HomeCursor();
void PCL_SaveGeometry(Environment *env);
void PCL_RestoreGeometry(const Environment *env);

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
/* Ends a raster picture still in progress, after closing the text object
   as every drawing does; nothing when there is none. */
void PCL_FinishRaster();
/* ESC & f 5 X, a page size or orientation, the printer reset: no overlay. */
void PCL_DisableOverlay();

/* The macro owner's part in the resets and the macro environment: the
   printer reset ends a recording, disables the overlay and deletes the
   temporary macros; the end of the run deletes them all. */
void PCL_StartMacros();
void PCL_ResetMacros();
void PCL_ReleaseMacros();
void PCL_SaveMacroId(Environment *env);
void PCL_RestoreMacroId(const Environment *env);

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
