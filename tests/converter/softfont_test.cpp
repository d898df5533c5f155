/*
 * Downloaded bitmap fonts: font headers and character blocks built here
 * from their byte layout, fed to the download operations, and the font
 * table entries they leave behind.
 */
#include "e2e_support.h"
#include "softfont_bytes.h"
#include "unit_support.h"
#include "base/base.h"
#include "fonts/fonts.h"
#include "frontend/frontend.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {


class SoftFont : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDefaults();
        FontStart();
        PCL.FontId = 0;
        PCL.CharCode = 0;
    }
    void TearDown() override { FontRelease(); }

    /* Downloads a header for id and returns the entry, or null. */
    FontRecord *Download(int id, const std::string &header)
    {
        PCL.FontId = id;
        ByteSource in(header);
        PCL_FontHeader(&in.S, (uint32_t)header.size());
        return FontFindById(id);
    }

    /* Downloads a character and returns what is left of the input. */
    std::string DownloadChar(int code, const std::string &block, const std::string &after = "")
    {
        PCL.CharCode = code;
        ByteSource in(block + after);
        PCL_CharacterData(&in.S, (uint32_t)block.size());
        return in.Rest();
    }
};

TEST_F(SoftFont, HeaderGivesPitchHeightResolutionAndSubstitution)
{
    struct Case {
        const char *name;
        int id;
        std::function<void(std::string &)> edit;
        std::function<void()> settings;
        double pitch, height, resolution;
        int substitute, codeShift;
    } cases[] = {
        {"plain 12 point", 1, [](std::string &) {}, [] {}, 10.0, 12.0, 300.0, 1, 0},
        {"-RA", 1, [](std::string &) {}, [] { Settings.SubstituteMin = 20.0; Settings.SubstituteMax = 10.0; },
         10.0, 12.0, 300.0, 0, 0},
        {"-RU:12 excludes 12", 1, [](std::string &) {}, [] { Settings.SubstituteMax = 12.0; }, 10.0, 12.0, 300.0, 0,
         0},
        {"-RL:12 excludes 12", 1, [](std::string &) {}, [] { Settings.SubstituteMin = 12.0; }, 10.0, 12.0, 300.0, 0,
         0},
        {"pitch 0 is 10 cpi", 1, [](std::string &b) { PutWord(b, 16, 0); }, [] {}, 10.0, 12.0, 300.0, 1, 0},
        {"pitch 100 is 12 cpi", 1, [](std::string &b) { PutWord(b, 16, 100); }, [] {}, 12.0, 12.0, 300.0, 1, 0},
        {"proportional without height takes the cell", 1,
         [](std::string &b) { b[13] = 1; PutWord(b, 18, 0); PutWord(b, 10, 150); }, [] {}, 10.0, 18.0, 300.0, 0, 0},
        {"symbol set 0B is never substituted", 1, [](std::string &b) { PutWord(b, 14, 2); }, [] {}, 10.0, 12.0,
         300.0, 0, 0},
        {"driver font", 16530, [](std::string &b) { b[25] = (char)254; PutWord(b, 18, 48); }, [] {}, 10.0, 12.0,
         300.0, 1, 1},
        {"driver font below 16530", 10000, [](std::string &b) { b[25] = (char)254; PutWord(b, 18, 48); }, [] {},
         10.0, 12.0, 300.0, 1, 0},
        {"driver font with -NOWIN", 16530, [](std::string &b) { b[25] = (char)254; PutWord(b, 18, 48); },
         [] { Settings.WinFontHandling = 0; }, 10.0, 2.88, 300.0, 0, 0},
        {"format 20 at 600 dpi", 1, [](std::string &b) { b[2] = 20; b.resize(68); PutWord(b, 64, 600); }, [] {},
         10.0, 12.0, 600.0, 1, 0},
        {"format 20 at 0 dpi keeps 300", 1, [](std::string &b) { b[2] = 20; b.resize(68); }, [] {}, 10.0, 12.0,
         300.0, 1, 0},
        {"format 0 ignores the resolution field", 1, [](std::string &b) { b.resize(68); PutWord(b, 64, 600); },
         [] {}, 10.0, 12.0, 300.0, 1, 0},
    };
    for (const Case &c : cases) {
        SetDefaults();
        c.settings();
        std::string header = SoftFontHeader();
        c.edit(header);
        FontRecord *f = Download(c.id, header);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_DOUBLE_EQ(f->Pitch, c.pitch) << c.name;
        EXPECT_NEAR(f->Height, c.height, 1e-9) << c.name;
        EXPECT_DOUBLE_EQ(f->Resolution, c.resolution) << c.name;
        EXPECT_EQ(f->Substitute, c.substitute) << c.name;
        EXPECT_EQ(f->CodeShift, c.codeShift) << c.name;
    }
}

TEST_F(SoftFont, HeaderFieldsAreCopiedIntoTheRecord)
{
    std::string h = SoftFontHeader();
    h[4] = 0;
    h[23] = 1;                              /* italic */
    h[24] = (char)-3;                       /* light */
    h[25] = 5;
    h[26] = 0x10;                           /* typeface 4101 */
    memcpy(&h[48], "Times Roman 12pt", 16);
    PutWord(h, 14, 341);                    /* 10U */
    const int before = MaxFont;
    FontRecord *f = Download(42, h);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MaxFont, before + 1);
    EXPECT_EQ(f->Id, 42);
    EXPECT_EQ(f->Style, 1);
    EXPECT_EQ(f->StrokeWeight, -3);
    EXPECT_EQ(f->Typeface, 4101);
    EXPECT_EQ(f->SymbolSet, 341);
    EXPECT_EQ(f->Spacing, 0);
    EXPECT_EQ(f->Scalable, 0);
    EXPECT_EQ(f->Permanent, 0);
    EXPECT_EQ(std::string(f->Name, 16), "Times Roman 12pt");
    EXPECT_EQ(f->BaseFont, 10);             /* Times, italic */
    for (int code = 0; code < 256; code++) {
        EXPECT_EQ(f->Widths[code], 0);
        EXPECT_EQ(f->Chars[code], nullptr);
    }
}

TEST_F(SoftFont, ShortHeaderStillMakesAFontWithABlankName)
{
    const int before = MaxFont;
    FontRecord *f = Download(3, SoftFontHeader(30));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(MaxFont, before + 1);
    EXPECT_EQ(std::string(f->Name, 16), std::string(16, ' '));
    EXPECT_DOUBLE_EQ(f->Pitch, 10.0);
    EXPECT_DOUBLE_EQ(f->Height, 12.0);
}

TEST_F(SoftFont, HeaderReadsExactlyItsCountAndNothingOnTruncatedOrUnknownFormat)
{
    const int before = MaxFont;
    {
        /* 100 bytes: the 32 after the first 68 are read and dropped. */
        std::string h = SoftFontHeader(100);
        PCL.FontId = 7;
        ByteSource in(h + "next");
        PCL_FontHeader(&in.S, (uint32_t)h.size());
        EXPECT_EQ(in.Rest(), "next");
        EXPECT_NE(FontFindById(7), nullptr);
    }
    {
        std::string h = SoftFontHeader();
        h[2] = 16;
        PCL.FontId = 8;
        ByteSource in(h + "next");
        PCL_FontHeader(&in.S, (uint32_t)h.size());
        EXPECT_EQ(in.Rest(), "next");
        EXPECT_EQ(FontFindById(8), nullptr);
    }
    {
        PCL.FontId = 9;
        ByteSource in(SoftFontHeader().substr(0, 20));
        PCL_FontHeader(&in.S, 64);
        EXPECT_EQ(FontFindById(9), nullptr);
    }
    EXPECT_EQ(MaxFont, before + 1);
}

TEST_F(SoftFont, SecondHeaderWithTheSameIdReplacesTheFirst)
{
    FontRecord *first = Download(5, SoftFontHeader());
    ASSERT_NE(first, nullptr);
    std::string h = SoftFontHeader();
    PutWord(h, 16, 100);
    FontRecord *second = Download(5, h);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(first->Deleted, 1);
    EXPECT_DOUBLE_EQ(second->Pitch, 12.0);
    DownloadChar(66, SoftFontCharBlock(8, 1, 40, "\xFF"));
    EXPECT_EQ(second->Widths[66], 10);
    EXPECT_EQ(first->Widths[66], 0);
}

TEST_F(SoftFont, AdvanceWidthIsRoundedFromQuarterDots)
{
    ASSERT_NE(Download(1, SoftFontHeader()), nullptr);
    struct Case {
        int deltaX, width;
    } cases[] = {{0, -1}, {41, 10}, {-41, -9}, {1, -1}, {2, 1}, {120, 30}, {-32768, -8191}};
    for (const Case &c : cases) {
        DownloadChar(70, SoftFontCharBlock(0, 0, c.deltaX, ""));
        EXPECT_EQ(FontFindById(1)->Widths[70], c.width) << "delta X " << c.deltaX;
    }
}

TEST_F(SoftFont, SubstitutedFontKeepsBitmapsOnlyAbove127)
{
    FontRecord *f = Download(1, SoftFontHeader());
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->Substitute, 1);
    const std::string rows("\x81\x40\x42\x00", 4);   /* 10 dots wide, 2 rows of 2 bytes */
    DownloadChar(65, SoftFontCharBlock(10, 2, 44, rows, 3, 20));
    EXPECT_EQ(f->Widths[65], 11);
    EXPECT_EQ(f->Chars[65], nullptr);

    DownloadChar(200, SoftFontCharBlock(10, 2, 44, rows, 3, 20));
    EXPECT_EQ(f->Widths[200], 11);
    const CharBitmap *b = f->Chars[200];
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->LeftOffset, -3);
    EXPECT_EQ(b->TopOffset, 20);
    EXPECT_EQ(b->Width, 10u);
    EXPECT_EQ(b->Height, 2u);
    EXPECT_EQ(b->BytesPerRow, 2u);
    EXPECT_EQ(b->Orientation, 0);
    EXPECT_EQ(std::string((const char *)b->Bits, 4), rows);

    /* A negative left offset is stored the same way. */
    DownloadChar(201, SoftFontCharBlock(10, 2, 44, rows, -3, -5));
    ASSERT_NE(f->Chars[201], nullptr);
    EXPECT_EQ(f->Chars[201]->LeftOffset, -3);
    EXPECT_EQ(f->Chars[201]->TopOffset, -5);
}

TEST_F(SoftFont, UnsubstitutedFontKeepsEveryBitmap)
{
    SetDefaults();
    Settings.SubstituteMin = 20.0;
    Settings.SubstituteMax = 10.0;
    FontRecord *f = Download(1, SoftFontHeader());
    ASSERT_NE(f, nullptr);
    DownloadChar(65, SoftFontCharBlock(8, 1, 40, "\x3C"));
    ASSERT_NE(f->Chars[65], nullptr);
    EXPECT_EQ(f->Chars[65]->Bits[0], 0x3C);
}

TEST_F(SoftFont, ControlCodeDownloadTurnsSubstitutionOff)
{
    FontRecord *f = Download(1, SoftFontHeader());
    ASSERT_NE(f, nullptr);
    DownloadChar(65, SoftFontCharBlock(8, 1, 40, "\x01"));
    EXPECT_EQ(f->Chars[65], nullptr);
    DownloadChar(6, SoftFontCharBlock(8, 1, 40, "\x02"));
    EXPECT_EQ(f->Substitute, 0);
    ASSERT_NE(f->Chars[6], nullptr);
    DownloadChar(66, SoftFontCharBlock(8, 1, 40, "\x03"));
    ASSERT_NE(f->Chars[66], nullptr);
    /* Downloaded before the change: a width, no bitmap. */
    EXPECT_EQ(f->Widths[65], 10);
    EXPECT_EQ(f->Chars[65], nullptr);
}

TEST_F(SoftFont, RefusedBlocksAreReadWholeAndLeaveNoBitmap)
{
    struct Case {
        const char *name;
        int code;
        std::string block;
        int width;  /* expected Widths entry; 0 = not recorded */
    };
    std::string continuation = SoftFontCharBlock(8, 1, 40, "\xFF");
    continuation[1] = 1;
    std::string class2 = SoftFontCharBlock(8, 1, 40, "\xFF");
    class2[3] = 2;
    std::string descriptor16 = SoftFontCharBlock(8, 1, 40, "\xFF\xFF\xFF");
    descriptor16[2] = 16;
    const Case cases[] = {
        {"continuation block", 200, continuation, 0},
        {"block shorter than its descriptor", 200, SoftFontCharBlock(8, 1, 40, "").substr(0, 10), 0},
        {"code above 255", 300, SoftFontCharBlock(8, 1, 40, "\xFF"), 0},
        {"negative code", -1, SoftFontCharBlock(8, 1, 40, "\xFF"), 0},
        {"compressed class", 200, class2, 10},
        {"other descriptor size", 200, descriptor16, 10},
        {"bitmap larger than the block", 200, SoftFontCharBlock(8, 4, 40, "\xFF\xFF"), 10},
        {"taller than 2000 dots", 200, SoftFontCharBlock(8, 2001, 40, std::string(2001, '\xFF')), 10},
        {"wider than 16384 dots", 200, SoftFontCharBlock(16385, 1, 40, std::string(2049, '\xFF')), 10},
    };
    for (const Case &c : cases) {
        FontRecord *f = Download(1, SoftFontHeader());
        ASSERT_NE(f, nullptr);
        f->Substitute = 0;
        EXPECT_EQ(DownloadChar(c.code, c.block, "next"), "next") << c.name;
        for (int code = 0; code < 256; code++) EXPECT_EQ(f->Chars[code], nullptr) << c.name;
        if (c.code >= 0 && c.code <= 255) {
            EXPECT_EQ(f->Widths[c.code], c.width) << c.name;
        }
    }
}

TEST_F(SoftFont, CharacterForAnUnknownIdIsReadAndIgnored)
{
    ASSERT_NE(Download(1, SoftFontHeader()), nullptr);
    PCL.FontId = 2;
    EXPECT_EQ(DownloadChar(200, SoftFontCharBlock(8, 1, 40, "\xFF"), "next"), "next");
    EXPECT_EQ(FontFindById(1)->Chars[200], nullptr);
    EXPECT_EQ(FontFindById(1)->Widths[200], 0);
}

TEST_F(SoftFont, TruncatedCharacterDefinesNothing)
{
    FontRecord *f = Download(1, SoftFontHeader());
    ASSERT_NE(f, nullptr);
    PCL.CharCode = 200;
    ByteSource in(SoftFontCharBlock(8, 2, 40, "\xFF"));
    PCL_CharacterData(&in.S, 18);
    EXPECT_EQ(f->Widths[200], 0);
    EXPECT_EQ(f->Chars[200], nullptr);
}

TEST_F(SoftFont, RedownloadReplacesTheBitmapWithoutLeaking)
{
    FontRecord *f = Download(1, SoftFontHeader());
    ASSERT_NE(f, nullptr);
    DownloadChar(200, SoftFontCharBlock(8, 2, 40, "\x01\x02"));
    const uint32_t held = MemoryUsed;
    DownloadChar(200, SoftFontCharBlock(8, 2, 40, "\x03\x04"));
    EXPECT_EQ(MemoryUsed, held);
    ASSERT_NE(f->Chars[200], nullptr);
    EXPECT_EQ(std::string((const char *)f->Chars[200]->Bits, 2), "\x03\x04");
}

TEST_F(SoftFont, OversizedBlockIsSkippedWithBoundedMemory)
{
    FontRecord *f = Download(1, SoftFontHeader());
    ASSERT_NE(f, nullptr);
    std::string block = SoftFontCharBlock(8, 1, 40, "\x5A") + std::string(10 * 1024 * 1024, '\0');
    MemoryPeak = MemoryUsed;
    EXPECT_EQ(DownloadChar(200, block, "next"), "next");
    ASSERT_NE(f->Chars[200], nullptr);
    EXPECT_EQ(f->Chars[200]->Bits[0], 0x5A);
    EXPECT_LT(MemoryPeak - MemoryUsed, 5u * 1024 * 1024);
}

} // namespace

/* ---- through the built converter ---- */

namespace {

std::string E(const std::string &s) { return "\x1b" + s; }


std::string AllPages(const RunResult &r)
{
    std::string all;
    for (const std::string &page : PageContents(r.Pdf)) all += page;
    return all;
}

std::string FontHeaderCommand(int id, const std::string &header)
{
    return E("*c" + std::to_string(id) + "D") + E(")s" + std::to_string(header.size()) + "W") + header;
}

std::string CharCommand(int code, const std::string &block)
{
    return E("*c" + std::to_string(code) + "E") + E("(s" + std::to_string(block.size()) + "W") + block;
}

std::string PdfText(const std::string &pdf)
{
    std::string text;
    RunTool("sh -c 'pdftotext -q \"$0\" -'", pdf, &text);
    return text;
}

/* Renders every page at 50 dpi in grey and returns, per page, the number of
   dark pixels in the box [x0, x1) x [y0, y1). */
std::vector<int> DarkPixels(const std::string &pdf, int x0, int y0, int x1, int y1)
{
    ScratchDir dir;
    WriteFileBytes(dir.Path("in.pdf"), pdf);
    std::string cmd = "pdftoppm -r 50 -gray '" + dir.Path("in.pdf") + "' '" + dir.Path("page") + "'";
    std::vector<int> counts;
    if (system(cmd.c_str()) != 0) return counts;
    for (int page = 1;; page++) {
        std::string pgm = ReadFileBytes(dir.Path("page-" + std::to_string(page) + ".pgm"));
        if (pgm.empty()) break;
        int width = 0, height = 0, maxval = 0, offset = 0;
        if (sscanf(pgm.c_str(), "P5 %d %d %d%n", &width, &height, &maxval, &offset) != 3) break;
        const unsigned char *pixels = reinterpret_cast<const unsigned char *>(pgm.data()) + offset + 1;
        int dark = 0;
        for (int y = y0; y < y1 && y < height; y++)
            for (int x = x0; x < x1 && x < width; x++)
                if (pixels[y * width + x] < 128) dark++;
        counts.push_back(dark);
    }
    return counts;
}

} // namespace

TEST(SoftFontJob, BitmapCharacterIsWrittenAsAnInvertedImageMaskBottomRowFirst)
{
    const std::string rows("\x81\x42", 2);   /* 8 dots wide, 2 rows */
    const std::string pcl = FontHeaderCommand(5, SoftFontHeader()) + CharCommand(200, SoftFontCharBlock(8, 2, 40, rows)) +
                            E("(5X") + "\xC8";
    RunResult r = ConvertBytes(pcl);
    std::string why;
    EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    const std::string all = AllPages(r);
    EXPECT_NE(all.find("BI /W 8 /H 2 /BPC 1 /F [/AHx] /IM true ID\r\nBD7E>"), std::string::npos) << all;
}

TEST(SoftFontJob, SubstitutedSoftFontTextStaysSearchable)
{
    /* Proportional, so the text is spaced by the downloaded widths and the
       base font's own, without extra character spacing. */
    std::string header = SoftFontHeader();
    header[13] = 1;
    memcpy(&header[48], "Times Roman     ", 16);
    std::string pcl = FontHeaderCommand(6, header);
    for (int code : {'S', 'o', 'f', 't', 'n', 'e', 'x'}) pcl += CharCommand(code, SoftFontCharBlock(8, 1, 100, "\xFF"));
    pcl += E("(6X") + "Soft font text";
    RunResult r = ConvertBytes(pcl);
    EXPECT_EQ(CountOf(AllPages(r), "BI "), 0);
    EXPECT_NE(PdfText(r.Pdf).find("Soft font text"), std::string::npos) << PdfText(r.Pdf);
    /* The same job with substitution off draws the twelve letters. */
    RunResult bitmaps = ConvertBytes(pcl, {"-RA"});
    EXPECT_EQ(CountOf(AllPages(bitmaps), "BI "), 12);
    EXPECT_EQ(PdfText(bitmaps.Pdf).find("Soft"), std::string::npos);
}

TEST(SoftFontJob, OverlayFormAndBitmapFontOnEveryPage)
{
    /* A 48-dot square character standing on the baseline, and an overlay
       that draws a black bar at the top of the page and a caption.  The
       soft font's typeface is not Courier's, so the captions stay in the
       built-in Courier. */
    std::string header = SoftFontHeader();
    header[25] = 5;
    const std::string square(48 * 6, '\xFF');
    std::string pcl = FontHeaderCommand(3, header) + CharCommand(200, SoftFontCharBlock(48, 48, 200, square, 0, 48));
    pcl += E("&f1Y") + E("&f0X") + E("*p0x0Y") + E("*c900a60b0P") + E("*p0x300Y") + "FORMTEXT" + E("&f1X") +
           E("&f4X");
    for (int page = 1; page <= 3; page++) {
        pcl += E("(3@") + E("*p0x600Y") + "Page " + std::to_string(page);
        pcl += E("(3X") + E("*p600x1200Y") + "\xC8";
        if (page < 3) pcl += "\f";
    }
    RunResult r = ConvertBytes(pcl);
    std::string why;
    ASSERT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    ASSERT_EQ(PdfPageCount(r.Pdf), 3);

    /* At 50 dpi the bar is 150 x 10 pixels near the top left, the square
       8 x 8 pixels two inches right and four down. */
    const std::vector<int> bar = DarkPixels(r.Pdf, 20, 0, 150, 60);
    const std::vector<int> square8 = DarkPixels(r.Pdf, 100, 190, 140, 250);
    ASSERT_EQ(bar.size(), 3u);
    ASSERT_EQ(square8.size(), 3u);
    for (int page = 0; page < 3; page++) {
        EXPECT_GT(bar[page], 1000) << "page " << page + 1;
        EXPECT_GE(square8[page], 40) << "page " << page + 1;
    }

    const std::string text = PdfText(r.Pdf);
    EXPECT_EQ(CountOf(text, "FORMTEXT"), 3) << text;
    for (int page = 1; page <= 3; page++) EXPECT_EQ(CountOf(text, "Page " + std::to_string(page)), 1) << text;
}

TEST(SoftFontJob, JobEndingInsideADownloadGivesAValidPdf)
{
    for (const std::string &cut : {E(")s64W") + SoftFontHeader().substr(0, 20), E("(s40W") + std::string("\x04\x00\x0e", 3)}) {
        RunResult r = ConvertBytes("Before" + cut);
        EXPECT_EQ(r.ExitCode, 0);
        std::string why;
        EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
        EXPECT_EQ(CountOf(AllPages(r), "Before"), 1);
    }
}

TEST(SoftFontJob, CorpusBitmapFontDrawsAsTextOrAsBitmaps)
{
    std::string corpus;
    READ_CORPUS_JOB("bitfont.pcl", corpus);
    const std::string pcl = corpus + E("(1X") + E("*p300x600Y") + "Hello Uncial";
    RunResult substituted = ConvertBytes(pcl);
    std::string why;
    EXPECT_TRUE(PdfIsValid(substituted.Pdf, &why)) << why;
    EXPECT_NE(PdfText(substituted.Pdf).find("Hello Uncial"), std::string::npos);
    RunResult bitmaps = ConvertBytes(pcl, {"-RA"});
    EXPECT_TRUE(PdfIsValid(bitmaps.Pdf, &why)) << why;
    EXPECT_EQ(CountOf(AllPages(bitmaps), "BI "), 11);
}

TEST(SoftFontJob, FontDownloadedAfterEveryResetKeepsItsBitmapsOnEveryPage)
{
    /* Each page resets the printer, which deletes the font, and downloads
       it again: more downloads than the font table has room for. */
    const std::string square(8, '\xFF');
    std::string pcl;
    for (int page = 0; page < 1200; page++)
        pcl += E("E") + FontHeaderCommand(1, SoftFontHeader()) + CharCommand(200, SoftFontCharBlock(8, 8, 40, square)) +
               E("(1X") + "\xC8";
    RunResult r = ConvertBytes(pcl);
    EXPECT_EQ(r.Stderr.find("font storage"), std::string::npos) << r.Stderr;
    const std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 1200u);
    int withBitmap = 0;
    for (const std::string &page : pages) withBitmap += CountOf(page, "BI /W 8 /H 8") == 1;
    EXPECT_EQ(withBitmap, 1200);
}

TEST(SoftFontJob, FullFontTableIsAWarning)
{
    /* A thousand fonts in use at once cannot all be kept: the table holds
       1000 entries, the built-in fonts among them. */
    std::string pcl;
    for (int id = 1; id <= 1000; id++)
        pcl += FontHeaderCommand(id, SoftFontHeader()) + CharCommand(65, SoftFontCharBlock(8, 8, 40, std::string(8, '\xFF'))) +
               E("(" + std::to_string(id) + "X") + "A";
    RunResult r = ConvertBytes(pcl);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(CountOf(r.Stderr, "WARNING: Temporary font storage exceeded (MaxFont)!"), 1) << r.Stderr;
}
