/*
 * Work bounded by the job: small jobs that draw without end are stopped by
 * the -MB:# bound on the page content, with exit code 2, a warning and no
 * PDF; a job under the bound converts whole.
 */
#include "e2e_support.h"
#include "softfont_bytes.h"
#include "unit_support.h"
#include "../fuzz/pdf_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string E(const std::string &s) { return "\x1b" + s; }

/* A page-sized cross-hatch fill in a macro that runs itself three times
   over: each run draws some 600 KB of lines. */
const std::string HatchMacroJob = E("*c2400a3300b6g") + E("&f1Y") + E("&f0X") + E("*c3P") + E("&f2X") + E("&f2X") +
                                  E("&f2X") + E("&f1X") + E("&f2X");

/* A downloaded character of 1000 by 1000 dots (125 KB of job) printed
   prints times, each print some 250 KB of hex image data.  -RA keeps it
   from being replaced by a PDF font. */
std::string LargeCharacterJob(int prints)
{
    const std::string block = SoftFontCharBlock(1000, 1000, 4000, std::string(125 * 1000, '\x5a'));
    return E("*c1D") + E(")s64W") + SoftFontHeader() + E("*c65E") + E("(s" + std::to_string(block.size()) + "W") +
           block + E("(1X") + std::string(prints, 'A');
}

RunResult ConvertToFile(const std::string &pcl, const std::vector<std::string> &switches)
{
    ScratchDir dir;
    WriteFileBytes(dir.Path("in.pcl"), pcl);
    std::vector<std::string> args = {"-S", "in.pcl", "out.pdf"};
    args.insert(args.end(), switches.begin(), switches.end());
    return RunKestran(args, "", dir.Path("out.pdf"), {}, dir.Dir);
}

}  // namespace

TEST(OutputBound, AmplifyingJobsStopAtTheBoundWithExitCode2AndNoPdf)
{
    const struct {
        const char *Name;
        std::string Job;
        std::vector<std::string> Switches;
        const char *Warning;
    } cases[] = {
        {"hatching macro", HatchMacroJob, {"-CNONE", "-MB:16"}, "Page content larger than 16 MB (-MB:#)"},
        {"hatching macro, compressed", HatchMacroJob, {"-MB:1"}, "Page content larger than 1 MB (-MB:#)"},
        {"large characters", LargeCharacterJob(200), {"-RA", "-CNONE", "-MB:16"}, "Page content larger than 16 MB (-MB:#)"},
    };
    for (const auto &c : cases) {
        RunResult r = ConvertToFile(c.Job, c.Switches);
        EXPECT_EQ(r.ExitCode, 2) << c.Name;
        EXPECT_NE(r.Stderr.find(c.Warning), std::string::npos) << c.Name << ": " << r.Stderr;
        EXPECT_NE(r.Stderr.find("conversion stopped, no PDF written!"), std::string::npos) << c.Name;
        EXPECT_NE(r.Pdf.compare(0, 4, "%PDF"), 0) << c.Name << ": a PDF was left behind";
    }
}

TEST(MacroBudget, DrawingInMacrosIsCutOffByTheJobBudget)
{
    /* Without the drawing counted, 131072 runs of the hatching body would
       make some 80 GB of page content. */
    RunResult r = ConvertToFile(HatchMacroJob + "\fAfterwards", {});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(CountOf(r.Stderr, "Macros replayed or drew more than 256 MB, further macro runs ignored"), 1);
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 2u);
    /* The budget holds the drawing to 256 MB and a little more (the run
       that crossed it): each run draws the same lines. */
    EXPECT_LT(pages[0].size(), size_t(300) << 20);
    EXPECT_GT(pages[0].size(), size_t(200) << 20);
    EXPECT_EQ(CountOf(pages[1], "Afterwards"), 1);
}

TEST(OutputBound, JobUnderTheBoundConvertsWhole)
{
    RunResult r = ConvertToFile(LargeCharacterJob(40), {"-RA", "-CNONE", "-MB:16"});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr.find("larger than"), std::string::npos);
    EXPECT_EQ(PdfCheck(r.Pdf), "");
    EXPECT_EQ(CountOf(r.Pdf, "BI /W 1000 /H 1000"), 40);
}
