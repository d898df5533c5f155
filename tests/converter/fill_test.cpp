#include "graphics_page.h"

#include "base/base.h"
#include "frontend/frontend.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

/* The cursor at (300, 600) PCL units lies at 89.01, 697.88 on A4. */
const char *const Corner = "89.01 697.88";

struct FillCase {
    const char *Name;
    int Value;
    int PatternId;
    int ColourMode;
    int Pen;
    std::string Main;
    std::string Pre;
    int HasContent;
};

}  // namespace

class Fill : public GraphicsPage {
protected:
    void Rectangle(int width, int height)
    {
        PCL.CursorX = 300;
        PCL.CursorY = 600;
        PCL.RectWidth = width;
        PCL.RectHeight = height;
    }
};

TEST_F(Fill, FillTypesWriteTheirOperators)
{
    const std::string rect = std::string(Corner) + " 36.00 -7.20 re f ";
    const std::string red = "/DeviceRGB cs 1.00 0.00 0.00 sc\r\n";
    const std::string black = "/DeviceRGB cs 0 0 0 sc\r\n";
    const std::vector<FillCase> cases = {
        {"solid black", 0, 0, COLOUR_SIMPLE_BW, 1, rect + "\r\n", "", 1},
        {"white", 1, 0, COLOUR_SIMPLE_BW, 1, "1 g " + rect + "0 g\r\n", "", 1},
        {"15 % shading is grey 0.84 beneath", 2, 15, COLOUR_SIMPLE_BW, 1, "",
         "0.84 g " + rect + "0 g\r\n", 1},
        {"50 % shading is level 51", 2, 50, COLOUR_SIMPLE_BW, 1, "", "0.49 g " + rect + "0 g\r\n", 1},
        {"shading 100 is solid black", 2, 100, COLOUR_SIMPLE_BW, 1, rect + "\r\n", "", 1},
        {"shading 0 draws nothing", 2, 0, COLOUR_SIMPLE_BW, 1, "", "", 0},
        {"user pattern is 50 % grey", 4, 7, COLOUR_SIMPLE_BW, 1, "", "0.50 g " + rect + "0 g\r\n", 1},
        {"current pattern is 50 % grey", 5, 7, COLOUR_SIMPLE_BW, 1, "", "0.50 g " + rect + "0 g\r\n", 1},
        {"unknown fill type draws nothing", 6, 1, COLOUR_SIMPLE_BW, 1, "", "", 0},
        {"red pen: colour before, reset after", 0, 0, COLOUR_SIMPLE_RGB, 1, red + rect + "\r\n" + black, "", 1},
        {"RGB pen 0 is black: no colour", 0, 0, COLOUR_SIMPLE_RGB, 0, rect + "\r\n", "", 1},
        {"RGB pen 11 is pen 3", 0, 0, COLOUR_SIMPLE_RGB, 11,
         "/DeviceRGB cs 1.00 1.00 0.00 sc\r\n" + rect + "\r\n" + black, "", 1},
        {"CMY pen 2 is magenta", 0, 0, COLOUR_SIMPLE_CMY, 2,
         "/DeviceCMYK cs 0.00 1.00 0.00 0.00 sc\r\n" + rect + "\r\n" + black, "", 1},
        {"CMY pen 7 is black: no colour", 0, 0, COLOUR_SIMPLE_CMY, 7, rect + "\r\n", "", 1},
        {"palette colours draw black, then reset", 0, 0, COLOUR_PALETTE, 5, rect + "\r\n" + black, "", 1},
        {"negative RGB pen sets no colour", 0, 0, COLOUR_SIMPLE_RGB, -3, rect + "\r\n" + black, "", 1},
        {"shading colour is scaled by its grey", 2, 15, COLOUR_SIMPLE_RGB, 1, "",
         "0.84 g /DeviceRGB cs 0.84 0.00 0.00 sc\r\n" + rect + black + "0 g\r\n", 1},
        {"hatch 7 sets and resets the colour only", 3, 7, COLOUR_SIMPLE_RGB, 1, red + black, "", 1},
        {"hatch 0 sets and resets the colour only", 3, 0, COLOUR_SIMPLE_RGB, 1, red + black, "", 1},
    };
    for (const FillCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        Rectangle(150, 30);
        PCL.PatternId = c.PatternId;
        PCL.ColourMode = c.ColourMode;
        PCL.Pen = c.Pen;
        PCL_FillRectangleCommand(c.Value);
        EXPECT_EQ(Main(), c.Main);
        EXPECT_EQ(Pre(), c.Pre);
        EXPECT_EQ(PDF.PageHasContent, c.HasContent);
        EXPECT_DOUBLE_EQ(PCL.CursorX, 300);
        EXPECT_DOUBLE_EQ(PCL.CursorY, 600);
    }
}

TEST_F(Fill, WithoutPreStreamShadingGoesIntoThePageStream)
{
    Settings.ShadesBeneath = 0;
    Rectangle(150, 30);
    PCL.PatternId = 15;
    PCL_FillRectangleCommand(0);
    PCL_FillRectangleCommand(2);
    EXPECT_EQ(Main(), std::string(Corner) + " 36.00 -7.20 re f \r\n0.84 g " + Corner + " 36.00 -7.20 re f 0 g\r\n");
    EXPECT_EQ(Pre(), "");
}

TEST_F(Fill, CrossHatchesDrawLinesAnEighteenthOfAnInchApart)
{
    /* 40 x 20 units at (300, 600): lines at 0, 16.67, 33.33 ... units. */
    const std::string horizontal = "89.01 697.88 9.60 -0.24 re f \r\n89.01 693.88 9.60 -0.24 re f \r\n";
    const std::string vertical = "89.01 697.88 0.24 -4.80 re f \r\n93.01 697.88 0.24 -4.80 re f \r\n"
                                 "97.01 697.88 0.24 -4.80 re f \r\n";
    const std::string clip = "q 89.01 697.88 9.60 -4.80 re W n 0.34 w\r\n";
    const std::string rising = clip +
                               "89.01 697.88 m 84.21 693.08 l S\r\n"
                               "93.01 697.88 m 88.21 693.08 l S\r\n"
                               "97.01 697.88 m 92.21 693.08 l S\r\n"
                               "101.01 697.88 m 96.21 693.08 l S\r\n"
                               "Q\r\n";
    const std::string falling = clip +
                                "89.01 693.08 m 84.21 697.88 l S\r\n"
                                "93.01 693.08 m 88.21 697.88 l S\r\n"
                                "97.01 693.08 m 92.21 697.88 l S\r\n"
                                "101.01 693.08 m 96.21 697.88 l S\r\n"
                                "Q\r\n";
    const std::string expected[] = {horizontal, vertical, rising, falling, horizontal + vertical,
                                    rising + falling};
    for (int hatch = 1; hatch <= 6; hatch++) {
        SCOPED_TRACE(hatch);
        TearDown();
        SetUp();
        Rectangle(40, 20);
        PCL.PatternId = hatch;
        PCL_FillRectangleCommand(3);
        EXPECT_EQ(Main(), expected[hatch - 1]);
        EXPECT_EQ(PDF.PageHasContent, 1);
    }
}

TEST_F(Fill, RectanglesFollowThePrintDirection)
{
    /* 150 wide, 30 high at (300, 600): the width runs along the rotated X
       axis, the height down the rotated Y axis. */
    const char *const expected[4] = {
        "89.01 697.88 36.00 -7.20 re f \r\n",  /* to the right and down */
        "89.01 733.88 7.20 -36.00 re f \r\n",  /* up the page and to the right */
        "53.01 705.08 36.00 -7.20 re f \r\n",  /* to the left and up */
        "81.81 697.88 7.20 -36.00 re f \r\n",  /* down the page and to the left */
    };
    for (int direction = 0; direction < 4; direction++) {
        SCOPED_TRACE(direction);
        TearDown();
        SetUp();
        Rectangle(150, 30);
        PCL.PrintDirection = direction;
        PCL_FillRectangleCommand(0);
        EXPECT_EQ(Main(), expected[direction]);
    }
}

TEST_F(Fill, HatchesTurnWithThePrintDirection)
{
    /* Horizontal lines in direction 90 run up the page: on the page they
       are the vertical lines of a 40 x 20 area whose top is at 580. */
    Rectangle(20, 40);
    PCL.PrintDirection = 1;
    PCL.PatternId = 1;
    PCL_FillRectangleCommand(3);
    EXPECT_EQ(Main(), "89.01 702.68 0.24 -4.80 re f \r\n93.01 702.68 0.24 -4.80 re f \r\n"
                      "97.01 702.68 0.24 -4.80 re f \r\n");
}

TEST_F(Fill, ZeroHeightDrawsNoHatchLineButAFlatSolid)
{
    Rectangle(150, 0);
    PCL.PatternId = 1;
    PCL_FillRectangleCommand(3);
    EXPECT_EQ(Main(), "");
    PCL_FillRectangleCommand(0);
    std::string content = Main();
    EXPECT_EQ(content.rfind(std::string(Corner) + " 36.00 ", 0), 0u) << content;
    EXPECT_NE(content.find("0.00 re f \r\n"), std::string::npos) << content;
}

TEST_F(Fill, RectanglesStopEighteenPointsInsideTheRightEdge)
{
    struct LimitCase {
        int Landscape;
        double X;
        const char *Expected;
    };
    /* A4 portrait: (595.28 - 17.01 - 18) points = 2334.46 units;
       landscape: (841.88 - 35.01) points = 3361.96 units. */
    const LimitCase cases[] = {
        {0, 2300, "569.01 697.88 8.27 -7.20 re f \r\n"},
        {0, 2200, "545.01 697.88 24.00 -7.20 re f \r\n"},
        {0, 2334.4, "577.27 697.88 0.01 -7.20 re f \r\n"},
        {0, 2335, ""},
        {0, 2400, ""},
        {1, 3300, "809.01 451.28 14.87 -7.20 re f \r\n"},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.X);
        TearDown();
        SetUp();
        if (c.Landscape) SetLandscape();
        Rectangle(100, 30);
        PCL.CursorX = c.X;
        PCL_FillRectangleCommand(0);
        EXPECT_EQ(Main(), c.Expected);
        EXPECT_EQ(PDF.PageHasContent, c.Expected[0] ? 1 : 0);
    }
}

TEST_F(Fill, RunawayHatchHeightIsBounded)
{
    Rectangle(40, 2000000000);
    PCL.PatternId = 5;
    PCL_FillRectangleCommand(3);
    std::string content = Main();
    size_t lines = 0;
    for (size_t at = 0; (at = content.find("re f", at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, 10000u + 3u);   /* the bounded horizontal group, then 3 vertical lines */
}

TEST_F(Fill, ShadeLevelsByPatternId)
{
    const int table[][2] = {{-5, 0}, {0, 0},  {1, 2},   {2, 2},   {3, 7},   {10, 7},  {11, 16},
                            {20, 16}, {21, 31}, {40, 31}, {41, 51}, {60, 51}, {61, 71}, {80, 71},
                            {81, 90}, {99, 90}, {100, 0}, {5000, 0}};
    for (const auto &row : table) EXPECT_EQ(PCL_ShadeLevel(row[0]), row[1]) << row[0];
}

TEST_F(Fill, FillColourIsScaledByTheIntensity)
{
    PCL.ColourMode = COLOUR_SIMPLE_RGB;
    PCL.Pen = 6;
    PCL_SetFillColour(&PDF.PageStream, 0.5);
    PCL.ColourMode = COLOUR_SIMPLE_CMY;
    PCL.Pen = 0;                  /* CMY 0 is white */
    PCL_SetFillColour(&PDF.PageStream, 0.25);
    PCL.Pen = 13;
    PCL_SetFillColour(&PDF.PageStream, 0.25);
    EXPECT_EQ(Main(), "/DeviceRGB cs 0.00 0.50 0.50 sc\r\n"
                      "/DeviceCMYK cs 0.00 0.00 0.00 0.00 sc\r\n"
                      "/DeviceCMYK cs 0.25 0.00 0.25 0.00 sc\r\n");
}

TEST_F(Fill, BlackAndWhiteModeReportsPensItCannotShow)
{
    FILE *log = tmpfile();
    ASSERT_NE(log, nullptr);
    ::Stream saved = ErrorFile;
    StreamBindStandard(&ErrorFile, log);
    Settings.Debug = 1;
    Rectangle(150, 30);
    const int pens[] = {0, 1, 2, 3, -1};
    for (int pen : pens) {
        PCL.Pen = pen;
        PCL_FillRectangleCommand(0);
    }
    fflush(log);
    rewind(log);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, log)) > 0) text.append(buffer, n);
    ErrorFile = saved;
    fclose(log);

    EXPECT_NE(text.find("Ignoring Pen 0 for COLOUR_SIMPLE_BW"), std::string::npos) << text;
    EXPECT_NE(text.find("Ignoring Pen 2 for COLOUR_SIMPLE_BW"), std::string::npos) << text;
    EXPECT_NE(text.find("Ignoring Pen -1 for COLOUR_SIMPLE_BW"), std::string::npos) << text;
    EXPECT_EQ(text.find("Ignoring Pen 1 "), std::string::npos) << text;
    EXPECT_EQ(text.find("Ignoring Pen 3 "), std::string::npos) << text;
    /* Every fill still draws, in black. */
    std::string one = std::string(Corner) + " 36.00 -7.20 re f \r\n";
    EXPECT_EQ(Main(), one + one + one + one + one);
}
