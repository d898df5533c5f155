/*
 * Macros and the automatic overlay, through the built converter: what the
 * pages show, how the bodies are kept, and that bad nesting and deletion
 * while a macro runs end cleanly.
 */
#include "e2e_support.h"
#include "interp_support.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

std::string E(const std::string &s) { return "\x1b" + s; }


std::string AllPages(const RunResult &r)
{
    std::string all;
    for (const std::string &page : PageContents(r.Pdf)) all += page;
    return all;
}

/* The first "x y Td" of the content, as written. */
std::string FirstTd(const std::string &content)
{
    std::smatch m;
    if (std::regex_search(content, m, std::regex(R"(([-0-9.]+) ([-0-9.]+) Td)"))) return m[1].str() + " " + m[2].str();
    return "";
}

std::string FirstFont(const std::string &content)
{
    std::smatch m;
    if (std::regex_search(content, m, std::regex(R"(/(Fo[0-9]+) )"))) return m[1].str();
    return "";
}

void ExpectValid(const RunResult &r)
{
    std::string why;
    EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
}

/* Files in dir whose names start with prefix. */
std::vector<std::string> FilesWithPrefix(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return names;
}

} // namespace

TEST(Macro, DefinitionPrintsNothingAndEachExecutionPrintsTheBody)
{
    struct Case {
        const char *name;
        std::string pcl;
        int expected;
    } cases[] = {
        {"defined only", E("&f5Y") + E("&f0X") + "Hello" + E("&f1X"), 0},
        {"defined and executed", E("&f5Y") + E("&f0X") + "Hello" + E("&f1X") + E("&f5Y") + E("&f2X"), 1},
        {"executed twice", E("&f5Y") + E("&f0X") + "Hello" + E("&f1X") + E("&f2X") + E("&f2X"), 2},
        {"called", E("&f5Y") + E("&f0X") + "Hello" + E("&f1X") + E("&f3X"), 1},
        {"other id executed", E("&f5Y") + E("&f0X") + "Hello" + E("&f1X") + E("&f6Y") + E("&f2X"), 0},
        {"ended by value 01", E("&f5Y") + E("&f0X") + "Hello" + E("&f01X") + E("&f2X"), 1},
        {"deleted before use", E("&f5Y") + E("&f0X") + "Hello" + E("&f1X") + E("&f8X") + E("&f2X"), 0},
        {"all deleted", E("&f5Y") + E("&f0X") + "Hello" + E("&f1X") + E("&f6X") + E("&f2X"), 0},
    };
    for (const Case &c : cases) {
        RunResult r = ConvertBytes(c.pcl);
        EXPECT_EQ(CountOf(AllPages(r), "Hello"), c.expected) << c.name;
        ExpectValid(r);
    }
}

class MacroStore : public InterpreterTest {
protected:
    void TearDown() override
    {
        MacroMemoryLimit = SavedLimit;
        InterpreterTest::TearDown();
    }
    static std::string BodyText(const Macro *macro)
    {
        return macro->Body ? std::string(reinterpret_cast<const char *>(macro->Body->Bytes), macro->Body->Size) : "";
    }
    const uint64_t SavedLimit = MacroMemoryLimit;
};

TEST_F(MacroStore, BodyIsHeldInMemoryAsSeparateCompleteCommandsWithoutItsEnd)
{
    Interpret(E("&f9Y") + E("&f0X") + E("&l1o2A") + "ab\r\n" + E("*c # 5 A") + E("&f1X"));
    const Macro *macro = PCL_FindMacro(9);
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(BodyText(macro), E("&l1O") + E("&l2A") + "ab\r\n" + E("*c5A"));
    EXPECT_STREQ(macro->MacroStream.Name, "") << "a body in memory has no file";
}

TEST_F(MacroStore, BodyBeyondTheMemoryBoundGoesOnInAFileAndRunsFromIt)
{
    MacroMemoryLimit = 16;
    const std::string body = E("&a20L") + std::string(40, 'x') + E("*p900Y");
    Interpret(E("&f3Y") + E("&f0X") + body + E("&f1X"));
    const Macro *macro = PCL_FindMacro(3);
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(macro->Body, nullptr);
    const std::string file = macro->MacroStream.Name;
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(ReadFileBytes(file), body);

    Interpret(E("*p900Y"));
    const double row900 = PCL.CursorY;
    Interpret(E("*p0Y") + E("&f2X"));
    EXPECT_GT(PCL.LeftMargin, 0.0) << "the body ran from its file";
    EXPECT_EQ(PCL.CursorY, row900) << "to its end";
    Interpret(E("&f8X"));
    EXPECT_EQ(PCL_FindMacro(3), nullptr);
    EXPECT_TRUE(ReadFileBytes(file).empty()) << "the file is removed with its macro";
}

TEST_F(MacroStore, BodiesInMemoryCountAgainstTheBoundTogether)
{
    /* The first body fits; the second would pass the bound with it. */
    MacroMemoryLimit = 64;
    Interpret(E("&f1Y") + E("&f0X") + std::string(40, 'a') + E("&f1X") + E("&f2Y") + E("&f0X") + std::string(40, 'b') +
              E("&f1X"));
    ASSERT_NE(PCL_FindMacro(1), nullptr);
    ASSERT_NE(PCL_FindMacro(2), nullptr);
    EXPECT_EQ(BodyText(PCL_FindMacro(1)), std::string(40, 'a'));
    EXPECT_EQ(PCL_FindMacro(2)->Body, nullptr);
    EXPECT_EQ(ReadFileBytes(PCL_FindMacro(2)->MacroStream.Name), std::string(40, 'b'));
    /* Deleting the first gives its room back. */
    Interpret(E("&f1Y") + E("&f8X") + E("&f3Y") + E("&f0X") + std::string(40, 'c') + E("&f1X"));
    EXPECT_EQ(BodyText(PCL_FindMacro(3)), std::string(40, 'c'));
}

TEST(Macro, MacroFilesAreRemovedWithoutNounlink)
{
    ScratchDir dir;
    std::string in = dir.Path("in.pcl"), out = dir.Path("out.pdf");
    WriteFileBytes(in, E("&f1Y") + E("&f0X") + "One" + E("&f1X") + E("&f2Y") + E("&f0X") + "Two" + E("&f1X") +
                           E("&f2Y") + E("&f0X") + "Three" + E("&f1X") + E("&f2X"));
    RunResult r = RunKestran({"-S", in, out}, "", out, {"PDFTMP=" + dir.Dir, "TMP=" + dir.Dir, "TEMP=" + dir.Dir});
    ExpectValid(r);
    EXPECT_EQ(CountOf(AllPages(r), "Three"), 1);
    EXPECT_EQ(CountOf(AllPages(r), "Two"), 0);
    EXPECT_TRUE(FilesWithPrefix(dir.Dir, "mac").empty());
}

TEST(Macro, CallRestoresMarginAndFontButKeepsCursorMoves)
{
    /* The body sets a left margin of 20 columns, bold, and moves down to
       dot row 900.  After the body, CR and "AB" show where the margin is and
       which font is in use; the line shows whether the move stayed. */
    const std::string body = E("&a20L") + E("(s3B") + E("*p900Y");
    const std::string define = E("&f1Y") + E("&f0X") + body + E("&f1X");
    RunResult reference = ConvertBytes(E("*p900Y") + "\rAB");
    RunResult executed = ConvertBytes(define + E("&f2X") + "\rAB");
    RunResult called = ConvertBytes(define + E("&f3X") + "\rAB");
    RunResult boldReference = ConvertBytes(E("(s3B") + "AB");
    ExpectValid(executed);
    ExpectValid(called);

    const std::string ref = FirstTd(AllPages(reference));
    const std::string exe = FirstTd(AllPages(executed));
    const std::string cal = FirstTd(AllPages(called));
    ASSERT_FALSE(ref.empty());
    /* Called: margin back at 0, the vertical move kept. */
    EXPECT_EQ(cal, ref);
    EXPECT_EQ(FirstFont(AllPages(called)), FirstFont(AllPages(reference)));
    /* Executed: same line, but the carriage return goes to the new margin
       and the bold font stays. */
    EXPECT_NE(exe, ref);
    EXPECT_EQ(exe.substr(exe.find(' ')), ref.substr(ref.find(' ')));
    EXPECT_EQ(FirstFont(AllPages(executed)), FirstFont(AllPages(boldReference)));
    EXPECT_NE(FirstFont(AllPages(boldReference)), FirstFont(AllPages(reference)));
}

TEST(Macro, OverlayDrawsOnEveryPageOnce)
{
    const std::string pcl = E("&f7Y") + E("&f0X") + "FORM" + E("&f1X") + E("&f4X") + "P1\f" + "P2\f" + "P3";
    RunResult r = ConvertBytes(pcl);
    ExpectValid(r);
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); i++) {
        EXPECT_EQ(CountOf(pages[i], "FORM"), 1) << "page " << i + 1;
        EXPECT_EQ(CountOf(pages[i], "P" + std::to_string(i + 1)), 1) << "page " << i + 1;
    }
}

TEST(Macro, OverlayEnabledBeforeItsDefinitionRunsOnceDefined)
{
    const std::string pcl = E("&f3Y") + E("&f4X") + "P1\f" + E("&f0X") + "FORM" + E("&f1X") + "P2\f" + "P3";
    RunResult r = ConvertBytes(pcl);
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(CountOf(pages[0], "FORM"), 0);
    EXPECT_EQ(CountOf(pages[1], "FORM"), 1);
    EXPECT_EQ(CountOf(pages[2], "FORM"), 1);
}

TEST(Macro, OverlayThatEjectsAPageDoesNotRunInsideItself)
{
    const std::string pcl = E("&f7Y") + E("&f0X") + "FORM\f" + E("&f1X") + E("&f4X") + "P1\f" + "P2";
    RunResult r = ConvertBytes(pcl, {"-DEBUG"});
    ExpectValid(r);
    EXPECT_NE(r.Stderr.find("Automatic overlay infinite loop attempted"), std::string::npos);
    /* Each page eject runs the overlay once; its own form feed files the
       page it drew on without running it again. */
    EXPECT_EQ(CountOf(AllPages(r), "FORM"), 2);
}

TEST(Macro, DisablingTheOverlayStopsIt)
{
    const std::string pcl =
        E("&f7Y") + E("&f0X") + "FORM" + E("&f1X") + E("&f4X") + "P1\f" + E("&f5X") + "P2\f" + "P3";
    RunResult r = ConvertBytes(pcl);
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(CountOf(pages[0], "FORM"), 1);
    EXPECT_EQ(CountOf(pages[1] + pages[2], "FORM"), 0);
}

TEST(Macro, DeletingTemporaryMacrosKeepsPermanentOnes)
{
    std::string pcl;
    const char *bodies[] = {"Alpha", "Bravo", "Charlie", "Delta"};
    for (int id = 1; id <= 4; id++)
        pcl += E("&f" + std::to_string(id) + "Y") + E("&f0X") + bodies[id - 1] + E("&f1X");
    pcl += E("&f2Y") + E("&f10X") + E("&f4Y") + E("&f10X");   /* 2 and 4 permanent */
    pcl += E("&f7X");
    /* Redefining a permanent macro makes it temporary again. */
    pcl += E("&f4Y") + E("&f0X") + "Echo" + E("&f1X") + E("&f10X") + E("&f9X") + E("&f7X");
    for (int id = 1; id <= 4; id++) pcl += E("&f" + std::to_string(id) + "Y") + E("&f2X");
    RunResult r = ConvertBytes(pcl);
    const std::string all = AllPages(r);
    EXPECT_EQ(CountOf(all, "Alpha"), 0);
    EXPECT_EQ(CountOf(all, "Bravo"), 1);
    EXPECT_EQ(CountOf(all, "Charlie"), 0);
    EXPECT_EQ(CountOf(all, "Delta"), 0);
    EXPECT_EQ(CountOf(all, "Echo"), 0);
}

TEST(Macro, PrinterResetDeletesTemporaryMacrosAndTheOverlay)
{
    const std::string pcl = E("&f1Y") + E("&f0X") + "Temp" + E("&f1X") + E("&f2Y") + E("&f0X") + "Perm" +
                            E("&f1X") + E("&f10X") + E("&f4X") + "x" + E("E") + E("&f1Y") + E("&f2X") +
                            E("&f2Y") + E("&f2X") + "\fy";
    RunResult r = ConvertBytes(pcl);
    const std::string all = AllPages(r);
    EXPECT_EQ(CountOf(all, "Temp"), 0);
    /* Once as the overlay of the page the reset filed, once executed. */
    EXPECT_EQ(CountOf(all, "Perm"), 2);
}

TEST(Macro, SelfExecutingMacroStopsAtTheNestingLimit)
{
    struct Case {
        const char *name;
        std::string pcl;
    } cases[] = {
        {"executes itself", E("&f1Y") + E("&f0X") + "Z" + E("&f2X") + E("&f1X") + E("&f2X")},
        {"calls itself", E("&f1Y") + E("&f0X") + "Z" + E("&f3X") + E("&f1X") + E("&f3X")},
        {"through another", E("&f1Y") + E("&f0X") + "Z" + E("&f2Y") + E("&f2X") + E("&f1X") + E("&f2Y") +
                                E("&f0X") + "Z" + E("&f1Y") + E("&f3X") + E("&f1X") + E("&f1Y") + E("&f2X")},
    };
    for (const Case &c : cases) {
        RunResult r = ConvertBytes(c.pcl, {"-DEBUG"});
        EXPECT_EQ(r.ExitCode, 0) << c.name;
        ExpectValid(r);
        EXPECT_EQ(CountOf(AllPages(r), "Z"), 16) << c.name;
        EXPECT_NE(r.Stderr.find("Macro nesting exceeds 16 levels"), std::string::npos) << c.name;
    }
}

TEST(Macro, SelfReplayingMacroIsCutOffByTheJobBudget)
{
    /* Three runs of itself per level would replay 3^16 bodies. */
    const std::string pcl = E("&f1Y") + E("&f0X") + "Q" + E("&f2X") + E("&f2X") + E("&f2X") + E("&f1X") + E("&f2X") +
                            "\fAfterwards";
    RunResult r = ConvertBytes(pcl, {"-DEBUG"});
    EXPECT_EQ(r.ExitCode, 0);
    ExpectValid(r);
    EXPECT_EQ(CountOf(r.Stderr, "Macros replayed or drew more than 256 MB, further macro runs ignored"), 1);
    /* Reported once, not once per refused branch. */
    EXPECT_EQ(CountOf(r.Stderr, "Macro nesting exceeds 16 levels"), 1);
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 2u);
    /* 131072 runs at 2 KB each, less the few the drawn text itself takes. */
    const int runs = CountOf(pages[0], "Q");
    EXPECT_LE(runs, 131072);
    EXPECT_GE(runs, 131072 - 1024);
    EXPECT_EQ(CountOf(pages[1], "Afterwards"), 1);
}

TEST(Macro, MacroDeletingItselfWhileRunningFinishesItsBody)
{
    struct Case {
        const char *name;
        std::string pcl;
    } cases[] = {
        {"ESC & f 8 X", E("&f1Y") + E("&f0X") + "Head" + E("&f8X") + "Tail" + E("&f1X") + E("&f2X") + E("&f2X")},
        {"printer reset", E("&f1Y") + E("&f0X") + "Head" + E("E") + "Tail" + E("&f1X") + E("&f3X") + E("&f3X")},
        {"redefines itself", E("&f1Y") + E("&f0X") + "Head" + E("&f0X") + E("&f1X") + "Tail" + E("&f1X") +
                                 E("&f2X") + E("&f2X")},
    };
    for (const Case &c : cases) {
        RunResult r = ConvertBytes(c.pcl);
        EXPECT_EQ(r.ExitCode, 0) << c.name;
        ExpectValid(r);
        const std::string all = AllPages(r);
        EXPECT_EQ(CountOf(all, "Head"), 1) << c.name;
        EXPECT_EQ(CountOf(all, "Tail"), 1) << c.name;
    }
}

TEST(Macro, UniversalExitInsideADefinitionEndsCleanly)
{
    /* Whether or not the universal exit ends the recording, the ESC & f 8 X
       after it either deletes the macro whose definition loop still runs or
       is recorded; the macro's own text is never printed and the run ends
       with a valid file. */
    const std::string pcl = E("&f1Y") + E("&f0X") + "Kept" + E("%-12345X") + E("&f8X") + "After" + E("&f2X");
    RunResult r = ConvertBytes(pcl);
    EXPECT_EQ(r.ExitCode, 0);
    ExpectValid(r);
    EXPECT_EQ(CountOf(AllPages(r), "Kept"), 0);
}

TEST(Macro, TableHoldsAtMost1024Macros)
{
    std::string pcl;
    for (int id = 1; id <= 1025; id++)
        pcl += E("&f" + std::to_string(id) + "Y") + E("&f0X") + "M" + std::to_string(id) + ";" + E("&f1X");
    pcl += E("&f1025Y") + E("&f2X") + E("&f1024Y") + E("&f2X");
    RunResult r = ConvertBytes(pcl, {"-DEBUG"});
    ExpectValid(r);
    const std::string all = AllPages(r);
    EXPECT_EQ(CountOf(all, "M1025;"), 0);
    EXPECT_EQ(CountOf(all, "M1024;"), 1);
    EXPECT_NE(r.Stderr.find("Macro table full"), std::string::npos);
}

TEST(Macro, StopOutsideADefinitionIsOnlyReported)
{
    RunResult r = ConvertBytes("Alpha" + E("&f1X") + "Bravo", {"-DEBUG"});
    EXPECT_NE(r.Stderr.find("Stop macro"), std::string::npos);
    const std::string all = AllPages(r);
    EXPECT_EQ(CountOf(all, "Alpha"), 1);
    EXPECT_EQ(CountOf(all, "Bravo"), 1);
}

TEST(Macro, JobEndingInsideADefinitionGivesAValidPdf)
{
    RunResult r = ConvertBytes("Before" + E("&f1Y") + E("&f0X") + "Inside" + E("&l1o"));
    EXPECT_EQ(r.ExitCode, 0);
    ExpectValid(r);
    const std::string all = AllPages(r);
    EXPECT_EQ(CountOf(all, "Before"), 1);
    EXPECT_EQ(CountOf(all, "Inside"), 0);
}

TEST(Macro, CorpusPageCallsItsShadowMacroEightTimes)
{
    std::string corpus;
    READ_CORPUS_JOB("owl.pcl", corpus);
    RunResult r = ConvertBytes(corpus, {"-DEBUG"});
    EXPECT_EQ(r.ExitCode, 0);
    ExpectValid(r);
    EXPECT_EQ(PdfPageCount(r.Pdf), 1);
    /* The macro's body is the word; each call prints it once more, offset
       and shaded differently. */
    EXPECT_EQ(CountOf(AllPages(r), "(Shadow"), 8);
    EXPECT_EQ(r.Stderr.find("Macro nesting"), std::string::npos);
}

/* ---- the environment a call saves, item by item, in-process */

namespace {

class MacroEnvironment : public InterpreterTest {};

struct EnvironmentItem {
    const char *Name;
    std::string Change;             /* the body: PCL that changes the item */
    double (*Value)();
};

/* Every item of the environment, each owner's part; a call must give each
   back, and executing the same body shows that the body changes it. */
const EnvironmentItem SavedItems[] = {
    {"orientation", "\x1b&l1O", [] { return (double)PDF_CurrentPage()->Landscape; }},
    {"paper size", "\x1b&l3A", [] { return (double)PDF_CurrentPage()->PaperSize; }},
    {"unit of measure", "\x1b&u600D", [] { return PCL.UnitsPerInch; }},
    {"left registration", "\x1b&l10U", [] { return PCL.LeftRegistration; }},
    {"top registration", "\x1b&l10Z", [] { return PCL.TopRegistration; }},
    {"left margin", "\x1b&a5L", [] { return PCL.LeftMargin; }},
    {"top margin", "\x1b&l2E", [] { return PCL.TopMargin; }},
    {"HMI", "\x1b&k10H", [] { return PCL.HMI; }},
    {"VMI", "\x1b&l3C", [] { return PCL.VMI; }},
    {"print direction", "\x1b&a90P", [] { return (double)PCL.PrintDirection; }},
    {"primary active", "\x0e", [] { return (double)PCL.PrimaryActive; }},
    {"primary request", "\x1b(s3B", [] { return (double)PCL.Primary.StrokeWeight; }},
    {"secondary request", "\x1b)s3B", [] { return (double)PCL.Secondary.StrokeWeight; }},
    {"font ID", "\x1b*c7D", [] { return (double)PCL.FontId; }},
    {"character code", "\x1b*c65E", [] { return (double)PCL.CharCode; }},
    {"raster resolution", "\x1b*t300R", [] { return (double)PCL.Raster.Resolution; }},
    {"raster presentation", "\x1b*r0F", [] { return (double)PCL.Raster.Presentation; }},
    {"raster compression", "\x1b*b2M", [] { return (double)PCL.Raster.Compression; }},
    {"source raster height", "\x1b*r50T", [] { return (double)PCL.Raster.SourceHeight; }},
    {"source raster width", "\x1b*r40S", [] { return (double)PCL.Raster.SourceWidth; }},
    {"macro ID", "\x1b&f5Y", [] { return (double)PCL.MacroId; }},
    {"source transparency", "\x1b*v1N", [] { return (double)PCL.SourceTransparency; }},
    {"pattern transparency", "\x1b*v1O", [] { return (double)PCL.PatternTransparency; }},
    {"current pattern", "\x1b*v2T", [] { return (double)PCL.Pattern; }},
};

/* What a call leaves changed: the cursor and the items outside the
   environment. */
const EnvironmentItem KeptItems[] = {
    {"cursor X", "\x1b*p123X", [] { return PCL.CursorX; }},
    {"cursor stack", "\x1b&f0S", [] { return (double)PCL.CursorDepth; }},
    {"duplex", "\x1b&l1S", [] { return (double)PCL.Duplex; }},
    {"rectangle width", "\x1b*c40A", [] { return (double)PCL.RectWidth; }},
    {"pattern ID", "\x1b*c20G", [] { return (double)PCL.PatternId; }},
    {"pen", "\x1b*v2S", [] { return (double)PCL.Pen; }},
    {"underline", "\x1b&d0D", [] { return (double)PCL.Underline; }},
};

std::string DefineMacroOne(const std::string &body)
{
    return "\x1b&f1Y\x1b&f0X" + body + "\x1b&f1X";
}

} // namespace

TEST_F(MacroEnvironment, CallGivesBackEveryItemThatExecutionChanges)
{
    for (const EnvironmentItem &item : SavedItems) {
        Interpret("\x1b" "E" + DefineMacroOne(item.Change));
        double before = item.Value();
        Interpret("\x1b&f1Y\x1b&f3X");
        EXPECT_EQ(item.Value(), before) << item.Name << " after a call";
        Interpret("\x1b&f1Y\x1b&f2X");
        EXPECT_NE(item.Value(), before) << item.Name << " after an execution";
        PCL.MacroId = 1;
    }
}

TEST_F(MacroEnvironment, CallKeepsTheCursorAndWhatLiesOutsideTheEnvironment)
{
    for (const EnvironmentItem &item : KeptItems) {
        Interpret("\x1b" "E" + DefineMacroOne(item.Change));
        double before = item.Value();
        Interpret("\x1b&f1Y\x1b&f3X");
        EXPECT_NE(item.Value(), before) << item.Name << " after a call";
    }
}

TEST(Macro, OverlayDrawsOnAFreshPageStateAndGivesThePageItsOwnBack)
{
    /* The page sets a left margin, a top margin, bold and a raster
       resolution; the overlay's text stands where it stands in a fresh
       job, in the default font, and the page's own state is back after. */
    const std::string overlay = E("&f2Y") + E("&f0X") + "\rFORM" + E("&f1X") + E("&f4X");
    const std::string page = E("&a20L") + E("&l5E") + E("(s3B") + E("*t300R");
    RunResult fresh = ConvertBytes("\rFORM");
    RunResult r = ConvertBytes(overlay + page + "\rP1\f\rP2");
    ExpectValid(r);
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 2u);
    const std::string form = pages[0].substr(pages[0].rfind("BT"));
    ASSERT_NE(form.find("(FORM)"), std::string::npos) << form;
    EXPECT_EQ(FirstTd(form), FirstTd(AllPages(fresh)));
    EXPECT_EQ(FirstFont(form), FirstFont(AllPages(fresh)));
    /* The second page's text: the page's margin and bold font again. */
    RunResult same = ConvertBytes(page + "\rP2");
    EXPECT_EQ(FirstTd(pages[1]), FirstTd(AllPages(same)));
    EXPECT_EQ(FirstFont(pages[1]), FirstFont(AllPages(same)));
}
