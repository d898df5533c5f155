/*
 * document.cpp -- the PDF file: header, the fixed objects, the copied
 * working streams, the fonts' objects, the cross-reference table and the
 * trailer, written in one pass at the end of the job.
 *
 * Objects: 1 information, 2 catalog, 3 outlines, 4 resources shared by all
 * pages, 5 page tree, 6 link annotation, 5k+7 to 5k+11 page k, three
 * objects per used font behind the last page, and behind those the
 * resources for glyphs beyond WinAnsi.  Every number comes from
 * PDF_PageObject or, for the fonts' objects, from the writer that the
 * text layer registers (fonts/fontobjects.cpp), and every offset goes
 * through PDF_AddObject into the table by number.
 */
#include "pdf.h"
#include "../base/base.h"

#include <cerrno>
#include <cstring>
#include <ctime>

static const uint64_t XREF_OFFSET_MAX = 9999999999ull;

PdfState PDF;

static const char ProducerMaker[] = "Marrowby";
static const char LinkURI[] = "http://www.marrowby.com/kestran/";

int PDF_PageObject(int page, PageObject which)
{
    return FIXED_OBJECTS + 1 + OBJECTS_PER_PAGE * page + which;
}

void PDF_AddObject(ObjectTable *objects, int number, uint64_t offset)
{
    if (!objects->Offsets || number < 1 || number > objects->Capacity) {
        LogMessage(LOG_WARNING, "Out of object memory (PDF_AddObject)!");
        return;
    }
    objects->Offsets[number - 1] = offset;
    if (number > objects->Count) objects->Count = number;
}

/* The table of the document being written. */
static ObjectTable Objects;

void PDF_BeginObject(int number)
{
    PDF_AddObject(&Objects, number, PDF.Stream.Size);
}

static const PdfFontObjects *FontObjects;

void PDF_SetFontObjects(const PdfFontObjects *fonts)
{
    FontObjects = fonts;
}

void PDF_WriteChar(Stream *stream, int character)
{
    int c = character & 0xFF;
    if (c == '\\' || c == '(' || c == ')') {
        char escaped[2] = {'\\', (char)c};
        StreamWrite(stream, escaped, 2);
    } else if (c >= 32 && c <= 127) {
        StreamPutByte(stream, c);
    } else {
        StreamPrintf(stream, "\\%03o", c);
    }
}

void PDF_WriteString(Stream *stream, const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p && *p != '\n'; p++)
        if (*p != '\r') PDF_WriteChar(stream, *p);
}

static void PDF_WriteInfo()
{
    Stream *out = &PDF.Stream;
    PDF_BeginObject(OBJ_INFO);
    StreamPrintf(out, "%i 0 obj << /Producer (KESTRAN from ", OBJ_INFO);
    PDF_WriteString(out, ProducerMaker);
    StreamWriteText(out, ")\r\n");
    const struct {
        const char *Key;
        const char *Text;
    } entries[] = {
        {"/Title (", Settings.Title},     {"/Author (", Settings.Author},
        {"/Creator (", Settings.Creator}, {"/Subject (", Settings.Subject},
        {"/Keywords (", Settings.Keywords},
    };
    for (const auto &entry : entries) {
        StreamWriteText(out, entry.Key);
        PDF_WriteString(out, entry.Text);
        StreamWriteText(out, ")\r\n");
    }
    time_t now = time(nullptr);
    struct tm local = tm();
    localtime_r(&now, &local);
    StreamPrintf(out, "/CreationDate (D:%4i%02i%02i%02i%02i%02i)\r\n", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    StreamWriteText(out, ">>\r\nendobj\r\n\r\n");
}

/* The resources shared by every page: the ProcSet and the fonts'. */
static void PDF_WriteResources()
{
    Stream *out = &PDF.Stream;
    PDF_BeginObject(OBJ_RESOURCES);
    StreamPrintf(out, "%i 0 obj << /ProcSet [ /PDF /Text /ImageB ]\r\n", OBJ_RESOURCES);
    if (FontObjects) FontObjects->WriteResources(out);
    StreamWriteText(out, ">>\r\nendobj\r\n\r\n");
}

static void PDF_WritePageTree()
{
    Stream *out = &PDF.Stream;
    int pages = PDF.Pages;
    PDF_BeginObject(OBJ_PAGE_TREE);
    StreamPrintf(out, "%i 0 obj << /Type /Pages /Count %i\r\n/Kids [ ", OBJ_PAGE_TREE, pages);
    for (int k = 0; k < pages; k++) {
        StreamPrintf(out, "%i 0 R ", PDF_PageObject(k, PAGE_OBJECT));
        if (k == pages - 1) break;
        if ((k + 1) % 8 == 0) StreamWriteText(out, "\r\n");
    }
    StreamWriteText(out, "] >>\r\nendobj\r\n\r\n");
}

/* The pages' objects as they will stand once the two working streams are
   copied behind what is written so far: the pre-streams first, then the
   main streams.  Only the first PDF.Pages records were filed: a dropped
   last page keeps its record behind them, and its object numbers belong
   to the fonts. */
static void PDF_RecordPageObjects()
{
    uint64_t pre = PDF.Stream.Size, main = pre + PDF.PagePreStream.Size;
    const PageRecord *page = PDF.PageList;
    for (int k = 0; k < PDF.Pages && page; k++, page = page->Next) {
        PDF_AddObject(&Objects, PDF_PageObject(k, PAGE_PRE_STREAM), pre + page->PreObjectPos);
        PDF_AddObject(&Objects, PDF_PageObject(k, PAGE_PRE_LENGTH), pre + page->PreLengthPos);
        PDF_AddObject(&Objects, PDF_PageObject(k, PAGE_CONTENT_STREAM), main + page->ContentObjectPos);
        PDF_AddObject(&Objects, PDF_PageObject(k, PAGE_CONTENT_LENGTH), main + page->ContentLengthPos);
        PDF_AddObject(&Objects, PDF_PageObject(k, PAGE_OBJECT), main + page->PageObjectPos);
    }
}

/* The cross-reference table by object number, and the trailer.  A number
   nothing was recorded for is listed as free rather than pointing at the
   start of the file. */
static void PDF_WriteCrossReference()
{
    Stream *out = &PDF.Stream;
    uint64_t xref = out->Size;
    /* Cross-reference entries hold ten digits: a file beyond that cannot
       be indexed, and a cut offset would point into the wrong object. */
    if (xref > XREF_OFFSET_MAX) {
        errno = EFBIG;
        StreamWriteFailed(out);
    }
    StreamPrintf(out, "xref\r\n0 %i\r\n0000000000 65535 f\r\n", Objects.Count + 1);
    for (int n = 1; n <= Objects.Count; n++) {
        uint64_t offset = Objects.Offsets[n - 1];
        if (offset) StreamPrintf(out, "%010lu 00000 n\r\n", (unsigned long)offset);
        else StreamWriteText(out, "0000000000 65535 f\r\n");
    }
    StreamPrintf(out, "trailer << /Size %i /Root %i 0 R /Info %i 0 R >>\r\nstartxref\r\n%lu\r\n%%%%EOF\r\n",
                 Objects.Count + 1, OBJ_CATALOG, OBJ_INFO, (unsigned long)xref);
}

void PDF_ExitEnvironment()
{
    Stream *out = &PDF.Stream;
    /* The fonts' objects follow the last page's. */
    int fontsFirst = PDF_PageObject(PDF.Pages, PAGE_PRE_STREAM);
    int objectsEnd = FontObjects ? FontObjects->Number(fontsFirst) : fontsFirst;
    Objects = ObjectTable();
    Objects.Capacity = objectsEnd - 1;

    /* Without the object table there can be no cross-reference table, and
       without sound working streams no pages: rather than a file whose
       offsets point nowhere, no PDF is written at all (the output stays
       empty, which main reports in its exit code). */
    if (PDF_WorkFailed || StreamFailures || PDF_OutputFull() ||
        !MemAllocT(&Objects.Offsets, sizeof(uint64_t) * (size_t)Objects.Capacity, "PDF_ExitEnvironment/pObjectPos")) {
        LogMessage(LOG_WARNING, "The PDF file cannot be completed and is not written!");
        StreamDiscard(&PDF.PageStream, 0);
        StreamDiscard(&PDF.PagePreStream, 0);
        return;
    }
    memset(Objects.Offsets, 0, sizeof(uint64_t) * (size_t)Objects.Capacity);

    StreamWriteText(out, "%PDF-1.2\r\n");
    PDF_WriteInfo();

    PDF_BeginObject(OBJ_CATALOG);
    StreamPrintf(out, "%i 0 obj << /Type /Catalog /Pages %i 0 R /Outlines %i 0 R >>\r\nendobj\r\n\r\n", OBJ_CATALOG,
                 OBJ_PAGE_TREE, OBJ_OUTLINES);
    PDF_BeginObject(OBJ_OUTLINES);
    StreamPrintf(out, "%i 0 obj << /Type /Outlines /Count 0 >>\r\nendobj\r\n\r\n", OBJ_OUTLINES);
    PDF_WriteResources();
    PDF_WritePageTree();
    PDF_BeginObject(OBJ_LINK);
    StreamPrintf(out,
                 "%i 0 obj << /Type /Annot /Subtype /Link\r\n/Rect [ 36 32 344 80 ] /A << /Type /Action /S /URI "
                 "/URI (",
                 OBJ_LINK);
    PDF_WriteString(out, LinkURI);
    StreamWriteText(out, ") >> >>\r\nendobj\r\n\r\n");

    PDF_RecordPageObjects();
    CharCopyData(&PDF.PagePreStream, out);
    CharCopyData(&PDF.PageStream, out);

    if (FontObjects) FontObjects->Write();
    PDF_WriteCrossReference();

    MemFree(Objects.Offsets);
    Objects = ObjectTable();
    StreamDiscard(&PDF.PageStream, 0);
    StreamDiscard(&PDF.PagePreStream, 0);
}
