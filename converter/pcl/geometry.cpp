/*
 * geometry.cpp -- the PCL cursor model: units, cursor, margins, motion
 * indexes, print direction, cursor stack, page size and orientation.
 */
#include "pcl.h"

#include "../base/base.h"
#include "../fonts/fonts.h"
#include "../graphics/graphics.h"
#include "../pdf/pdf.h"

double PCL_FirstLineOffset()
{
    return 0.75 * PCL.VMI * PCL.UnitsPerInch;
}

void PCL_TopOfText()
{
    PCL.CursorY = PCL.TopMargin + PCL_FirstLineOffset();
}

void PCL_HomeCursor()
{
    PCL.CursorX = PCL.LeftMargin;
    PCL_TopOfText();
}

void PCL_HomeMargins()
{
    PCL.LeftMargin = 0;
    PCL.TopMargin = PCL.UnitsPerInch / 2;
}

void PCL_StartGeometry()
{
    PCL.UnitsPerInch = 300;
    /* The logical page's offsets from the paper's left and top edges. */
    PCL.LogicalLeft = 17.01;
    PCL.LogicalTop = 0;
    PCL.DuplexFrontPage = 0;
    PCL_ResetGeometry();
}

void PCL_ResetGeometry()
{
    PCL.LeftRegistration = 0;
    PCL.TopRegistration = 0;
    PCL_HomeMargins();
    PCL.CursorDepth = 0;
    PCL.PrintDirection = 0;
    PCL.Duplex = 0;
}

void PCL_SaveGeometry(Environment *env)
{
    const PageRecord *page = PDF_CurrentPage();
    env->Geometry.Landscape = page ? page->Landscape : 0;
    env->Geometry.PaperSize = page ? page->PaperSize : 0;
    env->Geometry.UnitsPerInch = PCL.UnitsPerInch;
    env->Geometry.LeftRegistration = PCL.LeftRegistration;
    env->Geometry.TopRegistration = PCL.TopRegistration;
    env->Geometry.LeftMargin = PCL.LeftMargin;
    env->Geometry.TopMargin = PCL.TopMargin;
    env->Geometry.HMI = PCL.HMI;
    env->Geometry.VMI = PCL.VMI;
    env->Geometry.PrintDirection = PCL.PrintDirection;
}

void PCL_RestoreGeometry(const Environment *env)
{
    /* The page may be a later one than the page the state was saved on. */
    if (PageRecord *page = PDF_CurrentPage()) {
        page->Landscape = env->Geometry.Landscape;
        page->PaperSize = env->Geometry.PaperSize;
    }
    PCL.UnitsPerInch = env->Geometry.UnitsPerInch;
    PCL.LeftRegistration = env->Geometry.LeftRegistration;
    PCL.TopRegistration = env->Geometry.TopRegistration;
    PCL.LeftMargin = env->Geometry.LeftMargin;
    PCL.TopMargin = env->Geometry.TopMargin;
    PCL.HMI = env->Geometry.HMI;
    PCL.VMI = env->Geometry.VMI;
    PCL.PrintDirection = env->Geometry.PrintDirection;
}

enum { EJECT_ALWAYS = 0, EJECT_MARKED = 1 };

/* Page eject without closing text again: overlay, file the page, start
   the next one with the same size and orientation.  EJECT_MARKED files
   the page only when it still has marks after its overlay, as the printer
   reset does (an overlay whose own data ejected the page leaves an empty
   one behind). */
static void PCL_EjectPage(int which)
{
    PCL_AutomaticOverlay();
    if (which == EJECT_MARKED && !PDF.PageHasContent) return;
    PDF_EndPage(1);
    PDF_AppendPage(1);
    PCL_TopOfText();
}

void PCL_EndOfJob()
{
    PDF_EndText();
    if (PDF.PageHasContent) {
        PCL_AutomaticOverlay();
        /* The overlay may leave its last text object open. */
        PDF_EndText();
    }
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

/* Points to PCL units; the moves that count from the page's far edges
   look its size up only then. */
static double PCL_PointsToUnits(double points)
{
    return points * PCL.UnitsPerInch / 72;
}

void PCL_CarriageReturn()
{
    PDF_EndText();
    switch (PCL.PrintDirection) {
    case 0: PCL.CursorX = PCL.LeftMargin; break;
    case 1: PCL.CursorY = PCL_PointsToUnits(PCL_PageHeight(PDF_CurrentPage()) - Settings.BottomMargin); break;
    case 2: PCL.CursorX = PCL_PointsToUnits(PCL_PageWidth(PDF_CurrentPage()) - Settings.RightMargin); break;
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
    if (limit < PCL.CursorY * 72 / PCL.UnitsPerInch) PCL_EjectPage(EJECT_ALWAYS);
}

void PCL_FormFeed()
{
    PDF_EndText();
    PCL_EjectPage(EJECT_ALWAYS);
}

static void PCL_BeginMove()
{
    PDF_EndText();
    if (PCL_RasterInProgress()) PCL_EndRaster();
}

void PCL_MoveHorizontal(double distance, int relative)
{
    PCL_BeginMove();
    switch (PCL.PrintDirection) {
    case 0:
        if (relative) PCL.CursorX += distance; else PCL.CursorX = distance;
        break;
    case 1:
        if (relative) PCL.CursorY -= distance;
        else PCL.CursorY = PCL_PointsToUnits(PCL_PageHeight(PDF_CurrentPage())) - distance;
        break;
    case 2:
        if (relative) PCL.CursorX -= distance;
        else PCL.CursorX = PCL_PointsToUnits(PCL_PageWidth(PDF_CurrentPage()) - Settings.BottomMargin) - distance;
        break;
    default:
        if (relative) PCL.CursorY += distance; else PCL.CursorY = distance;
        break;
    }
}

void PCL_MoveVertical(double distance, int relative)
{
    PCL_BeginMove();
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
        else PCL.CursorY = PCL_PointsToUnits(PCL_PageHeight(PDF_CurrentPage()) - Settings.BottomMargin) - distance;
        break;
    default:
        if (relative) PCL.CursorX -= distance;
        else PCL.CursorX = PCL_PointsToUnits(PCL_PageWidth(PDF_CurrentPage())) - distance - PCL.TopMargin;
        break;
    }
}

void PCL_SetPageSize(int code)
{
    int row = PDF_DefaultPaperRow();
    for (int i = 0; i < PAPER_SIZES; i++)
        if (PageSize[i].PclCode == code) row = i;
    if (PDF.PageHasContent) PCL_FormFeed();
    PDF_EndText();
    if (PageRecord *page = PDF_CurrentPage()) page->PaperSize = row;
    PCL_HomeMargins();
    PCL_HomeCursor();
    PCL_DisableOverlay();
    PCL_DefaultPictureFrame();
}

void PCL_SetOrientation(int landscape)
{
    if (PDF.PageHasContent) PCL_FormFeed();
    if (PageRecord *page = PDF_CurrentPage()) page->Landscape = landscape ? 1 : 0;
    PCL_HomeCursor();
    if (landscape) PCL.CursorY += 0.3 * PCL.UnitsPerInch;
    PCL_DisableOverlay();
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

/* The unit of measure, the line termination, the current macro ID, the
   page's size and orientation, the permanent soft fonts and macros stay. */
void PCL_Reset()
{
    PDF_EndText();
    if (PDF.PageHasContent) PCL_EjectPage(EJECT_MARKED);
    PCL_ResetState(RESET_PRINTER);
}
