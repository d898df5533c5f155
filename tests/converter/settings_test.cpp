#include "unit_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <regex>

namespace {

struct Parsed {
    int Quiet = 0, TitleGiven = 0, Spare = 0;
    std::string Log;
};

/* SetDefaults, then every argument through ProcessArgument as main does. */
Parsed Parse(const std::vector<std::string> &args)
{
    SetDefaults();
    LogCapture log;
    Parsed p;
    for (const std::string &a : args) ProcessArgument(a.c_str(), &p.Quiet, &p.TitleGiven, &p.Spare);
    p.Log = log.Text();
    return p;
}

struct SwitchCase {
    std::vector<std::string> Args;
    std::function<bool(const Parsed &)> Holds;
    const char *What;
};

}  // namespace

TEST(SetDefaults, UndoesEveryChangeOfAnEarlierRun)
{
    SetDefaults();
    unsigned char fresh[sizeof(RunSettings)];
    memcpy(fresh, &Settings, sizeof fresh);
    Parse({"-DEBUG", "-PAGES", "-NOUNLINK", "-SYM", "-NOWIN", "-NOUNI", "-OUTLINE", "-L", "-LETTER", "-2",
           "-NOGL", "-NOPRE", "-MM", "-CSIZE", "-T:t", "-DIA:a", "-DIC:c", "-DIS:s", "-DIK:k", "-M:3", "-MB:9",
           "-R:1", "-LT:2", "-RL:1", "-RU:2", "-BM:9", "-SC:2", "old.pcl", "old.pdf"});
    Settings.RightMargin = 1;    /* no switch sets it */
    Settings.LittleEndian = !Settings.LittleEndian;
    StreamBindStandard(&ErrorFile, stdout);
    ASSERT_NE(memcmp(fresh, &Settings, sizeof fresh), 0);
    SetDefaults();
    EXPECT_EQ(memcmp(fresh, &Settings, sizeof fresh), 0);
    EXPECT_STREQ(PCL.InStream.Name, "");
    EXPECT_STREQ(PDF.Stream.Name, "");
    EXPECT_EQ(ErrorFile.File, stderr);
    uint16_t probe = 1;
    EXPECT_EQ(Settings.LittleEndian, *reinterpret_cast<uint8_t *>(&probe) == 1);
}

/* The start values as the switches name them: a run without switches gives
   the same PDF as one that asks for each start value.  The job's 100 lines
   of 6 per inch reach the bottom margin, and their bare line feeds are
   what the line termination mode decides on. */
TEST(SetDefaults, RunWithoutSwitchesConvertsAsTheNamedStartValues)
{
    std::string job = "\x1b" "E";
    for (int i = 0; i < 100; i++) job += "line " + std::to_string(i) + "\n";
    const std::regex date("\\(D:\\d{14}\\)");
    const auto convert = [&](const std::vector<std::string> &switches) {
        RunResult r = ConvertBytes(job, switches);
        EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
        return std::regex_replace(r.Pdf, date, "(D:masked)");
    };
    const std::string plain = convert({});
    ASSERT_FALSE(plain.empty());
    EXPECT_TRUE(plain == convert({"-P", "-A4", "-DIA:Belcourt", "-BM:35", "-LT:0", "-M:2147483647"}));
    /* and the job is one on which those switches tell */
    for (const char *other : {"-L", "-LETTER", "-DIA:x", "-BM:200", "-LT:2", "-M:1"})
        EXPECT_FALSE(plain == convert({other})) << other;
}

TEST(ProcessArgument, SwitchTable)
{
    const SwitchCase cases[] = {
        {{"-S"}, [](const Parsed &p) { return p.Quiet == 1; }, "-S quiet"},
        {{"/s"}, [](const Parsed &p) { return p.Quiet == 1; }, "/s quiet"},
        {{"-debug"}, [](const Parsed &) { return Settings.Debug == 1; }, "-debug"},
        {{"/Debug"}, [](const Parsed &) { return Settings.Debug == 1; }, "/Debug"},
        {{"-PAGES"}, [](const Parsed &) { return Settings.PageReport == 1; }, "-PAGES"},
        {{"-NoUnlink"}, [](const Parsed &) { return Settings.KeepTempFiles == 1; }, "-NOUNLINK"},
        {{"-SYM"}, [](const Parsed &) { return Settings.SymbolSetReport == 1; }, "-SYM"},
        {{"-NOWIN"}, [](const Parsed &) { return Settings.WinFontHandling == 0; }, "-NOWIN"},
        {{"-NOUNI"}, [](const Parsed &) { return Settings.UnicodeShift == 0; }, "-NOUNI"},
        {{"-OUTLINE"}, [](const Parsed &) { return Settings.OutlineChars == 1; }, "-OUTLINE"},
        {{"-L"}, [](const Parsed &) { return Settings.FirstLandscape == 1; }, "-L"},
        {{"-L", "-P"}, [](const Parsed &) { return Settings.FirstLandscape == 0; }, "-L -P"},
        {{"-A3"}, [](const Parsed &) { return Settings.DefaultPaper == 5; }, "-A3"},
        {{"-A3", "-a4"}, [](const Parsed &) { return Settings.DefaultPaper == 4; }, "-A3 -a4"},
        {{"-LETTER"}, [](const Parsed &) { return Settings.DefaultPaper == 1; }, "-LETTER"},
        {{"-Legal"}, [](const Parsed &) { return Settings.DefaultPaper == 2; }, "-LEGAL"},
        {{"-2"}, [](const Parsed &) { return Settings.InterpretHPGL2 == 1; }, "-2"},
        {{"-NOPRE"}, [](const Parsed &) { return Settings.ShadesBeneath == 0; }, "-NOPRE"},
        {{"-MM"}, [](const Parsed &) { return Settings.TrueTypeNames == 0; }, "-MM"},
        {{"-CNONE"}, [](const Parsed &) { return Settings.Compression == COMPRESS_NONE; }, "-CNONE"},
        {{"-cspeed"}, [](const Parsed &) { return Settings.Compression == COMPRESS_SPEED; }, "-CSPEED"},
        {{"-CNONE", "-CSIZE"}, [](const Parsed &) { return Settings.Compression == COMPRESS_SIZE; }, "last wins"},
        {{"-RA"}, [](const Parsed &) { return Settings.SubstituteMin == 20 && Settings.SubstituteMax == 10; }, "-RA"},
        {{"-RA", "-RL:5"}, [](const Parsed &) { return Settings.SubstituteMin == 5 && Settings.SubstituteMax == 10; },
         "-RA -RL:5"},
        {{"-RU:7.5"}, [](const Parsed &) { return Settings.SubstituteMax == 7.5; }, "-RU:7.5"},
        {{"-T:a \"b\" c"}, [](const Parsed &p) { return p.TitleGiven && !strcmp(Settings.Title, "a \"b\" c"); },
         "-T: keeps quotes"},
        {{"-T:"}, [](const Parsed &p) { return p.TitleGiven && !strcmp(Settings.Title, ""); }, "empty -T:"},
        {{"/dit:X"}, [](const Parsed &p) { return p.TitleGiven && !strcmp(Settings.Title, "X"); }, "/dit:"},
        {{"-DIA:Me"}, [](const Parsed &p) { return !p.TitleGiven && !strcmp(Settings.Author, "Me"); }, "-DIA:"},
        {{"-DIC:C"}, [](const Parsed &) { return !strcmp(Settings.Creator, "C"); }, "-DIC:"},
        {{"-DIS:S"}, [](const Parsed &) { return !strcmp(Settings.Subject, "S"); }, "-DIS:"},
        {{"-DIK:K:L"}, [](const Parsed &) { return !strcmp(Settings.Keywords, "K:L"); }, "-DIK:"},
        {{"-M:12"}, [](const Parsed &) { return Settings.PageLimit == 12; }, "-M:12"},
        {{"-M: -3x"}, [](const Parsed &) { return Settings.PageLimit == -3; }, "-M: -3x"},
        {{"-M:abc"}, [](const Parsed &) { return Settings.PageLimit == 0; }, "-M:abc"},
        {{"-M:99999999999"}, [](const Parsed &) { return Settings.PageLimit == INT_MAX; }, "-M: huge"},
        {{"-M:3", "-M:4"}, [](const Parsed &) { return Settings.PageLimit == 4; }, "-M twice"},
        {{"-MB:64"}, [](const Parsed &) { return Settings.OutputLimitMB == 64 && Settings.PageLimit == INT_MAX; }, "-MB:64"},
        {{"-mb:0"}, [](const Parsed &) { return Settings.OutputLimitMB == 2048; }, "-MB:0 keeps the default"},
        {{"-MB:-5"}, [](const Parsed &) { return Settings.OutputLimitMB == 2048; }, "-MB:-5 keeps the default"},
        {{"-Q:7"}, [](const Parsed &p) { return p.Spare == 7; }, "-Q:7"},
        {{"-R:0"}, [](const Parsed &) { return Settings.MemoryStreamKB == 0; }, "-R:0"},
        {{"-LT:2"}, [](const Parsed &) { return Settings.LineTermination == 2; }, "-LT:2"},
        {{"-BM:12.5e1"}, [](const Parsed &) { return Settings.BottomMargin == 125.0; }, "-BM:12.5e1"},
        {{"-BM:.5mm"}, [](const Parsed &) { return Settings.BottomMargin == 0.5; }, "-BM:.5mm"},
        {{"-BM:2e"}, [](const Parsed &) { return Settings.BottomMargin == 2.0; }, "-BM:2e"},
        {{"-BM:inf"}, [](const Parsed &) { return Settings.BottomMargin == 0.0; }, "-BM:inf"},
        {{"-BM:1e999"}, [](const Parsed &) { return Settings.BottomMargin == 0.0; }, "-BM:1e999"},
        {{"-sc: -0.5"}, [](const Parsed &) { return Settings.Scale == -0.5 && Settings.ScaleGiven; }, "-sc:"},
        {{"in.pcl"}, [](const Parsed &) { return !strcmp(PCL.InStream.Name, "in.pcl") && !PDF.Stream.Name[0]; },
         "first name is the input"},
        {{"/tmp/in.pcl", "/a/b:c/out.pdf"},
         [](const Parsed &p) {
             return !strcmp(PCL.InStream.Name, "/tmp/in.pcl") && !strcmp(PDF.Stream.Name, "/a/b:c/out.pdf") && p.Log.empty();
         },
         "absolute paths are names"},
        {{"/T:a/b", "/@:/nonexistent/x"},
         [](const Parsed &p) {
             return !strcmp(Settings.Title, "a/b") && !PCL.InStream.Name[0] &&
                    p.Log.find("'/nonexistent/x' mode 'r'") != std::string::npos;
         },
         "slashes in switch values"},
        {{"", "a", "", "b", "c"},
         [](const Parsed &p) { return !strcmp(PCL.InStream.Name, "a") && !strcmp(PDF.Stream.Name, "b") && p.Log.empty(); },
         "empty and third names ignored silently"},
        {{"-S", "x.pcl", "-CNONE", "y.pdf"},
         [](const Parsed &p) { return p.Quiet && !strcmp(PDF.Stream.Name, "y.pdf") && !Settings.Compression; },
         "switches and names mixed"},
    };
    for (const SwitchCase &c : cases) {
        Parsed p = Parse(c.Args);
        EXPECT_TRUE(c.Holds(p)) << c.What;
    }
    SetDefaults();
}

TEST(ProcessArgument, UnrecognisedSwitchesWarnWithTheWholeArgument)
{
    const char *cases[] = {"-FLAT", "/flat", "-SC", "/SC", "-S:1", "-CNONEX", "/tmp", "-", "/", "-T", "-M5", "-tmp/x"};
    for (const char *arg : cases) {
        Parsed p = Parse({arg});
        EXPECT_EQ(p.Log, std::string("WARNING: Unrecognised command line switch ") + arg + " !\n") << arg;
        EXPECT_STREQ(PCL.InStream.Name, "") << arg;
    }
    Parsed debug = Parse({"-DEBUG", "-FLAT"});
    EXPECT_EQ(debug.Log, "WARNING: [0] Unrecognised command line switch -FLAT !\n");
    SetDefaults();
}

TEST(CopyBounded, CutsAt143Characters)
{
    char target[TEXT_SIZE];
    std::string text(300, 'q');
    CopyBounded(target, text.c_str());
    EXPECT_EQ(std::string(target), std::string(143, 'q'));
    CopyBounded(target, "");
    EXPECT_STREQ(target, "");
    Parsed p = Parse({"-DIK:" + text});
    EXPECT_EQ(strlen(Settings.Keywords), 143u);
    SetDefaults();
}

struct ArgFileTest : ::testing::Test {
    ScratchDir Dir;
    std::string File(const std::string &name, const std::string &content)
    {
        WriteFileBytes(Dir.Path(name), content);
        return Dir.Path(name);
    }
};

TEST_F(ArgFileTest, EachLineIsOneArgument)
{
    std::string f = File("args.txt", "in.pcl\r\nout.pdf\n-CSIZE\n\n-T:two words\n-PAGES");
    Parsed p = Parse({"-@:" + f});
    EXPECT_STREQ(PCL.InStream.Name, "in.pcl");
    EXPECT_STREQ(PDF.Stream.Name, "out.pdf");
    EXPECT_EQ(Settings.Compression, COMPRESS_SIZE);
    EXPECT_STREQ(Settings.Title, "two words");
    EXPECT_EQ(p.TitleGiven, 1);
    EXPECT_EQ(Settings.PageReport, 1) << "last line without a line end";
    EXPECT_EQ(p.Log, "");
    EXPECT_EQ(FilesOpen, 0);
    EXPECT_EQ(FilesPeak, 1);
    SetDefaults();
}

TEST_F(ArgFileTest, LongLinesAreTakenInPiecesOf143)
{
    std::string line(150, 'a');
    std::string exact(143, 'b');
    std::string f = File("long.txt", line + "\n" + exact + "\r\n-S\n");
    Parsed p = Parse({"-@:" + f});
    EXPECT_EQ(std::string(PCL.InStream.Name), std::string(143, 'a'));
    EXPECT_EQ(std::string(PDF.Stream.Name), std::string(7, 'a'));
    EXPECT_EQ(p.Quiet, 1);
    SetDefaults();
}

TEST_F(ArgFileTest, NestedFilesAndSelfInclusionStop)
{
    std::string inner = File("inner.txt", "-M:7\n");
    std::string outer = File("outer.txt", "-@:" + inner + "\n-CNONE\n");
    Parsed nested = Parse({"-@:" + outer});
    EXPECT_EQ(Settings.PageLimit, 7);
    EXPECT_EQ(Settings.Compression, COMPRESS_NONE);
    EXPECT_EQ(nested.Log, "");

    std::string self = Dir.Path("self.txt");
    File("self.txt", "-@:" + self + "\nx.pcl\n");
    Parsed p = Parse({"-@:" + self});
    EXPECT_EQ(p.Log, "WARNING: Argument file " + self + " not read: -@: files nested deeper than 16!\n");
    EXPECT_STREQ(PCL.InStream.Name, "x.pcl");
    EXPECT_EQ(FilesOpen, 0);
    EXPECT_EQ(FilesPeak, ARGFILE_DEPTH);

    /* A file naming itself ten times would be read 10^16 times without a
       bound on the total. */
    std::string wide = Dir.Path("wide.txt");
    std::string body;
    for (int i = 0; i < 10; i++) body += "-@:" + wide + "\n";
    File("wide.txt", body);
    auto start = std::chrono::steady_clock::now();
    Parsed w = Parse({"-@:" + wide});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(w.Log.find("not read: more than 256 -@: files!"), std::string::npos);
    EXPECT_EQ(FilesOpen, 0);
    SetDefaults();
}

TEST_F(ArgFileTest, MissingFileWarnsAndParsingGoesOn)
{
    Parsed p = Parse({"-@:" + Dir.Path("none.txt"), "-CSPEED"});
    EXPECT_EQ(p.Log, "WARNING: File open for '" + Dir.Path("none.txt") + "' mode 'r' failed (SettingsReadArgumentFile/cmd)!\n");
    EXPECT_EQ(Settings.Compression, COMPRESS_SPEED);
    SetDefaults();
}
