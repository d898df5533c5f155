/* Text end to end: PCL jobs converted by the built program, read back with
   poppler's pdftotext and pdffonts. */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string Esc = "\x1b";

/* Runs "tool args FILE tail" on the PDF and returns what it printed. */
std::string PdfTool(const std::string &tool, const std::string &pdf, const std::string &tail = "")
{
    ScratchDir dir;
    std::string file = dir.Path("t.pdf");
    WriteFileBytes(file, pdf);
    std::string cmd = tool + " '" + file + "' " + tail + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

/* The positions of the words in text, in the order given; npos for a
   missing word.  Each search starts after the word before. */
bool WordsInOrder(const std::string &text, const std::vector<std::string> &words, std::string *missing)
{
    size_t at = 0;
    for (const std::string &w : words) {
        size_t found = text.find(w, at);
        if (found == std::string::npos) {
            *missing = w;
            return false;
        }
        at = found + w.size();
    }
    return true;
}

/* groff -Tlj4 output: CG Times roman, bold and italic, Arial roman and
   bold, Courier at 12 pitch (tests/fixtures/README.md has the command). */
TEST(TextEndToEnd, GroffDocumentKeepsItsWordsAndFonts)
{
    std::string pcl = ReadFileBytes(std::string(FIXTURE_DIR) + "/groff_fonts.pcl");
    ASSERT_FALSE(pcl.empty());
    RunResult r = ConvertBytes(pcl);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string why;
    ASSERT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    EXPECT_EQ(PdfPageCount(r.Pdf), 1);

    std::string text = PdfTool("pdftotext", r.Pdf, "-");
    std::string missing;
    EXPECT_TRUE(WordsInOrder(text,
                             {"Alpha", "roman", "words", "in", "Times.", "Bravo", "bold", "Charlie",
                              "italic", "Delta", "Helvetica", "Golf", "Helvetica", "bold.", "Echo",
                              "Courier", "words.", "Foxtrot", "(paren)", "back\\", "slash."},
                             &missing))
        << "missing or out of order: " << missing << "\n" << text;

    std::string fonts = PdfTool("pdffonts", r.Pdf);
    /* The plain names that viewers' font substitution knows: a suffix
       such as "+000008" makes poppler fall back to a bold sans-serif. */
    for (const char *name : {"TimesNewRoman ", "TimesNewRoman,Bold ", "TimesNewRoman,Italic ", "Arial ",
                             "Arial,Bold ", "CourierNew "})
        EXPECT_NE(fonts.find(name), std::string::npos) << name << "\n" << fonts;
    EXPECT_EQ(fonts.find('+'), std::string::npos) << fonts;
}

TEST(TextEndToEnd, TypeOneNamesUnderMM)
{
    std::string pcl = ReadFileBytes(std::string(FIXTURE_DIR) + "/groff_fonts.pcl");
    RunResult r = ConvertBytes(pcl, {"-MM"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string why;
    ASSERT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    std::string fonts = PdfTool("pdffonts", r.Pdf);
    EXPECT_NE(fonts.find("Times-Roman "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("Helvetica-Bold "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("CourierNew "), std::string::npos) << fonts; // fixed pitch stays TrueType
}

/* The /Widths array of a used font resource, split at spaces, with the
   line breaks kept as "\n" entries; empty when the font has none. */
std::vector<std::string> WidthsOf(const std::string &pdf, const std::string &resource)
{
    size_t font = pdf.find("/Name /" + resource + "\r\n");
    if (font == std::string::npos) return {};
    size_t ref = pdf.find("/Widths ", font);
    if (ref == std::string::npos || ref > pdf.find("endobj", font)) return {};
    std::string object = "\n" + std::to_string(atoi(pdf.c_str() + ref + 8)) + " 0 obj\r\n[ ";
    size_t at = pdf.find(object);
    if (at == std::string::npos) return {};
    at += object.size();
    std::vector<std::string> items;
    std::string item;
    for (; at < pdf.size() && pdf[at] != ']'; at++) {
        char c = pdf[at];
        if (c == ' ' || c == '\r' || c == '\n') {
            if (!item.empty()) items.push_back(item);
            item.clear();
            if (c == '\n') items.push_back("\n");
        } else {
            item += c;
        }
    }
    return items;
}

TEST(TextEndToEnd, ProportionalFontResourceCarriesItsWidths)
{
    std::string pcl = ReadFileBytes(std::string(FIXTURE_DIR) + "/groff_fonts.pcl");
    RunResult r = ConvertBytes(pcl);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::vector<std::string> items = WidthsOf(r.Pdf, "Fo8");
    std::vector<std::string> widths;
    for (size_t i = 0; i < items.size(); i++) {
        if (items[i] == "\n") {
            EXPECT_EQ(widths.size() % 16, 0u) << "line break after code " << widths.size() + 31;
            continue;
        }
        widths.push_back(items[i]);
    }
    ASSERT_EQ(widths.size(), 224u);
    auto at = [&](int code) { return widths[code - 32]; };
    EXPECT_EQ(at(32), "294.72");     // 307 dots of 250 points, in 1/1000 em
    EXPECT_EQ(at(65), "719.04");     // 749 dots
    EXPECT_EQ(at(233), at(101));     // e acute measured at its Roman-8 code
    EXPECT_EQ(at(192), "721.92");    // A grave, 752 dots at its Roman-8 code 161
    EXPECT_EQ(at(150), "0");         // no Roman-8 character
    EXPECT_NE(at(127), "0");
    /* the fixed-pitch Courier resource has no widths */
    EXPECT_TRUE(WidthsOf(r.Pdf, "Fo0").empty());
    EXPECT_NE(r.Pdf.find("/Name /Fo0\r\n/BaseFont /CourierNew /Encoding /WinAnsiEncoding >>"),
              std::string::npos);
}

/* A plain word, a proportional font and a Roman-8 accent, checked in the
   page content and in the text a reader extracts. */
TEST(TextEndToEnd, PlainJobPrintsInTheSelectedFonts)
{
    std::string pcl = Esc + "E" + "Hello" + "\r\n" +
                      Esc + "(s1p4101T" + "Caf" + "\xc5" + " au lait" + "\r\n" +
                      Esc + "(10U" + Esc + "(s0p4099T" + "PC" + "\x82" + Esc + "E";
    RunResult r = ConvertBytes(pcl);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string why;
    ASSERT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("BT /Fo0 12.00 Tf 17.01 796.88 Td 0.000 Tc (Hello) Tj ET\r\n"),
              std::string::npos)
        << pages[0];
    EXPECT_NE(pages[0].find("/Fo8 12.00 Tf "), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find("0 Tc (Caf\\351 au lait) Tj ET"), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find("(PC\\351) Tj ET"), std::string::npos) << pages[0];

    std::string text = PdfTool("pdftotext", r.Pdf, "-enc UTF-8 -");
    std::string missing;
    EXPECT_TRUE(WordsInOrder(text, {"Hello", "Caf\xc3\xa9", "au", "lait", "PC\xc3\xa9"}, &missing))
        << missing << "\n" << text;
}

TEST(TextEndToEnd, UserDefinedSymbolSetsAreReportedOnce)
{
    std::string pcl = Esc + "(f2W" + "ab" + Esc + "(f1W" + "c" + "X";
    RunResult r = ConvertBytes(pcl, {"-DEBUG"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    const std::string message = "File contains user downloadable symbol sets";
    size_t first = r.Stderr.find(message);
    ASSERT_NE(first, std::string::npos) << r.Stderr;
    EXPECT_EQ(r.Stderr.find(message, first + 1), std::string::npos) << r.Stderr;
    /* the data bytes were skipped, the X printed */
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("(X) Tj ET"), std::string::npos) << pages[0];
}


namespace {

/* Font control 6 copies the current font under each new identifier: past
   the 1000th table entry nothing more is added, and the job says so once. */
TEST(FontTableEndToEnd, FullTableIsReportedOnceAndTheJobGoesOn)
{
    std::string pcl;
    for (int id = 1; id <= 1000; id++)
        pcl += Esc + "*c" + std::to_string(id) + "D" + Esc + "*c6F";
    pcl += Esc + "(955X" + "Y" + Esc + "(954X" + "Z";
    RunResult r = ConvertBytes(pcl, {"-DEBUG"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    const std::string message = "Temporary font storage exceeded (MaxFont)!";
    size_t first = r.Stderr.find(message);
    ASSERT_NE(first, std::string::npos) << r.Stderr.substr(0, 2000);
    EXPECT_EQ(r.Stderr.find(message, first + 1), std::string::npos);
    std::string why;
    EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    /* id 954 was the last copy that fitted (46 built-in fonts before it);
       selecting 955 finds nothing and leaves Courier current */
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("BT /Fo0 12.00 Tf 17.01 796.88 Td 0.000 Tc (Y) Tj ET"), std::string::npos)
        << pages[0];
    EXPECT_NE(pages[0].find("BT /Fo999 12.00 Tf "), std::string::npos) << pages[0];
}

}  // namespace

/* Every drawing that is not text goes into the content stream outside a
   text object: the command that draws (or the end of the job, before the
   overlay draws) closes the open one first. */
TEST(TextEndToEnd, DrawingClosesTheOpenTextObjectFirst)
{
    const std::string row = Esc + "*b1W\xff";
    const std::string rule = Esc + "*c300a30b" + Esc + "*c0P";
    struct Case {
        const char *Name;
        std::string Job;
        const char *Drawing;    /* the operator the drawing starts with */
    } cases[] = {
        {"picture started", "Text" + Esc + "*r0A" + row + Esc + "*rB", "BI "},
        {"row without a start", "Text" + row + Esc + "*rB", "BI "},
        {"raster offset", "Text" + Esc + "*b2Y" + row + Esc + "*rB", "BI "},
        {"picture ended after text", Esc + "*r0A" + row + "Text" + Esc + "*rB", "BI "},
        {"picture ended by a form feed", Esc + "*r0A" + row + "Text\f", "BI "},
        {"picture ended by a logical operation", Esc + "*r0A" + row + "Text" + Esc + "*l252O", "BI "},
        {"rectangle fill", "Text" + rule, " re f"},
        {"overlay at the end of the job",
         Esc + "&f1Y" + Esc + "&f0X" + rule + Esc + "&f1X" + Esc + "&f1Y" + Esc + "&f4X" + "Text", " re f"},
    };
    for (const Case &c : cases) {
        RunResult r = ConvertBytes(c.Job, {"-CNONE"});
        std::vector<std::string> pages = PageContents(r.Pdf);
        ASSERT_FALSE(pages.empty()) << c.Name;
        const std::string &page = pages[0];
        size_t drawing = page.find(c.Drawing);
        EXPECT_NE(page.find("(Text) Tj ET"), std::string::npos) << c.Name << "\n" << page;
        ASSERT_NE(drawing, std::string::npos) << c.Name << "\n" << page;
        size_t lastBegin = page.rfind("BT", drawing);
        ASSERT_NE(lastBegin, std::string::npos) << c.Name << "\n" << page;
        EXPECT_LT(page.find("ET", lastBegin), drawing) << c.Name << ": drawn inside a text object\n" << page;
        std::string why;
        EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << c.Name << ": " << why;
    }
}

}  // namespace
