/* The cursor model: start position, control codes, moves in every print
   direction, margins, units, page size and orientation, the cursor stack,
   the printer reset, and the pages a job produces. */
#include "interp_support.h"

#include <cmath>
#include <sstream>

namespace {

// Tests write the fields of PCL, PDF and Settings directly, feed bytes to Interpret and read the
// same fields back. A test whose numbers depend on line spacing, pitch or margins sets them itself
// or calls Standard first.
class Geometry : public InterpreterTest {
protected:
    /* A4 portrait, 300 units, 12-point line spacing, 10 pitch. */
    void Standard()
    {
        // VMI and HMI are in inches while margins and cursor are in units, so at 300 units a line
        // is 50 units, a column is 30 and a top margin of 150 is half an inch.
        PCL.VMI = 1.0 / 6;
        PCL.HMI = 0.1;
        PCL.TopMargin = 150;
        PCL.LeftMargin = 0;
        PCL.CursorX = 0;
        // This comes last because the first baseline is worked out from the margin and line
        // spacing set above: 150 plus three quarters of a 50-unit line is 187.5.
        PCL_TopOfText();
    }
};

TEST_F(Geometry, StartPositionOnA4MapsToTheFirstBaseline)
{
    EXPECT_DOUBLE_EQ(PCL.UnitsPerInch, 300);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 0);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 187.5);
    // Page points grow upwards while cursor units grow downwards. X 0 lies 17.01 points in from
    // the paper edge, and Y 187.5 is 45 points down, so 841.88 - 45 = 796.88.
    EXPECT_NEAR(PCL_PageX(PCL.CursorX), 17.01, 0.005);
    EXPECT_NEAR(PCL_PageY(PCL.CursorY), 796.88, 0.005);
    EXPECT_EQ(PCL.OverlayMacroId, -1);
    EXPECT_EQ(PCL.MacroId, 0);
}

TEST_F(Geometry, RegistrationShiftsTheMapping)
{
    // The lower-case u keeps the escape sequence open, so one sequence sets both offsets. They
    // count in tenths of a point: 10 moves the page 1 point right, and -20 moves it 2 points up.
    Interpret("\x1b&l10u-20Z");
    EXPECT_NEAR(PCL_PageX(300), 17.01 + 1 + 72, 1e-9);
    EXPECT_NEAR(PCL_PageY(300), 841.88 + 2 - 72, 1e-9);
}

TEST_F(Geometry, TabStopsEveryEightColumns)
{
    const struct {
        // With HMI 0.1 a column is 30 units and the stops lie 240 units apart, counted from the
        // left margin. The cursor seems to sit on its nearest column: 220 is 7.33 columns and goes
        // to 240, but 230 is 7.67, counts as column 8 and goes on to 480. A cursor left of the
        // margin, or an HMI of 0, ends at the margin.
        double LeftMargin, Hmi, X, Expected;
    } cases[] = {
        {0, 0.1, 0, 240},   {0, 0.1, 100, 240}, {0, 0.1, 220, 240}, {0, 0.1, 230, 480},
        {0, 0.1, 240, 480}, {60, 0.1, 60, 300}, {60, 0.1, 10, 60},  {50, 0, 100, 50},
    };
    for (const auto &c : cases) {
        PCL.LeftMargin = c.LeftMargin;
        PCL.HMI = c.Hmi;
        PCL.CursorX = c.X;
        Interpret("\t");
        EXPECT_DOUBLE_EQ(PCL.CursorX, c.Expected) << "margin " << c.LeftMargin << " HMI " << c.Hmi << " X " << c.X;
    }
}

TEST_F(Geometry, BackspaceStopsAtTheLeftMargin)
{
    Standard();
    PCL.LeftMargin = 30;
    PCL.CursorX = 80;
    // One column back is 30 units, giving 80 to 50. The next step would reach 20 and is held at
    // the margin, 30.
    Interpret("\b");
    EXPECT_DOUBLE_EQ(PCL.CursorX, 50);
    Interpret("\b");
    EXPECT_DOUBLE_EQ(PCL.CursorX, 30);
    Interpret("\b");
    EXPECT_DOUBLE_EQ(PCL.CursorX, 30);
}

// One row of the table below. Direction counts quarter turns of the print direction, and Relative
// is passed straight to the move functions.
struct MoveCase {
    int Direction;
    char Axis;      /* 'H' or 'V' */
    int Relative;
    double X, Y;    /* after moving by 100 (-2000 for the clamped case) */
};

TEST_F(Geometry, MovesFollowThePrintDirection)
{
    /* A4 portrait at 300 units: width 2480.33 units, height 3507.83;
       bottom margin 35 points; top margin 150, left margin 60. */
    const double w = 595.28 * 300 / 72, h = 841.88 * 300 / 72, bm = 35.0 * 300 / 72;
    // Relative moves only turn the axis and sign: in direction 1 a step along the line lowers Y.
    // Absolute moves also pick an origin. Horizontal ones in direction 0 ignore the left margin,
    // so 100 stays 100, but vertical ones add the top margin, 150 + 100 = 250. In direction 1
    // vertical moves start at the left margin, 60 + 100 = 160, and in direction 3 they count back
    // from the right edge less the top margin.
    const MoveCase cases[] = {
        {0, 'H', 1, 1100, 1000},        {0, 'H', 0, 100, 1000},       {0, 'V', 1, 1000, 1100},
        {0, 'V', 0, 1000, 250},         {1, 'H', 1, 1000, 900},       {1, 'H', 0, 1000, h - 100},
        {1, 'V', 1, 1100, 1000},        {1, 'V', 0, 160, 1000},       {2, 'H', 1, 900, 1000},
        {2, 'H', 0, w - bm - 100, 1000}, {2, 'V', 1, 1000, 900},      {2, 'V', 0, 1000, h - bm - 100},
        {3, 'H', 1, 1000, 1100},        {3, 'H', 0, 1000, 100},       {3, 'V', 1, 900, 1000},
        {3, 'V', 0, w - 100 - 150, 1000},
    };
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << c.Direction << " " << c.Axis << (c.Relative ? " relative" : " absolute"));
        PCL.PrintDirection = c.Direction;
        PCL.TopMargin = 150;
        PCL.LeftMargin = 60;
        // Both coordinates start at 1000, so a move that also disturbs the other axis shows up.
        PCL.CursorX = PCL.CursorY = 1000;
        if (c.Axis == 'H') PCL_MoveHorizontal(100, c.Relative);
        else PCL_MoveVertical(100, c.Relative);
        EXPECT_NEAR(PCL.CursorX, c.X, 1e-9);
        EXPECT_NEAR(PCL.CursorY, c.Y, 1e-9);
    }
    /* Only the relative vertical move in direction 0 stops at the top. */
    PCL.PrintDirection = 0;
    // The last table row left Y at 1000, so this would reach -1000 and is held at 0.
    PCL_MoveVertical(-2000, 1);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 0);
    PCL.PrintDirection = 2;
    // Starts from the 0 just checked. In direction 2 a move down the text lowers Y, and no limit
    // applies.
    PCL_MoveVertical(2000, 1);
    EXPECT_DOUBLE_EQ(PCL.CursorY, -2000);
}

TEST_F(Geometry, CarriageReturnFollowsThePrintDirection)
{
    /* Margins other than the start values show that the settings are read. */
    Settings.BottomMargin = 20;
    // At 300 units these give 821.88 points or 3424.5 units for direction 1, and 565.28 points or
    // about 2355.33 units for direction 2.
    Settings.RightMargin = 30;
    const double u = 300;
    const struct {
        int Direction;
        double X, Y;
    } cases[] = {
        {0, 60, 1000}, {1, 1000, (841.88 - 20) * u / 72}, {2, (595.28 - 30) * u / 72, 1000}, {3, 1000, 150},
    };
    for (const auto &c : cases) {
        PCL.PrintDirection = c.Direction;
        PCL.TopMargin = 150;
        PCL.LeftMargin = 60;
        PCL.CursorX = PCL.CursorY = 1000;
        Interpret("\r");
        EXPECT_NEAR(PCL.CursorX, c.X, 1e-9) << "direction " << c.Direction;
        EXPECT_NEAR(PCL.CursorY, c.Y, 1e-9) << "direction " << c.Direction;
    }
}

TEST_F(Geometry, LineFeedPastTheBottomStartsANewPage)
{
    Standard();
    // A line feed alone must not touch X, so 500 has to survive the page change below.
    PCL.CursorX = 500;
    PCL.CursorY = 3350;
    Interpret("\n");    /* 3400 units = 816 points, inside 841.88 - 35 + 10 */
    EXPECT_DOUBLE_EQ(PCL.CursorY, 3400);
    EXPECT_EQ(PDF.Pages, 0);
    Interpret("\n");    /* 3450 units = 828 points: overflow */
    // Pages counts filed pages only; the one being drawn is not in it until it is ejected.
    EXPECT_EQ(PDF.Pages, 1);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 187.5);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 500);
    /* A half line feed moves half a line. */
    Interpret("\x1b=");
    // Half of a 50-unit line is 25, and 187.5 + 25 = 212.5.
    EXPECT_DOUBLE_EQ(PCL.CursorY, 212.5);
}

TEST_F(Geometry, FormFeedFilesAnEmptyPage)
{
    Standard();
    PCL.CursorX = 500;
    // Unlike a reset or an orientation change, a form feed files the page even when nothing is on
    // it.
    Interpret("\f");
    EXPECT_EQ(PDF.Pages, 1);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 500);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 187.5);
}

TEST_F(Geometry, OrientationChangeOnAFreshPage)
{
    Standard();
    PCL.LeftMargin = 90;
    PCL.OverlayMacroId = 7;
    // With nothing on the page, the current page is turned in place instead of being filed. The
    // cursor goes to the old left margin before that margin is cleared, so X moves from 0 to 90.
    Interpret("\x1b&l1O");
    EXPECT_EQ(PDF.Pages, 0);
    ASSERT_NE(PDF_CurrentPage(), nullptr);
    EXPECT_EQ(PDF_CurrentPage()->Landscape, 1);
    EXPECT_DOUBLE_EQ(PCL_PageWidth(PDF_CurrentPage()), 841.88);
    EXPECT_DOUBLE_EQ(PCL_PageHeight(PDF_CurrentPage()), 595.28);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 277.5);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 90);     /* the margin before the command */
    EXPECT_DOUBLE_EQ(PCL.LeftMargin, 0);
    EXPECT_EQ(PCL.OverlayMacroId, -1);

    /* The same orientation again changes nothing but the left margin. */
    PCL.OverlayMacroId = 7;
    PCL.LeftMargin = 90;
    PCL.CursorY = 1000;
    // Value 3 is reverse landscape in PCL, but it counts as the orientation already in use, so
    // cursor and overlay stay.
    Interpret("\x1b&l3O");
    EXPECT_EQ(PCL.OverlayMacroId, 7);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 1000);
    EXPECT_DOUBLE_EQ(PCL.LeftMargin, 0);
}

TEST_F(Geometry, OrientationChangeOnAMarkedPageEjectsIt)
{
    // Setting the flag by hand stands for drawing something, and it makes the next orientation
    // change file the portrait page.
    PDF.PageHasContent = 1;
    Interpret("\x1b&l1O");
    EXPECT_EQ(PDF.Pages, 1);
    EXPECT_EQ(PDF.PageList->Landscape, 0);
    EXPECT_EQ(PDF_CurrentPage()->Landscape, 1);
}

TEST_F(Geometry, PageSizeCommand)
{
    Standard();
    PCL.OverlayMacroId = 7;
    PCL.LeftMargin = 90;
    PCL.TopMargin = 400;
    // The numbers in the command are PCL's own and differ from PaperSize: 26 is A4, kept as 4, and
    // 2 is Letter, kept as 1. Even the size in use resets margins, overlay and cursor.
    Interpret("\x1b&l26A");     /* the size in use, on an empty page */
    EXPECT_EQ(PDF.Pages, 0);
    EXPECT_EQ(PDF_CurrentPage()->PaperSize, 4);
    EXPECT_EQ(PCL.OverlayMacroId, -1);
    EXPECT_DOUBLE_EQ(PCL.LeftMargin, 0);
    EXPECT_DOUBLE_EQ(PCL.TopMargin, 150);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 187.5);

    PDF.PageHasContent = 1;
    Interpret("\x1b&l2A");
    EXPECT_EQ(PDF.Pages, 1);
    EXPECT_EQ(PDF_CurrentPage()->PaperSize, 1);
    EXPECT_DOUBLE_EQ(PCL_PageHeight(PDF_CurrentPage()), 792);

    Settings.DefaultPaper = 5;  /* -A3 */
    // A size the interpreter does not know falls back to the DefaultPaper setting.
    Interpret("\x1b&l99A");
    EXPECT_EQ(PDF_CurrentPage()->PaperSize, 5);
}

TEST_F(Geometry, UnitOfMeasureRescalesPositions)
{
    Standard();
    PCL.CursorX = 100;
    PCL.CursorY = 200;
    PCL.LeftMargin = 30;
    // Going from 300 to 600 doubles the cursor and the top margin so that they keep their place on
    // the paper. The left margin keeps its number, 30.
    Interpret("\x1b&u600D");
    EXPECT_DOUBLE_EQ(PCL.UnitsPerInch, 600);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 200);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 400);
    EXPECT_DOUBLE_EQ(PCL.TopMargin, 300);
    EXPECT_DOUBLE_EQ(PCL.LeftMargin, 30);
    EXPECT_NEAR(PCL_PageX(PCL.CursorX), 17.01 + 24, 1e-9);  /* the same place */

    Interpret("\x1b&u606D");    /* within one percent: numbers stay */
    EXPECT_DOUBLE_EQ(PCL.UnitsPerInch, 606);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 200);

    // Zero and negative values are ignored; either would make unit conversion meaningless.
    Interpret("\x1b&u0D\x1b&u-300D");
    EXPECT_DOUBLE_EQ(PCL.UnitsPerInch, 606);
}

TEST_F(Geometry, UnitChangeOf302KeepsTheNumbers)
{
    Standard();
    PCL.CursorX = 100;
    // 302 / 300 is less than one percent off, so only the unit changes.
    Interpret("\x1b&u302D");
    EXPECT_DOUBLE_EQ(PCL.UnitsPerInch, 302);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 100);
    EXPECT_DOUBLE_EQ(PCL.TopMargin, 150);
}

TEST_F(Geometry, TopMarginInLinesMustLeaveRoomOnThePage)
{
    Standard();
    // The limit is page height less the 35-point bottom margin plus 10, or 816.88 points. At 12
    // points a line, 68 lines just fit.
    Interpret("\x1b&l69E");     /* 828 points: not below 816.88 */
    EXPECT_DOUBLE_EQ(PCL.TopMargin, 150);
    Interpret("\x1b&l-2E");
    EXPECT_DOUBLE_EQ(PCL.TopMargin, 150);
    Interpret("\x1b&l68E");     /* 816 points */
    EXPECT_DOUBLE_EQ(PCL.TopMargin, 3400);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 3437.5);
    /* On a marked page the margin changes but the cursor stays. */
    PDF.PageHasContent = 1;
    Interpret("\x1b&l2E");
    EXPECT_DOUBLE_EQ(PCL.TopMargin, 100);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 3437.5);
}

TEST_F(Geometry, CursorStackHoldsTwentyPositions)
{
    // The pushes save X 0 to 20. The last is refused, so the pops below must start at 19.
    for (int i = 0; i < 21; i++) {
        PCL.CursorX = i;
        PCL.CursorY = 100 + i;
        Interpret("\x1b&f0S");
    }
    EXPECT_EQ(PCL.CursorDepth, 20);
    EXPECT_NE(Log().find("Attempt to overflow push cursor stack!"), std::string::npos) << Log();
    for (int i = 19; i >= 0; i--) {
        Interpret("\x1b&f1S");
        EXPECT_DOUBLE_EQ(PCL.CursorX, i);
        EXPECT_DOUBLE_EQ(PCL.CursorY, 100 + i);
    }
    PCL.CursorX = 55;
    // A pop from an empty stack leaves the cursor alone.
    Interpret("\x1b&f1S");
    EXPECT_DOUBLE_EQ(PCL.CursorX, 55);
    EXPECT_NE(Log().find("Attempt to underflow pop cursor stack"), std::string::npos) << Log();
}

TEST_F(Geometry, PrinterResetRestoresTheResetValues)
{
    // Every setting gets a value other than its default. Units, line termination, macro id and
    // orientation outlive the reset; the rest go back.
    Interpret("\x1b&u600D\x1b&k3G\x1b&f9Y\x1b&l1O\x1b&k12H\x1b&a10L\x1b&l10u10Z\x1b&a90P\x1b&l1S\x1b&f0S\x1b*v3n1o2T");
    PDF.PageHasContent = 1;
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x1b escape.
    Interpret("\x1b" "E");
    EXPECT_EQ(PDF.Pages, 1);
    EXPECT_DOUBLE_EQ(PCL.UnitsPerInch, 600);
    EXPECT_EQ(PCL.LineTermination, 3);
    EXPECT_EQ(PCL.MacroId, 9);
    EXPECT_EQ(PDF_CurrentPage()->Landscape, 1);
    EXPECT_DOUBLE_EQ(PCL.LeftMargin, 0);
    // Half an inch again, now at the surviving 600 units.
    EXPECT_DOUBLE_EQ(PCL.TopMargin, 300);
    EXPECT_DOUBLE_EQ(PCL.LeftRegistration, 0);
    EXPECT_DOUBLE_EQ(PCL.TopRegistration, 0);
    EXPECT_EQ(PCL.PrintDirection, 0);
    EXPECT_EQ(PCL.Duplex, 0);
    EXPECT_EQ(PCL.CursorDepth, 0);
    EXPECT_EQ(PCL.SourceTransparency, 0);
    EXPECT_EQ(PCL.PatternTransparency, 0);
    EXPECT_EQ(PCL.Pattern, 0);
    EXPECT_EQ(PCL.OverlayMacroId, -1);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 0);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 300 + PCL_FirstLineOffset());
}

TEST_F(Geometry, ResetOnAnEmptyPageFilesNothing)
{
    /* The reset still happens: the margin and the cursor go back. */
    Interpret("\x1b&l10U\x1b*p400x500Y");
    Interpret("\x1b" "E\x1b" "E");
    EXPECT_EQ(PDF.Pages, 0);
    EXPECT_DOUBLE_EQ(PCL.LeftRegistration, 0);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 0);
    EXPECT_DOUBLE_EQ(PCL.CursorY, PCL.TopMargin + PCL_FirstLineOffset());
}

/* ---- whole jobs */

/* "Page    1 size: 595.28 x 841.88 pts (A4)" lines of pdfinfo, as "WxH". */
std::vector<std::string> PageSizes(const std::string &pdf, int pages)
{
    std::string out;
    RunTool("pdfinfo -f 1 -l " + std::to_string(pages), pdf, &out);
    std::vector<std::string> sizes;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        double w, h;
        int n;
        // Spaces in the format match any run of blanks, so padded page numbers parse. The "Pages:"
        // line and other per-page lines give fewer than three fields and are skipped.
        if (sscanf(line.c_str(), "Page %d size: %lf x %lf", &n, &w, &h) == 3) {
            char text[64];
            // Two fixed decimals make "612" and "612.00" compare equal.
            snprintf(text, sizeof text, "%.2fx%.2f", w, h);
            sizes.push_back(text);
        }
    }
    return sizes;
}

TEST(GeometryJob, FormFeedsResetsAndPageSizesGiveTheirPages)
{
    const std::string job =
        "one\f"                         /* 1: A4 */
        "\f"                            /* 2: empty A4, still filed */
        "\x1b&l2A" "three\x1b" "E"      /* 3: Letter, filed by the reset */
        "\x1b&l1O" "four\x1b&l3A"       /* 4: Letter landscape, ejected by the size change */
        "five\x1b&l1H"                  /* 5: Legal landscape, ejected by the paper source */
        "\x1b&l2S" "six\r\n\x1b&l0S"    /* 6: ejected by the duplex change */
        "seven\x1b" "E\x1b" "E\f";      /* 7: the reset files it; the rest are empty */
    RunResult r = ConvertBytes(job);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string why;
    EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    // The eighth page comes from the closing form feed: the second reset finds an empty page and
    // files nothing, but the form feed files it. Size and orientation outlive the resets, so it is
    // still Legal landscape.
    ASSERT_EQ(PdfPageCount(r.Pdf), 8);
    std::vector<std::string> expected = {"595.28x841.88", "595.28x841.88", "612.00x792.00", "792.00x612.00",
                                         "1008.00x612.00", "1008.00x612.00", "1008.00x612.00", "1008.00x612.00"};
    EXPECT_EQ(PageSizes(r.Pdf, 8), expected);
}

TEST(GeometryJob, InputEndingWithAFormFeedHasNoBlankLastPage)
{
    // Each form feed files one page; the empty one opened after the last is dropped at the end of
    // input.
    RunResult r = ConvertBytes("a\fb\f");
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(PdfPageCount(r.Pdf), 2);
}

TEST(GeometryJob, LandscapeSwitchStartsLandscape)
{
    // -LETTER begins with -L, so both the size and the orientation come out right only if the two
    // switches are told apart.
    RunResult r = ConvertBytes("x", {"-L", "-LETTER"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(PageSizes(r.Pdf, 1), std::vector<std::string>{"792.00x612.00"});
}

} // namespace
