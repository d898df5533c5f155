/*
 * dispatch.cpp -- the PCL command vocabulary: every recognised escape
 * command with its name, its value conversion and its handler.
 */
#include "pcl.h"

#include "../base/base.h"
#include "../fonts/fonts.h"
#include "../graphics/graphics.h"
#include "../pdf/pdf.h"

#include <climits>
#include <cstdlib>
#include <cstring>

/* ------------------------------------------------------------------------
 * Value conversions
 * ------------------------------------------------------------------------ */

int PCL_ValueToInt(const char *value)
{
    // Blanks, one optional sign and then digits are taken in that order. The first other character
    // ends the number without an error, so "12.7" gives 12, and an empty value or one without
    // digits gives 0.
    const char *p = value;
    while (*p == ' ' || *p == '\t') p++;
    int negative = 0;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        n = n * 10 + (*p - '0');
        // Holding n at one past INT_MAX keeps the next n * 10 far inside long long however many
        // digits follow. The extra one lets a negative value still reach INT_MIN.
        if (n > (long long)INT_MAX + 1) n = (long long)INT_MAX + 1;
    }
    if (negative) n = -n;
    // A positive value that hit the limit comes down to INT_MAX here, while a negated one is
    // already exactly INT_MIN and passes unchanged.
    if (n > INT_MAX) n = INT_MAX;
    return (int)n;
}

double PCL_ValueToReal(const char *value)
{
    /* The usual value, an optional sign and at most 15 digits with a point
       among them, is exact as an integer over a power of ten, both exact
       doubles: one division rounds it as strtod does.  Anything else goes
       to strtod. */
    static const double PowersOfTen[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char *p = value;
    int negative = *p == '-';
    if (*p == '+' || *p == '-') p++;
    uint64_t digits = 0;
    // decimals stays -1 until a point is met and then counts the digits after it. For "-12.5"
    // digits ends as 125 and decimals as 1, so the result is 125 / 10, negated.
    int count = 0, decimals = -1;
    // The loop may take a 16th digit, which raises count to 16 and so sends the value to strtod
    // below. Sixteen digits still fit in the uint64_t.
    for (; count <= 15; p++) {
        if (*p >= '0' && *p <= '9') {
            digits = digits * 10 + (uint64_t)(*p - '0');
            count++;
            if (decimals >= 0) decimals++;
        } else if (*p == '.' && decimals < 0) {
            decimals = 0;
        } else {
            break;
        }
    }
    // A nonzero *p means that some text was not understood, such as a second point, an exponent or
    // a leading blank. strtod then starts again from the beginning of the value, not from p.
    if (*p || count == 0 || count > 15) return strtod(value, nullptr);
    // "5" leaves decimals at -1 and "5." leaves it at 0; both divide by 1.
    double v = (double)digits / PowersOfTen[decimals < 0 ? 0 : decimals];
    return negative ? -v : v;
}

/* The value as int and, for a command that takes a real, as real.  The
   usual text, an optional sign and at most 15 digits, is converted in one
   pass, to what PCL_ValueToInt and PCL_ValueToReal give for it; anything
   else goes to them. */
static void PCL_ConvertValue(const char *value, int real, int *asInt, double *asReal)
{
    const char *p = value;
    int negative = *p == '-';
    if (*p == '+' || *p == '-') p++;
    uint64_t digits = 0;
    int count = 0;
    // Up to 16 digits are read so that the test below can tell 15 digits from more. A point also
    // stops the loop, so "12.5" takes the slower path even when only the int is wanted.
    for (; *p >= '0' && *p <= '9' && count < 16; p++, count++) digits = digits * 10 + (uint64_t)(*p - '0');
    if (*p || count == 0 || count > 15) {
        *asInt = PCL_ValueToInt(value);
        *asReal = real ? PCL_ValueToReal(value) : *asInt;
        return;
    }
    // Fifteen digits can exceed an int, so the limits of PCL_ValueToInt are repeated here.
    // "3000000000" gives 2147483647 as int but keeps 3000000000 as real.
    long long n = digits > (uint64_t)INT_MAX + 1 ? (long long)INT_MAX + 1 : (long long)digits;
    if (negative) n = -n;
    *asInt = n > INT_MAX ? INT_MAX : (int)n;
    // For a command that takes no real, Real repeats the clamped int, as on the slower path, so
    // both fields are set whichever path was taken.
    if (!real) *asReal = *asInt;
    else *asReal = negative ? -(double)digits : (double)digits;
}

/* A double result that is stored in an int field, kept inside the range. */
static int PCL_RealToInt(double v)
{
    // The comparison is written negated so that NaN, which fails every comparison, also enters
    // this branch and becomes 0. Converting NaN or an out-of-range double with a cast would be
    // undefined; values inside the range are cut towards zero.
    if (!(v > INT_MIN)) return v != v ? 0 : INT_MIN;
    if (!(v < INT_MAX)) return INT_MAX;
    return (int)v;
}

/* ------------------------------------------------------------------------
 * The command being carried out
 * ------------------------------------------------------------------------ */

enum ValueKind { VALUE_NONE, VALUE_INT, VALUE_REAL, VALUE_COUNT };

// One escape command on its way through the dispatcher. ProcessEscapeCode fills it, the handler
// reads it, and a handler can set Skip, or change Count, to tell the dispatcher what to read
// afterwards. Group and Value point at the caller's text and are not copied.
struct Command {
    Stream *Source;
    const char *Group;
    const char *Value;
    int Terminator;
    int Int;            /* the value as int */
    double Real;        /* the value as real */
    uint32_t Count;     /* the value as a payload byte count */
    int Relative;       /* the value text begins with a sign */
    int Primary;        /* the group addresses the primary font request */
    int Skip;           /* skip Count payload bytes afterwards */
};

typedef void (*CommandHandler)(Command &c);

// Also called by handlers that know the command but not its value. It only logs: no payload is
// skipped, so whatever follows in the source is read as ordinary input.
static void Unrecognised(const Command &c)
{
    LogMessage(LOG_TECH, "Unrecognised command <esc>%s%s%c", c.Group, c.Value, c.Terminator);
}

// Read from the PCL state on each call, so a conversion uses the unit in force when its command
// arrives. Results already stored are not rescaled.
static double Units()
{
    return PCL.UnitsPerInch;
}

// Returns a pointer into the shared PCL state, so a handler's assignment changes the request
// itself. The same handlers thereby serve the "(" and ")" groups.
static FontRecord *Request(const Command &c)
{
    return c.Primary ? &PCL.Primary : &PCL.Secondary;
}

/* ---- handlers, in the order of the table below */

static void NoEffect(Command &)
{
}

// Reads nothing itself: ProcessEscapeCode drops Count bytes once the handler has returned.
static void SkipData(Command &c)
{
    c.Skip = 1;
}

static void PrinterReset(Command &)
{
    PCL_Reset();
}

static void ClearHorizontalMargins(Command &)
{
    // Only the margin changes; the cursor stays where it is.
    PCL.LeftMargin = 0;
}

static void HalfLineFeed(Command &)
{
    PCL_LineFeed(1);
}

/* ESC % # B: an odd value (1) starts the pen at the PCL cursor, an even
   one where the last block left it.  With -NOGL the block is passed over
   (and logged with -2) as before drawing was known. */
static void EnterHPGL2(Command &c)
{
    int atEnd;
    if (!Settings.LeaveOutHPGL2) atEnd = PCL_DrawHPGL2(c.Source, c.Int == 1 || c.Int == 3);
    else if (Settings.InterpretHPGL2) atEnd = PCL_EnterHPGL2(c.Source);
    else atEnd = PCL_SkipHPGL2(c.Source);
    // A nonzero result leaves without the warning, whichever of the three routes produced it.
    if (atEnd) return;
    LogOnce(ONCE_HPGL2_PRESENT, "Warning file contains HP-GL/2 vector graphics instructions");
}

static void EnterPCL(Command &c)
{
    if (!Settings.LeaveOutHPGL2) PCL_LeaveHPGL2(c.Int);
}

static void UniversalExit(Command &c)
{
    // Any value other than -12345 is logged and changes nothing, which is why this row does not
    // ask the dispatcher to close the text; the handler does that itself once the value is
    // accepted.
    if (c.Int != -12345) {
        Unrecognised(c);
        return;
    }
    PDF_EndText();
    PCL.MacroRecording = 0;
    PCL_ResetHPGL2();
    /* Job-language lines follow up to the next escape sequence. */
    for (;;) {
        // The next byte is peeked at before it is consumed, so the escape character (27) stays in
        // the stream for whoever reads the next command.
        int b = StreamPeekByte(c.Source);
        if (b == EOF || b == 27) return;
        StreamReadByte(c.Source);
    }
}

static void HorizontalColumns(Command &c)
{
    // HMI is in inches, so columns times HMI times units per inch gives units. With an HMI of 0.1
    // and 300 units per inch, column 5 lies at 150.
    PCL_MoveHorizontal(c.Real * PCL.HMI * Units(), c.Relative);
}

static void PageSideEject(Command &c)
{
    // The finished page has to go out before a new sheet side is started. 0 only ejects, 1 and 2
    // also start a sheet with different arguments, and an empty page is not ejected.
    if (c.Int >= 0 && c.Int <= 2 && PDF.PageHasContent) PCL_FormFeed();
    if (c.Int == 1 || c.Int == 2) PCL_StartSheet(c.Int == 1);
}

static void HorizontalDecipoints(Command &c)
{
    // There are 720 decipoints to the inch: 360 of them at 300 units per inch make 150 units.
    PCL_MoveHorizontal(c.Real * Units() / 720, c.Relative);
}

static void LeftMargin(Command &c)
{
    PCL.LeftMargin = c.Int * PCL.HMI * Units();
    // A cursor left of the new margin is moved onto it; one already to the right stays where it
    // is.
    if (PCL.LeftMargin > PCL.CursorX) PCL.CursorX = PCL.LeftMargin;
}

static void PrintDirection(Command &c)
{
    // The remainder keeps the sign of its left operand, so -90 stays -90, becomes 270 by the next
    // line and ends as direction 3. Angles between quarter turns round down: 100 gives 1.
    int degrees = c.Int % 360;
    if (degrees < 0) degrees += 360;
    PCL.PrintDirection = degrees / 90;
}

static void VerticalRows(Command &c)
{
    double d = c.Real * PCL.VMI * Units();
    // An absolute row is counted from the first line's offset, while a relative move is a plain
    // distance and must not have it added. With a VMI of 1/6 inch and 300 units per inch, row 3 is
    // 150 units plus that offset.
    if (!c.Relative) d += PCL_FirstLineOffset();
    PCL_MoveVertical(d, c.Relative);
}

static void VerticalDecipoints(Command &c)
{
    PCL_MoveVertical(c.Real * Units() / 720, c.Relative);
}

static void UnderlineOn(Command &c)
{
    // Other values leave underlining as it was. Both the D and the V terminator of "&d" arrive
    // here.
    if (c.Int == 0 || c.Int == 3) TextUnderlineOn();
}

static void UnderlineOff(Command &)
{
    TextUnderlineOff();
}

static void CursorStack(Command &c)
{
    if (c.Int == 0) PCL_PushCursor();
    else if (c.Int == 1) PCL_PopCursor();
}

static void MacroControl(Command &c)
{
    // The source is handed on as well as the operation, and values outside 0 to 10 are ignored.
    if (c.Int >= 0 && c.Int <= 10) PCL_MacroControl(c.Source, c.Int);
}

static void MacroId(Command &c)
{
    PCL.MacroId = c.Int;
}

static void LineTermination(Command &c)
{
    PCL.LineTermination = c.Int;
}

static void HorizontalMotionIndex(Command &c)
{
    // The value counts 1/120 inch and is stored in inches: 12 gives 0.1, or ten columns to the
    // inch.
    PCL.HMI = c.Real / 120;
}

static void PitchMode(Command &c)
{
    double pitch;
    switch (c.Int) {
    case 0: pitch = 10; break;
    case 2: pitch = 16.67; break;
    case 4: pitch = 12; break;
    // An unknown mode returns before the text object is closed, so it has no effect at all. That
    // is why the closing is done below and not by the table row.
    default: return;
    }
    PDF_EndText();
    PCL.Primary.Pitch = pitch;
    PCL.Secondary.Pitch = pitch;
    // Selection runs once, after both requests have their new pitch.
    SelectBestFont();
}

static void PageSizeCommand(Command &c)
{
    PCL_SetPageSize(c.Int);
}

static void VerticalMotionIndex(Command &c)
{
    // The value counts 1/48 inch and is stored in inches: 8 gives 1/6, or six lines to the inch.
    PCL.VMI = c.Real / 48;
}

static void LineSpacing(Command &c)
{
    static const int perInch[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 48};
    // Zero is handled apart because the loop stores 1 / lines and cannot express it.
    if (c.Int == 0) {
        PCL.VMI = 0;
        return;
    }
    // Only the listed spacings are accepted: 6 sets 1/6 inch, while 5 matches nothing and leaves
    // VMI unchanged.
    for (int lines : perInch)
        if (c.Int == lines) PCL.VMI = 1.0 / lines;
}

static void TopMargin(Command &c)
{
    PCL_SetTopMarginLines(c.Int);
}

static void PaperSourceEject(Command &c)
{
    // The source number itself is not used; any value from 0 up just ejects a page that has
    // content.
    if (c.Int >= 0 && PDF.PageHasContent) PCL_FormFeed();
}

static void Orientation(Command &c)
{
    int landscape = c.Int == 1 || c.Int == 3;
    const PageRecord *page = PDF_CurrentPage();
    // Before there is a page, the comparison is with the configured first orientation. A job that
    // repeats the current orientation therefore skips PCL_SetOrientation, though its left margin
    // is still reset below.
    int current = page ? page->Landscape != 0 : Settings.FirstLandscape != 0;
    if (landscape != current) PCL_SetOrientation(landscape);
    PCL.LeftMargin = 0;
}

static void Duplex(Command &c)
{
    if (c.Int < 0 || c.Int > 2) return;
    // Both tests compare with the old mode, so PCL.Duplex must be stored last. A change ejects a
    // page with content and then starts a new sheet; repeating the current mode does neither.
    if (c.Int != PCL.Duplex && PDF.PageHasContent) PCL_FormFeed();
    if (c.Int != PCL.Duplex) PCL_StartSheet(1);
    PCL.Duplex = c.Int;
}

/* The registration's sign is its direction, not a relative move: the
   value places the logical page from its default place (HP's reference
   says so, and Ghostscript's LaserJet drivers send -180 decipoints on
   every page, which added up would walk each page 18 points further
   left). */
static void LeftRegistration(Command &c)
{
    PCL.LeftRegistration = c.Real / 10;
}

static void TopRegistration(Command &c)
{
    // Ten decipoints make one point, so the offset is kept in points. It replaces the earlier one,
    // as on the left.
    PCL.TopRegistration = c.Real / 10;
}

static void SelectPalette(Command &c)
{
    // The palette number is only checked for range and is not stored. The mode set here reaches
    // drawing colour through ForegroundColour, which copies it.
    if (c.Int < 0 || c.Int > 32767) return;
    PCL.PaletteMode = COLOUR_PALETTE;
}

static void TransparentPrintData(Command &c)
{
    /* Every byte is a character, control codes included. */
    for (int i = 0; i < c.Int; i++) {
        int b = StreamReadByte(c.Source);
        if (b == EOF) return;
        PDF_TextOut(b);
    }
}

static void UnitOfMeasure(Command &c)
{
    PCL_SetUnitOfMeasure(c.Int);
}

static void DefaultFont(Command &c)
{
    // Only the value 3 designates the default font; anything else is logged and the request is
    // left alone.
    if (c.Int != 3) {
        Unrecognised(c);
        return;
    }
    FontDesignateDefault(c.Primary);
}

static void FontById(Command &c)
{
    // The sign is dropped. Negating in long long matters for INT_MIN, whose magnitude does not fit
    // in an int and is brought down to INT_MAX on the next line.
    long long id = c.Int < 0 ? -(long long)c.Int : c.Int;
    FontSelectById(c.Primary, id > INT_MAX ? INT_MAX : (int)id);
}

// The terminator letter is part of the value here, which is why the table gives this handler a
// range of terminators and not a single one.
static void SymbolSet(Command &c)
{
    /* number * 32 + (letter - 64), so 8U is 277; wraps like the 32-bit
       field it is stored in. */
    uint32_t set = (uint32_t)c.Int * 32u + (uint32_t)(c.Terminator - 64);
    Request(c)->SymbolSet = (int32_t)set;
    if (Settings.SymbolSetReport) LogMessage(LOG_TECH, "SymbolSet %s%s%c = %u", c.Group, c.Value, c.Terminator, set);
    SelectBestFont();
}

// Like the handlers down to FontTypeface, this changes one field of the addressed request and
// selects again at once. The field must be written before SelectBestFont, and a run of such
// commands selects once for each.
static void FontSpacing(Command &c)
{
    Request(c)->Spacing = c.Int != 0;
    SelectBestFont();
}

static void FontPitch(Command &c)
{
    Request(c)->Pitch = c.Real;
    SelectBestFont();
}

static void FontHeight(Command &c)
{
    Request(c)->Height = c.Real;
    SelectBestFont();
}

static void FontStyle(Command &c)
{
    Request(c)->Style = c.Int;
    SelectBestFont();
}

static void FontStrokeWeight(Command &c)
{
    Request(c)->StrokeWeight = c.Int;
    SelectBestFont();
}

static void FontTypeface(Command &c)
{
    Request(c)->Typeface = c.Int;
    SelectBestFont();
}

static void CharacterDownload(Command &c)
{
    // The callee gets the source and the byte count. Skip stays unset, or the dispatcher would
    // read the same number of bytes a second time.
    PCL_CharacterData(c.Source, c.Count);
}

static void FontHeaderDownload(Command &c)
{
    PCL_FontHeader(c.Source, c.Count);
}

static void UserSymbolSets(Command &)
{
    SymbolUserDefinedSets();
}

/* The set's definition is read and dropped. */
static void UserSymbolSetDownload(Command &c)
{
    SymbolUserDefinedSets();
    c.Skip = 1;
}

static void RasterCompression(Command &c)
{
    // An unsupported mode is logged and the previous one stays in force.
    if (c.Int >= 0 && c.Int <= 3) PCL.Raster.Compression = c.Int;
    else LogMessage(LOG_TECH, "Unsupported raster compression mode used");
}

/* Raster rows are drawn in job order with the text, so a row or an offset
   closes the open text object first (a negative count does nothing). */
static void RasterData(Command &c)
{
    // The signed Int is tested and passed on, not Count, where -1 would already have become
    // 4294967295.
    if (c.Int < 0) return;
    PDF_EndText();
    PCL_RasterData(c.Source, c.Int);
}

static void RasterOffset(Command &c)
{
    if (c.Int < 0) return;
    PDF_EndText();
    PCL_RasterOffset(c.Int);
}

static void RectangleWidthUnits(Command &c)
{
    // The decipoint command writes the same field, so the later of the two decides the width.
    PCL.RectWidth = c.Int;
}

static void RectangleHeightUnits(Command &c)
{
    PCL.RectHeight = c.Int;
}

/* Decipoint sizes round up, so that a rule is never thinner than asked. */
static int32_t RectangleDecipoints(double v)
{
    // Adding 0.99 before the cut rounds up without enlarging whole results. At 300 units per inch,
    // 10 decipoints are 4.17 units and give 5, 24 are exactly 10 and stay 10, and 0 stays 0.
    return PCL_RealToInt(v * Units() / 720 + 0.99);
}

static void RectangleWidthDecipoints(Command &c)
{
    PCL.RectWidth = RectangleDecipoints(c.Real);
}

static void RectangleHeightDecipoints(Command &c)
{
    PCL.RectHeight = RectangleDecipoints(c.Real);
}

static void PatternId(Command &c)
{
    PCL.PatternId = c.Int;
}

static void FillRectangle(Command &c)
{
    PCL_FillRectangleCommand(c.Int);
}

static void FontId(Command &c)
{
    PCL.FontId = c.Int;
}

static void CharacterCode(Command &c)
{
    PCL.CharCode = c.Int;
}

static void FontControl(Command &c)
{
    FontApplyControl(c.Int);
}

// Without a raster in progress this returns before touching the text, so it can be called at any
// time without splitting a text object.
void PCL_FinishRaster()
{
    if (!PCL_RasterInProgress()) return;
    PDF_EndText();
    PCL_EndRaster();
}

static void LogicalOperation(Command &)
{
    PCL_FinishRaster();
    LogMessage(LOG_TECH, "Windows imaging logical operator");
}

static void HorizontalUnits(Command &c)
{
    // The value is already in units, so no conversion is made. "30" is a position, while "+30" and
    // "-30" are distances from the cursor.
    PCL_MoveHorizontal(c.Int, c.Relative);
}

static void VerticalUnits(Command &c)
{
    PCL_MoveVertical(c.Int, c.Relative);
}

static void StartRaster(Command &c)
{
    PCL_StartRaster(c.Int != 0);
}

static void EndRaster(Command &)
{
    PCL_EndRaster();
}

static void EndRasterResetCompression(Command &)
{
    PCL_EndRaster();
    // Unlike EndRaster, this also returns to compression mode 0, so the next raster must choose
    // its mode again.
    PCL.Raster.Compression = 0;
}

static void RasterPresentation(Command &c)
{
    PCL.Raster.Presentation = c.Int;
}

static void SourceRasterWidth(Command &c)
{
    // A negative width is ignored and the previous one kept; the height below follows the same
    // rule.
    if (c.Int >= 0) PCL.Raster.SourceWidth = c.Int;
}

static void SourceRasterHeight(Command &c)
{
    if (c.Int >= 0) PCL.Raster.SourceHeight = c.Int;
}

static void SimpleColour(Command &c)
{
    // Only PaletteMode changes here. ColourMode follows when a foreground colour is next chosen,
    // and an unknown mode is logged and changes nothing.
    switch (c.Int) {
    case -3: PCL.PaletteMode = COLOUR_SIMPLE_CMY; break;
    case 1: PCL.PaletteMode = COLOUR_SIMPLE_BW; break;
    case 3: PCL.PaletteMode = COLOUR_SIMPLE_RGB; break;
    default: LogMessage(LOG_TECH, "Unsupported Simple Colour Mode %i", c.Int); break;
    }
}

static void RasterResolution(Command &c)
{
    PCL.Raster.Resolution = c.Int;
    // Inside a running overlay a resolution command also puts compression back to 0. The test for
    // a nonzero mode keeps the log quiet when there is nothing to reset.
    if (PCL.OverlayRunning && PCL.Raster.Compression != 0) {
        PCL.Raster.Compression = 0;
        LogMessage(LOG_TECH, "In automatic macro, resetting raster compression to 0");
    }
}

static void PictureFrameSize(Command &c)
{
    // The X and Y commands share this handler; the terminator tells the callee which of the two
    // sizes is meant.
    PCL_PictureFrameSize(c.Terminator == 'Y', c.Real);
}

static void PlotSize(Command &c)
{
    PCL_PlotSize(c.Terminator == 'L', c.Real);
}

static void PictureFrameAnchor(Command &c)
{
    PCL_PictureFrameAnchor(c.Int);
}

static void SourceTransparency(Command &c)
{
    PCL.SourceTransparency = c.Int;
}

static void PatternTransparency(Command &c)
{
    PCL.PatternTransparency = c.Int;
}

static void ForegroundColour(Command &c)
{
    // The mode is copied together with the pen number, so a later palette command does not change
    // how this pen is read until the next foreground colour.
    PCL.ColourMode = PCL.PaletteMode;
    PCL.Pen = c.Int;
}

static void CurrentPattern(Command &c)
{
    PCL.Pattern = c.Int;
}

static void ConfigureImageData(Command &c)
{
    long long n = c.Int < 0 ? -(long long)c.Int : c.Int;
    /* The six header bytes of the short form are read and not used. */
    if (n != 6) LogMessage(LOG_TECH, "Byte count %lli for Configure Image Data command ignored", n);
    // The dispatcher derived Count from the signed value, so -6 would stand as a huge number. It
    // is replaced by the magnitude, and 6 bytes are skipped.
    c.Count = (uint32_t)n;
    c.Skip = 1;
}

/* ------------------------------------------------------------------------
 * The command table
 * ------------------------------------------------------------------------ */

/* Dispatch key of a group: second character * 256 + first, 0 for none. */
static constexpr int GroupKey(const char *g)
{
    // "&a" gives 97 * 256 + 38 = 24870. A one-character group uses its closing zero as the second
    // character, so "(" is 40, and for an empty group g[1] is not read at all. The casts keep
    // characters above 127 from turning negative.
    return g[0] ? ((unsigned char)g[1] << 8 | (unsigned char)g[0]) : 0;
}

// KEEP_TEXT does not promise that the text object stays open: PitchMode, RasterData and
// UniversalExit, for example, close it themselves once their value is accepted.
enum { KEEP_TEXT = 0, CLOSE_TEXT = 1 };

struct CommandEntry {
    int Key;
    int First, Last;    /* terminator or range of terminators */
    const char *Name;
    // The dispatcher only asks whether this is VALUE_REAL. The other kinds are converted alike, as
    // an int from which Count is then taken.
    ValueKind Kind;
    int ClosesText;     /* close the open text object before the handler */
    CommandHandler Handler;
};

#define CMD(group, term, name, kind, text, handler) {GroupKey(group), term, term, name, kind, text, handler}
#define CMD_RANGE(group, first, last, name, kind, text, handler) \
    {GroupKey(group), first, last, name, kind, text, handler}

/* Earlier rows win: "(" X and @ come before the symbol-set range. */
static const CommandEntry Commands[] = {
    CMD("", 'E', "Printer Reset", VALUE_NONE, KEEP_TEXT, PrinterReset),
    CMD("", '9', "Clear Horizontal Margins", VALUE_NONE, KEEP_TEXT, ClearHorizontalMargins),
    CMD("", '=', "Half Line Feed", VALUE_NONE, KEEP_TEXT, HalfLineFeed),
    CMD("", 'Y', "Display Functions On", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("", 'Z', "Display Functions Off", VALUE_NONE, KEEP_TEXT, NoEffect),

    CMD("%", 'A', "Enter PCL Mode", VALUE_INT, CLOSE_TEXT, EnterPCL),
    CMD("%", 'B', "Enter HP-GL/2 Mode", VALUE_INT, CLOSE_TEXT, EnterHPGL2),
    CMD("%", 'X', "Universal Exit Language", VALUE_INT, KEEP_TEXT, UniversalExit),

    CMD("&a", 'C', "Horizontal Cursor Position (Columns)", VALUE_REAL, CLOSE_TEXT, HorizontalColumns),
    CMD("&a", 'G', "Duplex Page Side Selection", VALUE_INT, KEEP_TEXT, PageSideEject),
    CMD("&a", 'H', "Horizontal Cursor Position (Decipoints)", VALUE_REAL, CLOSE_TEXT, HorizontalDecipoints),
    CMD("&a", 'L', "Left Margin", VALUE_INT, CLOSE_TEXT, LeftMargin),
    CMD("&a", 'M', "Right Margin", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("&a", 'P', "Print Direction", VALUE_INT, CLOSE_TEXT, PrintDirection),
    CMD("&a", 'R', "Vertical Cursor Position (Rows)", VALUE_REAL, CLOSE_TEXT, VerticalRows),
    CMD("&a", 'V', "Vertical Cursor Position (Decipoints)", VALUE_REAL, CLOSE_TEXT, VerticalDecipoints),

    CMD("&d", 'D', "Underline On", VALUE_INT, KEEP_TEXT, UnderlineOn),
    CMD("&d", 'V', "Underline On", VALUE_INT, KEEP_TEXT, UnderlineOn),
    CMD("&d", '@', "Underline Off", VALUE_NONE, KEEP_TEXT, UnderlineOff),

    CMD("&f", 'S', "Push/Pop Cursor Position", VALUE_INT, KEEP_TEXT, CursorStack),
    CMD("&f", 'X', "Macro Control", VALUE_INT, KEEP_TEXT, MacroControl),
    CMD("&f", 'Y', "Macro ID", VALUE_INT, KEEP_TEXT, MacroId),

    CMD("&k", 'G', "Line Termination", VALUE_INT, KEEP_TEXT, LineTermination),
    CMD("&k", 'H', "Horizontal Motion Index", VALUE_REAL, CLOSE_TEXT, HorizontalMotionIndex),
    CMD("&k", 'S', "Pitch Mode", VALUE_INT, KEEP_TEXT, PitchMode),

    CMD("&l", 'A', "Page Size", VALUE_INT, CLOSE_TEXT, PageSizeCommand),
    CMD("&l", 'C', "Vertical Motion Index", VALUE_REAL, KEEP_TEXT, VerticalMotionIndex),
    CMD("&l", 'D', "Line Spacing", VALUE_INT, KEEP_TEXT, LineSpacing),
    CMD("&l", 'E', "Top Margin", VALUE_INT, KEEP_TEXT, TopMargin),
    CMD("&l", 'F', "Text Length", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("&l", 'G', "Output Bin", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("&l", 'H', "Paper Source", VALUE_INT, KEEP_TEXT, PaperSourceEject),
    /* Perforation skip only says whether text may run into the bottom
       margin; it leaves the top margin a job set (Ghostscript's drivers
       send ESC & l 0 e 0 L and draw from the paper's top edge). */
    CMD("&l", 'L', "Perforation Skip", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("&l", 'O', "Orientation", VALUE_INT, CLOSE_TEXT, Orientation),
    CMD("&l", 'P', "Page Length", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("&l", 'S', "Simplex/Duplex Print", VALUE_INT, KEEP_TEXT, Duplex),
    CMD("&l", 'T', "Job Separation", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("&l", 'U', "Left Offset Registration", VALUE_REAL, KEEP_TEXT, LeftRegistration),
    CMD("&l", 'X', "Number of Copies", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("&l", 'Z', "Top Offset Registration", VALUE_REAL, KEEP_TEXT, TopRegistration),

    CMD("&n", 'W', "Alphanumeric ID", VALUE_COUNT, KEEP_TEXT, SkipData),

    CMD("&p", 'C', "Palette Control", VALUE_NONE, CLOSE_TEXT, NoEffect),
    CMD("&p", 'I', "Palette Control ID", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("&p", 'P', "Push/Pop Palette", VALUE_NONE, CLOSE_TEXT, NoEffect),
    CMD("&p", 'S', "Select Palette", VALUE_INT, KEEP_TEXT, SelectPalette),
    CMD("&p", 'X', "Transparent Print Data", VALUE_INT, KEEP_TEXT, TransparentPrintData),

    CMD("&s", 'C', "End-of-Line Wrap", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("&t", 'P', "Text Parsing Method", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("&u", 'D', "Unit of Measure", VALUE_INT, KEEP_TEXT, UnitOfMeasure),

    CMD("(", '@', "Primary Default Font", VALUE_INT, KEEP_TEXT, DefaultFont),
    CMD("(", 'X', "Primary Font Selection by ID", VALUE_INT, CLOSE_TEXT, FontById),
    CMD_RANGE("(", 'A', 'Z', "Primary Symbol Set", VALUE_INT, CLOSE_TEXT, SymbolSet),
    CMD(")", '@', "Secondary Default Font", VALUE_INT, KEEP_TEXT, DefaultFont),
    CMD(")", 'X', "Secondary Font Selection by ID", VALUE_INT, CLOSE_TEXT, FontById),
    CMD_RANGE(")", 'A', 'Z', "Secondary Symbol Set", VALUE_INT, CLOSE_TEXT, SymbolSet),

    CMD("(s", 'P', "Primary Spacing", VALUE_INT, CLOSE_TEXT, FontSpacing),
    CMD("(s", 'H', "Primary Pitch", VALUE_REAL, CLOSE_TEXT, FontPitch),
    CMD("(s", 'V', "Primary Height", VALUE_REAL, CLOSE_TEXT, FontHeight),
    CMD("(s", 'S', "Primary Style", VALUE_INT, CLOSE_TEXT, FontStyle),
    CMD("(s", 'B', "Primary Stroke Weight", VALUE_INT, CLOSE_TEXT, FontStrokeWeight),
    CMD("(s", 'T', "Primary Typeface", VALUE_INT, CLOSE_TEXT, FontTypeface),
    CMD("(s", 'W', "Character Download", VALUE_COUNT, KEEP_TEXT, CharacterDownload),
    CMD(")s", 'P', "Secondary Spacing", VALUE_INT, CLOSE_TEXT, FontSpacing),
    CMD(")s", 'H', "Secondary Pitch", VALUE_REAL, CLOSE_TEXT, FontPitch),
    CMD(")s", 'V', "Secondary Height", VALUE_REAL, CLOSE_TEXT, FontHeight),
    CMD(")s", 'S', "Secondary Style", VALUE_INT, CLOSE_TEXT, FontStyle),
    CMD(")s", 'B', "Secondary Stroke Weight", VALUE_INT, CLOSE_TEXT, FontStrokeWeight),
    CMD(")s", 'T', "Secondary Typeface", VALUE_INT, CLOSE_TEXT, FontTypeface),
    CMD(")s", 'W', "Font Header Download", VALUE_COUNT, KEEP_TEXT, FontHeaderDownload),

    CMD("(f", 'W', "Symbol Set Download", VALUE_COUNT, KEEP_TEXT, UserSymbolSetDownload),

    CMD("*b", 'M', "Raster Compression Method", VALUE_INT, KEEP_TEXT, RasterCompression),
    CMD("*b", 'W', "Transfer Raster Data", VALUE_INT, KEEP_TEXT, RasterData),
    CMD("*b", 'Y', "Raster Y Offset", VALUE_INT, KEEP_TEXT, RasterOffset),

    CMD("*c", 'A', "Rectangle Width (Units)", VALUE_INT, KEEP_TEXT, RectangleWidthUnits),
    CMD("*c", 'B', "Rectangle Height (Units)", VALUE_INT, KEEP_TEXT, RectangleHeightUnits),
    CMD("*c", 'H', "Rectangle Width (Decipoints)", VALUE_REAL, KEEP_TEXT, RectangleWidthDecipoints),
    CMD("*c", 'V', "Rectangle Height (Decipoints)", VALUE_REAL, KEEP_TEXT, RectangleHeightDecipoints),
    CMD("*c", 'G', "Pattern ID", VALUE_INT, KEEP_TEXT, PatternId),
    CMD("*c", 'P', "Fill Rectangular Area", VALUE_INT, CLOSE_TEXT, FillRectangle),
    CMD("*c", 'D', "Font ID", VALUE_INT, KEEP_TEXT, FontId),
    CMD("*c", 'E', "Character Code", VALUE_INT, KEEP_TEXT, CharacterCode),
    CMD("*c", 'F', "Font Control", VALUE_INT, KEEP_TEXT, FontControl),
    CMD("*c", 'R', "Symbol Set ID Code", VALUE_NONE, KEEP_TEXT, UserSymbolSets),
    CMD("*c", 'S', "Symbol Set Control", VALUE_NONE, KEEP_TEXT, UserSymbolSets),
    CMD("*c", 'W', "User-Defined Pattern", VALUE_COUNT, KEEP_TEXT, SkipData),
    CMD("*c", 'K', "HP-GL/2 Horizontal Plot Size", VALUE_REAL, KEEP_TEXT, PlotSize),
    CMD("*c", 'L', "HP-GL/2 Vertical Plot Size", VALUE_REAL, KEEP_TEXT, PlotSize),
    CMD("*c", 'T', "Picture Frame Anchor Point", VALUE_INT, KEEP_TEXT, PictureFrameAnchor),
    CMD("*c", 'X', "Picture Frame Horizontal Size", VALUE_REAL, KEEP_TEXT, PictureFrameSize),
    CMD("*c", 'Y', "Picture Frame Vertical Size", VALUE_REAL, KEEP_TEXT, PictureFrameSize),

    CMD("*l", 'O', "Logical Operation", VALUE_NONE, KEEP_TEXT, LogicalOperation),
    CMD("*o", 'W', "Driver Configuration", VALUE_COUNT, KEEP_TEXT, SkipData),

    CMD("*p", 'X', "Horizontal Cursor Position (Units)", VALUE_INT, CLOSE_TEXT, HorizontalUnits),
    CMD("*p", 'Y', "Vertical Cursor Position (Units)", VALUE_INT, CLOSE_TEXT, VerticalUnits),
    CMD("*p", 'Q', "Raster Quality", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("*p", 'R', "Pattern Reference Point", VALUE_NONE, KEEP_TEXT, NoEffect),

    CMD("*r", 'A', "Start Raster Graphics", VALUE_INT, CLOSE_TEXT, StartRaster),
    CMD("*r", 'B', "End Raster Graphics", VALUE_NONE, CLOSE_TEXT, EndRaster),
    CMD("*r", 'C', "End Raster Graphics (Reset Compression)", VALUE_NONE, CLOSE_TEXT, EndRasterResetCompression),
    CMD("*r", 'F', "Raster Presentation", VALUE_INT, KEEP_TEXT, RasterPresentation),
    CMD("*r", 'S', "Source Raster Width", VALUE_INT, KEEP_TEXT, SourceRasterWidth),
    CMD("*r", 'T', "Source Raster Height", VALUE_INT, KEEP_TEXT, SourceRasterHeight),
    CMD("*r", 'U', "Simple Colour", VALUE_INT, CLOSE_TEXT, SimpleColour),

    CMD("*t", 'J', "Render Algorithm", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("*t", 'R', "Raster Resolution", VALUE_INT, KEEP_TEXT, RasterResolution),

    CMD("*v", 'A', "Colour Component 1", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("*v", 'B', "Colour Component 2", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("*v", 'C', "Colour Component 3", VALUE_NONE, KEEP_TEXT, NoEffect),
    CMD("*v", 'I', "Assign Colour Index", VALUE_NONE, CLOSE_TEXT, NoEffect),
    CMD("*v", 'N', "Source Transparency", VALUE_INT, KEEP_TEXT, SourceTransparency),
    CMD("*v", 'O', "Pattern Transparency", VALUE_INT, KEEP_TEXT, PatternTransparency),
    CMD("*v", 'S', "Foreground Colour", VALUE_INT, CLOSE_TEXT, ForegroundColour),
    CMD("*v", 'T', "Current Pattern", VALUE_INT, KEEP_TEXT, CurrentPattern),
    CMD("*v", 'W', "Configure Image Data", VALUE_INT, CLOSE_TEXT, ConfigureImageData),
};

#undef CMD
#undef CMD_RANGE

/* A job repeats a handful of commands thousands of times, and the table is
   searched from the top; the answers (unrecognised ones too) are kept in a
   small cache by group and terminator.  The table never changes. */
struct CommandCacheSlot {
    int Key, Terminator;
    // Null is a valid answer and means that the table has no such command.
    const CommandEntry *Entry;
    // Needed because a zeroed slot would otherwise pass for a stored answer to key 0 and
    // terminator 0.
    int Valid;
};
enum { COMMAND_CACHE_SLOTS = 256 };
static CommandCacheSlot CommandCache[COMMAND_CACHE_SLOTS];

static const CommandEntry *PCL_SearchCommands(int key, int terminator)
{
    // The first match ends the search, so for "(" with X the font-by-ID row is found before the A
    // to Z range.
    for (const CommandEntry &e : Commands)
        if (e.Key == key && terminator >= e.First && terminator <= e.Last) return &e;
    return nullptr;
}

static const CommandEntry *PCL_FindCommand(const char *group, int terminator)
{
    int key = GroupKey(group);
    /* Groups have at most two characters; anything longer is no group of
       the table. */
    if (group[0] && group[1] && group[2]) return nullptr;
    // Each pair has exactly one possible slot: "*b" with W gives 25130 * 31 + 87, which is slot
    // 109. Key and terminator are compared in full, so two pairs sharing a slot only cost a new
    // search. The longer-group test must come first, since "&ab" has the same key as "&a".
    CommandCacheSlot &slot = CommandCache[(unsigned)(key * 31 + terminator) % COMMAND_CACHE_SLOTS];
    if (!slot.Valid || slot.Key != key || slot.Terminator != terminator)
        slot = {key, terminator, PCL_SearchCommands(key, terminator), 1};
    return slot.Entry;
}

const char *PCL_CommandName(const char *group, int terminator)
{
    // Shares the lookup and its cache with the dispatcher, so the name reported is that of the row
    // that would be carried out.
    const CommandEntry *e = PCL_FindCommand(group, terminator);
    return e ? e->Name : nullptr;
}

// Looks up the command, converts its value, closes the text if the row asks for it, runs the
// handler and then skips the payload if told to. The value must not be null but may be empty,
// which converts to 0. The table holds no lower-case terminators, so one passed in here is
// reported as unrecognised.
void ProcessEscapeCode(Stream *source, const char *group, const char *value, int terminator)
{
    Command c = {};
    c.Source = source;
    c.Group = group;
    c.Value = value;
    c.Terminator = terminator;

    const CommandEntry *e = PCL_FindCommand(group, terminator);
    if (!e) {
        Unrecognised(c);
        return;
    }
    c.Primary = group[0] == '(';
    // Only the very first character counts, and it is noted here because the converted number no
    // longer tells "+5" from "5".
    c.Relative = value[0] == '+' || value[0] == '-';
    PCL_ConvertValue(value, e->Kind == VALUE_REAL, &c.Int, &c.Real);
    // Set before the handler runs, so that a handler can use it or put its own count in place.
    c.Count = (uint32_t)c.Int;

    // This comes before the handler so that the open text object ends under the state its text was
    // written with.
    if (e->ClosesText) PDF_EndText();
    e->Handler(c);
    /* The payload of a command that is not used is read and dropped; a
       negative count becomes a huge one and drops the rest of the input. */
    if (c.Skip) StreamReadPayload(source, c.Count, nullptr, 0);
}
