/*
 * geometry.cpp -- the PCL cursor model: units, cursor, margins, motion
 * indexes, print direction, cursor stack, page size and orientation, and
 * the mapping of cursor positions onto the PDF page.
 */
#include "pcl.h"

#include "../base/base.h"
#include "../fonts/fonts.h"
#include "../graphics/graphics.h"
#include "../pdf/pdf.h"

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

static int PCL_DefaultPaperRow()
{
    int row = Settings.DefaultPaper;
    return row >= 0 && row < PAPER_SIZES ? row : 4;
}

/* The paper row of a page; a missing page record (its allocation failed)
   or a row outside the table falls back to the paper setting. */
static const PaperSize &PCL_PaperOf(const PageRecord *page)
{
    if (page && page->PaperSize >= 0 && page->PaperSize < PAPER_SIZES)
        return PageSize[page->PaperSize];
    return PageSize[PCL_DefaultPaperRow()];
}

static int PCL_IsLandscape(const PageRecord *page)
{
    return page ? page->Landscape != 0 : Settings.FirstLandscape != 0;
}

double PCL_PageWidth(const PageRecord *page)
{
    const PaperSize &p = PCL_PaperOf(page);
    return PCL_IsLandscape(page) ? p.Height : p.Width;
}

double PCL_PageHeight(const PageRecord *page)
{
    const PaperSize &p = PCL_PaperOf(page);
    return PCL_IsLandscape(page) ? p.Width : p.Height;
}

double PCL_FirstLineOffset()
{
    return 0.75 * PCL.VMI * PCL.UnitsPerInch;
}

void PCL_TopOfText()
{
    PCL.CursorY = PCL.TopMargin + PCL_FirstLineOffset();
}

/* Page eject without closing text again: overlay, file the page, start
   the next one with the same size and orientation. */
static void PCL_EjectPage()
{
    PCL_AutomaticOverlay();
    PDF_EndPage(1);
    PDF_AppendPage(1);
    PCL_TopOfText();
}

void PCL_BackSpace()
{
    PDF_EndText();
    double step = PCL.HMI * PCL.UnitsPerInch;
    FontRecord *font = PCL.CurrentFont >= 0 && PCL.CurrentFont < MaxFont ? Fonts[PCL.CurrentFont] : nullptr;
    if (font && font->Spacing == 1) step = PCL.LastAdvance;
    PCL.CursorX -= step;
    if (PCL.CursorX < PCL.LeftMargin) PCL.CursorX = PCL.LeftMargin;
}

void PCL_HorizontalTab()
{
    PDF_EndText();
    if (PCL.LeftMargin > PCL.CursorX) {
        PCL.CursorX = PCL.LeftMargin;
        return;
    }
    double w = PCL.HMI * PCL.UnitsPerInch;
    /* Tab stops every 8 columns from the left margin.  Without a column
       width every stop is the margin itself. */
    if (w == 0) {
        PCL.CursorX = PCL.LeftMargin;
        return;
    }
    double column = (PCL.CursorX - PCL.LeftMargin) / w + 0.5;
    /* The column number is kept within int range so that absurd motion
       indexes or positions cannot overflow the conversion. */
    if (!(column > -2147483000.0)) column = -2147483000.0;
    if (!(column < 2147483000.0)) column = 2147483000.0;
    long long next = ((long long)column / 8) * 8 + 8;
    PCL.CursorX = PCL.LeftMargin + next * w;
}

void PCL_CarriageReturn()
{
    PDF_EndText();
    const PageRecord *page = PDF_CurrentPage();
    double u = PCL.UnitsPerInch;
    switch (PCL.PrintDirection) {
    case 0: PCL.CursorX = PCL.LeftMargin; break;
    case 1: PCL.CursorY = (PCL_PageHeight(page) - Settings.BottomMargin) * u / 72; break;
    case 2: PCL.CursorX = (PCL_PageWidth(page) - Settings.RightMargin) * u / 72; break;
    default: PCL.CursorY = PCL.TopMargin; break;
    }
}

void PCL_LineFeed(int half)
{
    PDF_EndText();
    double step = PCL.VMI * PCL.UnitsPerInch;
    if (half) step /= 2;
    switch (PCL.PrintDirection) {
    case 0: PCL.CursorY += step; break;
    case 1: PCL.CursorX += step; break;
    case 2: PCL.CursorY -= step; break;
    default: PCL.CursorX -= step; break;
    }
    /* The overflow test always looks at Y, whatever the direction. */
    double limit = PCL_PageHeight(PDF_CurrentPage()) - Settings.BottomMargin + 10;
    if (limit < PCL.CursorY * 72 / PCL.UnitsPerInch) PCL_EjectPage();
}

void PCL_FormFeed()
{
    PDF_EndText();
    PCL_EjectPage();
}

static void PCL_BeginMove()
{
    PDF_EndText();
    if (PCL_RasterInProgress()) PCL_EndRaster();
}

void PCL_MoveHorizontal(double distance, int relative)
{
    PCL_BeginMove();
    const PageRecord *page = PDF_CurrentPage();
    double u = PCL.UnitsPerInch;
    double w = PCL_PageWidth(page), h = PCL_PageHeight(page);
    switch (PCL.PrintDirection) {
    case 0:
        if (relative) PCL.CursorX += distance; else PCL.CursorX = distance;
        break;
    case 1:
        if (relative) PCL.CursorY -= distance; else PCL.CursorY = h * u / 72 - distance;
        break;
    case 2:
        if (relative) PCL.CursorX -= distance;
        else PCL.CursorX = (w - Settings.BottomMargin) * u / 72 - distance;
        break;
    default:
        if (relative) PCL.CursorY += distance; else PCL.CursorY = distance;
        break;
    }
}

void PCL_MoveVertical(double distance, int relative)
{
    PCL_BeginMove();
    const PageRecord *page = PDF_CurrentPage();
    double u = PCL.UnitsPerInch;
    double w = PCL_PageWidth(page), h = PCL_PageHeight(page);
    switch (PCL.PrintDirection) {
    case 0:
        if (relative) {
            PCL.CursorY += distance;
            if (PCL.CursorY < 0) PCL.CursorY = 0;
        } else {
            PCL.CursorY = PCL.TopMargin + distance;
        }
        break;
    case 1:
        if (relative) PCL.CursorX += distance; else PCL.CursorX = PCL.LeftMargin + distance;
        break;
    case 2:
        if (relative) PCL.CursorY -= distance;
        else PCL.CursorY = (h - Settings.BottomMargin) * u / 72 - distance;
        break;
    default:
        if (relative) PCL.CursorX -= distance;
        else PCL.CursorX = w * u / 72 - distance - PCL.TopMargin;
        break;
    }
}

void PCL_SetPageSize(int code)
{
    int row = PCL_DefaultPaperRow();
    for (int i = 0; i < PAPER_SIZES; i++)
        if (PageSize[i].PclCode == code) row = i;
    if (PDF.PageHasContent) PCL_FormFeed();
    PDF_EndText();
    if (PageRecord *page = PDF_CurrentPage()) page->PaperSize = row;
    PCL.LeftMargin = 0;
    PCL.TopMargin = PCL.UnitsPerInch / 2;
    PCL.CursorX = PCL.LeftMargin;
    PCL_TopOfText();
    PCL.OverlayMacroId = -1;
    PCL_DefaultPictureFrame();
}

void PCL_SetOrientation(int landscape)
{
    if (PDF.PageHasContent) PCL_FormFeed();
    if (PageRecord *page = PDF_CurrentPage()) page->Landscape = landscape ? 1 : 0;
    PCL.CursorX = PCL.LeftMargin;
    PCL_TopOfText();
    if (landscape) PCL.CursorY += 0.3 * PCL.UnitsPerInch;
    PCL.OverlayMacroId = -1;
    PCL_DefaultPictureFrame();
}

void PCL_SetUnitOfMeasure(int unitsPerInch)
{
    if (unitsPerInch < 1) return;
    PDF_EndText();
    double ratio = unitsPerInch / PCL.UnitsPerInch;
    /* A change of about one percent keeps the numbers: drivers send 300
       and 302 for the same grid. */
    if (ratio < 0.99 || ratio > 1.01) {
        PCL.TopMargin *= ratio;
        PCL.CursorX *= ratio;
        PCL.CursorY *= ratio;
    }
    PCL.UnitsPerInch = unitsPerInch;
}

void PCL_SetTopMarginLines(int lines)
{
    if (lines < 0) return;
    double d = PCL.VMI * PCL.UnitsPerInch * lines;
    double limit = PCL_PageHeight(PDF_CurrentPage()) - Settings.BottomMargin + 10;
    if (limit > d * 72 / PCL.UnitsPerInch) {
        PCL.TopMargin = d;
        if (!PDF.PageHasContent) PCL_TopOfText();
    }
}

void PCL_PushCursor()
{
    if (PCL.CursorDepth >= CURSOR_STACK_SIZE) {
        LogMessage(LOG_TECH, "Attempt to overflow push cursor stack!");
        return;
    }
    PCL.CursorStack[PCL.CursorDepth][0] = PCL.CursorX;
    PCL.CursorStack[PCL.CursorDepth][1] = PCL.CursorY;
    PCL.CursorDepth++;
}

void PCL_PopCursor()
{
    PDF_EndText();
    if (PCL.CursorDepth <= 0) {
        LogMessage(LOG_TECH, "Attempt to underflow pop cursor stack");
        return;
    }
    PCL.CursorDepth--;
    PCL.CursorX = PCL.CursorStack[PCL.CursorDepth][0];
    PCL.CursorY = PCL.CursorStack[PCL.CursorDepth][1];
}

void PCL_Reset()
{
    PDF_EndText();
    if (PDF.PageHasContent) {
        PCL_AutomaticOverlay();
        if (PDF.PageHasContent) {
            PDF_EndPage(1);
            PDF_AppendPage(1);
            PCL_TopOfText();
        }
    }
    PCL.MacroRecording = 0;
    PCL.OverlayMacroId = -1;
    DeleteSoftFonts(1);
    PCL_DeleteMacros(1);
    PCL.LeftRegistration = 0;
    PCL.TopRegistration = 0;
    PCL.LeftMargin = 0;
    PCL.TopMargin = PCL.UnitsPerInch / 2;
    PCL.CursorDepth = 0;
    PCL_ResetRaster();
    PCL.PrintDirection = 0;
    PCL_ResetPatternState();
    PCL.Duplex = 0;
    PCL_DefaultFonts();
    PCL_ResetColourState();
    PCL_ResetHPGL2();
    PCL.CursorX = PCL.LeftMargin;
    PCL_TopOfText();
}

double PCL_ToPoints(double v)
{
    return v * 72 / PCL.UnitsPerInch;
}

void PCL_StartSheet(int front)
{
    PCL.DuplexFrontPage = front ? PDF.Pages : PDF.Pages - 1;
}

int PCL_OnBackSide()
{
    return PCL.Duplex != 0 && ((PDF.Pages - PCL.DuplexFrontPage) & 1) != 0;
}

/* A duplexing printer turns the sheet over for its back side, so the left
   offset registration moves the image the other way there: Ghostscript's
   duplex LaserJet drivers send -180 decipoints for a front side and +180
   for a back side to place both pages alike. */
double PCL_PageX(double x)
{
    double registration = PCL_OnBackSide() ? -PCL.LeftRegistration : PCL.LeftRegistration;
    return PCL.LogicalLeft + registration + PCL_ToPoints(x);
}

double PCL_PageY(double y)
{
    return PCL_PageHeight(PDF_CurrentPage()) - PCL.LogicalTop - PCL.TopRegistration - PCL_ToPoints(y);
}
