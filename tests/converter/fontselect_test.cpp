/* The font table: built-in fonts and their widths, selection by
   characteristics, the HMI that follows, and soft-font bookkeeping. */
#include "fonts/fonts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

class FontTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        FontRelease();
        PCL.HMI = 0;
        PCL.FontId = 0;
        FontStart();
    }
    void TearDown() override { FontRelease(); }

    /* The default request (a copy of Courier) with the fields a test sets. */
    static FontRecord Request(int spacing, double pitch, double height, int style, int weight,
                              int typeface)
    {
        FontRecord r = *Fonts[0];
        r.Spacing = spacing;
        r.Pitch = pitch;
        r.Height = height;
        r.Style = style;
        r.StrokeWeight = weight;
        r.Typeface = typeface;
        return r;
    }

    static int Select(const FontRecord &request)
    {
        PCL.Primary = request;
        PCL.PrimaryActive = 1;
        SelectBestFont();
        return PCL.CurrentFont;
    }

    /* A downloaded font: a copy of built-in entry `like` with its own id. */
    static int AddSoftFont(int like, int id, int scalable, int symbolSet)
    {
        FontRecord f = *Fonts[like];
        f.Id = id;
        f.Scalable = scalable;
        f.SymbolSet = symbolSet;
        f.Permanent = 0;
        EXPECT_NE(PCL_AppendFont(&f, f.Widths), nullptr);
        return MaxFont - 1;
    }
};

TEST_F(FontTable, StartsWithFortySixFontsAndCourierCurrent)
{
    EXPECT_EQ(MaxFont, BUILTIN_FONTS);
    EXPECT_EQ(PCL.CurrentFont, 0);
    EXPECT_DOUBLE_EQ(PCL.HMI, 0.1);
    EXPECT_DOUBLE_EQ(PCL.VMI, 12.0 / 72);
    EXPECT_EQ(std::string(Fonts[35]->Name, 16), "Clarendon Cnd   ");
    EXPECT_EQ(Fonts[45]->SymbolSet, SYMSET_579L);
    EXPECT_EQ(Fonts[44]->Widths[65], 752);
    for (int i = 0; i < BUILTIN_FONTS; i++) {
        EXPECT_EQ(Fonts[i]->Id, -1);
        EXPECT_EQ(Fonts[i]->UseCount, 0);
        if (i < FIRST_PROPORTIONAL_FONT) {
            EXPECT_EQ(Fonts[i]->Widths[65], 0) << "font " << i;
        }
    }
}

struct SelectCase {
    const char *What;
    int Spacing;
    double Pitch, Height;
    int Style, Weight, Typeface;
    int Expected;
};

TEST_F(FontTable, SelectsTheBestMatchByPrinterPriorities)
{
    const SelectCase cases[] = {
        {"CG Times", 1, 10, 12, 0, 0, 4101, 8},
        {"Times New Roman", 1, 10, 12, 0, 0, 16901, 40},
        {"family only: first in table order wins", 1, 10, 12, 0, 0, 5, 8},
        {"CG Times bold", 1, 10, 12, 0, 3, 4101, 9},
        {"CG Times italic", 1, 10, 12, 1, 0, 4101, 10},
        {"Univers condensed bold", 1, 10, 12, 4, 3, 4148, 17},
        {"Symbol", 1, 10, 12, 0, 0, 16686, 44},
        {"Lineprinter exact", 0, 16.67, 8.5, 0, 0, 4096, 4},
        {"Lineprinter by family byte 0", 0, 16.67, 8.5, 0, 0, 8192, 4},
        {"bitmap pitch off by a whole cpi loses to Courier", 0, 15.5, 8.5, 0, 0, 4096, 0},
        {"unknown fixed typeface: first scalable", 0, 12, 12, 0, 0, 9999, 0},
        {"Letter Gothic", 0, 12, 12, 0, 0, 4102, 5},
        {"Courier bold italic", 0, 10, 12, 1, 3, 4099, 3},
        {"proportional unknown typeface upright", 1, 10, 12, 0, 0, 9999, 8},
    };
    for (const SelectCase &c : cases) {
        FontRecord r = Request(c.Spacing, c.Pitch, c.Height, c.Style, c.Weight, c.Typeface);
        EXPECT_EQ(Select(r), c.Expected) << c.What;
    }
}

TEST_F(FontTable, OrdinarySymbolSetsAreNotScored)
{
    FontRecord r = Request(1, 10, 12, 0, 0, 4101);
    r.SymbolSet = SYMSET_10U;
    EXPECT_EQ(Select(r), 8);
}

TEST_F(FontTable, SpecialSymbolSetFontOnlyForItsOwnSet)
{
    int special = AddSoftFont(4, 20, 0, SYMSET_0B);
    FontRecord r = Request(0, 16.67, 8.5, 0, 0, 4096);
    EXPECT_EQ(Select(r), 4);
    r.SymbolSet = SYMSET_0B;
    EXPECT_EQ(Select(r), special);
}

struct TieCase {
    const char *What;
    int Like, Scalable, SymbolSet;
    bool SoftWins;
};

TEST_F(FontTable, SoftBitmapFontInTheRequestedSetWinsATie)
{
    /* each soft font is a copy of a built-in entry and scores exactly as it */
    const TieCase cases[] = {
        {"bitmap, same set", 4, 0, SYMSET_8U, true},
        {"bitmap, other set", 4, 0, SYMSET_10U, false},
        {"scalable, same set", 0, 1, SYMSET_8U, false},
    };
    for (const TieCase &c : cases) {
        SetUp();
        int soft = AddSoftFont(c.Like, 7, c.Scalable, c.SymbolSet);
        FontRecord r = c.Like == 4 ? Request(0, 16.67, 8.5, 0, 0, 4096)
                                   : Request(0, 10, 12, 0, 0, 4099);
        EXPECT_EQ(Select(r), c.SoftWins ? soft : c.Like) << c.What;
    }
}

TEST_F(FontTable, AbsurdStrokeWeightOfASoftFontDoesNotWin)
{
    /* a bitmap font that matches nothing, with a stroke weight far off:
       its total is negative and must not wrap into a huge unsigned score */
    FontRecord f = *Fonts[4];
    f.Id = 3;
    f.Spacing = 1;
    f.Height = 250;
    f.Typeface = 77;
    f.Style = 5;
    f.StrokeWeight = 100;
    PCL_AppendFont(&f, nullptr);
    EXPECT_EQ(Select(Request(0, 10, 12, 0, 0, 4099)), 0);
}

TEST_F(FontTable, HmiFollowsTheSelectedFont)
{
    /* proportional: the width of the space at the requested height */
    Select(Request(1, 10, 12, 0, 0, 4101));
    EXPECT_DOUBLE_EQ(PCL.HMI, 307.0 / 300 * 12 / 250);

    /* scalable fixed: the requested pitch */
    Select(Request(0, 12, 12, 0, 0, 4099));
    EXPECT_DOUBLE_EQ(PCL.HMI, 1.0 / 12);

    /* bitmap fixed: the font's own pitch */
    Select(Request(0, 16, 8.5, 0, 0, 4096));
    EXPECT_EQ(PCL.CurrentFont, 4);
    EXPECT_DOUBLE_EQ(PCL.HMI, 1 / 16.67);

    /* a pitch that rounds to 0.00 leaves the HMI alone */
    PCL.HMI = 0.25;
    Select(Request(0, 0.004, 12, 0, 0, 4099));
    EXPECT_DOUBLE_EQ(PCL.HMI, 0.25);
}

TEST_F(FontTable, CharWidthScalesToTheRequestedHeight)
{
    Select(Request(1, 10, 24, 0, 0, 16901));
    ASSERT_EQ(PCL.CurrentFont, 40);
    double w = -1;
    EXPECT_TRUE(FontCharWidth(65, &w));
    EXPECT_DOUBLE_EQ(w, 752.0 / 300 * 24 / 250);
    EXPECT_FALSE(FontCharWidth(150, &w)); // empty code in Times New Roman
    EXPECT_EQ(w, 0);
    Fonts[40]->Widths[66] = -1;           // present with zero width
    EXPECT_TRUE(FontCharWidth(66, &w));
    EXPECT_EQ(w, 0);
}

TEST_F(FontTable, CharWidthOfFontsWithoutHeightOrResolutionStaysFinite)
{
    /* font control 6 after ESC (s0V: a scalable copy of height 0 */
    Select(Request(1, 10, 0, 0, 0, 16901));
    PCL.FontId = 12;
    FontApplyControl(6);
    FontSelectById(1, 12);
    ASSERT_EQ(PCL.CurrentFont, MaxFont - 1);
    Fonts[MaxFont - 1]->Widths[65] = 30;
    double w = -1;
    EXPECT_TRUE(FontCharWidth(65, &w));
    EXPECT_DOUBLE_EQ(w, 0.1);

    /* a downloaded header without a resolution: 300 dpi */
    Fonts[MaxFont - 1]->Resolution = 0;
    EXPECT_TRUE(FontCharWidth(65, &w));
    EXPECT_DOUBLE_EQ(w, 0.1);
}

TEST_F(FontTable, SelectByIdCopiesTheFontIntoTheRequest)
{
    int soft = AddSoftFont(12, 42, 0, SYMSET_8U);
    FontSelectById(1, 42);
    EXPECT_EQ(PCL.CurrentFont, soft);
    EXPECT_EQ(PCL.Primary.Id, 42);
    EXPECT_DOUBLE_EQ(PCL.HMI, 346.0 / 300 * 250 / 250); // the request is the font itself

    /* the secondary request is not active: the current font stays */
    FontDesignateDefault(1);
    EXPECT_EQ(PCL.CurrentFont, 0);
    FontSelectById(0, 42);
    EXPECT_EQ(PCL.Secondary.Id, 42);
    EXPECT_EQ(PCL.CurrentFont, 0);

    /* an unknown identifier changes nothing */
    FontRecord before = PCL.Primary;
    FontSelectById(1, 999);
    EXPECT_EQ(memcmp(&before, &PCL.Primary, sizeof before), 0);
}

TEST_F(FontTable, DeletingTheCurrentSoftFontReselects)
{
    int soft = AddSoftFont(4, 5, 0, SYMSET_8U);
    Select(Request(0, 16.67, 8.5, 0, 0, 4096));
    ASSERT_EQ(PCL.CurrentFont, soft);
    FontApplyControl(0);
    EXPECT_TRUE(Fonts[soft]->Deleted);
    EXPECT_EQ(PCL.CurrentFont, 4);
    EXPECT_NE(PointToBestFont(), nullptr);
}

TEST_F(FontTable, RepeatedRequestFollowsFontsAddedAndDeletedSinceTheLastChoice)
{
    /* The same request before and after the table changes: a choice made
       earlier must not outlive the fonts it was made from. */
    const FontRecord lineprinter = Request(0, 16.67, 8.5, 0, 0, 4096);
    EXPECT_EQ(Select(lineprinter), 4);
    int soft = AddSoftFont(4, 9, 0, SYMSET_8U); /* ties with entry 4 and wins */
    EXPECT_EQ(Select(lineprinter), soft);
    FontDeleteById(9);
    EXPECT_EQ(Select(lineprinter), 4);
}

TEST_F(FontTable, FontControlDeletesAndMarksPermanence)
{
    int a = AddSoftFont(0, 1, 0, SYMSET_8U);
    int b = AddSoftFont(0, 1, 0, SYMSET_8U); // same id, later entry
    int c = AddSoftFont(0, 2, 0, SYMSET_8U);

    PCL.FontId = 2;
    FontApplyControl(5);                      // make font 2 permanent
    EXPECT_EQ(Fonts[c]->Permanent, 1);
    FontApplyControl(1);                      // temporary fonts go
    EXPECT_TRUE(Fonts[a]->Deleted);
    EXPECT_TRUE(Fonts[b]->Deleted);
    EXPECT_FALSE(Fonts[c]->Deleted);
    FontApplyControl(4);                      // temporary again
    EXPECT_EQ(Fonts[c]->Permanent, 0);
    FontApplyControl(3);                      // nothing
    EXPECT_FALSE(Fonts[c]->Deleted);

    int d = AddSoftFont(0, 9, 0, SYMSET_8U);
    int e = AddSoftFont(0, 9, 0, SYMSET_8U);
    PCL.FontId = 9;
    FontApplyControl(2);                      // deletes the first with id 9 only
    EXPECT_TRUE(Fonts[d]->Deleted);
    EXPECT_FALSE(Fonts[e]->Deleted);

    FontApplyControl(0);                      // every soft font, built-ins stay
    EXPECT_TRUE(Fonts[c]->Deleted);
    EXPECT_TRUE(Fonts[e]->Deleted);
    for (int i = 0; i < BUILTIN_FONTS; i++) EXPECT_FALSE(Fonts[i]->Deleted);
}

TEST_F(FontTable, AssigningTheCurrentFontScalesItsWidths)
{
    Fonts[8]->Widths[200] = 3;   // 3 dots at 250 points is nothing at 12
    Fonts[8]->Widths[201] = -1;  // present with zero width stays so
    Select(Request(1, 10, 12, 0, 3, 4101));
    ASSERT_EQ(PCL.CurrentFont, 9);
    Fonts[9]->Widths[200] = 3;
    Fonts[9]->Widths[201] = -1;
    PCL.FontId = 77;
    int before = MaxFont;
    FontApplyControl(6);
    ASSERT_EQ(MaxFont, before + 1);
    const FontRecord *copy = Fonts[MaxFont - 1];
    EXPECT_EQ(copy->Id, 77);
    EXPECT_EQ(copy->Permanent, 0);
    EXPECT_DOUBLE_EQ(copy->Height, 12);
    EXPECT_EQ(copy->Widths[32], 307 * 12 / 250);
    EXPECT_EQ(copy->Widths[65], 749 * 12 / 250);
    EXPECT_EQ(copy->Widths[200], 0);
    EXPECT_EQ(copy->Widths[201], -1);
    EXPECT_EQ(copy->BaseFont, 9);             // "CG Ti..." bold
    EXPECT_EQ(PCL.CurrentFont, 9);            // no selection is run

    /* a second assignment under the same id replaces the first */
    FontApplyControl(6);
    EXPECT_TRUE(Fonts[MaxFont - 2]->Deleted);
    EXPECT_EQ(FontFindById(77), Fonts[MaxFont - 1]);
}

TEST_F(FontTable, TableHoldsAThousandFontsAtMost)
{
    FontRecord f = *Fonts[0];
    f.Id = 5;
    while (MaxFont < MAX_FONTS) ASSERT_NE(PCL_AppendFont(&f, nullptr), nullptr);
    EXPECT_EQ(PCL_AppendFont(&f, nullptr), nullptr);
    EXPECT_EQ(MaxFont, MAX_FONTS);
    EXPECT_EQ(Fonts[MAX_FONTS - 1]->Widths[65], 0);
}

struct NameCase {
    const char *Name;
    int Spacing, Typeface, Weight, Style, Expected;
};

TEST(BaseFontFromName, FamilyFromTheNameThenBoldAndItalic)
{
    const NameCase cases[] = {
        {"Courier", 1, 0, 0, 0, 0},
        {"Lineprinter", 1, 0, 3, 0, 1},
        {"Gothic", 1, 0, 0, 1, 2},
        {"Elite", 1, 0, 2, 1, 3},
        {"Helvetica", 0, 0, 0, 0, 4},
        {"Arial", 0, 0, 1, 0, 4},          // weight 1 is not bold
        {"Univers", 0, 0, 0, 0, 4},
        {"CG Univers", 0, 0, 3, 1, 7},
        {"Times", 0, 0, 0, 0, 8},
        {"CG Times", 0, 0, 4, 0, 9},
        {"Memento", 0, 0, 0, 5, 10},
        {"times", 1, 0, 0, 0, 8},          // case matters: falls to the default
        {"Mystery", 0, 0, 0, 0, 0},        // fixed: Courier
        {"Mystery", 1, 0x1204, 0, 0, 4},   // family byte 4: Helvetica
        {"Mystery", 1, 5, 3, 1, 11},       // otherwise Times
    };
    for (const NameCase &c : cases) {
        FontRecord f{};
        memset(f.Name, ' ', sizeof f.Name);
        memcpy(f.Name, c.Name, strlen(c.Name));
        f.Spacing = c.Spacing;
        f.Typeface = c.Typeface;
        f.StrokeWeight = c.Weight;
        f.Style = c.Style;
        EXPECT_EQ(BaseFontFromName(&f), c.Expected) << c.Name;
    }
}

/* The generated width tables against the printer's known metrics. */
TEST(BuiltinWidths, ZeroRangesSamplesAndBounds)
{
    enum Family { ROMAN8, WIN, SYMBOL, WINGDINGS };
    const struct {
        int Font, Space, A;
        Family Kind;
    } samples[] = {
        {8, 307, 749, ROMAN8},   {11, 307, 692, ROMAN8},  {16, 231, 538, ROMAN8},
        {20, 269, 788, ROMAN8},  {26, 307, 711, ROMAN8},  {32, 384, 807, ROMAN8},
        {33, 211, 922, ROMAN8},  {35, 231, 538, ROMAN8},  {36, 288, 695, WIN},
        {37, 290, 752, WIN},     {43, 260, 695, WIN},     {44, 260, 752, SYMBOL},
        {45, 1042, 612, WINGDINGS},
    };
    for (const auto &s : samples) {
        const int32_t *w = BuiltinWidths[s.Font - FIRST_PROPORTIONAL_FONT];
        EXPECT_EQ(w[32], s.Space) << "font " << s.Font;
        EXPECT_EQ(w[65], s.A) << "font " << s.Font;
    }
    for (int t = 0; t < BUILTIN_WIDTH_TABLES; t++) {
        int font = t + FIRST_PROPORTIONAL_FONT;
        Family kind = font == 44 ? SYMBOL : font == 45 ? WINGDINGS : font >= 36 ? WIN : ROMAN8;
        for (int c = 0; c < 256; c++) {
            bool empty = c < 32;
            switch (kind) {
            case ROMAN8: empty = empty || (c >= 128 && c <= 159) || c == 255; break;
            case WIN: empty = empty || (c >= 128 && c <= 160) || c == 255; break;
            case SYMBOL: empty = empty || (c >= 127 && c <= 160) || c == 240 || c == 255; break;
            case WINGDINGS: empty = empty || c == 127; break;
            }
            int32_t w = BuiltinWidths[t][c];
            if (empty)
                EXPECT_EQ(w, 0) << "font " << font << " code " << c;
            else
                EXPECT_TRUE(w > 0 && w <= 1503) << "font " << font << " code " << c << " = " << w;
        }
    }
}

TEST(BuiltinWidths, RomanEightCodesMeasureTheirOwnGlyphs)
{
    const int32_t *arial = BuiltinWidths[36 - FIRST_PROPORTIONAL_FONT];
    const int32_t *times = BuiltinWidths[40 - FIRST_PROPORTIONAL_FONT];
    EXPECT_EQ(arial[161], arial[65]);   // Roman-8 161 is A grave
    EXPECT_EQ(times[161], times[65]);
    EXPECT_EQ(times[205], times[101]);  // 205 is e acute
    EXPECT_EQ(times[109], 810);         // m: 778/1000 em
    EXPECT_EQ(times[105], 290);         // i: 278/1000 em
    EXPECT_GT(times[87], times[108]);   // W is wider than l
    const int32_t *symbol = BuiltinWidths[44 - FIRST_PROPORTIONAL_FONT];
    EXPECT_EQ(symbol[97], 657);         // alpha, 631/1000 em, by its own code
}

/* widths.cpp is generated; a hand edit or a changed generator shows here.
   Needs the URW AFM files (Debian's fonts-urw-base35) and python3. */
TEST(BuiltinWidths, CommittedTableMatchesItsGenerator)
{
    const std::string afm = "/usr/share/fonts/type1/urw-base35";
    struct stat st;
    if (stat((afm + "/NimbusRoman-Regular.afm").c_str(), &st) != 0) GTEST_SKIP() << "no AFM files";
    const std::string root = std::string(FIXTURE_DIR) + "/../..";
    std::string cmd = "python3 '" + root + "/converter/fonts/gen_widths.py' '" + afm + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string generated;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) generated.append(buf, n);
    int status = pclose(p);
    if (status != 0 && generated.find("python3") != std::string::npos) GTEST_SKIP() << generated;
    ASSERT_EQ(status, 0) << generated;
    FILE *f = fopen((root + "/converter/fonts/widths.cpp").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string committed;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) committed.append(buf, n);
    fclose(f);
    EXPECT_TRUE(generated == committed) << "regenerate converter/fonts/widths.cpp with gen_widths.py";
}

}  // namespace
