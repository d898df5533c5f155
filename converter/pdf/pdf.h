/*
 * pdf.h -- paper sizes, pages with their content streams, and the PDF file.
 */
#ifndef KESTRAN_PDF_H
#define KESTRAN_PDF_H

#include "../kestran.h"

/* ---- pages */

/* The paper sizes, and the media size of a page in points by its paper row
   and orientation. */
struct PaperSize {
    int PclCode;
    const char *Name;
    double Width, Height;   /* points, portrait */
};
enum { PAPER_SIZES = 13 };
extern const PaperSize PageSize[PAPER_SIZES];

double PCL_PageWidth(const PageRecord *page);
double PCL_PageHeight(const PageRecord *page);
/* The paper row of the run settings' default paper. */
int PDF_DefaultPaperRow();

void PDF_InitEnvironment();
void PDF_AppendPage(int continuing);
/* The zlib level of the compressed content streams. */
int PDF_CompressionLevel();
void PDF_EndPage(int emit);
void PDF_EndJob();
/* Vector drawing on the current page's main content stream: begin saves
   the graphics state, end restores it.  The caller closes an open text
   object first, so that the drawing falls in job order with the text. */
Stream *PDF_BeginDrawing();
void PDF_EndDrawing();
void PDF_FreePages();

/* Bytes of page content made so far in this process, before and after
   compression: a measure of drawing work that only grows while pages are
   kept (a dropped page takes its uncompressed bytes back). */
uint64_t PDF_ContentMade();

/* Makes every image whose data was left to be made later (a picture's fax
   code the workers make): the open page's into the page, and those of
   pages waiting in a slot into the slot, which goes to a worker at the
   next page's end. */
void PDF_FinishDeferredImages();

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
/* At most the bytes that the pages still being compressed by the workers
   will add to PDF.PageStream; near the bound PDF_StopAtOutputLimit waits
   for them and compares what they came to. */
extern uint64_t PDF_WaitingBound;
int PDF_StopAtOutputLimit();
inline int PDF_OutputFull()
{
    return PDF_OutputStopped ||
           ((uint64_t)PDF.PageStream.Size + PDF.PagePreStream.Size + PDF_WaitingBound > PDF_OutputLimit &&
            PDF_StopAtOutputLimit());
}

/* ---- document */

void PDF_ExitEnvironment();

/* Object numbers, computed here and nowhere else: the six fixed objects,
   five for every page, three for every used font, then the resources for
   glyphs beyond WinAnsi (document.cpp). */
enum { OBJ_INFO = 1, OBJ_CATALOG, OBJ_OUTLINES, OBJ_RESOURCES, OBJ_PAGE_TREE, OBJ_LINK, FIXED_OBJECTS = OBJ_LINK };
enum PageObject {
    PAGE_PRE_STREAM, PAGE_PRE_LENGTH, PAGE_CONTENT_STREAM, PAGE_CONTENT_LENGTH, PAGE_OBJECT, OBJECTS_PER_PAGE
};
/* The number of one of the objects of page k (counted from 0). */
int PDF_PageObject(int page, PageObject which);

/* Where each object starts in the output, by number: entry n - 1 holds
   object n's offset, 0 while none is recorded (no object starts at 0).
   The cross-reference table lists them in number order, whatever order
   the objects were written in. */
struct ObjectTable {
    uint64_t *Offsets;
    int Capacity;
    int Count;                  /* highest number recorded */
};
/* Records the offset of object number; a number beyond the capacity gives
   the warning "Out of object memory (PDF_AddObject)!" and is not kept. */
void PDF_AddObject(ObjectTable *objects, int number, uint64_t offset);
void PDF_WriteString(Stream *stream, const char *text);
void PDF_WriteChar(Stream *stream, int character);

/* Object number starts here, in the output itself (while
   PDF_ExitEnvironment writes the file). */
void PDF_BeginObject(int number);

/* The fonts' objects.  The document knows no fonts: the text layer, which
   knows which fonts and glyphs a job printed, registers these steps once
   (fonts/fontobjects.cpp), and PDF_ExitEnvironment calls them; without a
   writer no font objects are written. */
struct PdfFontObjects {
    /* Numbers the objects from first, once PDF.Pages is final; gives the
       number after the last. */
    int (*Number)(int first);
    /* Writes their entries of the resources every page shares
       ("/Font << ... >> "), or nothing. */
    void (*WriteResources)(Stream *out);
    /* Writes the objects, each begun with PDF_BeginObject. */
    void (*Write)();
};
void PDF_SetFontObjects(const PdfFontObjects *fonts);

#endif
