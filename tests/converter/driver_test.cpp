/*
 * Runs the built converter as a child process and checks what a caller can see of it: exit code,
 * standard error, log file, PDF and files left behind. A test names its files in a ScratchDir,
 * passes arguments and input to RunKestran or ConvertBytes, and examines the RunResult that comes
 * back. The tests share no state, so they can run in any order. Messages are compared as exact
 * text, so a change of wording in the converter has to be made here too.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <regex>
#include <sys/stat.h>

namespace {

const char Banner[] = "\nKESTRAN\nLaserJet PCL Converter\n1 February 2000  V4.0.0\n";

const char Usage[] =
    "Usage:     KESTRAN [PclFilename] [PdfFilename]\n"
    "                   [-PAGES] [-P] [-L] [-A3] [-A4] [-LEGAL] [-LETTER] [-LOG]\n"
    "                   [-@:\"...\"] [-BM:#] [-LT:#] [-M:#] [-R:#] [-RA] [-RL:#]\n"
    "                   [-RU:#] [-CSIZE] [-CSPEED] [-FLAT] [-MM] [-NOPRE] [-S]\n"
    "                   [-SC:#] [-DIA:\"...\"] [-DIC:\"...\"] [-DIK:\"...\"]\n"
    "                   [-DIS:\"...\"] [-DIT:\"...\"] [-T:\"...\"] [-NOWIN] [-NOUNI]\n"
    "Where:\n"
    "   PclFilename     Pathname of the input PCL file to convert\n"
    "   PdfFilename     Pathname of the output PDF file to create\n"
    "\n"
    "Now waiting for PCL to be typed in...\n"
    "To end: on a new line type Ctrl+Z and press Return\n"
    "To abort: type Ctrl+Break\n"
    "\n";

std::string Title(const std::string &pdf)
{
    std::smatch m;
    if (std::regex_search(pdf, m, std::regex("/Title \\(([^\r]*)\\)\r\n"))) return m[1];
    return "<none>";
}

void ExpectValid(const std::string &pdf)
{
    std::string why;
    EXPECT_TRUE(PdfIsValid(pdf, &why)) << why;
}

// ReadFileBytes gives an empty string both for a missing and for an empty file, so a test that no
// file was created needs this instead.
bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(Driver, NoArgumentsReadsStandardInputAndShowsBannerAndUsage)
{
    RunResult r = RunKestran({}, "");
    EXPECT_EQ(r.ExitCode, 0);
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    ASSERT_EQ(r.Stderr.rfind(Banner, 0), 0u) << r.Stderr;
    /* Maker's lines, one blank line, then the usage text, which ends the output. */
    size_t usage = r.Stderr.find(Usage);
    ASSERT_NE(usage, std::string::npos) << r.Stderr;
    EXPECT_EQ(usage + strlen(Usage), r.Stderr.size());
    // The first newline ends the banner's last line and the second is the blank line.
    EXPECT_EQ(r.Stderr.substr(usage - 2, 2), "\n\n");
    ExpectValid(r.Pdf);
    EXPECT_EQ(PdfPageCount(r.Pdf), 1);
    EXPECT_EQ(Title(r.Pdf), "Converted from LaserJet PCL");
}

TEST(Driver, QuietRunWritesNothingToStandardError)
{
    RunResult r = RunKestran({"-S"}, "Some text\f");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stderr, "");
    ExpectValid(r.Pdf);
}

TEST(Driver, OnlyAnInputFileSendsThePdfToStandardOutput)
{
    ScratchDir dir;
    WriteFileBytes(dir.Path("in.pcl"), "");
    // The empty outputPath makes RunKestran take the PDF from standard output. The switch is
    // written "/s" here to cover the slash and the lower case.
    RunResult r = RunKestran({"in.pcl", "/s"}, "", "", {}, dir.Dir);
    EXPECT_EQ(r.ExitCode, 0);
    ExpectValid(r.Pdf);
    EXPECT_EQ(Title(r.Pdf), "Converted from in.pcl");
    EXPECT_EQ(r.Stderr, "");
}

TEST(Driver, AbsolutePathsAndALateTitle)
{
    ScratchDir dir;
    WriteFileBytes(dir.Path("in.pcl"), "");
    // The title switch comes after both file names and must still replace the default "Converted
    // from" title.
    RunResult r = RunKestran({dir.Path("in.pcl"), "-S", dir.Path("out.pdf"), "-T:late"}, "", dir.Path("out.pdf"));
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    ExpectValid(r.Pdf);
    EXPECT_EQ(Title(r.Pdf), "late");
    // A switch with nothing after its colon sets an empty title; it must not bring back the
    // default one.
    RunResult empty = RunKestran({dir.Path("in.pcl"), "-S", dir.Path("out2.pdf"), "-DIT:"}, "", dir.Path("out2.pdf"));
    EXPECT_EQ(Title(empty.Pdf), "");
}

TEST(Driver, LongInputNameGivesATitleCutTo143Characters)
{
    ScratchDir dir;
    // The name has 134 characters and "Converted from " has 15, which makes 149. The cut to 143
    // drops the last six, "nn.pcl".
    std::string name = std::string(130, 'n') + ".pcl";
    WriteFileBytes(dir.Path(name), "");
    RunResult r = RunKestran({"-S", name, "out.pdf"}, "", dir.Path("out.pdf"), {}, dir.Dir);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(Title(r.Pdf), ("Converted from " + name).substr(0, 143));
}

TEST(Driver, MissingInputWarnsAndCreatesNoOutput)
{
    ScratchDir dir;
    RunResult r = RunKestran({"-S", "none.pcl", "out.pdf"}, "", dir.Path("out.pdf"), {}, dir.Dir);
    // A failed input gives exit code 1 and a failed output 2, and both warnings appear in spite of
    // -S.
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stderr, "WARNING: File open for 'none.pcl' mode 'rb' failed (main/PCL.InStream)!\n");
    EXPECT_FALSE(Exists(dir.Path("out.pdf")));
}

TEST(Driver, UnwritableOutputGivesExitCode2)
{
    ScratchDir dir;
    WriteFileBytes(dir.Path("in.pcl"), "text");
    // The fresh directory has no "no/dir", so opening the output must fail although the input is
    // readable.
    RunResult r = RunKestran({"-S", "in.pcl", "no/dir/out.pdf"}, "", "", {}, dir.Dir);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Stderr, "WARNING: File open for 'no/dir/out.pdf' mode 'wb' failed (main/PDF.Stream)!\n");
}

TEST(Driver, OutputNamingTheInputFileIsRefusedAndTheJobKept)
{
    ScratchDir dir;
    WriteFileBytes(dir.Path("in.pcl"), "the print job");
    // The second spelling names the same file by a different string, so comparing the two
    // arguments as text would not catch it.
    for (const char *output : {"in.pcl", "./in.pcl"}) {
        RunResult r = RunKestran({"-S", "in.pcl", output}, "", "", {}, dir.Dir);
        EXPECT_EQ(r.ExitCode, 2) << output;
        EXPECT_EQ(r.Stderr, std::string("WARNING: Output file '") + output + "' is the input file, not overwritten!\n");
        // Opening the output for writing would already have emptied the job, so the bytes are
        // checked as well as the message.
        EXPECT_EQ(ReadFileBytes(dir.Path("in.pcl")), "the print job") << output;
    }
}

TEST(Driver, LogFileTakesTheMessagesAfterTheSwitch)
{
    ScratchDir dir;
    // The order of the switches matters: -ONE is handled before the log opens and goes to standard
    // error, -TWO after it and goes to the log. The second page has no form feed, yet it must be
    // reported too.
    RunResult r = RunKestran({"-S", "-ONE", "-LOG", "-TWO", "-PAGES"}, "a\fb", "", {}, dir.Dir);
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Stderr, "WARNING: Unrecognised command line switch -ONE !\n");
    EXPECT_EQ(r.Log, "WARNING: Unrecognised command line switch -TWO !\nEnd of page 1\nEnd of page 2\n");
    ExpectValid(r.Pdf);
}

TEST(Driver, DebugRunReportsStatisticsWithNothingLeaked)
{
    ScratchDir dir;
    // The switches come from a file, one to a line. The "End of page 2" looked for at the end
    // proves that -PAGES was taken from there.
    WriteFileBytes(dir.Path("args.txt"), "-CSIZE\n-PAGES\n");
    RunResult r = RunKestran({"-S", "-DEBUG", "-@:args.txt", "-LOG"}, "Page one\fPage two\f", "", {}, dir.Dir);
    EXPECT_EQ(r.ExitCode, 0);
    ExpectValid(r.Pdf);
    EXPECT_EQ(PdfPageCount(r.Pdf), 2);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.Log, m,
                                  std::regex("\n    Maximum memory allocated +([0-9]+) bytes\n"
                                             "               Leaked memory        0 bytes\n"
                                             " Maximum file handles opened +([0-9]+)\n"
                                             " File handles remaining open        1\n"
                                             "     Maximum fonts allocated +([0-9]+)\n$")))
        << r.Log;
    EXPECT_GT(std::stoul(m[1]), 250u * 1024) << "the pre-stream buffer is counted";
    EXPECT_EQ(std::stoi(m[3]), 46) << "the built-in fonts, counted after the clean-up";
    EXPECT_NE(r.Log.find("End of page 2\n"), std::string::npos) << r.Log;
}

TEST(Driver, PageLimitZeroGivesOneEmptyPage)
{
    RunResult r = ConvertBytes("Text\fMore\f", {"-M:0"});
    EXPECT_EQ(r.ExitCode, 0);
    ExpectValid(r.Pdf);
    EXPECT_EQ(PdfPageCount(r.Pdf), 1);
}

TEST(Driver, NoUnlinkKeepsTheWorkingFiles)
{
    for (bool keep : {false, true}) {
        // Each round has its own directory, so files kept by one cannot be counted in the other.
        ScratchDir tmp;
        std::vector<std::string> args = {"-S", "-R:0"};
        if (keep) args.push_back("-NOUNLINK");
        // PDFTMP points the working files at the scratch directory, and the empty TMP replaces any
        // value inherited from the test's environment.
        RunResult r = RunKestran(args, "text\f", "", {"PDFTMP=" + tmp.Dir, "TMP="});
        EXPECT_EQ(r.ExitCode, 0);
        ExpectValid(r.Pdf);
        int files = 0;
        DIR *d = opendir(tmp.Dir.c_str());
        while (struct dirent *e = readdir(d))
            if (std::string(e->d_name).rfind("pdf", 0) == 0) files++;
        closedir(d);
        EXPECT_EQ(files, keep ? 2 : 0);
    }
}
