/* The command vocabulary: which commands exist, how values convert, what
   each command does to the state, and how payloads are consumed. */
#include "interp_support.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

/* Every recognised command, group by group. */
const struct {
    const char *Group;
    std::string Terminators;
} Vocabulary[] = {
    {"", "E9=YZ"},
    {"%", "ABX"},
    {"&a", "CGHLMPRV"},
    {"&d", "DV@"},
    {"&f", "SXY"},
    {"&k", "GHS"},
    {"&l", "ACDEFGHLOPSTUXZ"},
    {"&n", "W"},
    {"&p", "CIPSX"},
    {"&s", "C"},
    {"&t", "P"},
    {"&u", "D"},
    {"(", "@XABCDEFGHIJKLMNOPQRSTUVWYZ"},
    {")", "@XABCDEFGHIJKLMNOPQRSTUVWYZ"},
    {"(s", "PHVSBTW"},
    {")s", "PHVSBTW"},
    {"(f", "W"},
    {"*b", "MWY"},
    {"*c", "ABHVGPDEFRSWKLTXY"},
    {"*l", "O"},
    {"*o", "W"},
    {"*p", "XYQR"},
    {"*r", "ABCFSTU"},
    {"*t", "JR"},
    {"*v", "ABCINOSTW"},
};

TEST(CommandTable, RecognisesExactlyTheVocabulary)
{
    for (const auto &g : Vocabulary) {
        for (int t = 0x30; t <= 0x7E; t++) {
            bool listed = g.Terminators.find((char)t) != std::string::npos;
            const char *name = PCL_CommandName(g.Group, t);
            EXPECT_EQ(name != nullptr, listed) << "<esc>" << g.Group << (char)t;
            if (name) {
                EXPECT_GT(strlen(name), 3u);
            }
        }
    }
    for (const char *unknown : {"&b", "&x", "*z", "!", "*", "&", "(t", "%a"})
        for (int t = 'A'; t <= 'Z'; t++) EXPECT_EQ(PCL_CommandName(unknown, t), nullptr) << unknown << (char)t;
    EXPECT_STREQ(PCL_CommandName("&k", 'H'), "Horizontal Motion Index");
}

TEST(ValueConversion, IntStopsAtTheFirstOtherCharacterAndClamps)
{
    const struct {
        const char *Text;
        int Int;
        double Real;
    } cases[] = {
        {"", 0, 0},       {"12", 12, 12},    {"+5", 5, 5},      {"-5", -5, -5},
        {"1.5", 1, 1.5},  {"-.5", 0, -0.5},  {"150.7", 150, 150.7}, {"1-2", 1, 1},
        {"-", 0, 0},      {"+-3", 0, 0},     {"01", 1, 1},
        {"99999999999", INT_MAX, 99999999999.0}, {"-99999999999", INT_MIN, -99999999999.0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PCL_ValueToInt(c.Text), c.Int) << c.Text;
        EXPECT_DOUBLE_EQ(PCL_ValueToReal(c.Text), c.Real) << c.Text;
    }
}

TEST(ValueConversion, RealIsBitForBitWhatStrtodGives)
{
    /* Signs, points anywhere, 1 to 18 digits (past 15 another path takes
       over), leading zeros and values without digits on one side. */
    std::vector<std::string> values = {"-0", "-0.0", "+0", "5.", ".5", "-.0", "0000000000000001.5",
                                       "999999999999999", "9999999999999999", "0.1", "0.3", "2.675", "1e5"};
    unsigned seed = 4711;
    for (int i = 0; i < 20000; i++) {
        seed = seed * 1103515245u + 12345u;
        int digits = 1 + (int)((seed >> 8) % 18);
        int point = (int)((seed >> 16) % (digits + 2)) - 1;   /* -1: no point */
        std::string v = (seed & 1) ? "-" : ((seed & 2) ? "+" : "");
        for (int d = 0; d < digits; d++) {
            if (d == point) v += '.';
            seed = seed * 1103515245u + 12345u;
            v += (char)('0' + (seed >> 12) % 10);
        }
        if (point == digits) v += '.';
        values.push_back(v);
    }
    for (const std::string &v : values) {
        double expected = strtod(v.c_str(), nullptr), got = PCL_ValueToReal(v.c_str());
        ASSERT_EQ(memcmp(&expected, &got, sizeof got), 0) << v << ": " << got << " for " << expected;
    }
}

class CommandValues : public InterpreterTest {};

TEST_F(CommandValues, ReachTheHandlersAsTheValueFunctionsConvertThem)
{
    /* The dispatcher converts the usual values (sign and up to 15 digits)
       itself: each must come out as PCL_ValueToInt and PCL_ValueToReal
       give it, bit for bit, on both sides of that boundary and of the int
       range. */
    const char *values[] = {"",          "0",           "+0",           "-0",          "7",
                            "+12",       "-12",         "01",           "2147483647",  "2147483648",
                            "-2147483648", "-2147483649", "99999999999", "-99999999999", "999999999999999",
                            "-999999999999999", "1234567890123456", "1.5", "-.5", "5.",
                            "+-3",       "1-2",         "-",            "+",           "0000000000000001"};
    for (const char *v : values) {
        SCOPED_TRACE(std::string("value \"") + v + "\"");
        ProcessEscapeCode(&PCL.InStream, "*c", v, 'A');     /* rectangle width: the int */
        EXPECT_EQ(PCL.RectWidth, PCL_ValueToInt(v));
        ProcessEscapeCode(&PCL.InStream, "&k", v, 'H');     /* HMI: the real over 120 */
        double expected = PCL_ValueToReal(v) / 120;
        EXPECT_EQ(memcmp(&PCL.HMI, &expected, sizeof expected), 0) << PCL.HMI << " for " << expected;
    }
}

/* ---- effects on the state */

struct EffectCase {
    const char *Name;
    std::string Before;     /* PCL run first */
    std::string Command;
    std::function<double()> Field;
    double Expected;
};

std::ostream &operator<<(std::ostream &os, const EffectCase &c) { return os << c.Name; }

class CommandEffect : public InterpreterTest, public ::testing::WithParamInterface<EffectCase> {};

TEST_P(CommandEffect, SetsTheState)
{
    const EffectCase &c = GetParam();
    Interpret(c.Before);
    Interpret(c.Command);
    EXPECT_DOUBLE_EQ(c.Field(), c.Expected);
}

#define E "\x1b"
const EffectCase EffectCases[] = {
    {"HMI in 1/120 inch", "", E "&k12H", [] { return PCL.HMI; }, 0.1},
    {"VMI in 1/48 inch", "", E "&l8C", [] { return PCL.VMI; }, 1.0 / 6},
    {"lines per inch", "", E "&l8D", [] { return PCL.VMI; }, 0.125},
    {"unlisted lines per inch keep the VMI", E "&l8D", E "&l5D", [] { return PCL.VMI; }, 0.125},
    {"zero lines per inch", E "&l8D", E "&l0D", [] { return PCL.VMI; }, 0},
    {"print direction 45 is 0", E "&a90P", E "&a45P", [] { return (double)PCL.PrintDirection; }, 0},
    {"print direction -90 is 3", "", E "&a-90P", [] { return (double)PCL.PrintDirection; }, 3},
    {"print direction 100 is 1", "", E "&a100P", [] { return (double)PCL.PrintDirection; }, 1},
    {"print direction 450 is 1", "", E "&a450P", [] { return (double)PCL.PrintDirection; }, 1},
    {"line termination without range check", "", E "&k5G", [] { return (double)PCL.LineTermination; }, 5},
    {"rectangle width in units", "", E "*c5a7B", [] { return (double)PCL.RectWidth; }, 5},
    {"rectangle height in units", "", E "*c5a7B", [] { return (double)PCL.RectHeight; }, 7},
    {"rectangle width 720 decipoints", "", E "*c720H", [] { return (double)PCL.RectWidth; }, 300},
    {"rectangle width 1 decipoint rounds up", "", E "*c1H", [] { return (double)PCL.RectWidth; }, 1},
    {"rectangle height decipoints", "", E "*c360V", [] { return (double)PCL.RectHeight; }, 150},
    {"huge decipoint size stays in range", "", E "*c" + std::string(60, '9') + "H",
     [] { return (double)PCL.RectWidth; }, INT_MAX},
    {"units position stops at the point", "", E "*p150.7X", [] { return PCL.CursorX; }, 150},
    {"units move right", E "*p100X", E "*p+10X", [] { return PCL.CursorX; }, 110},
    {"units move up", E "*p100Y", E "*p-10Y", [] { return PCL.CursorY; }, 240},
    {"units absolute vertical from the top margin", "", E "*p100Y", [] { return PCL.CursorY; }, 250},
    {"columns from the logical page edge", E "&k12H" E "&a5L", E "&a10C", [] { return PCL.CursorX; }, 300},
    {"columns to the right", E "&k12H" E "&a5C", E "&a+10C", [] { return PCL.CursorX; }, 450},
    {"columns to the left", E "&k12H" E "&a5C", E "&a-2C", [] { return PCL.CursorX; }, 90},
    {"decipoints horizontal", "", E "&a720H", [] { return PCL.CursorX; }, 300},
    {"decipoints vertical", "", E "&a720V", [] { return PCL.CursorY; }, 450},
    {"absolute rows add the first line offset", E "&l8C", E "&a2R", [] { return PCL.CursorY; }, 287.5},
    {"relative rows", E "&l8C" E "*p500Y", E "&a+2R", [] { return PCL.CursorY; }, 750},
    {"relative move up stops at the top", E "*p10Y", E "*p-500Y", [] { return PCL.CursorY; }, 0},
    {"left margin in columns", E "&k12H", E "&a10L", [] { return PCL.LeftMargin; }, 300},
    {"left margin moves the cursor", E "&k12H", E "&a10L", [] { return PCL.CursorX; }, 300},
    {"left margin left of the cursor keeps it", E "&k12H" E "*p600X", E "&a10L", [] { return PCL.CursorX; }, 600},
    {"ESC 9 clears the left margin", E "&k12H" E "&a10L", E "9", [] { return PCL.LeftMargin; }, 0},
    {"symbol set 10U", "", E "(10U", [] { return (double)PCL.Primary.SymbolSet; }, 341},
    {"symbol set 0N", "", E "(0N", [] { return (double)PCL.Primary.SymbolSet; }, 14},
    {"symbol set 19U", "", E "(19U", [] { return (double)PCL.Primary.SymbolSet; }, 629},
    {"secondary symbol set", "", E ")0N", [] { return (double)PCL.Secondary.SymbolSet; }, 14},
    {"lower-case after ( is not a symbol set", E "(8U", E "(10u\n", [] { return (double)PCL.Primary.SymbolSet; }, 277},
    {"spacing", "", E "(s1P", [] { return (double)PCL.Primary.Spacing; }, 1},
    {"pitch", "", E "(s12.5H", [] { return PCL.Primary.Pitch; }, 12.5},
    {"secondary height", "", E ")s14V", [] { return PCL.Secondary.Height; }, 14},
    {"style", "", E "(s1S", [] { return (double)PCL.Primary.Style; }, 1},
    {"negative stroke weight", "", E "(s-3B", [] { return (double)PCL.Primary.StrokeWeight; }, -3},
    {"typeface", "", E "(s4101T", [] { return (double)PCL.Primary.Typeface; }, 4101},
    {"combined font selection", "", E "(s0p16.67h8.5v0b4096T", [] { return PCL.Primary.Pitch; }, 16.67},
    {"pitch mode 2 sets both requests", "", E "&k2S", [] { return PCL.Secondary.Pitch; }, 16.67},
    {"pitch mode 3 does nothing", E "&k4S", E "&k3S", [] { return PCL.Primary.Pitch; }, 12},
    {"raster compression", "", E "*b2M", [] { return (double)PCL.Raster.Compression; }, 2},
    {"unsupported compression keeps the mode", E "*b2M", E "*b4M", [] { return (double)PCL.Raster.Compression; }, 2},
    {"raster presentation", "", E "*r5F", [] { return (double)PCL.Raster.Presentation; }, 5},
    {"source width", "", E "*r100S", [] { return (double)PCL.Raster.SourceWidth; }, 100},
    {"negative source width is ignored", E "*r7S", E "*r-1S", [] { return (double)PCL.Raster.SourceWidth; }, 7},
    {"source height", "", E "*r9T", [] { return (double)PCL.Raster.SourceHeight; }, 9},
    {"raster resolution", "", E "*t150R", [] { return (double)PCL.Raster.Resolution; }, 150},
    {"simple colour CMY", "", E "*r-3U", [] { return (double)PCL.PaletteMode; }, COLOUR_SIMPLE_CMY},
    {"simple colour RGB", "", E "*r3U", [] { return (double)PCL.PaletteMode; }, COLOUR_SIMPLE_RGB},
    {"simple colour BW", E "*r3U", E "*r1U", [] { return (double)PCL.PaletteMode; }, COLOUR_SIMPLE_BW},
    {"select palette", "", E "&p5S", [] { return (double)PCL.PaletteMode; }, COLOUR_PALETTE},
    {"palette id out of range", E "*r3U", E "&p40000S", [] { return (double)PCL.PaletteMode; }, COLOUR_SIMPLE_RGB},
    {"foreground colour takes the mode", E "*r3U", E "*v2S", [] { return (double)PCL.ColourMode; }, COLOUR_SIMPLE_RGB},
    {"foreground colour pen", "", E "*v2S", [] { return (double)PCL.Pen; }, 2},
    {"source transparency", "", E "*v1N", [] { return (double)PCL.SourceTransparency; }, 1},
    {"pattern transparency", "", E "*v1O", [] { return (double)PCL.PatternTransparency; }, 1},
    {"current pattern", "", E "*v4T", [] { return (double)PCL.Pattern; }, 4},
    {"pattern id", "", E "*c25G", [] { return (double)PCL.PatternId; }, 25},
    {"font id", "", E "*c7D", [] { return (double)PCL.FontId; }, 7},
    {"character code", "", E "*c65E", [] { return (double)PCL.CharCode; }, 65},
    {"macro id", "", E "&f5Y", [] { return (double)PCL.MacroId; }, 5},
    {"left registration in decipoints", "", E "&l10U", [] { return PCL.LeftRegistration; }, 1},
    {"signed left registration replaces the last", E "&l10U", E "&l+5U", [] { return PCL.LeftRegistration; }, 0.5},
    {"negative top registration", E "&l-10Z", E "&l-10Z", [] { return PCL.TopRegistration; }, -1},
    {"duplex", "", E "&l1S", [] { return (double)PCL.Duplex; }, 1},
    {"duplex out of range", E "&l2S", E "&l3S", [] { return (double)PCL.Duplex; }, 2},
    {"perforation skip leaves the top margin", E "&l8C" E "&l2E", E "&l1L", [] { return PCL.TopMargin; }, 100},
    {"perforation skip leaves the cursor", E "&l0E" E "*p400Y", E "&l0L", [] { return PCL.CursorY; }, 400},
};
#undef E

INSTANTIATE_TEST_SUITE_P(Commands, CommandEffect, ::testing::ValuesIn(EffectCases));

/* ---- messages */

class CommandMessages : public InterpreterTest {};

TEST_F(CommandMessages, NamesTheCommandsItCannotCarryOut)
{
    const struct {
        std::string Input;
        const char *Message;
    } cases[] = {
        {"\x1b&l5Q", "Unrecognised command <esc>&l5Q"},
        {"\x1b&x5A", "Unrecognised command <esc>&x5A"},
        {"\x1b(0@", "Unrecognised command <esc>(0@"},
        {"\x1b(8u\n", "Unrecognised command <esc>(8u"},
        {"\x1b%-1X", "Unrecognised command <esc>%-1X"},
        {"\x1b*b4M", "Unsupported raster compression mode used"},
        {"\x1b*r2U", "Unsupported Simple Colour Mode 2"},
        {"\x1b*l5O", "Windows imaging logical operator"},
        {"\x1b*c1R", "File contains user downloadable symbol sets"},
    };
    for (const auto &c : cases) {
        Interpret(c.Input);
        EXPECT_NE(Log().find(c.Message), std::string::npos) << c.Message << "\nlog:\n" << Log();
    }
}

TEST_F(CommandMessages, HPGL2WarningOncePerRunAndNotAtEndOfInput)
{
    const char *warning = "Warning file contains HP-GL/2 vector graphics instructions";
    Interpret("\x1b%1BIN;");
    EXPECT_EQ(Log().find(warning), std::string::npos) << Log();
    Interpret("\x1b%1BIN;\x1b%0A\x1b%1BPA;\x1b%0A");
    size_t first = Log().find(warning);
    ASSERT_NE(first, std::string::npos) << Log();
    EXPECT_EQ(Log().find(warning, first + 1), std::string::npos) << Log();
}

TEST_F(CommandMessages, SymbolSetReportWithTheSymSwitch)
{
    Settings.SymbolSetReport = 1;
    Interpret("\x1b(8U");
    EXPECT_NE(Log().find("SymbolSet (8U = 277"), std::string::npos) << Log();
}

/* ---- payloads that the dispatcher reads or skips itself */

class Payload : public InterpreterTest {};

TEST_F(Payload, ConsumesExactlyThePayload)
{
    const struct {
        const char *Name;
        std::string Input;  /* after the ESC */
        std::string Rest;
    } cases[] = {
        {"alphanumeric id", "&n2Wxyz", "z"},
        {"user pattern", "*c2Wxyz", "z"},
        {"driver configuration", "*o2Wxyz", "z"},
        {"symbol set download", "(f2Wxyz", "z"},
        {"negative count drops the rest", "*o-1Wxyz\x1b" "E", ""},
        {"huge count ends at end of input", "&n99999999999Wxyz", ""},
        {"count cut short by end of input", "*c9Wxy", ""},
        {"payload longer than one read", "&n9000W" + std::string(9000, 'x') + "z", "z"},
        {"font header beyond its used bytes", ")s5000W" + std::string(5000, '\x1b') + "z", "z"},
        {"configure image data reads six", "*v6W\x1b\x1b\x1b\x1b\x1b\x1bz", "z"},
        {"configure image data with -6", "*v-6W123456z", "z"},
        {"configure image data other count skips", "*v18W" + std::string(18, '\x1b') + "z", "z"},
        {"configure image data at end of input", "*v6W12", ""},
        {"transparent print data", "&p3Xa\x1b\nz", "z"},
        {"transparent print data of 0", "&p0Xz", "z"},
        {"transparent print data negative", "&p-5Xz", "z"},
        {"universal exit skips job language", "%-12345X@PJL ENTER LANGUAGE=PCL\r\n\x1b" "E", "\x1b" "E"},
        {"universal exit to end of input", "%-12345X@PJL", ""},
        {"raster row", "*b2W\x1b\x1bz", "z"},
        {"raster row cut short", "*b5Wxy", ""},
        {"negative raster row reads nothing", "*b-2Wxy", "xy"},
        {"character download", "(s6W\x1b\x1b\x1b\x1b\x1b\x1bz", "z"},
        {"font header", ")s5W\x1b\x1b\x1b\x1b\x1bz", "z"},
        {"HP-GL/2 up to the next ESC", "%1BIN;SP1;PA10,10;\x1b%0A", "\x1b%0A"},
        {"macro definition reads its body", "&f0Xbody\x1b&l1O\x1b&f1Xz", "z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        ByteSource source(c.Input);
        ReadEscapeCode(&source.S, nullptr);
        EXPECT_EQ(source.Rest(), c.Rest);
    }
    EXPECT_NE(Log().find("Byte count 18 for Configure Image Data command ignored"), std::string::npos) << Log();
}

TEST_F(Payload, UniversalExitEndsARecording)
{
    PCL.MacroRecording = 1;
    Interpret("\x1b%-12345X");
    EXPECT_EQ(PCL.MacroRecording, 0);
}

} // namespace
