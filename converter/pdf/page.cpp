/*
 * page.cpp -- the paper sizes, pages and their two content streams.
 *
 * Page k owns five objects (PDF_PageObject): its pre-stream, drawn first,
 * the pre-stream's length, the main content stream, its length and the
 * page object.  The pre-streams of all pages are collected in
 * PDF.PagePreStream (in memory while they fit in -R:# KB, then in a working
 * file), everything else in PDF.PageStream; PDF_ExitEnvironment copies both
 * into the PDF file.
 */
#include "pdf.h"
#include "../base/base.h"

int PDF_WorkFailed;
uint64_t PDF_OutputLimit;
int PDF_OutputStopped;

/* Portrait sizes in points; the PCL code is the value of ESC & l # A. */
const PaperSize PageSize[PAPER_SIZES] = {
    {1, "Executive", 522, 756},
    {2, "Letter", 612, 792},
    {3, "Legal", 612, 1008},
    {6, "Ledger", 792, 1224},
    {26, "A4", 595.28, 841.88},
    {27, "A3", 841.88, 1190.55},
    {80, "Monarch envelope", 279, 540},
    {81, "Commercial 10 envelope", 297, 684},
    {90, "DL envelope", 311.81, 623.62},
    {91, "C5 envelope", 459.21, 649.13},
    {100, "B5 envelope", 498.9, 708.66},
    {15, "Statement", 396, 612},
    {25, "A5", 420.95, 595.28},
};

int PDF_DefaultPaperRow()
{
    int row = Settings.DefaultPaper;
    return row >= 0 && row < PAPER_SIZES ? row : 4;
}

/* The paper row of a page; a missing page record (its allocation failed)
   or a row outside the table falls back to the paper setting. */
static const PaperSize &PDF_PaperOf(const PageRecord *page)
{
    if (page && page->PaperSize >= 0 && page->PaperSize < PAPER_SIZES)
        return PageSize[page->PaperSize];
    return PageSize[PDF_DefaultPaperRow()];
}

static int PDF_IsLandscape(const PageRecord *page)
{
    return page ? page->Landscape != 0 : Settings.FirstLandscape != 0;
}

double PCL_PageWidth(const PageRecord *page)
{
    const PaperSize &p = PDF_PaperOf(page);
    return PDF_IsLandscape(page) ? p.Height : p.Width;
}

double PCL_PageHeight(const PageRecord *page)
{
    const PaperSize &p = PDF_PaperOf(page);
    return PDF_IsLandscape(page) ? p.Width : p.Height;
}

static PageRecord *LastPage;        /* last record of PDF.PageList */
static PageRecord StandIn;          /* the open page when its record could not be allocated */
static PageRecord FirstRecord;      /* the first page's record when no record can be had at all */
static int Unrecorded;              /* the open page is StandIn */
static int PageCompressed;          /* the open page's main stream goes through the Compressor */
static int PagesBegun;              /* pages of the job so far, the open one included */

/* Pages whose content a worker is compressing (StreamHandOffDeflate),
   oldest first.  Their objects go into PDF.PageStream in this order once
   the data is back, and the open page's content header waits behind them
   (HeaderWaits), so the file is byte for byte the one the interpreter's
   thread alone writes.  PDF_WaitingBound is at most what all of it will
   add to PDF.PageStream. */
static struct {
    int Number;                     /* k of PDF_PageObject */
    PageRecord *Page;
    DeflateSlot *Slot;
    int HeaderWritten;              /* written while the page was open (PDF_WriteWaitingPages) */
} Waiting[DEFLATE_SLOTS];
static int WaitingCount;
static int HeaderWaits;
uint64_t PDF_WaitingBound;
/* Room for a page's content header, or for its objects after the data. */
static const uint64_t PAGE_OBJECTS_TEXT_MAX = 512;

/* The last record of the list.  LastPage saves walking the list on every
   call; a list that was set up or extended elsewhere is walked from its
   start. */
static PageRecord *PDF_LastRecord()
{
    static PageRecord *head;
    if (!LastPage || head != PDF.PageList) LastPage = PDF.PageList;
    head = PDF.PageList;
    if (LastPage)
        while (LastPage->Next) LastPage = LastPage->Next;
    return LastPage;
}

PageRecord *PDF_CurrentPage()
{
    return Unrecorded ? &StandIn : PDF_LastRecord();
}

static void PDF_WriteWaitingPages();

int PDF_StopAtOutputLimit()
{
    /* The pages still being compressed may yet stay within the bound. */
    PDF_WriteWaitingPages();
    if ((uint64_t)PDF.PageStream.Size + PDF.PagePreStream.Size <= PDF_OutputLimit) return 0;
    PDF_OutputStopped = 1;
    LogMessage(LOG_WARNING, "Page content larger than %i MB (-MB:#): conversion stopped, no PDF written!",
               Settings.OutputLimitMB);
    return 1;
}

static void PDF_DropWaitingPages();

void PDF_InitEnvironment()
{
    PDF_DropWaitingPages();
    PDF_WorkFailed = 0;
    PDF_OutputStopped = 0;
    PDF_OutputLimit = (uint64_t)Settings.OutputLimitMB << 20;
    if (!TempFileOpened(0, &PDF.PageStream, "pdf", "wb", "PDF_InitEnvironment/PDF.PageStream"))
        PDF_WorkFailed = 1;
    if (!TempFileOpened(Settings.MemoryStreamKB, &PDF.PagePreStream, "pdf", "wb",
                        "PDF_InitEnvironment/PDF.PagePreStream")) {
        /* No memory for the buffer: the pre-streams go to a file instead. */
        if (Settings.MemoryStreamKB <= 0 ||
            !TempFileOpened(0, &PDF.PagePreStream, "pdf", "wb", "PDF_InitEnvironment/PDF.PagePreStream"))
            PDF_WorkFailed = 1;
    }
    PDF.Pages = 0;
    PDF.PageHasContent = 0;
    PDF.PageList = nullptr;
    LastPage = nullptr;
    Unrecorded = 0;
    PagesBegun = 0;
    PDF_AppendPage(0);
}

int PDF_CompressionLevel()
{
    switch (Settings.Compression) {
    case COMPRESS_SPEED: return 1;
    case COMPRESS_SIZE: return 9;
    default: return -1; /* zlib's default level */
    }
}

/* The main content stream's object header; its data follows. */
static void PDF_WriteContentHeader(int k, PageRecord *page, int compressed)
{
    page->ContentObjectPos = PDF.PageStream.Size;
    StreamPrintf(&PDF.PageStream, "%i 0 obj << /Length %i 0 R ", PDF_PageObject(k, PAGE_CONTENT_STREAM),
                 PDF_PageObject(k, PAGE_CONTENT_LENGTH));
    if (compressed) StreamWriteText(&PDF.PageStream, "/Filter /FlateDecode ");
    StreamWriteText(&PDF.PageStream, ">> stream\r\n");
    page->ContentLength = PDF.PageStream.Size;
}

/* After the main content stream's data: its end, its length and the page
   object. */
static void PDF_WriteContentEnd(int k, PageRecord *page)
{
    page->ContentLength = PDF.PageStream.Size - page->ContentLength;
    StreamWriteText(&PDF.PageStream, "endstream\r\nendobj\r\n\r\n");
    page->ContentLengthPos = PDF.PageStream.Size;
    StreamPrintf(&PDF.PageStream, "%i 0 obj\r\n%lu\r\nendobj\r\n\r\n", PDF_PageObject(k, PAGE_CONTENT_LENGTH),
                 (unsigned long)page->ContentLength);
    page->PageObjectPos = PDF.PageStream.Size;
    StreamPrintf(&PDF.PageStream,
                 "%i 0 obj << /Type /Page /Parent %i 0 R\r\n/Resources %i 0 R\r\n"
                 "/MediaBox [ 0 0 %.2f %.2f ]\r\n/Contents [ %i 0 R %i 0 R ] >>\r\nendobj\r\n\r\n",
                 PDF_PageObject(k, PAGE_OBJECT), OBJ_PAGE_TREE, OBJ_RESOURCES, PCL_PageWidth(page),
                 PCL_PageHeight(page), PDF_PageObject(k, PAGE_PRE_STREAM), PDF_PageObject(k, PAGE_CONTENT_STREAM));
}

static void PDF_CountWaitingBound()
{
    PDF_WaitingBound = HeaderWaits ? PAGE_OBJECTS_TEXT_MAX : 0;
    for (int i = 0; i < WaitingCount; i++)
        PDF_WaitingBound += (Waiting[i].HeaderWritten ? 1 : 2) * PAGE_OBJECTS_TEXT_MAX +
                            StreamDeflatedBound(Waiting[i].Slot);
}

/* The oldest waiting page, whole: header, data (waiting for its worker)
   and the objects after it.  They go to the file itself, not into the
   open page's compressor. */
static void PDF_WriteOldestWaiting()
{
    const int k = Waiting[0].Number;
    PageRecord *page = Waiting[0].Page;
    const uint32_t deflate = PDF.PageStream.Deflate;
    PDF.PageStream.Deflate = 0;
    if (!Waiting[0].HeaderWritten) PDF_WriteContentHeader(k, page, 1);
    StreamWriteDeflated(&PDF.PageStream, Waiting[0].Slot);
    StreamWriteText(&PDF.PageStream, "\r\n");
    PDF_WriteContentEnd(k, page);
    PDF.PageStream.Deflate = deflate;
    WaitingCount--;
    memmove(Waiting, Waiting + 1, sizeof Waiting[0] * (size_t)WaitingCount);
    PDF_CountWaitingBound();
}

/* Brings PDF.PageStream to what the interpreter's thread alone would have
   written by now: every waiting page, then the open page's header (before
   any of its data, which is still in the compressor). */
static void PDF_WriteWaitingPages()
{
    while (WaitingCount) PDF_WriteOldestWaiting();
    if (HeaderWaits) {
        const uint32_t deflate = PDF.PageStream.Deflate;
        PDF.PageStream.Deflate = 0;
        PDF_WriteContentHeader(PDF.Pages, PDF_CurrentPage(), 1);
        PDF.PageStream.Deflate = deflate;
        HeaderWaits = 0;
        PDF_CountWaitingBound();
    }
}

/* The tails of waiting pages, made into their slots (StreamMakeSlotTail);
   a page too big for its slot then is written at once, behind the pages
   before it, zlib streaming it tail and all as the single thread would. */
static void PDF_MakeWaitingTails()
{
    for (int i = 0; i < WaitingCount;) {
        if (!StreamSlotHasTail(Waiting[i].Slot) || StreamMakeSlotTail(Waiting[i].Slot)) {
            i++;
            continue;
        }
        for (int n = 0; n <= i; n++) PDF_WriteOldestWaiting();
        i = 0;
    }
    PDF_CountWaitingBound();
}

void PDF_FinishDeferredImages()
{
    StreamMakeTail(&PDF.PageStream);
    PDF_MakeWaitingTails();
}

/* The waiting pages whose workers are done, oldest first, up to the first
   that is not. */
static void PDF_WriteFinishedPages()
{
    while (WaitingCount && StreamDeflatedReady(Waiting[0].Slot)) PDF_WriteOldestWaiting();
}

/* A run that did not reach its end leaves its waiting pages unwritten. */
static void PDF_DropWaitingPages()
{
    StreamDropTail();
    for (int i = 0; i < WaitingCount; i++) StreamDropDeflated(Waiting[i].Slot);
    WaitingCount = 0;
    HeaderWaits = 0;
    PDF_WaitingBound = 0;
}

/* The ended page's compressed content goes to a worker; when it cannot
   (streamed by zlib, too big for a slot, no workers), it is compressed
   here, after the pages before it. */
static void PDF_EndCompressedContent(int k, PageRecord *page)
{
    while (WaitingCount && StreamSlotWaitsFor(&PDF.PageStream)) PDF_WriteOldestWaiting();
    DeflateSlot *slot = StreamHandOffDeflate(&PDF.PageStream);
    if (!slot) {
        PDF_WriteWaitingPages();
        StreamFinishDeflate(&PDF.PageStream);
        StreamWriteText(&PDF.PageStream, "\r\n");
        PDF_WriteContentEnd(k, page);
        return;
    }
    Waiting[WaitingCount].Number = k;
    Waiting[WaitingCount].Page = page;
    Waiting[WaitingCount].Slot = slot;
    Waiting[WaitingCount].HeaderWritten = !HeaderWaits;
    WaitingCount++;
    HeaderWaits = 0;
    PDF_CountWaitingBound();
}

void PDF_AppendPage(int continuing)
{
    PageRecord *previous = continuing ? PDF_CurrentPage() : nullptr;
    PagesBegun++;
    PageRecord *page = nullptr;
    if (MemAllocT(&page, sizeof(PageRecord), "PDF_AppendPage/pNew")) {
        *page = PageRecord();
        PageRecord *last = PDF_LastRecord();
        if (last) last->Next = page;
        else PDF.PageList = page;
        LastPage = page;
        Unrecorded = 0;
    } else {
        /* No record: the page is built in StandIn, outside the list, until
           its end (PDF_RecordStandIn). */
        StandIn = PageRecord();
        page = &StandIn;
        Unrecorded = 1;
    }
    if (previous) {
        page->Landscape = previous->Landscape;
        page->PaperSize = previous->PaperSize;
    } else {
        page->Landscape = Settings.FirstLandscape;
        page->PaperSize = Settings.DefaultPaper;
    }

    int k = PDF.Pages;
    page->PreObjectPos = PDF.PagePreStream.Size;
    StreamPrintf(&PDF.PagePreStream, "%i 0 obj << /Length %i 0 R >> stream\r\n", PDF_PageObject(k, PAGE_PRE_STREAM),
                 PDF_PageObject(k, PAGE_PRE_LENGTH));
    page->PreLength = PDF.PagePreStream.Size;

    /* The compressor starts before the header is written so that a header
       never names a filter its data does not have.  A compressed page's
       header waits until the pages before it are written. */
    PageCompressed = Settings.Compression != COMPRESS_NONE &&
                     StreamStartDeflate(PDF_CompressionLevel(), PDF_WriteWaitingPages);
    if (PageCompressed) {
        HeaderWaits = 1;
        PDF_CountWaitingBound();
        PDF.PageStream.Deflate = 1;
    } else {
        PDF_WriteWaitingPages();
        PDF_WriteContentHeader(k, page, 0);
    }

    if (Settings.ScaleGiven) {
        /* Scaling about the page centre. */
        double scale = Settings.Scale, width = PCL_PageWidth(page), height = PCL_PageHeight(page);
        StreamPrintf(&PDF.PagePreStream, "q %.3f 0 0 %.3f %.2f %.2f cm\r\n", scale, scale,
                     width * (1 - scale) / 2, height * (1 - scale) / 2);
    }
}

/* The open page has no record of its own yet.  At its end the record is
   asked for again; failing that, the first page of a job takes the one
   static record (a PDF file needs at least one page), and any later page
   is dropped with a warning rather than filed with offsets that no record
   keeps.  The record is asked for under PDF_AppendPage's context: it is
   still the one that function could not have. */
static void PDF_RecordStandIn()
{
    PageRecord *page = nullptr;
    if (MemAllocT(&page, sizeof(PageRecord), "PDF_AppendPage/pNew")) {
        *page = StandIn;
    } else if (!PDF.PageList) {
        FirstRecord = StandIn;
        page = &FirstRecord;
    } else {
        return;
    }
    page->Next = nullptr;
    PageRecord *last = PDF_LastRecord();
    if (last) last->Next = page;
    else PDF.PageList = page;
    LastPage = page;
    Unrecorded = 0;
}

void PDF_EndPage(int emit)
{
    if (emit && Unrecorded) PDF_RecordStandIn();
    if (Settings.ScaleGiven) StreamWriteText(&PDF.PageStream, "Q\r\n");
    int k = PDF.Pages;
    PageRecord *page = PDF_CurrentPage();
    if (emit && Unrecorded) {
        LogMessage(LOG_WARNING, "Page %i dropped: no memory for its page record!", PagesBegun);
        emit = 0;
    }

    if (emit) {
        page->PreLength = PDF.PagePreStream.Size - page->PreLength;
        StreamWriteText(&PDF.PagePreStream, "endstream\r\nendobj\r\n\r\n");
        page->PreLengthPos = PDF.PagePreStream.Size;
        StreamPrintf(&PDF.PagePreStream, "%i 0 obj\r\n%lu\r\nendobj\r\n\r\n", PDF_PageObject(k, PAGE_PRE_LENGTH),
                     (unsigned long)page->PreLength);

        /* A page before this one that waits for its image's data gets it
           now, while this one's stays to be made at the next page's end;
           the pages done are written first, so that this one takes the
           slot they free. */
        PDF_MakeWaitingTails();
        StreamStartFilledSlots();
        PDF_WriteFinishedPages();
        if (PageCompressed) PDF_EndCompressedContent(k, page);
        else PDF_WriteContentEnd(k, page);
        PDF_WriteFinishedPages();
    } else {
        /* Dropped: the sizes go back to where the page began; the bytes
           behind them are never copied.  The record stays in the list but
           is not counted in PDF.Pages.  A header still waiting was never
           written. */
        StreamSetSize(&PDF.PagePreStream, page->PreObjectPos);
        if (HeaderWaits) StreamAbandonDeflate(&PDF.PageStream);
        else StreamSetSize(&PDF.PageStream, page->ContentObjectPos);
        HeaderWaits = 0;
        PDF_CountWaitingBound();
    }
    PageCompressed = 0;
    Unrecorded = 0;
    PDF.PageHasContent = 0;
    if (emit) {
        PDF.Pages++;
        if (Settings.PageReport) LogMessage(LOG_PLAIN, "End of page %i", PDF.Pages);
    }
}

void PDF_EndJob()
{
    PDF_EndPage(PDF.PageHasContent || PDF.Pages == 0);
    PDF_WriteWaitingPages();
    StreamClose(&PDF.PageStream);
    StreamClose(&PDF.PagePreStream);
}

Stream *PDF_BeginDrawing()
{
    StreamWriteText(&PDF.PageStream, "q\r\n");
    PDF.PageHasContent = 1;
    return &PDF.PageStream;
}

void PDF_EndDrawing()
{
    StreamWriteText(&PDF.PageStream, "Q\r\n");
}

uint64_t PDF_ContentMade()
{
    /* Counted as the interpreter's thread alone would have it. */
    StreamMakeTail(&PDF.PageStream);
    PDF_WriteWaitingPages();
    return (uint64_t)PDF.PageStream.Size + PDF.PagePreStream.Size + StreamCompressorInput();
}

void PDF_FreePages()
{
    PageRecord *page = PDF.PageList;
    while (page) {
        PageRecord *next = page->Next;
        if (page != &FirstRecord) MemFree(page);
        page = next;
    }
    PDF.PageList = nullptr;
    LastPage = nullptr;
    Unrecorded = 0;
    PDF_DropWaitingPages();
}
