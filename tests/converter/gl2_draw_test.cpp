/*
 * HP-GL/2 drawn on the page: small programs and the path operators they
 * must give, their pixels against the same drawing written as PostScript
 * and rendered by Ghostscript, the cursor rules of entering and leaving,
 * and hostile blocks that must stay bounded.
 *
 * Coordinates: A4 portrait, logical page 17.01 points from the left paper
 * edge; the default picture frame is the logical page less 1/2 inch at top
 * and bottom, so plotter unit (0,0) is page point (17.01, 36.00) and 1016
 * plotter units are 72 points.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Kept apart from the text that follows, since a hex escape in a literal would swallow a following
// E or digit. Being a std::string, it also lets the + chains below start from literals.
const std::string ESC = "\x1b";

// The reset gives each program default pens, frame and scaling. ESC % 0 B enters HP-GL/2 at the
// pen's own last position and ESC % 0 A returns to PCL at the old cursor, so PCL placed after the
// block is not moved by the drawing.
std::string Block(const std::string &gl2)
{
    return ESC + "E" + ESC + "%0B" + gl2 + ESC + "%0A";
}

std::string FirstPage(const RunResult &r)
{
    std::vector<std::string> pages = PageContents(r.Pdf);
    // An output without pages gives an empty string, so a search for an operator fails as a normal
    // check instead of indexing past the end.
    return pages.empty() ? std::string() : pages[0];
}

// Counts matches that do not overlap. The text searched for must not be empty, because the
// position would then never advance and the loop would not end.
int CountOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

TEST(Gl2Draw, SmallProgramsGiveTheirPathOperators)
{
    // A position is 17.01 + x * 72 / 1016 across and 36 + y * 72 / 1016 up, so 1016 gives 89.01
    // and 108.00, and 2032 gives 161.01 and 180.00. Each entry of expected must occur somewhere on
    // the page, but the order of separate entries is not checked; where order matters the
    // operators stand in one string.
    struct Case {
        const char *name;
        // Encoded polylines hold numbers in base 64, low digit first, with the sign in the lowest
        // bit. In "o\xde" the digits are 111 - 63 = 48 and 222 - 191 = 31, so 48 + 31 * 64 = 2032,
        // halved to 1016. "p\xde" gives 2033, whose odd bit makes it -1016. In the 7-bit form
        // "O^`" is 16 + 31 * 32 + 1 * 1024 = 2032 again. With one fraction bit, "_\xfe" is 4064,
        // halved for the sign and again for the fraction: 1016. The = makes a pair absolute; later
        // pairs are relative.
        std::string program;
        // Dash lengths come from the pattern length: 4 mm is 11.34 points, so two halves of 5.67.
        // Adaptive types fit whole patterns to each line: 72 points take 6 patterns of 12, giving
        // 6.00, and the 400-unit line of 28.35 points takes 3 of 9.45, giving 4.72. Labels use
        // 8-point columns and 16-point lines, so "abc" ends at 89.01 + 24 = 113.01 and a line feed
        // goes from 108 to 92.
        std::vector<std::string> expected;
    } cases[] = {
        {"a line in plotter units", "IN;SP1;PU1016,1016;PD2032,1016;",
         {"0.99 w 0 J 0 j", "89.01 108.00 m\r\n161.01 108.00 l\r\nS\r\n"}},
        {"a box in user units", "IN;SP1;IP1016,1016,3048,3048;SC0,10,0,10;PU0,0;PD10,0,10,10,0,10,0,0;",
         {"89.01 108.00 m\r\n233.01 108.00 l\r\n233.01 252.00 l\r\n89.01 252.00 l\r\n89.01 108.00 l\r\nS"}},
        {"a circle of 5-degree chords about the pen", "IN;SP1;PA2032,2032;CI1016;",
         {"233.01 180.00 m\r\n", "161.01 252.00 l\r\n", "89.01 180.00 l\r\n", "161.01 108.00 l\r\n"}},
        {"a quarter wedge", "IN;SP1;PA2032,2032;WG1016,0,90;",
         {"161.01 180.00 m\r\n233.01 180.00 l\r\n", "161.01 252.00 l\r\nh\r\nf*"}},
        {"an encoded polyline, 8-bit", "IN;SP1;PE<=o\xdeo\xdeo\xde\xbf;",
         {"89.01 108.00 m\r\n161.01 108.00 l\r\nS"}},
        {"an encoded polyline, 7-bit", "IN;SP1;PE7<=O^`O^`O^`_;", {"89.01 108.00 m\r\n161.01 108.00 l\r\nS"}},
        {"an encoded polyline with a fraction bit", "IN;SP1;PE>\xc1<=_\xfe_\xfe_\xfe\xbf;",
         {"89.01 108.00 m\r\n161.01 108.00 l\r\nS"}},
        {"an encoded polyline going back, with a pen-up move between", "IN;SP1;PE<=_\xfeo\xdep\xde\xbf<\xbfo\xde\xbfo\xde;",
         {"161.01 108.00 m\r\n89.01 108.00 l\r\n", "89.01 180.00 m\r\n89.01 252.00 l\r\n"}},
        {"a filled polygon", "IN;SP1;PA1016,1016;PM0;PD2032,1016,2032,2032;PM2;FP;",
         {"89.01 108.00 m\r\n161.01 108.00 l\r\n161.01 180.00 l\r\nh\r\nf*"}},
        {"a polygon with a pen-up side: filled by it, edged without it",
         "IN;SP1;PA1016,1016;PM0;PD2032,1016;PU2032,2032;PD1016,2032;PM2;FP;EP;",
         {"89.01 108.00 m\r\n161.01 108.00 l\r\n161.01 180.00 l\r\n89.01 180.00 l\r\nh\r\nf*",
          "89.01 108.00 m\r\n161.01 108.00 l\r\n161.01 180.00 m\r\n89.01 180.00 l\r\n89.01 108.00 l\r\nS"}},
        {"a hatched rectangle, lines clipped to it", "IN;SP1;FT3,100,45;PA1016,1016;RR1016,1016;",
         {"89.01 180.00 l\r\nh\r\nW* n\r\n", " l\r\nS\r\nQ"}},
        {"a dot where the pen goes down in place", "IN;SP1;PA1016,1016;PD1016,1016;", {"88.51 108.00 m 89.51 108.00 l"}},
        {"a shaded rectangle", "IN;SP1;FT10,25;PA1016,1016;RR1016,1016;",
         {"0.75 0.75 0.75 rg", "89.01 108.00 m\r\n161.01 108.00 l\r\n161.01 180.00 l\r\n89.01 180.00 l"}},
        {"a dashed line of 4 mm patterns", "IN;SP1;LT2,4,1;PA1016,1016;PD2032,1016;",
         {"[5.67 5.67] 0 d", "89.01 108.00 m\r\n161.01 108.00 l"}},
        {"an adaptive line type: whole patterns on each line", "IN;SP1;LT-2,4,1;PA1016,1016;PD2032,1016,2032,1416;",
         {"[6.00 6.00] 0 d\r\n89.01 108.00 m\r\n161.01 108.00 l\r\nS\r\n[4.72 4.72] 0 d\r\n161.01 108.00 m"}},
        {"a user-defined line type", "IN;SP1;UL3,30,10,50,10;LT3,10,1;PA1016,1016;PD2032,1016;",
         {"[8.50 2.83 14.17 2.83] 0 d"}},
        {"round ends and joins, wider pen", "IN;SP1;LA1,4,2,4;PW1;PA1016,1016;PD2032,1016;", {"2.83 w 1 J 1 j"}},
        {"an arc of a quarter turn", "IN;SP1;PA2032,1016;PD;AA1016,1016,90,45;",
         {"161.01 108.00 m\r\n", "139.92 158.91 l\r\n", "89.01 180.00 l\r\n"}},
        {"a coloured pen", "IN;PC2,255,0,0;SP2;PA0,0;PD1016,0;", {"1.00 0.00 0.00 RG"}},
        {"a label as text", "IN;SP1;PA1016,1016;LBHello\x03",
         {"BT /Fo", " 89.01 108.00 Tm (Hello) Tj ET"}},
        {"an outlined label", "IN;SP1;CF1;PA1016,1016;LBo\x03", {"0.24 w\r\n1 Tr\r\nBT"}},
        {"a label filled with the shading", "IN;SP1;FT10,50;CF2;PA1016,1016;LBs\x03", {"0.50 0.50 0.50 rg\r\nBT"}},
        {"labels run on; a carriage return goes back to the pen's last move",
         "IN;SP1;PA1016,1016;LBabc\x03LBd\r\nX\x03",
         {" 113.01 108.00 Tm (d) Tj", " 89.01 92.00 Tm (X) Tj"}},
        {"transparent data prints a carriage return as a character",
         "IN;SP1;TD1;PA1016,1016;LBa\rb\x03TD0;LBc\rd\x03",
         {"89.01 108.00 Tm (a\\015b) Tj", "113.01 108.00 Tm (c) Tj", "89.01 108.00 Tm (d) Tj"}},
        {"a label down the page, one character a line", "IN;SP1;DV1;PA1016,1016;LBab\x03",
         {" 89.01 108.00 Tm (a) Tj", " 89.01 92.00 Tm (b) Tj"}},
        {"a slanted label", "IN;SP1;SL1;PA1016,1016;LBs\x03", {"13.3333 0.0000 13.3333 13.3333 89.01 108.00 Tm (s)"}},
        {"symbol mode marks the points it moves to", "IN;SP1;SM*;PA1016,1016;PD2032,1016;SM;PD3048,1016;",
         {" 85.01 103.33 Tm (*) Tj", " 157.01 103.33 Tm (*) Tj", "161.01 108.00 m\r\n233.01 108.00 l"}},
        {"a rotated coordinate system", "IN;RO90;IP;SP1;PA0,0;PD1016,0;", {"578.27 36.00 m\r\n578.27 108.00 l"}},
        {"a soft-clip window", "IN;SP1;IW1016,1016,2032,2032;PA0,0;PD3048,3048;", {"89.01 108.00 72.00 72.00 re W n"}},
    };
    for (const Case &c : cases) {
        RunResult r = ConvertBytes(Block(c.program), {"-CNONE"});
        ASSERT_EQ(r.ExitCode, 0) << c.name;
        std::string page = FirstPage(r);
        // The whole page is printed on failure, because a missing operator is usually explained by
        // the ones around it.
        for (const std::string &e : c.expected) EXPECT_NE(page.find(e), std::string::npos) << c.name << ": " << e << "\n" << page;
    }
}

TEST(Gl2Draw, PensTakeThePaletteColoursAndWhitePaintsOnlyWhenOpaque)
{
    struct Case {
        const char *name;
        std::string pcl;
        // For the black pen the path must follow the line settings directly, so the text also
        // shows that no colour or dash operator comes between them.
        const char *expected; /* null: nothing stroked */
    } cases[] = {
        {"simple RGB palette, pen 2 green", ESC + "*r3U", "0.00 1.00 0.00 RG"},
        {"simple CMY palette, pen 2 magenta", ESC + "*r-3U", "1.00 0.00 1.00 RG"},
        {"black and white, pen 2 black", "", "0.99 w 0 J 0 j 5.00 M\r\n89.01"},
    };
    for (const Case &c : cases) {
        // Block cannot be used here: the palette command has to come after the reset, which would
        // undo it, and before HP-GL/2 is entered.
        RunResult r = ConvertBytes(ESC + "E" + c.pcl + ESC + "%0BIN;SP2;PA1016,1016;PD2032,1016;" + ESC + "%0A", {"-CNONE"});
        EXPECT_NE(FirstPage(r).find(c.expected), std::string::npos) << c.name << "\n" << FirstPage(r);
    }
    // Pen 0 is white. In the default transparent mode it leaves no line at all, while TR0 below
    // makes it paint, so the same drawing has to give a white stroke.
    RunResult transparent = ConvertBytes(Block("IN;SP0;PA1016,1016;PD2032,1016;"), {"-CNONE"});
    EXPECT_EQ(FirstPage(transparent).find(" l\r\n"), std::string::npos) << FirstPage(transparent);
    RunResult opaque = ConvertBytes(Block("IN;TR0;SP0;PA1016,1016;PD2032,1016;"), {"-CNONE"});
    EXPECT_NE(FirstPage(opaque).find("1.00 1.00 1.00 RG"), std::string::npos) << FirstPage(opaque);
}

TEST(Gl2Draw, CirclesHaveAsManyChordsAsTheChordAngleOrToleranceAsks)
{
    struct Case {
        // The circles have a radius of 1016 units. CT1 turns the second parameter from an angle
        // into a distance: a chord 40 units off that radius spans about 32.2 degrees, 360 / 32.2
        // is 11.2, and rounding up gives 12, so the deviation stays within the limit.
        const char *program;
        int chords;
    } cases[] = {
        {"CI1016;", 72},            /* 5 degrees */
        {"CI1016,40;", 9},          /* 40 degrees */
        {"CT1;CI1016,40;", 12},     /* at most 40 units off the circle: 32.2 degrees */
        {"CI1016,0.0001;", 720},    /* the smallest chord angle is 0.5 degrees */
    };
    for (const Case &c : cases) {
        RunResult r = ConvertBytes(Block(std::string("IN;SP1;PA2032,2032;") + c.program), {"-CNONE"});
        // One chord is one line operator, the closing one included; a path closed by h in its
        // place would count one short.
        EXPECT_EQ(CountOf(FirstPage(r), " l\r\n"), c.chords) << c.program;
    }
}

TEST(Gl2Draw, DrawingSitsBetweenTextInJobOrderAndClosesTheTextObject)
{
    RunResult r = ConvertBytes(ESC + "EBefore" + ESC + "%1BIN;SP1;PA0,0;PD1016,0;" + ESC + "%0AAfter", {"-CNONE"});
    std::string page = FirstPage(r);
    // The ET matters as much as the order: PDF does not allow paths to be built inside a text
    // object, so the text has to be closed before the drawing and opened again after it.
    size_t before = page.find("(Before) Tj ET"), path = page.find(" l\r\nS\r\nQ"), after = page.find("(After");
    ASSERT_NE(before, std::string::npos) << page;
    ASSERT_NE(path, std::string::npos) << page;
    ASSERT_NE(after, std::string::npos) << page;
    EXPECT_LT(before, page.find("q\r\n", before));
    EXPECT_LT(path, after);
    std::string why;
    EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
}

/* The way groff -Tlj4 draws: a frame anchored at the page's corner, user
   units of 1/1200 inch with Y downwards, each rule entered at the PCL
   cursor; ESC % 1 A brings the cursor to the pen's end.  (Vertical cursor
   positions count from the 1/2-inch top margin.) */
TEST(Gl2Draw, EnteringAtTheCursorAndLeavingAtThePenFollowTheCursorRules)
{
    // SC type 2 sets plotter units per user unit: 1016 / 1200 is 0.8467, and the negative Y factor
    // makes Y grow downwards. IR puts the origin at the top of the frame. PR and this scaling are
    // given once and must carry over into the later blocks, which hold only a PD.
    std::string job = ESC + "E" + ESC + "&u1200D" + ESC + "*p0x0Y" + ESC + "*c8640x12240y0T" + ESC +
                      "%1BSP1SC0,0.8467,0,-0.8467,2IR0,100,0,100LA1,4,2,4PRTR0;" + ESC + "%1A" + ESC +
                      "*p1200x2400Y" + ESC + "%1BPD1200,0;" + ESC + "%1AX" + ESC + "*p1200x3600Y" + ESC +
                      "%1BPD0,1200;" + ESC + "%0AY";
    RunResult r = ConvertBytes(job, {"-CNONE"});
    std::string page = FirstPage(r);
    // Cursor 1200,2400 is 72 points right and 144 down from the half-inch margin: 17.01 + 72 =
    // 89.01 and 841.88 - 36 - 144 = 661.88. The relative PD then goes 72 points right.
    EXPECT_NE(page.find("89.01 661.88 m\r\n161.01 661.88 l"), std::string::npos) << page;
    EXPECT_NE(page.find("161.01 661.88 Td"), std::string::npos) << page;  /* X where the pen ended */
    // Y 3600 is 216 points down, giving 589.88, and the positive relative Y of 1200 runs down to
    // 517.88.
    EXPECT_NE(page.find("89.01 589.88 m\r\n89.01 517.88 l"), std::string::npos) << page;
    EXPECT_NE(page.find("89.01 589.88 Td"), std::string::npos) << page;   /* Y at the old cursor */
}

TEST(Gl2Draw, EnteringWithZeroStartsWhereTheLastBlockLeftThePen)
{
    // The cursor move between the blocks is a decoy: ESC % 0 B ignores it and goes on from
    // 1016,1016, whereas ESC % 1 B would start at the cursor.
    RunResult r = ConvertBytes(ESC + "E" + ESC + "%0BIN;SP1;PA1016,1016;" + ESC + "%0A" + ESC + "*p900x900Y" + ESC +
                                   "%0BPD2032,1016;" + ESC + "%0A",
                               {"-CNONE"});
    EXPECT_NE(FirstPage(r).find("89.01 108.00 m\r\n161.01 108.00 l"), std::string::npos) << FirstPage(r);
}

TEST(Gl2Draw, PrinterResetAndNewFrameStartFromTheDefaults)
{
    /* A pen width survives between blocks, not past ESC E; a new anchor
       puts the origin at the frame's new lower-left corner. */
    RunResult r = ConvertBytes(ESC + "E" + ESC + "%0BPR;PW1;" + ESC + "%0A" + ESC + "E" + ESC + "*p300x300Y" + ESC +
                                   "*c720x720y0T" + ESC + "%0BSP1;PA0,0;PD1016,0;" + ESC + "%0A",
                               {"-CNONE"});
    std::string page = FirstPage(r);
    // 0.99 points is the default pen width; the 1 mm pen of the first block would give 2.83.
    EXPECT_NE(page.find("0.99 w"), std::string::npos) << page;
    EXPECT_EQ(page.find("] 0 d"), std::string::npos) << page;
    // The cursor is 72 points below the top margin, at 733.88, and the frame is 720 tenths of a
    // point high, so its lower-left corner is 661.88. X is 17.01 + 72 = 89.01.
    EXPECT_NE(page.find("89.01 661.88 m\r\n161.01 661.88 l"), std::string::npos) << page;
}

TEST(Gl2Draw, BlockThatRunsToTheEndOfTheJobIsDrawnAsFarAsItWent)
{
    // The last coordinate has no partner and is dropped, while the complete pair before it is
    // drawn. The closing S and Q in the check show that the path is painted and the graphics state
    // restored even though the block never ends.
    RunResult r = ConvertBytes(ESC + "E" + ESC + "%0BIN;SP1;PA1016,1016;PD2032,1016,2032", {"-CNONE"});
    EXPECT_NE(FirstPage(r).find("89.01 108.00 m\r\n161.01 108.00 l\r\nS\r\nQ"), std::string::npos) << FirstPage(r);
    std::string why;
    EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
}

TEST(Gl2Draw, UnknownInstructionsAreNamedOnceAndTheirParametersSkipped)
{
    // Parameters 1,2,3 and 4 must not leak into the PA or PD that follow, or the line would move.
    // The name is logged once for both uses.
    RunResult r = ConvertBytes(Block("IN;SP1;ZZ1,2,3;PA1016,1016;ZZ4;PD2032,1016;"), {"-CNONE", "-DEBUG"});
    EXPECT_EQ(CountOf(r.Stderr, "HP-GL/2 instruction ZZ not drawn"), 1) << r.Stderr;
    EXPECT_NE(FirstPage(r).find("89.01 108.00 m\r\n161.01 108.00 l"), std::string::npos) << FirstPage(r);
}

TEST(Gl2Draw, LandscapeFrameIsTheLandscapeLogicalPage)
{
    /* RO90 puts the origin at the frame's lower-right corner: 17.01 +
       807.86 points on a landscape A4 page. */
    RunResult r = ConvertBytes(ESC + "E" + ESC + "&l1O" + ESC + "%0BIN;RO90;IP;SP1;PA0,0;PD1016,0;" + ESC + "%0A",
                               {"-CNONE"});
    // With RO90 the X axis points up the page, so the line starts at the right edge of the logical
    // page, 841.88 - 17.01 = 824.87, and climbs from 36 to 108.
    EXPECT_NE(FirstPage(r).find("824.87 36.00 m\r\n824.87 108.00 l"), std::string::npos) << FirstPage(r);
}

TEST(Gl2Draw, MacroBodiesDrawEachTimeTheyRunAndNotWhileDefined)
{
    // ESC & f 0 X opens the definition of macro 7 and 1 X closes it; 2 X executes it and 3 X calls
    // it, once on each of two pages. A body drawn while being defined would give the first page
    // two lines, and a count of exactly 1 on both pages rules out that as well as a lost run.
    RunResult r = ConvertBytes(ESC + "E" + ESC + "&f7y0X" + ESC + "%0BIN;SP1;PA1016,1016;PD2032,1016;" + ESC + "%0A" +
                                   ESC + "&f1X" + ESC + "&f7y2XText\f" + ESC + "&f7y3XMore\f",
                               {"-CNONE"});
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 2u);
    for (const std::string &page : pages) EXPECT_EQ(CountOf(page, "161.01 108.00 l"), 1) << page;
}

TEST(Gl2Draw, SwitchLeavesTheDrawingsOutAsBefore)
{
    // "Text" after the block shows that the interpreter still finds the end of the skipped HP-GL/2
    // and goes back to printing.
    RunResult r = ConvertBytes(Block("IN;SP1;PA0,0;PD1016,0;LBHidden\x03") + "Text", {"-CNONE", "-NOGL"});
    std::string page = FirstPage(r);
    EXPECT_EQ(page.find(" l\r\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("Hidden"), std::string::npos) << page;
    EXPECT_NE(page.find("(Text)"), std::string::npos) << page;
}

TEST(Gl2Draw, DrawingWithTheLogSwitchStillLogsEachInstruction)
{
    RunResult r = ConvertBytes(Block("IN;SP1;PA100,100;PD200,200;LBx\x03;PE<?;"), {"-CNONE", "-DEBUG", "-2"});
    // Label text and encoded polylines are logged as dots, not in full. The count of 1 catches an
    // instruction logged twice, once by the log and once by the drawing.
    for (const char *line : {"IN\t\n", "SP\t1\n", "PA\t100,100\n", "PD\t200,200\n", "LB...\n", "PE...\n"})
        EXPECT_EQ(CountOf(r.Stderr, line), 1) << line << r.Stderr;
    EXPECT_NE(FirstPage(r).find(" l\r\n"), std::string::npos);
}

TEST(Gl2Draw, LabelsStaySearchableText)
{
    RunResult r = ConvertBytes(Block("IN;SP1;SD2,1,4,12,7,4101;PA1016,5000;LBSearchable words\x03"), {});
    std::string text;
    ScratchDir dir;
    // The PDF goes to a file because pdftotext reads it by name. The scratch directory has to
    // outlive the pipe, so it is declared before the pipe is opened.
    WriteFileBytes(dir.Path("l.pdf"), r.Pdf);
    FILE *p = popen(("pdftotext '" + dir.Path("l.pdf") + "' -").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    pclose(p);
    EXPECT_NE(text.find("Searchable words"), std::string::npos) << text;
}

/* ---- pixels against PostScript rendered by Ghostscript */

struct Gray {
    // A width of 0 marks an image that could not be read; the reader below returns it for every
    // failure and the test checks for it.
    int Width = 0, Height = 0;
    std::string Pixels;
    // Points outside the image count as light, so a search around an edge pixel needs no checks of
    // its own.
    bool Dark(int x, int y) const
    {
        // The cast is needed where char is signed: a light value such as 200 would turn negative
        // and pass as dark.
        return x >= 0 && y >= 0 && x < Width && y < Height && (unsigned char)Pixels[(size_t)y * Width + x] < 128;
    }
};

/* A binary PGM; Ghostscript puts a comment line into the header. */
Gray ReadPgm(const std::string &path)
{
    Gray g;
    std::string bytes = ReadFileBytes(path);
    if (bytes.compare(0, 2, "P5") != 0) return Gray();
    size_t at = 2;
    // Width, height and the largest grey value. The third is read only to find where the pixels
    // start.
    int fields[3] = {0, 0, 0};
    for (int &field : fields) {
        while (at < bytes.size() && (isspace((unsigned char)bytes[at]) || bytes[at] == '#')) {
            // If a comment has no line end, find gives npos, which ends both loops and makes the
            // size check below return an empty image.
            if (bytes[at] == '#') at = bytes.find('\n', at);
            else at++;
        }
        while (at < bytes.size() && isdigit((unsigned char)bytes[at])) field = field * 10 + (bytes[at++] - '0');
    }
    g.Width = fields[0];
    g.Height = fields[1];
    if (at >= bytes.size()) return Gray();
    // Exactly one white-space byte separates header and pixels. Skipping more would eat pixels
    // whose values happen to be 10 or 32 and shift the picture.
    g.Pixels = bytes.substr(at + 1);
    if (g.Pixels.size() < (size_t)g.Width * g.Height) return Gray();
    return g;
}

/* Share of the dark pixels of a that have a dark pixel of b within one
   pixel: rasterisers may put an edge one pixel apart, never more. */
double Covered(const Gray &a, const Gray &b)
{
    long dark = 0, covered = 0;
    for (int y = 0; y < a.Height; y++)
        for (int x = 0; x < a.Width; x++) {
            if (!a.Dark(x, y)) continue;
            dark++;
            // The search covers the pixel itself and its eight neighbours, and both loops stop at
            // the first hit.
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; dy++)
                for (int dx = -1; dx <= 1 && !near; dx++) near = b.Dark(x + dx, y + dy);
            covered += near;
        }
    // A blank picture gives 0, not full agreement, so a drawing that vanished fails the
    // comparison.
    return dark ? (double)covered / dark : 0;
}

TEST(Gl2Draw, RenderedDrawingsMatchTheSamePostScriptThroughGhostscript)
{
    struct Case {
        const char *name;
        std::string program;
        // The reference in points, worked out by hand from the program. For the circle, centre
        // 4064 is 17.01 + 288 = 305.01 and 36 + 288 = 324, and radius 2032 is 144. In the ellipse
        // one user unit is 2 plotter units across and 1 up, so radius 1016 becomes 144 by 72. In
        // the rotated frame Y runs left from 578.27, so 1016 gives 506.27. Pen widths are in
        // millimetres: 1 is 2.83 points.
        std::string postscript;
    } cases[] = {
        {"line", "IN;SP1;PW1;PA1016,1016;PD5080,3048;", "2.83 setlinewidth 89.01 108 moveto 377.01 252 lineto stroke"},
        {"box in user units", "IN;SP1;PW0.5;IP1016,1016,5080,5080;SC0,10,0,10;PA0,0;PD10,0,10,5,0,5,0,0;",
         "1.42 setlinewidth 89.01 108 moveto 377.01 108 lineto 377.01 252 lineto 89.01 252 lineto closepath stroke"},
        {"circle", "IN;SP1;PW0.5;PA4064,4064;CI2032;", "1.42 setlinewidth 305.01 324 144 0 360 arc closepath stroke"},
        {"wedge", "IN;SP1;PA4064,4064;WG2032,0,90;", "305.01 324 moveto 305.01 324 144 0 90 arc closepath fill"},
        {"filled polygon", "IN;SP1;PA1016,1016;PM0;PD5080,1016,3048,4064;PM2;FP;",
         "89.01 108 moveto 377.01 108 lineto 233.01 324 lineto closepath fill"},
        {"ellipse by unequal scaling", "IN;SP1;PW0.5;SC0,2,0,1,2;PA2032,4064;CI1016;",
         "matrix currentmatrix 305.01 324 translate 2 1 scale 0 0 72 0 360 arc closepath setmatrix "
         "1.42 setlinewidth stroke"},
        {"hatch through the anchor corner", "IN;SP1;PW0.5;FT3,254,0;PA1016,1016;RR2032,1016;",
         "89.01 108 144 72 rectclip 1.42 setlinewidth 108 18 180 { dup 89.01 exch moveto 233.01 exch lineto } for stroke"},
        {"rotated frame", "IN;RO90;IP;SP1;PW1;PA1016,1016;PD3048,1016;",
         "2.83 setlinewidth 506.27 108 moveto 506.27 252 lineto stroke"},
    };
    for (const Case &c : cases) {
        // A new directory for each case keeps an image from an earlier case from being compared
        // when a tool writes nothing.
        ScratchDir dir;
        RunResult r = ConvertBytes(Block(c.program), {});
        ASSERT_EQ(r.ExitCode, 0) << c.name;
        WriteFileBytes(dir.Path("gl2.pdf"), r.Pdf);
        // The page size is set to that of the converter's A4 page; otherwise the two images would
        // not line up pixel for pixel.
        WriteFileBytes(dir.Path("ref.ps"), "%!PS\n<< /PageSize [595.28 841.88] >> setpagedevice\n" + c.postscript +
                                               "\nshowpage\n");
        // Both tools render at 100 dots an inch, and smoothing is off for the PDF so that thin
        // lines stay black instead of turning grey past the 128 threshold. The && chain makes a
        // failure of either tool the result of the whole command.
        std::string render = "cd '" + dir.Dir + "' && pdftoppm -r 100 -gray -aa no -aaVector no gl2.pdf gl2 && " +
                             "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r100 -sOutputFile=ref.pgm ref.ps";
        ASSERT_EQ(std::system(render.c_str()), 0) << c.name;
        Gray mine = ReadPgm(dir.Path("gl2-1.pgm")), ref = ReadPgm(dir.Path("ref.pgm"));
        ASSERT_GT(mine.Width, 0) << c.name;
        ASSERT_GT(ref.Width, 0) << c.name;
        // Both directions are needed: the first finds marks the converter drew that the reference
        // lacks, the second finds reference marks it left out. The 3 percent left covers odd
        // pixels at corners and line ends.
        EXPECT_GT(Covered(mine, ref), 0.97) << c.name;
        EXPECT_GT(Covered(ref, mine), 0.97) << c.name;
    }
}

/* ---- hostile blocks: bounded, no crash, a sound PDF */

TEST(Gl2Draw, HostileBlocksStayBoundedAndGiveASoundPdf)
{
    std::string endlessPe = "IN;SP1;PE";
    // Each pair of bytes is 1016, so this is 200000 relative points running ever further off the
    // page, with no semicolon to end them.
    for (int i = 0; i < 400000; i++) endlessPe += "o\xde";
    std::string manyPoints = "IN;SP1;PM0;PD";
    // 80000 points that jump back whenever a remainder wraps. Each pair ends in a comma, so the
    // 0,0 added below completes the list.
    for (int i = 0; i < 80000; i++) manyPoints += std::to_string(i % 3000) + "," + std::to_string(i % 2000) + ",";
    manyPoints += "0,0;PM2;FP;EP;";
    struct Case {
        const char *name;
        // Jobs built without Block have no closing ESC % 0 A, so the input ends inside the label,
        // polygon or polyline.
        std::string job;
    } cases[] = {
        {"huge coordinates", Block("IN;SP1;PA0,0;PD99999999999999999999,-99999999999999999999,1e308,5;CI1e300;")},
        {"endless encoded polyline", ESC + "%0B" + endlessPe},
        {"polygon beyond the buffer", Block(manyPoints)},
        {"tiny chord angles", Block("IN;SP1;PA3000,3000;CI500,0.000001;AA0,0,360000,0.0001;WG100,0,359,0.00001;")},
        {"zero scaling and frame", ESC + "*c0x0y0T" + ESC + "*c0.0001k0.0001L" +
                                       Block("IN;IP0,0,0,0;SC0,0,0,0;SC1,1,1,1,2;SC0,0,0,0,1;PD1,1;CI1;LBx\x03")},
        {"unterminated label", ESC + "%0BIN;SP1;PA100,100;LB" + std::string(20000, 'A')},
        {"unterminated polygon", ESC + "%0BIN;SP1;PM0;PD100,100,200,300"},
        {"huge hatch spacing and label size", Block("IN;SP1;FT3,0.0000001,45;RR9000,9000;SI99999,99999;LBx\x03")},
    };
    for (const Case &c : cases) {
        RunResult r = ConvertBytes(c.job, {});
        // A check that does not stop the test, so one failing case does not hide the others.
        EXPECT_EQ(r.ExitCode, 0) << c.name;
        std::string why;
        EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << c.name << ": " << why;
    }
}

} // namespace
