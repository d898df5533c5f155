#include "fax_decode.h"
#include "graphics_page.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

/* The inline image of a content stream, rows top first, with the dots as
   PCL sent them (the image bytes are inverted and stored bottom row first;
   fax-coded data is decoded by Ghostscript). */
struct Image {
    int W = -1, H = -1;
    bool RunLength = false;
    bool Fax = false;
    std::vector<std::string> Rows;
};

std::string RunLengthDecode(const std::string &data, size_t *used)
{
    std::string out;
    size_t i = 0;
    while (i < data.size()) {
        unsigned char len = data[i++];
        if (len == 128) break;
        if (len < 128) {
            out.append(data, i, len + 1);
            i += len + 1;
        } else {
            out.append(257 - len, data[i++]);
        }
    }
    *used = i;
    return out;
}

Image ParseImage(const std::string &content)
{
    Image image;
    size_t bi = content.find("BI /W ");
    if (bi == std::string::npos) return image;
    sscanf(content.c_str() + bi, "BI /W %d /H %d", &image.W, &image.H);
    size_t id = content.find("/IM true ID ", bi);
    if (id == std::string::npos || image.W <= 0 || image.H <= 0) return image;
    std::string header = content.substr(bi, id - bi);
    image.RunLength = header.find("/F [/RL]") != std::string::npos;
    image.Fax = header.find("/F /CCF /DP << /K -1 /Columns " + std::to_string(image.W) + " /Rows " +
                            std::to_string(image.H) + " >>") != std::string::npos;
    std::string data = content.substr(id + 12);
    size_t used = 0;
    std::string bytes;
    if (image.Fax) {
        used = data.rfind("\r\nEI Q\r\n");
        if (used == std::string::npos) used = 0;
        bytes = GhostscriptFaxDecode(data.substr(0, used), image.W, image.H);
    } else if (image.RunLength) {
        bytes = RunLengthDecode(data, &used);
    } else {
        used = static_cast<size_t>(image.W / 8) * image.H;
        bytes = data.substr(0, used);
    }
    EXPECT_EQ(content.substr(id + 12 + used), "\r\nEI Q\r\n");
    size_t rowBytes = image.W / 8;
    EXPECT_EQ(bytes.size(), rowBytes * image.H);
    for (int r = image.H - 1; r >= 0; r--) {
        std::string row = bytes.substr(r * rowBytes, rowBytes);
        for (char &c : row) c = static_cast<char>(255 - static_cast<unsigned char>(c));
        image.Rows.push_back(row);
    }
    return image;
}

std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

/* One step of a picture: a row transfer of the given bytes, or a Y offset. */
struct Step {
    bool Offset;
    std::string Data;   /* row bytes, or unused */
    int Rows;           /* offset rows */
};
Step Row(const std::string &data) { return {false, data, 0}; }
Step Skip(int rows) { return {true, "", rows}; }

struct DecodeCase {
    const char *Name;
    int Compression;
    std::vector<Step> Steps;
    std::vector<std::string> Expected;   /* stored rows, cut to the widest row */
};

std::string Repeat(const std::string &s, int times)
{
    std::string out;
    while (times-- > 0) out += s;
    return out;
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

bool StartsWith(const std::string &s, const std::string &prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool EndsWith(const std::string &s, const std::string &suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

class Raster : public GraphicsPage {
protected:
    void Send(const std::string &bytes)
    {
        ByteSource in(bytes);
        PCL_RasterData(&in.S, static_cast<int>(bytes.size()));
    }
    /* More than memory keeps, so that the picture goes on in its
       temporary file. */
    void SendSpillingRows()
    {
        for (int i = 0; i < 1100; i++) {
            /* Every byte differs from the row above, so no row is cheap. */
            std::string dots;
            for (int k = 0; k < 1050; k++) dots.push_back(static_cast<char>((i + k) | 1));
            Send(dots);
        }
    }
    void RunCase(const DecodeCase &c)
    {
        PCL.Raster.Compression = c.Compression;
        PCL_StartRaster(1);
        for (const Step &s : c.Steps) {
            if (s.Offset)
                PCL_RasterOffset(s.Rows);
            else
                Send(s.Data);
        }
        PCL_EndRaster();
    }
};

TEST_F(Raster, EachCompressionDecodesRowsIntoTheSeedRow)
{
    const std::string longRow(1100, '\x5a');
    const std::vector<DecodeCase> cases = {
        {"unencoded bytes are copied", 0, {Row(Bytes({0x12, 0x34}))}, {Bytes({0x12, 0x34})}},
        {"shorter rows are padded with no ink", 0,
         {Row(Bytes({1, 2, 3})), Row(Bytes({4}))}, {Bytes({1, 2, 3}), Bytes({4, 0, 0})}},
        {"unencoded transfer past 1050 bytes is cut", 0, {Row(longRow)}, {longRow.substr(0, 1050)}},
        {"run-length pairs repeat the byte count + 1 times", 1,
         {Row(Bytes({2, 0xAA, 0, 0x55}))}, {Bytes({0xAA, 0xAA, 0xAA, 0x55})}},
        {"run-length odd count ignores the last byte", 1,
         {Row(Bytes({1, 0x11, 0x07}))}, {Bytes({0x11, 0x11})}},
        {"run-length repeats stop at 1050 bytes", 1,
         {Row(Bytes({255, 1, 255, 1, 255, 1, 255, 1, 255, 1}))}, {std::string(1050, '\x01')}},
        {"PackBits 128 skipped, 255 doubles, 0 copies one", 2,
         {Row(Bytes({128, 255, 0x11, 0, 0x22, 1, 0x33, 0x44, 253, 0x66}))},
         {Bytes({0x11, 0x11, 0x22, 0x33, 0x44, 0x66, 0x66, 0x66, 0x66})}},
        {"PackBits literal cut at the end of the transfer", 2,
         {Row(Bytes({5, 1, 2}))}, {Bytes({1, 2})}},
        {"PackBits repeat as the last byte is ignored", 2,
         {Row(Bytes({0, 9, 250}))}, {Bytes({9})}},
        {"PackBits repeats stop at 1050 bytes", 2,
         {Row(Repeat(Bytes({0x81, 7}), 9))}, {std::string(1050, '\x07')}},
        {"delta row replaces at offsets, keeps the rest, empty row repeats", 3,
         {Row(Bytes({0x20, 0xAA, 0xBB})), Row(""), Row(Bytes({0x01, 0xCC})), Row(Bytes({0x00}))},
         {Bytes({0xAA, 0xBB}), Bytes({0xAA, 0xBB}), Bytes({0xAA, 0xCC}), Bytes({0xAA, 0xCC})}},
        {"delta row after a Y offset starts from zeros", 3,
         {Row(Bytes({0x20, 0xAA, 0xBB})), Skip(1), Row(""), Row(Bytes({0x01, 0xDD}))},
         {Bytes({0xAA, 0xBB}), Zeros(2), Zeros(2), Bytes({0x00, 0xDD})}},
        {"delta offset 31 + 255 + 255 + 4 skips 545 bytes", 3,
         {Row(Bytes({0x1F, 255, 255, 4, 0x77}))}, {Zeros(545) + "\x77"}},
        {"delta replace count is cut at the end of the transfer", 3,
         {Row(Bytes({0xE0, 1, 2}))}, {Bytes({1, 2})}},
        {"delta offset past 1050 bytes stores nothing", 3,
         {Row(Bytes({0x1F, 255, 255, 255, 255, 16, 0x99}))}, {Zeros(1050)}},
        {"delta replace across byte 1050 keeps what fits", 3,
         {Row(Bytes({0x5F, 255, 255, 255, 252, 0x01, 0x02, 0x03}))},
         {Zeros(1048) + Bytes({0x01, 0x02})}},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        RunCase(c);
        Image image = ParseImage(Main());
        EXPECT_EQ(image.Rows, c.Expected);
        EXPECT_FALSE(image.RunLength);
    }
}

TEST_F(Raster, RowsLongerThanTheSeedRowLeaveTheNextFieldsAlone)
{
    PCL.RectWidth = 1234;
    PCL.RectHeight = 5678;
    PCL.PatternId = 42;
    for (int compression = 0; compression <= 3; compression++) {
        SCOPED_TRACE(compression);
        PCL.Raster.Compression = compression;
        PCL_StartRaster(1);
        Send(std::string(3000, compression == 3 ? '\xFF' : '\x7F'));
        EXPECT_LE(PCL.Raster.RowBytes, 1050);
        PCL_EndRaster();
    }
    EXPECT_EQ(PCL.RectWidth, 1234);
    EXPECT_EQ(PCL.RectHeight, 5678);
    EXPECT_EQ(PCL.PatternId, 42);
}

TEST_F(Raster, SixteenByThreeDotsAtSeventyFiveDpi)
{
    Settings.Compression = COMPRESS_NONE;
    PCL.CursorX = 300;
    PCL.CursorY = 600;
    PCL_StartRaster(1);
    Send(Bytes({0xF0, 0x0F}));
    Send(Bytes({0xFF, 0x00}));
    Send(Bytes({0x00, 0x01}));
    EXPECT_DOUBLE_EQ(PCL.CursorY, 612);   /* 300 / 75 units a row */
    PCL_EndRaster();

    /* x = 17.01 + 72, y = 841.88 - 144; 16 dots of 4 units, 3 rows of 4.
       The fax code of these rows is shorter than their run-length code. */
    std::string content = Main();
    std::string header =
        "q 15.36 0 0 -2.88 89.01 697.88 cm\r\nBI /W 16 /H 3 /BPC 1 /F /CCF /DP << /K -1 /Columns 16 /Rows 3 >> "
        "/IM true ID ";
    EXPECT_TRUE(StartsWith(content, header)) << content;
    EXPECT_EQ(ParseImage(content).Rows,
              (std::vector<std::string>{Bytes({0xF0, 0x0F}), Bytes({0xFF, 0x00}), Bytes({0x00, 0x01})}));
    EXPECT_EQ(PDF.PageHasContent, 1);
    EXPECT_FALSE(PCL_RasterInProgress());
}

TEST_F(Raster, RunLengthRunsAreAtMost120Long)
{
    Settings.Compression = COMPRESS_NONE;
    PCL_StartRaster(1);
    Send(Zeros(200));
    Send(Bytes({0x00, 0x00, 0x01, 0x02}) + std::string(196, '\x02'));
    PCL_EndRaster();
    std::string content = Main();
    size_t id = content.find("ID ");
    ASSERT_NE(id, std::string::npos);
    /* Bottom row first: FF FF, then FE, then 197 x FD (120 + 77); then the
       top row, 200 x FF (120 + 80); then the end of data. */
    std::string expected = Bytes({255, 0xFF, 0, 0xFE, 137, 0xFD, 180, 0xFD, 137, 0xFF, 177, 0xFF, 128});
    EXPECT_EQ(content.substr(id + 3), expected + "\r\nEI Q\r\n");
    EXPECT_EQ(ParseImage(content).Rows, (std::vector<std::string>{
        Zeros(200), Bytes({0, 0, 1}) + std::string(197, '\x02')}));
}

TEST_F(Raster, ClipOnlyWhenSourceWidthAndHeightAreBothSet)
{
    struct ClipCase {
        int Width, Height;
        const char *Clip;
    };
    const ClipCase cases[] = {
        {16, 3, "q 89.01 697.88 14.64 -2.16 re W n 15.36 0 0 -2.88 89.01 697.88 cm\r\n"},
        {-1, 3, "q 15.36 0 0 -2.88 89.01 697.88 cm\r\n"},
        {16, -1, "q 15.36 0 0 -2.88 89.01 697.88 cm\r\n"},
        {16, 0, "q 15.36 0 0 -2.88 89.01 697.88 cm\r\n"},
    };
    for (const ClipCase &c : cases) {
        SCOPED_TRACE(c.Width * 100 + c.Height);
        TearDown();
        SetUp();
        PCL.Raster.SourceWidth = c.Width;
        PCL.Raster.SourceHeight = c.Height;
        PCL.CursorX = 300;
        PCL.CursorY = 600;
        PCL_StartRaster(1);
        for (int i = 0; i < 3; i++) Send(Bytes({0xFF, 0xFF}));
        PCL_EndRaster();
        EXPECT_TRUE(StartsWith(Main(), c.Clip)) << Main();
    }
}

TEST_F(Raster, LandscapePresentationThreeRunsAlongMinusXAndRotates)
{
    SetLandscape();   /* A4 landscape: 841.88 x 595.28 */
    PCL.CursorX = 1000;
    PCL.CursorY = 200;
    PCL_StartRaster(1);
    Send(Bytes({0x80}));
    Send(Bytes({0x80}));
    EXPECT_DOUBLE_EQ(PCL.CursorX, 992);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 200);
    PCL_EndRaster();
    /* Rotation at the start X (17.01 + 240) and StartY (595.28 - 48). */
    EXPECT_EQ(Main().substr(0, Main().find("BI")),
              "q 0 -1 1 0 257.01 547.28 cm\r\n7.68 0 0 -1.92 0.00 0.00 cm\r\n");
}

TEST_F(Raster, LandscapeOtherPresentationRunsDownThePage)
{
    SetLandscape();
    PCL.Raster.Presentation = 0;
    PCL.CursorX = 1000;
    PCL.CursorY = 200;
    PCL_StartRaster(1);
    Send(Bytes({0x80}));
    EXPECT_DOUBLE_EQ(PCL.CursorX, 1000);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 204);
    PCL_EndRaster();
    EXPECT_EQ(Main().substr(0, Main().find("BI")), "q 7.68 0 0 -0.96 257.01 547.28 cm\r\n");
}

TEST_F(Raster, ResolutionSetsTheRowStepAndZeroFallsBackTo75)
{
    struct ResolutionCase {
        int Resolution;
        double Step;
        const char *Matrix;
    };
    const ResolutionCase cases[] = {
        {300, 1, "q 1.92 0 0 -0.48 17.01 841.88 cm"},
        {600, 0.5, "q 0.96 0 0 -0.24 17.01 841.88 cm"},
        {0, 4, "q 7.68 0 0 -1.92 17.01 841.88 cm"},
        {-300, 4, "q 7.68 0 0 -1.92 17.01 841.88 cm"},
    };
    for (const ResolutionCase &c : cases) {
        SCOPED_TRACE(c.Resolution);
        TearDown();
        SetUp();
        PCL.Raster.Resolution = c.Resolution;
        PCL_StartRaster(1);
        Send(Bytes({1}));
        Send(Bytes({1}));
        EXPECT_DOUBLE_EQ(PCL.CursorY, 2 * c.Step);
        PCL_EndRaster();
        EXPECT_TRUE(StartsWith(Main(), c.Matrix)) << Main();
    }
}

TEST_F(Raster, StartAtZeroMovesToTheLeftEdge)
{
    PCL.CursorX = 450;
    PCL.CursorY = 30;
    PCL_StartRaster(0);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 0);
    Send(Bytes({1}));
    PCL_EndRaster();
    EXPECT_TRUE(StartsWith(Main(), "q 7.68 0 0 -0.96 17.01 834.68 cm\r\n")) << Main();
}

TEST_F(Raster, DataWithoutStartBeginsAPictureAtTheCursor)
{
    PCL.CursorX = 300;
    PCL.CursorY = 600;
    EXPECT_FALSE(PCL_RasterInProgress());
    Send(Bytes({0xFF}));
    EXPECT_TRUE(PCL_RasterInProgress());
    PCL_RasterOffset(2);
    PCL_EndRaster();
    Image image = ParseImage(Main());
    EXPECT_EQ(image.H, 3);
    EXPECT_EQ(image.Rows, (std::vector<std::string>{Bytes({0xFF}), Zeros(1), Zeros(1)}));
    EXPECT_NE(Main().find("89.01 697.88 cm"), std::string::npos);
}

TEST_F(Raster, PicturesWithoutDotsDrawNothing)
{
    PCL_StartRaster(1);
    PCL_EndRaster();
    PCL_StartRaster(1);
    PCL_RasterOffset(5);          /* rows, but no bytes */
    EXPECT_DOUBLE_EQ(PCL.CursorY, 20);
    PCL_EndRaster();
    PCL_EndRaster();              /* a loose end does nothing */
    EXPECT_EQ(Main(), "");
    EXPECT_EQ(PDF.PageHasContent, 0);
}

TEST_F(Raster, StartDuringAPictureContinuesIt)
{
    PCL_StartRaster(1);
    Send(Bytes({0x0F}));
    PCL.CursorX = 900;
    PCL_StartRaster(0);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 900);
    Send(Bytes({0xF0}));
    PCL_EndRaster();
    EXPECT_EQ(ParseImage(Main()).Rows, (std::vector<std::string>{Bytes({0x0F}), Bytes({0xF0})}));
}

TEST_F(Raster, InputEndingInsideARowStoresNothingAndKeepsTheCursor)
{
    PCL_StartRaster(1);
    Send(Bytes({0x11}));
    {
        ByteSource in(Bytes({0x22, 0x33}));
        PCL_RasterData(&in.S, 5);
    }
    EXPECT_EQ(PCL.Raster.Rows, 1);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 4);
    EXPECT_TRUE(PCL_RasterInProgress());
    PCL_EndRaster();
    EXPECT_EQ(ParseImage(Main()).Rows, (std::vector<std::string>{Bytes({0x11})}));
}

TEST_F(Raster, RowTransferConsumesExactlyItsCount)
{
    for (int compression = 0; compression <= 3; compression++) {
        SCOPED_TRACE(compression);
        PCL.Raster.Compression = compression;
        PCL_StartRaster(1);
        ByteSource in(std::string(1200, '\x01') + "\x1b*rB");
        PCL_RasterData(&in.S, 1200);
        EXPECT_EQ(fgetc(in.S.File), 0x1b);
        PCL_EndRaster();
    }
}

TEST_F(Raster, TempFileIsMadeOnlyForLargePicturesAndRemovedEvenWhenKeepingTempFiles)
{
    Settings.KeepTempFiles = 1;
    PCL_StartRaster(1);
    Send(Bytes({1}));
    PCL_RasterOffset(5000);
    EXPECT_EQ(PCL.Raster.Stream.Name[0], 0);   /* held in memory */
    PCL_EndRaster();
    EXPECT_EQ(ParseImage(Main()).H, 5001);

    PCL_StartRaster(1);
    SendSpillingRows();
    std::string name = PCL.Raster.Stream.Name;
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(access(name.c_str(), F_OK), 0);
    PCL_EndRaster();
    EXPECT_NE(access(name.c_str(), F_OK), 0);
}

TEST_F(Raster, ResetDiscardsAnUnfinishedPictureAndRestoresStartValues)
{
    PCL.Raster.Resolution = 300;
    PCL.Raster.Presentation = 0;
    PCL.Raster.SourceWidth = 10;
    PCL.Raster.SourceHeight = 20;
    PCL_StartRaster(1);
    SendSpillingRows();
    PCL.Raster.Compression = 2;
    std::string name = PCL.Raster.Stream.Name;
    ASSERT_FALSE(name.empty());
    PCL_ResetRaster();
    EXPECT_FALSE(PCL_RasterInProgress());
    EXPECT_NE(access(name.c_str(), F_OK), 0);
    EXPECT_EQ(PCL.Raster.Resolution, 75);
    EXPECT_EQ(PCL.Raster.Presentation, 3);
    EXPECT_EQ(PCL.Raster.Compression, 0);
    EXPECT_EQ(PCL.Raster.SourceWidth, -1);
    EXPECT_EQ(PCL.Raster.SourceHeight, -1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(PCL.Raster.SeedRow), 1050), Zeros(1050));
    PCL_EndRaster();
    EXPECT_EQ(Main(), "");
}

TEST_F(Raster, UnreadableRowsLeaveThePageUntouched)
{
    PCL.ColourMode = COLOUR_SIMPLE_RGB;
    PCL.Pen = 1;
    PCL_StartRaster(1);
    SendSpillingRows();
    /* The file vanishes before the picture ends. */
    std::string name = PCL.Raster.Stream.Name;
    ASSERT_EQ(unlink(name.c_str()), 0);
    PCL_EndRaster();
    EXPECT_EQ(Main(), "");
    EXPECT_EQ(PDF.PageHasContent, 0);
    EXPECT_FALSE(PCL_RasterInProgress());
}

TEST_F(Raster, PictureLargerThanMemoryReadsBackFromItsFile)
{
    Settings.Compression = COMPRESS_NONE;
    PCL_StartRaster(1);
    std::vector<std::string> sent;
    for (int i = 0; i < 1500; i++) {
        std::string row(1050, '\0');
        for (int k = 0; k < 1050; k++) row[k] = static_cast<char>((i * 7 + k * 13) % 251);
        if (i % 100 == 50) {
            PCL_RasterOffset(3);
            for (int b = 0; b < 3; b++) sent.push_back(Zeros(1050));
        }
        Send(row);
        sent.push_back(row);
    }
    ASSERT_EQ(fflush(PCL.Raster.Stream.File), 0);
    struct stat st;
    ASSERT_EQ(stat(PCL.Raster.Stream.Name, &st), 0);
    EXPECT_GT(st.st_size, 0);
    PCL_EndRaster();
    Image image = ParseImage(Main());
    EXPECT_EQ(image.Rows, sent);
}

TEST_F(Raster, RowsThatShrinkRepeatAndChangeInPlacesComeBackExactly)
{
    /* Each row is kept as its difference from the row before; these rows
       make every kind of difference: shorter and longer rows, repeats,
       blank runs, and changes close together and far apart. */
    std::string wide, speckled;
    for (int k = 0; k < 1050; k++) wide.push_back(static_cast<char>(k * 37 + 11));
    speckled = wide;
    for (int k = 0; k < 1050; k += 3) speckled[k] = static_cast<char>(~speckled[k]);
    std::string nearEnd = wide;
    nearEnd[1049] = 0;
    const std::vector<Step> steps = {
        Row(wide), Row(Bytes({0x80, 0, 0, 0x01})), Row(Bytes({0x80, 0, 0, 0x01})),
        Row(Bytes({0x80, 0, 0, 0x01})), Skip(2), Row(wide), Row(speckled), Row(speckled),
        Row(nearEnd), Row(Zeros(1050)), Row(Bytes({0xFF})),
    };
    std::vector<std::string> expected;
    for (const Step &st : steps) {
        if (st.Offset) {
            for (int i = 0; i < st.Rows; i++) expected.push_back(Zeros(1050));
        } else {
            expected.push_back(st.Data + Zeros(1050 - st.Data.size()));
        }
    }
    for (int compression : {COMPRESS_NONE, COMPRESS_DEFAULT}) {
        SCOPED_TRACE(compression);
        TearDown();
        SetUp();
        Settings.Compression = compression;
        PCL_StartRaster(1);
        for (const Step &st : steps) {
            if (st.Offset) PCL_RasterOffset(st.Rows);
            else Send(st.Data);
        }
        PCL_EndRaster();
        EXPECT_EQ(ParseImage(Main()).Rows, expected);
    }
}

TEST_F(Raster, PictureIsPaintedInTheCurrentColour)
{
    PCL.ColourMode = COLOUR_SIMPLE_RGB;
    PCL.Pen = 2;
    PCL_StartRaster(1);
    Send(Bytes({0xFF}));
    PCL_EndRaster();
    std::string content = Main();
    EXPECT_TRUE(StartsWith(content, "/DeviceRGB cs 0.00 1.00 0.00 sc\r\nq ")) << content;
    EXPECT_TRUE(EndsWith(content, "\r\nEI Q\r\n/DeviceRGB cs 0 0 0 sc\r\n")) << content;
}

TEST_F(Raster, HugeOffsetIsBoundedAndReturnsQuickly)
{
    PCL_StartRaster(1);
    Send(Bytes({0x81}));
    PCL_RasterOffset(2000000000);
    EXPECT_DOUBLE_EQ(PCL.CursorY, 4.0 + 2000000000.0 * 4);
    Send(Bytes({0x82}));          /* beyond the bound: moves, not stored */
    PCL_EndRaster();
    Image image = ParseImage(Main());
    EXPECT_EQ(image.H, 65535);
    ASSERT_EQ(image.Rows.size(), 65535u);
    EXPECT_EQ(image.Rows.front(), Bytes({0x81}));
    EXPECT_EQ(image.Rows.back(), Zeros(1));
}

TEST_F(Raster, OffsetRowsBetweenDataRowsCostNoFile)
{
    PCL_StartRaster(1);
    Send(Bytes({0x81}));
    PCL_RasterOffset(60000);
    Send(Bytes({0x82}));
    /* Two short rows and a run of blank ones are three records in memory. */
    EXPECT_EQ(PCL.Raster.Stream.Name[0], 0);
    PCL_EndRaster();
    Image image = ParseImage(Main());
    ASSERT_EQ(image.Rows.size(), 60002u);
    EXPECT_EQ(image.Rows.front(), Bytes({0x81}));
    EXPECT_EQ(image.Rows[30000], Zeros(1));
    EXPECT_EQ(image.Rows.back(), Bytes({0x82}));
}
