/* Translations between the job's symbol set, the fonts' own codes and the
   WinAnsi codes written into PDF strings. */
#include "fonts/fonts.h"

#include <gtest/gtest.h>

namespace {

struct UnicodeShiftGuard {
    int Saved = Settings.UnicodeShift;
    explicit UnicodeShiftGuard(int on) { Settings.UnicodeShift = on; }
    ~UnicodeShiftGuard() { Settings.UnicodeShift = Saved; }
};

FontRecord FontInSet(int set, int codeShift = 0)
{
    FontRecord f{};
    f.SymbolSet = set;
    f.CodeShift = codeShift;
    return f;
}

struct TextCase {
    int Byte, Set, CodeShift, Expected;
};

TEST(SymbolSets, TextCodeTranslatesTheJobsByteToWinAnsi)
{
    UnicodeShiftGuard shift(1);
    const TextCase cases[] = {
        {65, SYMSET_8U, 0, 65},     // ASCII half is never translated
        {161, SYMSET_8U, 0, 192},   // Roman-8 A grave
        {252, SYMSET_8U, 0, 127},   // Roman-8 solid block
        {255, SYMSET_8U, 0, 160},
        {21, SYMSET_10U, 0, 167},   // PC-8 section sign
        {130, SYMSET_10U, 0, 233},  // PC-8 e acute
        {196, SYMSET_10U, 0, 45},   // box drawing line
        {183, SYMSET_10U, 0, 32},
        {130, SYMSET_12U, 0, 233},
        {181, SYMSET_12U, 0, 193},
        {21, SYMSET_12U, 0, 21},    // the section-sign rule is PC-8's only
        {91, SYMSET_1G, 0, 196},    // German: [ is A umlaut
        {64, SYMSET_1G, 0, 167},
        {126, SYMSET_1G, 0, 223},
        {65, SYMSET_1G, 0, 65},
        {168, SYMSET_9U, 1, 165},   // code shift three down
        {165, SYMSET_9U, 1, 163},
        {3, SYMSET_9U, 1, 0},
        {2, SYMSET_9U, 1, 2},       // would go negative: unchanged
        {0, SYMSET_9U, 1, 0},
        {168, SYMSET_9U, 0, 168},   // no shift without CodeShift
        {200, SYMSET_0N, 1, 200},
        {200, SYMSET_19M, 0, 200},
        {200, SYMSET_579L, 0, 200},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(SymbolTextCode(c.Byte, c.Set, c.CodeShift), c.Expected)
            << "byte " << c.Byte << " set " << c.Set << " shift " << c.CodeShift;
}

TEST(SymbolSets, NoUniTurnsTheNineUCodeShiftOff)
{
    UnicodeShiftGuard shift(0);
    FontRecord shifted = FontInSet(SYMSET_9U, 1);
    EXPECT_EQ(SymbolTextCode(168, SYMSET_9U, 1), 168);
    EXPECT_EQ(SymbolTextCode(165, SYMSET_9U, 1), 165);
    EXPECT_EQ(SymbolFontCodeOfAnsi(32, &shifted), 32);
}

struct FontCodeCase {
    int Byte, RequestSet, FontSet, Expected;
};

TEST(SymbolSets, FontCodeMapsTheJobsByteIntoTheFontsOwnSet)
{
    const FontCodeCase cases[] = {
        {161, SYMSET_8U, SYMSET_0N, 192},    // Roman-8 job, Latin 1 font
        {161, SYMSET_8U, SYMSET_9U, 192},
        {192, SYMSET_0N, SYMSET_8U, 161},    // Latin 1 job, Roman-8 font
        {200, SYMSET_0N, SYMSET_8U, 163},
        {233, SYMSET_9U, SYMSET_8U, 197},
        {130, SYMSET_10U, SYMSET_8U, 130},   // no rule pairs PC-8 with Roman-8
        {130, SYMSET_10U, SYMSET_0N, 233},
        {21, SYMSET_10U, SYMSET_0N, 21},     // no section-sign rule here
        {183, SYMSET_0N, SYMSET_10U, 249},   // first of two PC-8 codes
        {124, SYMSET_0N, SYMSET_10U, 124},
        {130, SYMSET_12U, SYMSET_9U, 233},
        {233, SYMSET_0N, SYMSET_12U, 130},
        {91, SYMSET_1G, SYMSET_0N, 196},
        {196, SYMSET_0N, SYMSET_1G, 91},
        {65, SYMSET_0N, SYMSET_1G, 65},
        {161, SYMSET_8U, SYMSET_8U, 161},    // same set: unchanged
        {200, SYMSET_8U, SYMSET_19M, 200},
        {240, SYMSET_0N, SYMSET_0N, 240},
        /* Sets held as Unicode reach the built-in Roman-8 fonts' widths
           through the character: 9E, 5T and 19U e acute is Roman-8 197. */
        {233, 9 * 32 + 'E' - 64, SYMSET_8U, 197},
        {233, 5 * 32 + 'T' - 64, SYMSET_8U, 197},
        {233, 19 * 32 + 'U' - 64, SYMSET_8U, 197},
        {233, 9 * 32 + 'E' - 64, SYMSET_0N, 233},
        {65, 8 * 32 + 'M' - 64, SYMSET_8U, 65},   /* Math-8 Alpha: no Roman-8 code, unchanged */
    };
    for (const FontCodeCase &c : cases) {
        FontRecord font = FontInSet(c.FontSet);
        EXPECT_EQ(SymbolFontCode(c.Byte, c.RequestSet, &font), c.Expected)
            << "byte " << c.Byte << " job set " << c.RequestSet << " font set " << c.FontSet;
    }
}

struct AnsiCase {
    int Code, FontSet, CodeShift, Expected;
};

TEST(SymbolSets, FontCodeOfAWinAnsiCodeIsTheInverseLookup)
{
    UnicodeShiftGuard shift(1);
    const AnsiCase cases[] = {
        {32, SYMSET_8U, 0, 32},
        {192, SYMSET_8U, 0, 161},
        {163, SYMSET_8U, 0, 175},     // first of the two Roman-8 pound signs
        {233, SYMSET_8U, 0, 197},
        {128, SYMSET_8U, 0, 128},     // identity part of the Roman-8 table
        {167, SYMSET_10U, 0, 21},
        {183, SYMSET_10U, 0, 249},
        {124, SYMSET_10U, 0, 124},
        {169, SYMSET_10U, 0, 169},    // no PC-8 code: unchanged
        {233, SYMSET_12U, 0, 130},
        {196, SYMSET_1G, 0, 91},
        {65, SYMSET_1G, 0, 65},
        {32, SYMSET_9U, 1, 35},       // shifted font: three up
        {165, SYMSET_9U, 1, 167},
        {252, SYMSET_9U, 1, 255},
        {253, SYMSET_9U, 1, 253},     // would pass 255: unchanged
        {32, SYMSET_9U, 0, 32},
        {200, SYMSET_19M, 0, 200},
    };
    for (const AnsiCase &c : cases) {
        FontRecord font = FontInSet(c.FontSet, c.CodeShift);
        EXPECT_EQ(SymbolFontCodeOfAnsi(c.Code, &font), c.Expected)
            << "code " << c.Code << " font set " << c.FontSet << " shift " << c.CodeShift;
    }
}

}  // namespace
