/*
 * fill.cpp -- rectangular area fill, shading, cross-hatch patterns and the
 * simple colour palettes.
 *
 * ESC * c # P fills the rectangle of RectWidth x RectHeight PCL units at
 * the cursor.  Solid black and white become one filled rectangle, a
 * shading one grey rectangle (drawn beneath the text unless -NOPRE), a
 * cross-hatch thin rectangles or clipped diagonal lines 1/18 inch apart.
 * User-defined and current patterns are drawn as 50 % grey.
 */
#include "graphics.h"

#include "../base/base.h"
#include "../pdf/pdf.h"

/* The simple palettes, indexed by pen modulo 8, components as written. */
static const int SimplePalette[8][3] = {
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1},
};

/* Shading levels (percent of black) by area fill identifier. */
struct ShadeBand {
    int UpTo;   /* highest PatternId of the band */
    int Level;
};
static const ShadeBand ShadeBands[] = {
    {0, 0}, {2, 2}, {10, 7}, {20, 16}, {40, 31}, {60, 51}, {80, 71}, {99, 90},
};

/* The fill types of ESC * c # P. */
enum {
    FILL_SOLID = 0,
    FILL_WHITE = 1,
    FILL_SHADING = 2,
    FILL_CROSS_HATCH = 3,
    FILL_USER_PATTERN = 4,
    FILL_CURRENT_PATTERN = 5
};

/* The cross-hatch patterns, PatternId 1 to 6. */
enum {
    HATCH_HORIZONTAL = 1,
    HATCH_VERTICAL = 2,
    HATCH_RISING = 3,
    HATCH_FALLING = 4,
    HATCH_SQUARE = 5,
    HATCH_DIAMOND = 6
};

/* One 300-dpi dot measured across a 45-degree line, in points. */
static const double HatchDiagonalWidth = 0.3394;

/* Lines of one hatch group are bounded: 10000 lines 1/18 inch apart span
   over 500 inches, beyond any page, so a runaway rectangle size cannot
   flood the page stream. */
enum { HATCH_MAX_LINES = 10000 };

void PCL_ResetFill()
{
    PCL.PaletteMode = COLOUR_SIMPLE_BW;
    PCL.ColourMode = COLOUR_SIMPLE_BW;
    PCL.Pen = 1;
    PCL.SourceTransparency = 0;
    PCL.PatternTransparency = 0;
    PCL.Pattern = 0;
}

void PCL_SaveFill(Environment *env)
{
    env->Fill.SourceTransparency = PCL.SourceTransparency;
    env->Fill.PatternTransparency = PCL.PatternTransparency;
    env->Fill.Pattern = PCL.Pattern;
}

void PCL_RestoreFill(const Environment *env)
{
    PCL.SourceTransparency = env->Fill.SourceTransparency;
    PCL.PatternTransparency = env->Fill.PatternTransparency;
    PCL.Pattern = env->Fill.Pattern;
}

int PCL_ShadeLevel(int patternId)
{
    for (const ShadeBand &band : ShadeBands)
        if (patternId <= band.UpTo) return band.Level;
    return 0;
}

void PCL_PaletteColour(int index, double rgb[3])
{
    /* The palette that ESC * r # U selected, whatever the foreground. */
    const int *c = SimplePalette[((index % 8) + 8) % 8];
    for (int i = 0; i < 3; i++) {
        switch (PCL.PaletteMode) {
        case COLOUR_SIMPLE_RGB: rgb[i] = c[i]; break;
        case COLOUR_SIMPLE_CMY: rgb[i] = 1 - c[i]; break;
        default: rgb[i] = index == 0 ? 1 : 0; break;
        }
    }
}

void PCL_SetFillColour(Stream *stream, double intensity)
{
    switch (PCL.ColourMode) {
    case COLOUR_SIMPLE_BW:
        if (PCL.Pen % 2 != 1) LogMessage(LOG_TECH, "Ignoring Pen %i for COLOUR_SIMPLE_BW", PCL.Pen);
        break;
    case COLOUR_SIMPLE_RGB: {
        if (PCL.Pen < 0) break;
        const int *c = SimplePalette[PCL.Pen % 8];
        if (PCL.Pen % 8 != 0)
            StreamPrintf(stream, "/DeviceRGB cs %.2f %.2f %.2f sc\r\n", c[0] * intensity,
                         c[1] * intensity, c[2] * intensity);
        break;
    }
    case COLOUR_SIMPLE_CMY: {
        if (PCL.Pen < 0) break;
        LogMessage(LOG_TECH, "Using COLOUR_SIMPLE_CMY");
        const int *c = SimplePalette[PCL.Pen % 8];
        if (PCL.Pen % 8 != 7)
            StreamPrintf(stream, "/DeviceCMYK cs %.2f %.2f %.2f %.2f sc\r\n", c[0] * intensity,
                         c[1] * intensity, c[2] * intensity, 0.0);
        break;
    }
    default: /* palettes are not drawn in colour */
        break;
    }
}

const char *PDF_ColourResetText()
{
    int notBlack = (PCL.ColourMode == COLOUR_SIMPLE_RGB && PCL.Pen != 0) ||
                   (PCL.ColourMode == COLOUR_SIMPLE_CMY && PCL.Pen != 7) ||
                   PCL.ColourMode == COLOUR_PALETTE;
    return notBlack ? "/DeviceRGB cs 0 0 0 sc\r\n" : "";
}

void PDF_ResetColour(Stream *stream)
{
    StreamWriteText(stream, PDF_ColourResetText());
}

/* "x y w h re f " for a rectangle with its top-left corner at (x, y) in
   PCL units; the height runs downwards. */
static void PCL_WriteRectangle(Stream *stream, const char *op, double x, double y, double w,
                               double h)
{
    StreamPrintf(stream, "%.2f %.2f %.2f %.2f re %s", PCL_PageX(x), PCL_PageY(y), PCL_ToPoints(w),
                 PCL_ToPoints(-h), op);
}

static void PCL_DrawShading(double x, double y, double w, double h, int level)
{
    Stream *stream = Settings.ShadesBeneath ? &PDF.PagePreStream : &PDF.PageStream;
    double grey = (100 - level) / 100.0;
    StreamPrintf(stream, "%.2f g ", grey);
    PCL_SetFillColour(stream, grey);
    PCL_WriteRectangle(stream, "f ", x, y, w, h);
    PDF_ResetColour(stream);
    StreamWriteText(stream, "0 g\r\n");
}

/* One group of parallel diagonals 1/18 inch apart, clipped to the
   rectangle: each line spans the rectangle's height and runs 45 degrees
   when the rectangle's units are square. */
static void PCL_DrawDiagonals(double x, double y, double w, double h, int rising)
{
    Stream *page = &PDF.PageStream;
    double spacing = PCL.UnitsPerInch / 18;
    StreamWriteText(page, "q ");
    PCL_WriteRectangle(page, "W n ", x, y, w, h);
    StreamPrintf(page, "%.2f w\r\n", HatchDiagonalWidth);
    int lines = 0;
    for (double at = x; at < x + h + w && lines < HATCH_MAX_LINES; at += spacing, lines++) {
        double topY = rising ? y : y + h;
        double bottomY = rising ? y + h : y;
        StreamPrintf(page, "%.2f %.2f m %.2f %.2f l S\r\n", PCL_PageX(at), PCL_PageY(topY),
                     PCL_PageX(at - h), PCL_PageY(bottomY));
    }
    StreamWriteText(page, "Q\r\n");
}

static void PCL_DrawCrossHatch(double x, double y, double w, double h, int hatch)
{
    Stream *page = &PDF.PageStream;
    double spacing = PCL.UnitsPerInch / 18;
    double thickness = PCL.UnitsPerInch / 300;
    PCL_SetFillColour(page, 1.0);
    /* A unit of measure that leaves no spacing would never end a loop. */
    if (spacing > 0) {
        if (hatch == HATCH_HORIZONTAL || hatch == HATCH_SQUARE) {
            int lines = 0;
            for (double at = y; at < y + h && lines < HATCH_MAX_LINES; at += spacing, lines++)
                PDF_FillRectangle(x, at, w, thickness, 1);
        }
        if (hatch == HATCH_VERTICAL || hatch == HATCH_SQUARE) {
            int lines = 0;
            for (double at = x; at < x + w && lines < HATCH_MAX_LINES; at += spacing, lines++)
                PDF_FillRectangle(at, y, thickness, h, 1);
        }
        if (hatch == HATCH_RISING || hatch == HATCH_DIAMOND) PCL_DrawDiagonals(x, y, w, h, 1);
        if (hatch == HATCH_FALLING || hatch == HATCH_DIAMOND) PCL_DrawDiagonals(x, y, w, h, 0);
    }
    PDF_ResetColour(page);
}

enum { DRAW_SOLID, DRAW_WHITE, DRAW_SHADING, DRAW_HATCH };

/* A LaserJet lays the rectangle out in the print direction: its width
   along the rotated X axis and its height down the rotated Y axis, from
   the cursor.  The corner (x, y) and the extents (w, h) become those of
   the same area on the unrotated page. */
static void PCL_RectangleOnPage(double *x, double *y, double *w, double *h)
{
    double width = *w, height = *h;
    switch (PCL.PrintDirection & 3) {
    case 1: /* rotated X runs up the page, rotated Y to the right */
        *y -= width;
        *w = height;
        *h = width;
        break;
    case 2: /* both axes reversed */
        *x -= width;
        *y -= height;
        break;
    case 3: /* rotated X runs down the page, rotated Y to the left */
        *x -= height;
        *w = height;
        *h = width;
        break;
    default:
        break;
    }
}

/* A hatch drawn a quarter turn round: its horizontal lines run vertical
   and its rising diagonals fall. */
static int PCL_HatchOnPage(int hatch)
{
    if ((PCL.PrintDirection & 1) == 0) return hatch;
    switch (hatch) {
    case HATCH_HORIZONTAL: return HATCH_VERTICAL;
    case HATCH_VERTICAL: return HATCH_HORIZONTAL;
    case HATCH_RISING: return HATCH_FALLING;
    case HATCH_FALLING: return HATCH_RISING;
    default: return hatch;
    }
}

/* Draws the current rectangle at the cursor.  The width stops 18 points
   inside the right edge of the page; the height is not limited. */
static void PCL_DrawRectangle(int kind, int levelOrHatch)
{
    PageRecord *current = PDF_CurrentPage();
    double pageWidth = current ? PCL_PageWidth(current) : 0;
    double leftOrigin = PCL_PageX(0);
    double rightLimit = (pageWidth - leftOrigin - 18.0) * PCL.UnitsPerInch / 72;
    double x = PCL.CursorX, y = PCL.CursorY;
    double w = PCL.RectWidth, h = PCL.RectHeight;
    PCL_RectangleOnPage(&x, &y, &w, &h);
    if (x >= rightLimit) return;
    if (x + w > rightLimit) w = rightLimit - x;

    Stream *page = &PDF.PageStream;
    switch (kind) {
    case DRAW_SOLID:
        PCL_SetFillColour(page, 1.0);
        PDF_FillRectangle(x, y, w, h, 1);
        PDF_ResetColour(page);
        break;
    case DRAW_WHITE:
        StreamWriteText(page, "1 g ");
        PDF_FillRectangle(x, y, w, h, 0);
        StreamWriteText(page, "0 g\r\n");
        break;
    case DRAW_SHADING:
        PCL_DrawShading(x, y, w, h, levelOrHatch);
        break;
    case DRAW_HATCH:
        PCL_DrawCrossHatch(x, y, w, h, PCL_HatchOnPage(levelOrHatch));
        break;
    }
    PDF.PageHasContent = 1;
}

void PCL_FillRectangleCommand(int value)
{
    switch (value) {
    case FILL_SOLID:
        PCL_DrawRectangle(DRAW_SOLID, 0);
        break;
    case FILL_WHITE:
        PCL_DrawRectangle(DRAW_WHITE, 0);
        break;
    case FILL_SHADING:
        if (PCL.PatternId >= 100)
            PCL_DrawRectangle(DRAW_SOLID, 0);
        else if (PCL.PatternId >= 1)
            PCL_DrawRectangle(DRAW_SHADING, PCL_ShadeLevel(PCL.PatternId));
        break;
    case FILL_CROSS_HATCH:
        PCL_DrawRectangle(DRAW_HATCH, PCL.PatternId);
        break;
    case FILL_USER_PATTERN:
    case FILL_CURRENT_PATTERN:
        PCL_DrawRectangle(DRAW_SHADING, 50);
        break;
    default:
        break;
    }
}
