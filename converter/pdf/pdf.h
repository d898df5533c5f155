/*
 * pdf.h -- pages with their content streams, and the PDF file.
 */
#ifndef KESTRAN_PDF_H
#define KESTRAN_PDF_H

#include "../kestran.h"

/* ---- pages */

void PDF_InitEnvironment();
void PDF_AppendPage(int continuing);
/* The zlib level of the compressed content streams. */
int PDF_CompressionLevel();
void PDF_EndPage(int emit);
void PDF_EndJob();
void PDF_EndText();
void PDF_ResetColour(Stream *stream);
/* Vector drawing on the current page's main content stream, in job order
   with its text: begin closes the open text object and saves the graphics
   state, end restores it. */
Stream *PDF_BeginDrawing();
void PDF_EndDrawing();
void PDF_FreePages();

/* Bytes of page content made so far in this process, before and after
   compression: a measure of drawing work that only grows while pages are
   kept (a dropped page takes its uncompressed bytes back). */
uint64_t PDF_ContentMade();

/* The current page: the last record of the page list (or, when its record
   could not be allocated, a stand-in that is dropped at the page's end). */
PageRecord *PDF_CurrentPage();

/* Set when a working stream could not be had at all: no sound PDF file can
   be written, and PDF_ExitEnvironment writes none. */
extern int PDF_WorkFailed;

/* The -MB:# bound on the page content.  Once the two working streams
   together pass it, PDF_OutputFull stays 1 for the rest of the run: the
   interpreter stops and PDF_ExitEnvironment writes no PDF.  The check is
   two additions and a compare, cheap enough for every interpreter step. */
extern uint64_t PDF_OutputLimit;    /* bytes, set by PDF_InitEnvironment */
extern int PDF_OutputStopped;
int PDF_StopAtOutputLimit();
inline int PDF_OutputFull()
{
    return PDF_OutputStopped ||
           ((uint64_t)PDF.PageStream.Size + PDF.PagePreStream.Size > PDF_OutputLimit && PDF_StopAtOutputLimit());
}

/* ---- document */

void PDF_ExitEnvironment();
void PDF_AddObject(int capacity, int *count, uint64_t *table);
void PDF_WriteString(Stream *stream, const char *text);
void PDF_WriteChar(Stream *stream, int character);

/* Base font names by BaseFont index: TrueType names and Type 1 names (-MM). */
extern const char *const BaseFontNamesTrueType[12];
extern const char *const BaseFontNamesType1[12];

#endif
