/* Symbol sets beyond Roman-8, PC-8 and PC-850, and the characters beyond
   WinAnsi: what a job's byte becomes, through the whole converter, as
   pdftotext reads it back. */
#include "e2e_support.h"
#include "../../converter/fonts/fonts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

const std::string Esc = "\x1b";

std::string PdfText(const std::string &pdf)
{
    std::string text;
    EXPECT_EQ(RunTool("sh -c 'pdftotext -enc UTF-8 \"$0\" -'", pdf, &text), 0);
    return text;
}

/* The text without the white space and form feeds around it. */
std::string Trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \n\f"), last = text.find_last_not_of(" \n\f");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

const UnicodeSymbolSet *UnicodeSet(int value)
{
    for (const UnicodeSymbolSet &s : UnicodeSymbolSets)
        if (s.Value == value) return &s;
    return nullptr;
}

int SetValue(const std::string &ident)
{
    return std::stoi(ident) * 32 + ident.back() - 64;
}

struct SymbolCase {
    const char *Set;
    int Code;
    int Unicode;            /* the table's character; 0: the set has none there */
    const char *Extracted;  /* what pdftotext gives for the byte */
    const char *Resource;   /* the font resource it is drawn with, "" for none */
};

/* The fonts: Fo8 is CG Times, its second resource Fo8X and Symbol Fo8S. */
const SymbolCase SymbolCases[] = {
    {"7J", 192, 0x2212, "-", "/Fo8X"},         /* minus: copied as hyphen-minus */
    {"7J", 173, 0xFB01, "fi", ""},             /* fi ligature, drawn as its letters */
    {"7J", 200, 0, "\xC3\x88", ""},            /* no character known: printed as before (WinAnsi 200) */
    {"6J", 171, 0xFB00, "ff", ""},
    {"10J", 174, 0xFB01, "fi", ""},
    {"10J", 177, 0x2013, "\xE2\x80\x93", "/Fo8X"},   /* en dash */
    {"10J", 39, 0x2019, "\xE2\x80\x99", "/Fo8X"},    /* quoteright at the apostrophe */
    {"8M", 92, 0x2264, "\xE2\x89\xA4", "/Fo8S"},       /* less or equal: math comes from Symbol */
    /* Math-8's shared delimiter pieces: both hooks of a pair as troff's
       curly bracket pieces, a corner as the bracket's, the extension as
       the plain one */
    {"8M", 226, 0x23A7, "\xE2\x8E\xA7", "/Fo8S"},      /* left upper hook */
    {"8M", 242, 0x23AB, "\xE2\x8E\xAB", "/Fo8S"},      /* right upper hook */
    {"8M", 244, 0x23AD, "\xE2\x8E\xAD", "/Fo8S"},      /* right lower hook */
    {"8M", 224, 0x23A1, "\xE2\x8E\xA1", "/Fo8S"},      /* left bracket upper corner */
    {"8M", 245, 0x23AA, "\xE2\x8E\xAA", "/Fo8S"},      /* extension */
    {"5M", 97, 0x03B1, "\xCE\xB1", "/Fo8S"},           /* alpha */
    {"5M", 126, 0x223C, "\xE2\x88\xBC", "/Fo8S"},      /* tilde operator */
    {"9E", 215, 0x00D7, "\xC3\x97", "/Fo8S"},          /* multiplication sign: in WinAnsi, not in Roman-8 */
    {"5M", 45, 0x2212, "-", "/Fo8X"},
    {"15U", 102, 0x2500, "\xE2\x94\x80", "/Fo8X"},   /* box drawing horizontal */
    {"0U", 65, 0x0041, "A", ""},
    {"1U", 94, 0x00A9, "\xC2\xA9", "/Fo8X"},        /* Legal: copyright at the circumflex, not in Roman-8 */
    {"1U", 39, 0x2032, "\xE2\x80\xB2", "/Fo8X"},   /* prime at the apostrophe */
    {"1U", 123, 0x00A7, "\xC2\xA7", ""},            /* section sign at the left brace */
    {"1U", 65, 0x0041, "A", ""},
    {"9E", 165, 0x0104, "\xC4\x84", "/Fo8X"},        /* A ogonek */
    {"9E", 232, 0x010D, "\xC4\x8D", "/Fo8X"},        /* c caron */
    {"5T", 208, 0x011E, "\xC4\x9E", "/Fo8X"},        /* G breve */
    {"5T", 253, 0x0131, "\xC4\xB1", "/Fo8X"},        /* dotless i */
    {"2N", 185, 0x0161, "\xC5\xA1", "/Fo8X"},        /* s caron */
    {"2N", 248, 0x0159, "\xC5\x99", "/Fo8X"},        /* r caron */
    {"19U", 147, 0x201C, "\xE2\x80\x9C", "/Fo8X"},   /* left double quote */
    {"19U", 233, 0x00E9, "\xC3\xA9", ""},            /* e acute: WinAnsi text */
};

TEST(Glyphs, EachSetsCodesExtractAsTheirCharacters)
{
    for (const SymbolCase &c : SymbolCases) {
        SCOPED_TRACE(std::string(c.Set) + " code " + std::to_string(c.Code));
        const UnicodeSymbolSet *set = UnicodeSet(SetValue(c.Set));
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->Unicode[c.Code], c.Unicode);

        /* CG Times, 12 point, the set, the byte */
        std::string pcl = Esc + "E" + Esc + "(" + c.Set + Esc + "(s1p12v0s0b4101T" + std::string(1, (char)c.Code) + "\f";
        RunResult r = ConvertBytes(pcl);
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        std::string why;
        ASSERT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
        EXPECT_EQ(Trimmed(PdfText(r.Pdf)), c.Extracted);
        std::vector<std::string> pages = PageContents(r.Pdf);
        ASSERT_EQ(pages.size(), 1u);
        for (const std::string resource : {"/Fo8X", "/Fo8S"})
            EXPECT_EQ(pages[0].find(resource + " 12.00 Tf") != std::string::npos, resource == c.Resource)
                << resource << " in " << pages[0];
    }
}

TEST(Glyphs, TextSwitchesBackToTheFontsOwnResource)
{
    /* minus, letters, minus: one text object that changes resources twice */
    std::string pcl = Esc + "E" + Esc + "(7J" + Esc + "(s1p12v0s0b4101T" + "\xC0" + "ab\xC0" + "c\f";
    RunResult r = ConvertBytes(pcl);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_NE(PdfText(r.Pdf).find("-ab-c"), std::string::npos) << PdfText(r.Pdf);
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find("(\\001) Tj /Fo8 12.00 Tf (ab) Tj /Fo8X 12.00 Tf (\\001) Tj /Fo8 12.00 Tf (c) Tj ET"),
              std::string::npos)
        << pages[0];
}

TEST(Glyphs, SecondResourceCarriesDifferencesWidthsAndToUnicode)
{
    std::string pcl = Esc + "E" + Esc + "(9E" + Esc + "(s1p12v0s0b4101T" + "\xA5\xE8\xA5\f";
    RunResult r = ConvertBytes(pcl);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string why;
    ASSERT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    /* two glyphs, the first used twice: codes 1 and 2, with the widths of
       CG Times (groff's LaserJet metrics for A ogonek, the URW design's for c
       caron, which groff does not list in that face) */
    EXPECT_NE(r.Pdf.find("/Differences [ 1 /Aogonek /ccaron ] >>"), std::string::npos);
    EXPECT_NE(r.Pdf.find("/FirstChar 1 /LastChar 2 /Widths [ 719 444 ]"), std::string::npos);
    EXPECT_NE(r.Pdf.find("2 beginbfchar\r\n<01> <0104>\r\n<02> <010D>\r\nendbfchar"), std::string::npos);
    std::string fonts;
    RunTool("pdffonts", r.Pdf, &fonts);
    EXPECT_NE(fonts.find("TimesNewRoman                        TrueType          Custom"), std::string::npos)
        << fonts;
}

struct Rule {
    double X, Y, W, H;
};

std::vector<Rule> FilledRectangles(const std::string &content)
{
    static const std::regex Fill("(-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+) (-?[0-9.]+) re f");
    std::vector<Rule> rules;
    for (std::sregex_iterator m(content.begin(), content.end(), Fill), end; m != end; ++m)
        rules.push_back({std::stod((*m)[1]), std::stod((*m)[2]), std::stod((*m)[3]), std::stod((*m)[4])});
    return rules;
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) n++;
    return n;
}

/* A Math-8 root: the sign and three radical extenders, as groff sets a
   root's bar.  The pieces make one unbroken bar from over the sign's
   stroke to the end of the last cell, and still read as the glyphs. */
TEST(Glyphs, RootBarIsOneRuleFromTheSign)
{
    std::string pcl = Esc + "E" + Esc + "(8M" + Esc + "(s1p12v0s0b4101T" + "!\xB0\xB0\xB0" + "\f";
    RunResult r = ConvertBytes(pcl);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string why;
    ASSERT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    EXPECT_EQ(Trimmed(PdfText(r.Pdf)), "\xE2\x88\x9A\xE2\x80\xBE\xE2\x80\xBE\xE2\x80\xBE");
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 1u);
    const std::string &content = pages[0];
    double signX = 0, signY = 0;
    size_t bt = content.find("BT /Fo8 12.00 Tf ");
    ASSERT_NE(bt, std::string::npos) << content;
    ASSERT_EQ(sscanf(content.c_str() + bt, "BT /Fo8 12.00 Tf %lf %lf Td", &signX, &signY), 2) << content;
    std::vector<Rule> bar = FilledRectangles(content);
    ASSERT_EQ(bar.size(), 3u) << content;
    const double cell = 0.719 * 12;            /* the LaserJet's sign and extender cells */
    EXPECT_LT(bar[0].X, signX + 0.515 * 12);    /* over the end of Symbol's sign stroke */
    EXPECT_GT(bar[0].X, signX);
    for (size_t i = 0; i < bar.size(); i++) {
        EXPECT_NEAR(bar[i].Y, signY + 0.913 * 12, 0.02);
        EXPECT_NEAR(bar[i].H, -0.056 * 12, 0.02);
        if (i + 1 < bar.size()) {
            EXPECT_LE(bar[i + 1].X, bar[i].X + bar[i].W + 0.01) << "gap after piece " << i;
        }
    }
    EXPECT_NEAR(bar.back().X + bar.back().W, signX + 4 * cell, 0.05);
    /* each glyph invisible, and the mode put back after it */
    EXPECT_EQ(Count(content, " 3 Tr "), 3u);
    EXPECT_EQ(Count(content, " 0 Tr "), 3u);
}

/* Math-8 columns of delimiter pieces, each set top-down at one x as groff
   sets them: the Symbol glyphs each column is drawn with, in order.  The
   shared hooks and extension draw as the brace's pieces, whose strokes
   line up with the brace middle; the shared bracket extension takes the
   side of the corner in its column, and one in a column of its own is
   drawn as the right one, as its glyph says. */
TEST(Glyphs, DelimiterColumnsDrawWithPiecesThatJoin)
{
    const struct {
        const char *Bytes;
        const char *Symbol;
    } columns[] = {
        {"\xE0\xF6\xE1", "e9eaeb"},               /* left bracket */
        {"\xF0\xF6\xF1", "f9fafb"},               /* right bracket */
        {"\xE2\xF5\xE3\xF5\xE4", "ecefedefee"},   /* left brace */
        {"\xF2\xF5\xF3\xF5\xF4", "fcef" "fdeffe"}, /* right brace */
        {"\xE2\xF5\xE4", "ecefee"},               /* tall parenthesis: hooks and extension */
        {"\xF6", "fa"},                          /* an extension with no corner */
    };
    std::string pcl = Esc + "E" + Esc + "(8M" + Esc + "(s1p12v0s0b4101T";
    std::string expected;
    int x = 300;
    for (const auto &column : columns) {
        int y = 300;
        for (const char *b = column.Bytes; *b; b++, y += 50)
            pcl += Esc + "*p" + std::to_string(x) + "x" + std::to_string(y) + "Y" + std::string(1, *b);
        expected += column.Symbol;
        x += 150;
    }
    RunResult r = ConvertBytes(pcl + "\f");
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string why;
    ASSERT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 1u);
    /* each piece in a text object of its own, its code written in octal */
    static const std::regex Piece("/Fo8S 12\\.00 Tf \\(\\\\([0-7]{3})\\) Tj");
    std::string drawn;
    for (std::sregex_iterator m(pages[0].begin(), pages[0].end(), Piece), end; m != end; ++m) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", std::stoi((*m)[1], nullptr, 8));
        drawn += hex;
    }
    EXPECT_EQ(drawn, expected) << pages[0];
}

/* groff -man -Tlj4 of a small man page (tests/fixtures/README.md). */
TEST(Glyphs, GroffManPageExtractsItsOwnAlphabet)
{
    std::string pcl = ReadFileBytes(std::string(FIXTURE_DIR) + "/groff_man.pcl");
    ASSERT_FALSE(pcl.empty());
    RunResult r = ConvertBytes(pcl);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string text = PdfText(r.Pdf);
    /* Options copy with ASCII hyphen-minus, ligature words come out whole
       and the apostrophe is the typographic one groff prints. */
    for (const char *word : {"[-a] [--all] [--file-list=FILE]", "-a, --all", "\n--file-list=FILE", "office\xE2\x80\x99s", "files", "specified",
                             "shuffles", "affluent", "efficient", "waffles", "fi, fl, ff, ffi and ffl",
                             "groff\xE2\x80\x99s"})
        EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
    /* Nothing outside the page's own alphabet: ASCII and the quote. */
    std::string rest = text;
    for (size_t at; (at = rest.find("\xE2\x80\x99")) != std::string::npos;) rest.erase(at, 3);
    for (unsigned char c : rest) EXPECT_TRUE(c < 128) << "byte " << (int)c << " in\n" << text;
}

/* The README's example, made by groff -ms: Times in its three faces under
   names viewers know, and "groff's" with its apostrophe. */
TEST(Glyphs, ReadmeExampleDrawsTimesAndSpellsGroffs)
{
    std::string pcl = ReadFileBytes(std::string(FIXTURE_DIR) + "/../../examples/letter.pcl");
    ASSERT_FALSE(pcl.empty());
    RunResult r = ConvertBytes(pcl);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_NE(PdfText(r.Pdf).find("written by groff\xE2\x80\x99s LaserJet 4 driver"), std::string::npos)
        << PdfText(r.Pdf);
    std::string fonts;
    RunTool("pdffonts", r.Pdf, &fonts);
    for (const char *name : {"\nTimesNewRoman ", "\nTimesNewRoman,Bold ", "\nTimesNewRoman,Italic ", "\nCourierNew "})
        EXPECT_NE(fonts.find(name), std::string::npos) << name << fonts;
    EXPECT_EQ(fonts.find('+'), std::string::npos) << fonts;
}

} // namespace
