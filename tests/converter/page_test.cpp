#include "unit_support.h"
#include "fonts/fonts.h"
#include "graphics/graphics.h"
#include "pcl/pcl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

std::string ObjectText(const std::string &pdf, int n)
{
    std::string head = "\n" + std::to_string(n) + " 0 obj";
    size_t at = pdf.find(head);
    if (at == std::string::npos) return "";
    size_t end = pdf.find("endobj\r\n", at);
    return pdf.substr(at + 1, end + 8 - at - 1);
}

bool HaveGeometry()
{
    PageRecord a4 = PageRecord();
    a4.PaperSize = 4;
    return PCL_PageWidth(&a4) > 0;
}

void ExpectValid(const std::string &pdf)
{
    std::string why;
    EXPECT_TRUE(PdfIsValid(pdf, &why)) << why;
}

/* A page as a PDF reader resolves it, here through qpdf: the decoded
   streams its /Contents names, joined, the dictionary its /Resources
   names, and its /MediaBox array. */
struct PageAsRead {
    std::string Content, Resources, MediaBox;
};

std::string QpdfObject(const std::string &pdf, int number, const char *how = "")
{
    std::string out;
    RunTool(std::string("qpdf ") + how + " --show-object=" + std::to_string(number), pdf, &out);
    return out;
}

std::string ArrayAfter(const std::string &dict, const std::string &key)
{
    size_t at = dict.find(key + " [");
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    return dict.substr(at, dict.find(']', at) + 1 - at);
}

std::vector<PageAsRead> PagesAsRead(const std::string &pdf)
{
    std::string listing;
    std::vector<PageAsRead> pages;
    if (RunTool("qpdf --show-pages", pdf, &listing) != 0) return pages;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        int page, object;
        if (sscanf(line.c_str(), "page %d: %d 0 R", &page, &object) == 2) {
            const std::string dict = QpdfObject(pdf, object);
            const size_t resources = dict.find("/Resources ");
            pages.push_back({"", resources == std::string::npos ? "" : QpdfObject(pdf, atoi(dict.c_str() + resources + 11)),
                             ArrayAfter(dict, "/MediaBox")});
        } else if (sscanf(line.c_str(), " %d 0 R", &object) == 1 && !pages.empty()) {
            pages.back().Content += QpdfObject(pdf, object, "--filtered-stream-data");
        }
    }
    return pages;
}

}  // namespace

TEST(Pages, EmptyJobGivesOnePageWithEmptyStreams)
{
    std::string pdf = BuildPdf(nullptr, nullptr);
    ExpectValid(pdf);
    EXPECT_EQ(PdfPageCount(pdf), 1);
    EXPECT_EQ(ObjectText(pdf, 7), "7 0 obj << /Length 8 0 R >> stream\r\nendstream\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 8), "8 0 obj\r\n0\r\nendobj\r\n");
    std::string empty = WholeDeflated("", 6);
    EXPECT_EQ(ObjectText(pdf, 9), "9 0 obj << /Length 10 0 R /Filter /FlateDecode >> stream\r\n" + empty +
                                      "\r\nendstream\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 10), "10 0 obj\r\n" + std::to_string(empty.size() + 2) + "\r\nendobj\r\n");
    EXPECT_EQ(PageContents(pdf), std::vector<std::string>{""});
}

TEST(Pages, ContentOfEveryPageComesBackAsWritten)
{
    std::string pdf = BuildPdf(nullptr, [] {
        DrawPre("0.9 g 10 10 50 50 re f\r\n");
        DrawMain("BT /F 12 Tf (one) Tj ET\r\n");
        NextPage();
        for (int i = 0; i < 5000; i++) StreamPutByte(&PDF.PageStream, "abc\r\n"[i % 5]);
        PDF.PageHasContent = 1;
    });
    ExpectValid(pdf);
    std::string second;
    for (int i = 0; i < 5000; i++) second += "abc\r\n"[i % 5];
    EXPECT_EQ(PageContents(pdf),
              (std::vector<std::string>{"0.9 g 10 10 50 50 re f\r\nBT /F 12 Tf (one) Tj ET\r\n", second}));
}

TEST(Pages, EmptyLastPageIsDroppedAndNotReported)
{
    std::string log;
    std::string pdf = BuildPdf([] { Settings.PageReport = 1; },
                               [] {
                                   DrawMain("a\r\n");
                                   NextPage();
                                   DrawPre("b\r\n");
                                   NextPage();   /* like a final form feed */
                               },
                               &log);
    ExpectValid(pdf);
    EXPECT_EQ(PdfPageCount(pdf), 2);
    EXPECT_EQ(PageContents(pdf), (std::vector<std::string>{"a\r\n", "b\r\n"}));
    EXPECT_EQ(log, "End of page 1\nEnd of page 2\n");
    EXPECT_NE(pdf.find("trailer << /Size 17 /Root 2 0 R /Info 1 0 R >>"), std::string::npos);
}

TEST(Pages, BlankPageBetweenTwoFilingsIsKept)
{
    std::string pdf = BuildPdf(nullptr, [] {
        DrawMain("a\r\n");
        NextPage();
        NextPage();
        DrawMain("c\r\n");
    });
    ExpectValid(pdf);
    EXPECT_EQ(PageContents(pdf), (std::vector<std::string>{"a\r\n", "", "c\r\n"}));
}

TEST(Pages, CompressionSettings)
{
    std::string content;
    for (int i = 0; i < 3000; i++) content += std::to_string(i) + " 0 m 100 100 l S\r\n";
    struct Case {
        int Compression, Level;
    } cases[] = {{COMPRESS_NONE, 0}, {COMPRESS_DEFAULT, 6}, {COMPRESS_SPEED, 1}, {COMPRESS_SIZE, 9}};
    for (const Case &c : cases) {
        std::string pdf = BuildPdf([&] { Settings.Compression = c.Compression; }, [&] { DrawMain(content); });
        ExpectValid(pdf);
        std::string data = c.Compression == COMPRESS_NONE ? content : WholeDeflated(content, c.Level) + "\r\n";
        std::string filter = c.Compression == COMPRESS_NONE ? "" : "/Filter /FlateDecode ";
        EXPECT_EQ(ObjectText(pdf, 9), "9 0 obj << /Length 10 0 R " + filter + ">> stream\r\n" + data +
                                          "endstream\r\nendobj\r\n")
            << "compression " << c.Compression;
        EXPECT_EQ(PageContents(pdf), std::vector<std::string>{content});
    }
}

TEST(Pages, ScaleWrapsThePageAboutItsCentre)
{
    if (!HaveGeometry()) GTEST_SKIP() << "paper table not built yet";
    std::string pdf = BuildPdf([] { Settings.Scale = 0.5, Settings.ScaleGiven = 1; },
                               [] {
                                   DrawMain("x\r\n");
                                   NextPage();
                               });
    ExpectValid(pdf);
    EXPECT_EQ(PageContents(pdf), std::vector<std::string>{"q 0.500 0 0 0.500 148.82 210.47 cm\r\nx\r\nQ\r\n"})
        << "a dropped page's Q must not reach the file";
}

TEST(Pages, MediaBoxFollowsPaperAndOrientation)
{
    if (!HaveGeometry()) GTEST_SKIP() << "paper table not built yet";
    std::string pdf = BuildPdf([] { Settings.DefaultPaper = 1; },
                               [] {
                                   DrawMain("p\r\n");
                                   NextPage();
                                   PDF_CurrentPage()->Landscape = 1;
                                   DrawMain("l\r\n");
                                   NextPage();
                                   DrawMain("still landscape\r\n");
                               });
    ExpectValid(pdf);
    EXPECT_NE(ObjectText(pdf, 11).find("/MediaBox [ 0 0 612.00 792.00 ]"), std::string::npos);
    EXPECT_NE(ObjectText(pdf, 16).find("/MediaBox [ 0 0 792.00 612.00 ]"), std::string::npos);
    EXPECT_NE(ObjectText(pdf, 21).find("/MediaBox [ 0 0 792.00 612.00 ]"), std::string::npos);
}

TEST(Pages, EachPageObjectLeadsAReaderToItsStreamsResourcesAndPaper)
{
    std::string pdf = BuildPdf(nullptr, [] {
        DrawPre("p1\r\n");
        DrawMain("m1\r\n");
        NextPage();
        DrawMain("2");
    });
    ExpectValid(pdf);
    PageRecord a4 = PageRecord();
    a4.PaperSize = 4;
    char box[80];
    snprintf(box, sizeof box, "[ 0 0 %.2f %.2f ]", PCL_PageWidth(&a4), PCL_PageHeight(&a4));
    const std::vector<PageAsRead> pages = PagesAsRead(pdf);
    ASSERT_EQ(pages.size(), 2u);
    const char *const content[] = {"p1\r\nm1\r\n", "2"};
    for (size_t i = 0; i < pages.size(); i++) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(pages[i].Content, content[i]);
        EXPECT_EQ(pages[i].MediaBox, box);
        EXPECT_NE(pages[i].Resources.find("/ProcSet [ /PDF /Text"), std::string::npos) << pages[i].Resources;
    }
}

TEST(Pages, PreStreamInAFileOrOverflowingMemoryKeepsEveryPageWhole)
{
    /* 30 pages of about 180 bytes of pre-stream each: -R:1 overflows
       after five pages. */
    std::string pre(100, 'p');
    for (int kb : {0, 1, 250}) {
        std::string log;
        std::string pdf = BuildPdf(
            [&] {
                Settings.MemoryStreamKB = kb;
                Settings.Debug = 1;
            },
            [&] {
                for (int i = 0; i < 30; i++) {
                    if (i) NextPage();
                    DrawPre(pre + std::to_string(i) + "\r\n");
                    DrawMain("m\r\n");
                }
            },
            &log);
        ExpectValid(pdf);
        EXPECT_EQ(PdfPageCount(pdf), 30) << "-R:" << kb;
        std::vector<std::string> pages = PageContents(pdf);
        ASSERT_EQ(pages.size(), 30u);
        for (int i = 0; i < 30; i++) EXPECT_EQ(pages[i], pre + std::to_string(i) + "\r\nm\r\n") << "-R:" << kb;
        EXPECT_EQ(CountOf(log, "TECH: [0] RAM file overflow, increase value of -R:# switch!\n"), kb == 1 ? 1 : 0)
            << log;
    }
}

TEST(Pages, PageWhoseRecordFailsOnceIsKept)
{
    std::string log;
    std::string pdf = BuildPdf(nullptr,
                               [] {
                                   DrawMain("1");
                                   PDF_EndPage(1);
                                   MemFailContext = "PDF_AppendPage/pNew";
                                   PDF_AppendPage(1);
                                   MemFailContext = nullptr;
                                   PDF_CurrentPage()->Landscape = 1;   /* lands on the stand-in */
                                   DrawMain("2");
                                   NextPage();
                                   DrawMain("3");
                               },
                               &log);
    ExpectValid(pdf);
    EXPECT_EQ(PageContents(pdf), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_NE(log.find("WARNING: Memory allocation for"), std::string::npos);
    EXPECT_EQ(PDF.PageList, nullptr);
    EXPECT_EQ(MemoryUsed, 0u) << "every record was freed";
}

TEST(Pages, WithoutAnyRecordTheFirstPageStaysAndLaterPagesAreDropped)
{
    std::string log;
    std::string pdf = BuildPdf([] { MemFailContext = "PDF_AppendPage/pNew"; },
                               [] {
                                   DrawMain("1");
                                   NextPage();
                                   DrawMain("2");
                                   NextPage();
                                   DrawMain("3");
                               },
                               &log);
    MemFailContext = nullptr;
    ExpectValid(pdf);
    EXPECT_EQ(PageContents(pdf), std::vector<std::string>{"1"});
    EXPECT_NE(log.find("WARNING: Page 2 dropped: no memory for its page record!\n"), std::string::npos);
    EXPECT_NE(log.find("WARNING: Page 3 dropped: no memory for its page record!\n"), std::string::npos);
    EXPECT_EQ(MemoryUsed, 0u);
}

namespace {

/* The open page's streams as 1 KB memory streams, for the text and
   colour closers. */
struct TextStateTest : ::testing::Test {
    void SetUp() override
    {
        SetDefaults();
        PCL = PclState();
        ASSERT_EQ(TempFileOpened(1, &PDF.PageStream, "pdf", "wb", "test/main"), 1);
        ASSERT_EQ(TempFileOpened(1, &PDF.PagePreStream, "pdf", "wb", "test/pre"), 1);
        PDF.PageHasContent = 0;
    }
    void TearDown() override
    {
        StreamDiscard(&PDF.PageStream, 1);
        StreamDiscard(&PDF.PagePreStream, 1);
        PDF.PageStream = Stream();
        PDF.PagePreStream = Stream();
        PCL = PclState();
    }
    static std::string Text(const Stream &s) { return std::string(reinterpret_cast<char *>(s.Memory), s.Size); }
};

}  // namespace

TEST_F(TextStateTest, EndTextClosesTheOpenTextObject)
{
    struct Case {
        int InPre, Direction, Grey, Mode, Pen;
        const char *Expected;
    } cases[] = {
        {0, 0, 0, COLOUR_SIMPLE_BW, 5, ") Tj ET\r\n"},
        {1, 0, 0, COLOUR_SIMPLE_BW, 0, ") Tj ET\r\n"},
        {0, 1, 0, COLOUR_SIMPLE_BW, 0, ") Tj ET Q\r\n"},
        {0, 3, 1, COLOUR_SIMPLE_BW, 0, ") Tj ET Q 0 g\r\n"},
        {0, 0, 1, COLOUR_SIMPLE_RGB, 0, ") Tj ET 0 g\r\n"},
        {0, 0, 0, COLOUR_SIMPLE_RGB, 2, ") Tj ET\r\n/DeviceRGB cs 0 0 0 sc\r\n"},
        {1, 0, 0, COLOUR_SIMPLE_CMY, 7, ") Tj ET\r\n"},
        {0, 0, 0, COLOUR_SIMPLE_CMY, 0, ") Tj ET\r\n/DeviceRGB cs 0 0 0 sc\r\n"},
        {0, 0, 0, COLOUR_PALETTE, 0, ") Tj ET\r\n/DeviceRGB cs 0 0 0 sc\r\n"},
    };
    for (const Case &c : cases) {
        PDF.PageStream.Size = PDF.PagePreStream.Size = 0;
        PDF.PageHasContent = 0;
        PCL.TextOpen = 1;
        PCL.TextInPreStream = c.InPre;
        PCL.PrintDirection = c.Direction;
        PCL.GreyActive = c.Grey;
        PCL.ColourMode = c.Mode;
        PCL.Pen = c.Pen;
        PDF_EndText();
        EXPECT_EQ(Text(c.InPre ? PDF.PagePreStream : PDF.PageStream), c.Expected);
        EXPECT_EQ(Text(c.InPre ? PDF.PageStream : PDF.PagePreStream), "");
        EXPECT_EQ(PCL.TextOpen, 0);
        EXPECT_EQ(PCL.GreyActive, 0);
        EXPECT_EQ(PDF.PageHasContent, 1);
        PDF_EndText();   /* nothing open: nothing written */
        EXPECT_EQ(Text(c.InPre ? PDF.PagePreStream : PDF.PageStream), c.Expected);
    }
}

TEST_F(TextStateTest, ResetColourOnlyWhenThePenIsNotBlack)
{
    struct Case {
        int Mode, Pen;
        bool Writes;
    } cases[] = {{COLOUR_SIMPLE_BW, 1, false}, {COLOUR_SIMPLE_RGB, 0, false}, {COLOUR_SIMPLE_RGB, 1, true},
                 {COLOUR_SIMPLE_CMY, 7, false}, {COLOUR_SIMPLE_CMY, 6, true},  {COLOUR_PALETTE, 0, true}};
    for (const Case &c : cases) {
        PDF.PagePreStream.Size = 0;
        PCL.ColourMode = c.Mode;
        PCL.Pen = c.Pen;
        PDF_ResetColour(&PDF.PagePreStream);
        EXPECT_EQ(Text(PDF.PagePreStream), c.Writes ? "/DeviceRGB cs 0 0 0 sc\r\n" : "") << c.Mode << " " << c.Pen;
    }
}
