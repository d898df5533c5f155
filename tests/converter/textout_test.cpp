/* Text output: the exact content-stream bytes that printed characters,
   underlines, line characters and downloaded bitmaps produce. */
#include "base/base.h"
#include "fonts/fonts.h"
#include "frontend/frontend.h"
#include "pcl/pcl.h"
#include "pdf/pdf.h"

#include <functional>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

/* Everything written to a working stream from offset `from` on. */
std::string StreamBytes(Stream *s, uint32_t from)
{
    if (s->Size <= from) return "";
    if (s->Kind == STREAM_MEMORY) return std::string(reinterpret_cast<char *>(s->Memory) + from, s->Size - from);
    fflush(s->File);
    std::string out;
    FILE *f = fopen(s->Name, "rb");
    if (!f) return "<unreadable " + std::string(s->Name) + ">";
    fseek(f, from, SEEK_SET);
    char buf[4096];
    size_t n;
    while (out.size() < s->Size - from && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    out.resize(std::min<size_t>(out.size(), s->Size - from));
    return out;
}

class TextOut : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDefaults();
        Settings.Compression = COMPRESS_NONE;
        PCL_InitState();
        PDF_InitEnvironment();
        MarkMain = PDF.PageStream.Size;
        MarkPre = PDF.PagePreStream.Size;
    }
    void TearDown() override
    {
        PCL.TextOpen = 0;
        StreamDiscard(&PDF.PageStream, 1);
        StreamDiscard(&PDF.PagePreStream, 1);
        PDF_FreePages();
        PCL_ReleaseState();
    }

    static void Print(const std::string &text)
    {
        for (unsigned char c : text) PDF_TextOut(c);
    }
    std::string Main() { return StreamBytes(&PDF.PageStream, MarkMain); }
    std::string Pre() { return StreamBytes(&PDF.PagePreStream, MarkPre); }

    /* A downloaded font at index MaxFont - 1, drawn from bitmaps. */
    static FontRecord *AddBitmapFont(int id, int substitute)
    {
        FontRecord f = *Fonts[4];
        f.Id = id;
        f.Scalable = 0;
        f.Spacing = 1;
        f.Substitute = substitute;
        f.Permanent = 0;
        FontRecord *font = PCL_AppendFont(&f, nullptr);
        EXPECT_NE(font, nullptr);
        return font;
    }

    static void AddBitmap(FontRecord *font, int code, uint32_t width, uint32_t height,
                          int32_t left, int32_t top, int orientation, int32_t advance)
    {
        CharBitmap *b = nullptr;
        ASSERT_TRUE(MemAllocT(&b, sizeof *b, "test/bitmap"));
        b->Width = width;
        b->Height = height;
        b->BytesPerRow = (width + 7) / 8;
        b->LeftOffset = left;
        b->TopOffset = top;
        b->Orientation = orientation;
        ASSERT_TRUE(MemAllocT(&b->Bits, b->BytesPerRow * height, "test/bits"));
        for (uint32_t i = 0; i < b->BytesPerRow * height; i++) b->Bits[i] = static_cast<uint8_t>(i);
        font->Chars[code] = b;
        font->Widths[code] = advance;
    }

    uint32_t MarkMain = 0, MarkPre = 0;
};

TEST_F(TextOut, WordInTheDefaultFontIsOneTextObject)
{
    Print("Hello");
    EXPECT_EQ(Main(), "BT /Fo0 12.00 Tf 17.01 796.88 Td 0.000 Tc (Hello");
    EXPECT_DOUBLE_EQ(PCL.CursorX, 150);
    EXPECT_DOUBLE_EQ(PCL.LastAdvance, 30);
    EXPECT_EQ(Fonts[0]->UseCount, 1);
    PDF_EndText();
    EXPECT_EQ(Main(), "BT /Fo0 12.00 Tf 17.01 796.88 Td 0.000 Tc (Hello) Tj ET\r\n");
    EXPECT_EQ(Pre(), "");
}

TEST_F(TextOut, LeadingSpacesOnlyMoveTheCursor)
{
    Print("  A B");
    EXPECT_EQ(Main(), "BT /Fo0 12.00 Tf 31.41 796.88 Td 0.000 Tc (A B");
    EXPECT_DOUBLE_EQ(PCL.CursorX, 150);
    Print("C");
    EXPECT_EQ(Fonts[0]->UseCount, 1); // still the same object
}

TEST_F(TextOut, CharacterSpacingMakesUpTheHmi)
{
    /* Courier at 12 pitch: drawn at 10 points, its natural advance */
    PCL.Primary.Pitch = 12;
    SelectBestFont();
    EXPECT_DOUBLE_EQ(PCL.HMI, 1.0 / 12);
    Print("a");
    PDF_EndText();
    EXPECT_EQ(Main(), "BT /Fo0 10.00 Tf 17.01 796.88 Td 0.000 Tc (a) Tj ET\r\n");

    /* ESC &k12H: 0.1 inch per column, wider than the font draws */
    MarkMain = PDF.PageStream.Size;
    PCL.HMI = 0.1;
    Print("b");
    EXPECT_EQ(Main(), "BT /Fo0 10.00 Tf 23.01 796.88 Td 1.200 Tc (b");
}

TEST_F(TextOut, ProportionalFontAdvancesByItsWidths)
{
    PCL.Primary.Spacing = 1;
    PCL.Primary.Typeface = 4101;
    SelectBestFont();
    ASSERT_EQ(PCL.CurrentFont, 8);
    Print("A A");
    EXPECT_EQ(Main(), "BT /Fo8 12.00 Tf 17.01 796.88 Td 0 Tc (A A");
    /* A is 749 dots at 250 points, the space one HMI (307 dots) */
    double a = 749.0 * 12 / 250, space = 307.0 * 12 / 250;
    EXPECT_NEAR(PCL.CursorX, 2 * a + space, 1e-9);
}

TEST_F(TextOut, PrintDirectionRotatesTheTextObject)
{
    PCL.PrintDirection = 1;
    Print("AB");
    EXPECT_EQ(Main(), "q 0 1 -1 0 17.01 796.88 cm\r\nBT /Fo0 12.00 Tf 0.000 Tc (AB");
    EXPECT_DOUBLE_EQ(PCL.CursorY, 187.5 - 60);
    EXPECT_DOUBLE_EQ(PCL.CursorX, 0);
    PDF_EndText();
    EXPECT_NE(Main().find("(AB) Tj ET Q\r\n"), std::string::npos);
}

TEST_F(TextOut, StringBytesAreEscaped)
{
    /* 197 is e acute in Roman-8: WinAnsi 233 */
    Print(std::string("x()\\") + static_cast<char>(197));
    EXPECT_EQ(Main(), "BT /Fo0 12.00 Tf 17.01 796.88 Td 0.000 Tc (x\\(\\)\\\\\\351");
}

TEST_F(TextOut, ShadedOpaqueTextGoesToThePreStream)
{
    PCL.Pattern = 2;
    PCL.PatternId = 50;
    PCL.SourceTransparency = 0;
    PCL.PatternTransparency = 0;
    Print("G");
    /* pattern 50 is shaded 51 % */
    const std::string expected = "0.49 g BT /Fo0 12.00 Tf 17.01 796.88 Td 0.000 Tc (G";
    EXPECT_EQ(Pre(), expected);
    EXPECT_EQ(Main(), "");
    PDF_EndText();
    EXPECT_EQ(Pre(), expected + ") Tj ET 0 g\r\n");
    EXPECT_EQ(PCL.GreyActive, 0);
}

struct GreyCase {
    int Source, PatternTransparency, Pattern, PatternId;
    const char *Prefix; /* what precedes BT, in the main stream */
    int GreyActive;
};

TEST_F(TextOut, TextGreyFollowsPatternAndTransparency)
{
    const GreyCase cases[] = {
        {1, 1, 1, 0, "1.00 g BT", 1},  // white pattern, transparent
        {1, 1, 2, 0, "1.00 g BT", 1},
        {1, 1, 2, 100, "BT", 0},       // user pattern ids: no grey
        {0, 0, 1, 0, "1.00 g BT", 1},
        {1, 0, 2, 50, "BT", 0},        // transparent source: plain text
        {0, 0, 0, 0, "BT", 0},         // solid black
    };
    for (const GreyCase &c : cases) {
        MarkMain = PDF.PageStream.Size;
        PCL.SourceTransparency = c.Source;
        PCL.PatternTransparency = c.PatternTransparency;
        PCL.Pattern = c.Pattern;
        PCL.PatternId = c.PatternId;
        Print("x");
        EXPECT_EQ(Main().substr(0, Main().find("BT") + 2), c.Prefix) << c.Pattern << "/" << c.PatternId;
        EXPECT_EQ(PCL.GreyActive, c.GreyActive);
        PDF_EndText();
    }
}

TEST_F(TextOut, PcEightLineCharacterDrawsABar)
{
    PCL.Primary.SymbolSet = SYMSET_10U;
    Print("A");
    PDF_TextOut(196);
    /* h = 50 units (12 points); bar 0.4 x 0.667 h above the baseline,
       one column (30 units) wide and h / 20 high */
    EXPECT_EQ(Main(), "BT /Fo0 12.00 Tf 17.01 796.88 Td 0.000 Tc (A) Tj ET\r\n"
                      "24.21 800.08 7.20 -0.60 re f \r\n");
    EXPECT_DOUBLE_EQ(PCL.CursorX, 60);
    EXPECT_EQ(PCL.TextOpen, 0);
}

TEST_F(TextOut, UnderlineRunsFromTheFirstLetterToTheCursor)
{
    PCL.CursorX = 30;
    TextUnderlineOn();
    Print("abc");
    TextUnderlineOff();
    /* 5 % of 12 points thick (2.5 units), two thicknesses below the baseline */
    EXPECT_EQ(Main(), "BT /Fo0 12.00 Tf 24.21 796.88 Td 0.000 Tc (abc) Tj ET\r\n"
                      "24.21 795.68 21.60 -0.60 re f \r\n");
    EXPECT_EQ(PCL.Underline, 0);

    /* off again, or on and off with nothing printed: nothing drawn */
    MarkMain = PDF.PageStream.Size;
    TextUnderlineOff();
    TextUnderlineOn();
    TextUnderlineOff();
    EXPECT_EQ(Main(), "");
}

TEST_F(TextOut, UnderlineAcrossACarriageReturn)
{
    /* back to a column left of the start: no underline at all */
    PCL.CursorX = 150;
    TextUnderlineOn();
    Print("ab");
    PCL_CarriageReturn();
    Print("c");
    TextUnderlineOff();
    EXPECT_EQ(Main().find("re f"), std::string::npos);

    /* past the start again: one bar on the first line, to the cursor */
    MarkMain = PDF.PageStream.Size;
    TextUnderlineOn();
    PCL_CarriageReturn();
    Print("ab");
    PCL_CarriageReturn();
    Print("abcd");
    TextUnderlineOff();
    std::string out = Main();
    EXPECT_NE(out.find("17.01 795.68 28.80 -0.60 re f \r\n"), std::string::npos) << out;
}

TEST_F(TextOut, BitmapCharacterIsAHexImageMask)
{
    FontRecord *font = AddBitmapFont(5, 0);
    AddBitmap(font, 65, 10, 2, -2, 20, 0, 36);
    FontSelectById(1, 5);
    Print("A");
    /* rows bottom first, inverted; offsets move the image right by 2 dots
       and up by 20 */
    EXPECT_EQ(Main(), "q 2.40 0 0 -0.48 17.49 801.68 cm\r\n"
                      "BI /W 10 /H 2 /BPC 1 /F [/AHx] /IM true ID\r\n"
                      "FDFCFFFE>\r\nEI Q\r\n");
    EXPECT_DOUBLE_EQ(PCL.CursorX, 36);
    EXPECT_EQ(PCL.TextOpen, 0);
}

TEST_F(TextOut, BitmapHexBreaksAfterThirtyEightBytes)
{
    FontRecord *font = AddBitmapFont(6, 0);
    AddBitmap(font, 66, 152, 2, 0, 0, 0, 10); // 19 bytes a row: 38 in all
    AddBitmap(font, 67, 152, 3, 0, 0, 0, 10); // 57 bytes
    FontSelectById(1, 6);
    Print("B");
    std::string b = Main();
    size_t id = b.find("ID\r\n") + 4;
    EXPECT_EQ(b.substr(id + 76), "\r\n>EI Q\r\n");
    MarkMain = PDF.PageStream.Size;
    Print("C");
    std::string c = Main();
    id = c.find("ID\r\n") + 4;
    EXPECT_EQ(c.substr(id + 76, 2), "\r\n");
    EXPECT_EQ(c.substr(id + 78 + 38), ">\r\nEI Q\r\n");
}

TEST_F(TextOut, LandscapeBitmapIsTurnedAQuarter)
{
    FontRecord *font = AddBitmapFont(8, 0);
    AddBitmap(font, 65, 8, 1, -3, 0, 1, 8);
    FontSelectById(1, 8);
    Print("A");
    /* rotated about (x + h, page y of Y + LeftOffset) */
    EXPECT_EQ(Main(), "q 0 -1 1 0 17.25 797.60 cm\r\n1.92 0 0 -0.24 0.00 0.00 cm\r\n"
                      "BI /W 8 /H 1 /BPC 1 /F [/AHx] /IM true ID\r\nFF>\r\nEI Q\r\n");
}

TEST_F(TextOut, OutlineSwitchDrawsGreyBoxesBeneath)
{
    Settings.OutlineChars = 1;
    FontRecord *font = AddBitmapFont(9, 0);
    AddBitmap(font, 65, 10, 2, -2, 20, 0, 36);
    FontSelectById(1, 9);
    Print("AZ"); // Z was never downloaded: no box, but the cursor moves
    EXPECT_EQ(Pre(), "0.50 g 17.49 801.68 2.40 -0.48 re f 0 g\r\n");
    EXPECT_EQ(Main(), "");
    EXPECT_DOUBLE_EQ(PCL.CursorX, 36 + 300 * PCL.HMI);
}

TEST_F(TextOut, SubstitutedSoftFontMixesTextAndBitmaps)
{
    FontRecord *font = AddBitmapFont(10, 1);
    font->BaseFont = 4;
    font->Widths[65] = 30;
    AddBitmap(font, 200, 8, 1, 0, 0, 0, 30);
    PCL.Primary.SymbolSet = SYMSET_0N; // the font's codes pass unchanged
    font->SymbolSet = SYMSET_0N;
    FontSelectById(1, 10);
    int index = PCL.CurrentFont;
    Print("A");
    PDF_TextOut(200);
    Print("A");
    std::string out = Main();
    char fontOp[32];
    snprintf(fontOp, sizeof fontOp, "BT /Fo%d ", index);
    size_t first = out.find(fontOp), image = out.find("BI "), second = out.rfind(fontOp);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_LT(first, out.find(") Tj ET"));
    EXPECT_LT(out.find(") Tj ET"), image);
    EXPECT_LT(image, second);
    EXPECT_EQ(font->UseCount, 2);
}

TEST_F(TextOut, NoCurrentFontPrintsNothing)
{
    PCL.CurrentFont = MaxFont + 5;
    Print("A");
    EXPECT_EQ(Main(), "");
    EXPECT_DOUBLE_EQ(PCL.CursorX, 0);
}

}  // namespace

TEST_F(TextOut, PlainBytesInBulkPrintAsOneAtATime)
{
    /* A run as the interpreter hands it over: after each byte printed one
       at a time, the bytes that go into the open text object as they are
       are taken in bulk.  Longer than the bulk path's 256-byte pieces,
       with bytes it must leave to the general path: string escapes,
       controls, codes above ASCII, the space before a text object opens. */
    std::string text = " Lorem ipsum (dolor) sit\\amet, ";
    for (int i = 0; i < 40; i++) text += "consectetur adipiscing elit ";
    text += std::string("\x01\x7f\xe9\xff", 4) + "tail";
    for (int spacing : {0, 1}) {
        SCOPED_TRACE(spacing);
        std::string oneByOne, bulk;
        double cursorOne = 0, advanceOne = 0;
        for (int pass = 0; pass < 2; pass++) {
            TearDown();
            SetUp();
            PCL.Primary.Spacing = spacing;
            PCL.Primary.Typeface = spacing ? 4101 : 3;
            SelectBestFont();
            TextRun run;
            ASSERT_TRUE(TextStartRun(&run));
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text.data());
            for (size_t i = 0; i < text.size();) {
                TextRunOut(&run, bytes[i++]);
                if (pass == 1) i += TextRunPlain(&run, bytes + i, text.size() - i);
            }
            PDF_EndText();
            (pass == 0 ? oneByOne : bulk) = Main();
            if (pass == 0) {
                cursorOne = PCL.CursorX;
                advanceOne = PCL.LastAdvance;
            } else {
                EXPECT_EQ(PCL.CursorX, cursorOne);
                EXPECT_EQ(PCL.LastAdvance, advanceOne);
            }
        }
        EXPECT_EQ(bulk, oneByOne);
        EXPECT_NE(oneByOne.find("adipiscing elit consectetur"), std::string::npos) << oneByOne.substr(0, 200);
    }
}

TEST_F(TextOut, BulkRunsAfterASizeOrPitchChangeAdvanceByTheNewWidths)
{
    /* Runs of one built-in font share what they worked out per byte while
       nothing it follows from changes; a new size or HMI must not. */
    auto bulk = [](const std::string &text) {
        TextRun run;
        ASSERT_TRUE(TextStartRun(&run));
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(text.data());
        for (size_t i = 0; i < text.size();) {
            TextRunOut(&run, bytes[i++]);
            i += TextRunPlain(&run, bytes + i, text.size() - i);
        }
    };
    const struct {
        const char *Name;
        int Typeface, Spacing;
        std::function<void()> Change;
    } cases[] = {
        {"proportional, larger", 4101, 1, [] { PCL.Primary.Height = 24; SelectBestFont(); }},
        {"fixed, other pitch", 3, 0, [] { PCL.Primary.Pitch = 12; SelectBestFont(); }},
        {"fixed, other HMI", 3, 0, [] { PCL.HMI = 0.2; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        double expected = 0;
        for (int pass = 0; pass < 2; pass++) {
            TearDown();
            SetUp();
            PCL.Primary.Spacing = c.Spacing;
            PCL.Primary.Typeface = c.Typeface;
            SelectBestFont();
            double before = 0;
            if (pass == 1) {
                double start = PCL.CursorX;
                bulk("Hello world");
                PDF_EndText();
                before = PCL.CursorX - start;
            }
            c.Change();
            PCL.CursorX = 0;
            if (pass == 0) {
                Print("Hello world");
                expected = PCL.CursorX;
            } else {
                bulk("Hello world");
                EXPECT_EQ(PCL.CursorX, expected);
                EXPECT_NE(before, expected);   /* the change does change the widths */
            }
        }
    }
}
