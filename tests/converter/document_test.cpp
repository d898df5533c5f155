#include "unit_support.h"
#include "fonts/fonts.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <regex>

namespace {

std::string ObjectText(const std::string &pdf, int n)
{
    std::string head = "\n" + std::to_string(n) + " 0 obj";
    size_t at = pdf.find(head);
    if (at == std::string::npos) return "";
    size_t end = pdf.find("endobj\r\n", at);
    return pdf.substr(at + 1, end + 8 - at - 1);
}

void ExpectValid(const std::string &pdf)
{
    std::string why;
    EXPECT_TRUE(PdfIsValid(pdf, &why)) << why;
}

std::string StreamBytes(void (*write)(Stream *))
{
    Stream s = Stream();
    TempFileOpened(4, &s, "pdf", "wb", "test/s");
    write(&s);
    std::string text(reinterpret_cast<char *>(s.Memory), s.Size);
    StreamDiscard(&s, 0);
    return text;
}

}  // namespace

TEST(Document, FixedObjectsOfAnEmptyJob)
{
    std::string pdf = BuildPdf([] { CopyBounded(Settings.Title, "T"); }, nullptr);
    ExpectValid(pdf);
    EXPECT_EQ(pdf.substr(0, 10), "%PDF-1.2\r\n");
    EXPECT_EQ(ObjectText(pdf, 2), "2 0 obj << /Type /Catalog /Pages 5 0 R /Outlines 3 0 R >>\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 3), "3 0 obj << /Type /Outlines /Count 0 >>\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 4), "4 0 obj << /ProcSet [ /PDF /Text /ImageB ]\r\n>>\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 5), "5 0 obj << /Type /Pages /Count 1\r\n/Kids [ 11 0 R ] >>\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 6), "6 0 obj << /Type /Annot /Subtype /Link\r\n/Rect [ 36 32 344 80 ] /A << /Type /Action "
                                  "/S /URI /URI (http://www.marrowby.com/kestran/) >> >>\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 12), "");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(pdf, m, std::regex("xref\r\n0 12\r\n0000000000 65535 f\r\n(\\d{10} 00000 n\r\n){11}"
                                                     "trailer << /Size 12 /Root 2 0 R /Info 1 0 R >>\r\n"
                                                     "startxref\r\n(\\d+)\r\n%%EOF\r\n$")));
    EXPECT_EQ(pdf.find("xref\r\n"), std::stoul(m[2]));
}

TEST(Document, InformationWithEscapedTitle)
{
    std::string pdf = BuildPdf(
        [] {
            CopyBounded(Settings.Title, "a(b)c\\d\xE4\r!\nnot this");
            CopyBounded(Settings.Creator, "me");
            CopyBounded(Settings.Keywords, "k\x01");
        },
        nullptr);
    ExpectValid(pdf);
    std::string info = ObjectText(pdf, 1);
    std::regex date("\\(D:\\d{14}\\)");
    EXPECT_EQ(std::regex_replace(info, date, "(D:masked)"),
              "1 0 obj << /Producer (KESTRAN from Marrowby)\r\n"
              "/Title (a\\(b\\)c\\\\d\\344!)\r\n"
              "/Author (Belcourt)\r\n"
              "/Creator (me)\r\n"
              "/Subject ()\r\n"
              "/Keywords (k\\001)\r\n"
              "/CreationDate (D:masked)\r\n"
              ">>\r\nendobj\r\n");
    std::string out;
    RunTool("pdfinfo", pdf, &out);
    EXPECT_NE(out.find("Creator:         me"), std::string::npos) << out;
}

TEST(Document, WriteCharEscapesEveryByte)
{
    for (int c = 0; c < 256; c++) {
        static int current;
        current = c;
        std::string got = StreamBytes([](Stream *s) { PDF_WriteChar(s, current); });
        std::string expected;
        if (c == '\\' || c == '(' || c == ')') expected = std::string("\\") + char(c);
        else if (c >= 32 && c <= 127) expected = std::string(1, char(c));
        else {
            char octal[8];
            snprintf(octal, sizeof octal, "\\%03o", c);
            expected = octal;
        }
        EXPECT_EQ(got, expected) << "byte " << c;
    }
    EXPECT_EQ(StreamBytes([](Stream *s) { PDF_WriteChar(s, 255); }), "\\377");
    EXPECT_EQ(StreamBytes([](Stream *s) { PDF_WriteString(s, "x\r\ry\nz"); }), "xy");
}

TEST(Document, KidsStandEightToALine)
{
    std::string pdf = BuildPdf(nullptr, [] {
        for (int i = 0; i < 9; i++) {
            if (i) NextPage();
            DrawMain("page " + std::to_string(i));
        }
    });
    ExpectValid(pdf);
    EXPECT_EQ(PdfPageCount(pdf), 9);
    EXPECT_EQ(ObjectText(pdf, 5), "5 0 obj << /Type /Pages /Count 9\r\n/Kids [ 11 0 R 16 0 R 21 0 R 26 0 R 31 0 R 36 0 R "
                                  "41 0 R 46 0 R \r\n51 0 R ] >>\r\nendobj\r\n");
    std::vector<std::string> pages = PageContents(pdf);
    ASSERT_EQ(pages.size(), 9u);
    EXPECT_EQ(pages[8], "page 8");
    /* Pre-streams first, then the main streams and page objects. */
    EXPECT_LT(pdf.find("\n47 0 obj"), pdf.find("\n9 0 obj"));
}

TEST(Document, SixteenPagesBreakOnlyBetweenLines)
{
    std::string pdf = BuildPdf(nullptr, [] {
        for (int i = 0; i < 16; i++) {
            if (i) NextPage();
            DrawMain("p");
        }
    });
    ExpectValid(pdf);
    EXPECT_NE(ObjectText(pdf, 5).find("46 0 R \r\n51 0 R"), std::string::npos);
    EXPECT_NE(ObjectText(pdf, 5).find("86 0 R ] >>"), std::string::npos);
}

namespace {

/* Two font table entries marked used, restored afterwards. */
struct FontObjectsTest : ::testing::Test {
    FontRecord Proportional = FontRecord(), Fixed = FontRecord();
    FontRecord *Saved[18] = {};
    int SavedMax = 0;
    void SetUp() override
    {
        /* The text layer's start registers the writer; these tests fill
           the font table by hand. */
        PDF_SetFontObjects(&FontObjectWriter);
        SavedMax = MaxFont;
        for (int i = 0; i < 18; i++) Saved[i] = Fonts[i], Fonts[i] = nullptr;
        MaxFont = 18;
        Proportional.BaseFont = 5;
        Proportional.Spacing = 1;
        Proportional.UseCount = 2;
        Proportional.Pitch = 10;
        Proportional.Height = 12;
        Proportional.Resolution = 300;
        for (int &w : Proportional.Widths) w = 150;
        Fixed.BaseFont = 10;
        Fixed.UseCount = 1;
        Fixed.Pitch = 12;
        Fixed.Height = 10;
        Fonts[3] = &Proportional;
        Fonts[17] = &Fixed;
    }
    void TearDown() override
    {
        for (int i = 0; i < 18; i++) Fonts[i] = Saved[i];
        MaxFont = SavedMax;
        PDF_SetFontObjects(nullptr);
    }
    static std::string TwoPages(std::function<void()> settings = nullptr)
    {
        return BuildPdf(settings, [] {
            DrawMain("1");
            NextPage();
            DrawMain("2");
        });
    }
};

std::string WidthsArray(const std::string &space, const std::string &other)
{
    std::string text = "[ ";
    for (int c = 32; c <= 255; c++) {
        text += (c == 32 ? space : other) + " ";
        if ((c & 15) == 15 && c != 255) text += "\r\n";
    }
    return text + "]\r\n";
}

}  // namespace

TEST_F(FontObjectsTest, UsedFontsFollowTheLastPage)
{
    std::string pdf = TwoPages();
    ExpectValid(pdf);
    EXPECT_EQ(ObjectText(pdf, 4), "4 0 obj << /ProcSet [ /PDF /Text /ImageB ]\r\n/Font << /Fo3 19 0 R\r\n/Fo17 22 0 R\r\n"
                                  ">> >>\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 17), "17 0 obj\r\n" + WidthsArray("3000.00", "3000.00") + "endobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 18), "18 0 obj << /Type /FontDescriptor\r\n/FontName /Arial,Bold /Flags 262176 "
                                   "/FontBBox [-200 -300 1200 900]\r\n/Ascent 720 /CapHeight 660 /Descent -270 "
                                   "/ItalicAngle 0 /StemV 145 >>\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 19), "19 0 obj << /Type /Font /Subtype /TrueType /Name /Fo3\r\n/BaseFont "
                                   "/Arial,Bold /FontDescriptor 18 0 R /Encoding /WinAnsiEncoding \r\n"
                                   "/FirstChar 32 /LastChar 255 /Widths 17 0 R >>\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 20), "20 0 obj\r\n0\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 21), "21 0 obj\r\n0\r\nendobj\r\n");
    EXPECT_EQ(ObjectText(pdf, 22), "22 0 obj << /Type /Font /Subtype /TrueType /Name /Fo17\r\n/BaseFont "
                                   "/TimesNewRoman,Italic /Encoding /WinAnsiEncoding >>\r\nendobj\r\n");
    EXPECT_NE(pdf.find("trailer << /Size 23 "), std::string::npos);
}

TEST_F(FontObjectsTest, SpaceWidthFromPitchAndAbsentWidths)
{
    struct Case {
        double Pitch;
        int Width;
        const char *Space, *Other;
    } cases[] = {
        {10, 0, "600.00", "0"},   /* 72000 / (10 x 12) */
        {0.5, 0, "0.00", "0"},    /* whole-number part of the pitch is 0 */
        {10, -1, "0", "0"},       /* present with zero width */
        {10, 30, "600.00", "600.00"},
    };
    for (const Case &c : cases) {
        Proportional.Pitch = c.Pitch;
        for (int &w : Proportional.Widths) w = c.Width;
        std::string pdf = TwoPages();
        EXPECT_EQ(ObjectText(pdf, 17), "17 0 obj\r\n" + WidthsArray(c.Space, c.Other) + "endobj\r\n") << c.Pitch;
    }
    Proportional.Height = 0;   /* no usable size: zeros, never "inf" */
    Proportional.Pitch = 10;
    std::string pdf = TwoPages();
    ExpectValid(pdf);
    EXPECT_EQ(ObjectText(pdf, 17), "17 0 obj\r\n" + WidthsArray("0.00", "0.00") + "endobj\r\n");
}

TEST_F(FontObjectsTest, Type1NamesUnderMM)
{
    Proportional.BaseFont = 11;
    std::string pdf = TwoPages([] { Settings.TrueTypeNames = 0; });
    ExpectValid(pdf);
    EXPECT_NE(ObjectText(pdf, 18).find("/FontName /Times-BoldItalic /Flags 262242 "), std::string::npos);
    EXPECT_NE(ObjectText(pdf, 18).find("/ItalicAngle -15 /StemV 145"), std::string::npos);
    EXPECT_NE(ObjectText(pdf, 19).find("/Subtype /MMType1 /Name /Fo3\r\n/BaseFont /Times-BoldItalic "),
              std::string::npos);
    EXPECT_NE(ObjectText(pdf, 22).find("/Subtype /TrueType /Name /Fo17\r\n/BaseFont /TimesNewRoman,Italic "),
              std::string::npos);
}

TEST_F(FontObjectsTest, DescriptorFlagsTellTheFace)
{
    /* FixedPitch 1, Serif 2, Nonsymbolic 32, Italic 64, ForceBold 262144 */
    struct Case {
        int BaseFont;
        unsigned long Flags;
    } cases[] = {
        {0, 33},  {1, 262177}, {2, 97},  {3, 262241}, {4, 32},  {5, 262176},
        {6, 96},  {7, 262240}, {8, 34},  {9, 262178}, {10, 98}, {11, 262242},
    };
    for (const Case &c : cases) {
        Proportional.BaseFont = c.BaseFont;
        std::string pdf = TwoPages();
        EXPECT_NE(ObjectText(pdf, 18).find(" /Flags " + std::to_string(c.Flags) + " "), std::string::npos)
            << c.BaseFont << ": " << ObjectText(pdf, 18);
        EXPECT_EQ(ObjectText(pdf, 19).find("+0"), std::string::npos) << "no subset-like suffix on the name";
    }
}

TEST(Document, WithoutTheObjectTableNoFileIsWritten)
{
    std::string log;
    std::string pdf = BuildPdf(nullptr,
                               [] {
                                   DrawMain("x");
                                   MemFailContext = "PDF_ExitEnvironment/pObjectPos";
                               },
                               &log);
    MemFailContext = nullptr;
    EXPECT_EQ(pdf, "");
    EXPECT_NE(log.find("failed (PDF_ExitEnvironment/pObjectPos)!\n"
                       "WARNING: The PDF file cannot be completed and is not written!\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(MemoryUsed, 0u);
}

TEST(Document, AddObjectKeepsOffsetsByNumberWithinItsCapacity)
{
    SetDefaults();
    LogCapture log;
    uint64_t offsets[2] = {0, 0};
    ObjectTable objects = {offsets, 2, 0};
    PDF_AddObject(&objects, 2, 42);
    PDF_AddObject(&objects, 1, 17);
    EXPECT_EQ(log.Text(), "");
    PDF_AddObject(&objects, 3, 99);
    PDF_AddObject(&objects, 0, 99);
    EXPECT_EQ(objects.Count, 2);
    EXPECT_EQ(offsets[0], 17u);
    EXPECT_EQ(offsets[1], 42u);
    EXPECT_EQ(log.Text(), "WARNING: Out of object memory (PDF_AddObject)!\n"
                          "WARNING: Out of object memory (PDF_AddObject)!\n");
}

TEST(Document, WorkingFilesAreDeletedUnlessNoUnlink)
{
    for (int keep : {0, 1}) {
        ScratchDir dir;
        BuildPdf([&] { Settings.KeepTempFiles = keep; Settings.MemoryStreamKB = 0; }, [] { DrawMain("x"); }, nullptr,
                 dir.Dir);
        int files = 0;
        DIR *d = opendir(dir.Dir.c_str());
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name).rfind("pdf", 0) == 0) files++;
        closedir(d);
        EXPECT_EQ(files, keep ? 2 : 0) << "-NOUNLINK " << keep;
    }
}
