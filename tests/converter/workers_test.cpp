/*
 * workers_test.cpp -- pages compressed by the worker threads give the PDF
 * the interpreter's thread alone gives, byte for byte, with the same exit
 * code and log, on jobs that take each way through the page writer: pages
 * handed off, pages too big for a slot or streamed through zlib behind
 * waiting ones, dropped pages, page limits, the -MB:# stop and macros.
 */
#include "e2e_support.h"
#include "unit_support.h"
#include "frontend/frontend.h"
#include "graphics/graphics.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <regex>

namespace {

/* Pseudo-random text lines, so that deflate has real work and sizes
   depend on every byte. */
std::string TextPages(int pages, int lines)
{
    std::string pcl;
    unsigned seed = 12345;
    for (int p = 0; p < pages; p++) {
        for (int l = 0; l < lines; l++) {
            for (int c = 0; c < 70; c++) {
                seed = seed * 1103515245u + 12345u;
                pcl += static_cast<char>('a' + (seed >> 16) % 26);
            }
            pcl += "\r\n";
        }
        pcl += "\f";
    }
    return pcl;
}

/* One page of rules: about 35 bytes of content each. */
std::string RulePage(int rules)
{
    std::string pcl;
    for (int i = 0; i < rules; i++)
        pcl += "\x1b*p" + std::to_string(i % 2000) + "x" + std::to_string(i % 3000) + "Y\x1b*c3a3b0P";
    return pcl + "\f";
}

/* A 300 dpi picture of rows of bytes with a moving pattern, one a page. */
std::string RasterPages(int pages, int rows, int rowBytes)
{
    std::string pcl = "\x1b*t300R";
    for (int p = 0; p < pages; p++) {
        pcl += "\x1b*p100x100Y\x1b*r1A";
        for (int r = 0; r < rows; r++) {
            pcl += "\x1b*b" + std::to_string(rowBytes) + "W";
            for (int b = 0; b < rowBytes; b++) pcl += static_cast<char>((r * 7 + b * 13 + p) % 5 == 0 ? 0xF0 : 0);
        }
        pcl += "\x1b*rB\f";
    }
    return pcl;
}

/* One 300 dpi picture, its rows a moving pattern, without the page's end. */
std::string Picture(int rows, int rowBytes, int seed)
{
    std::string pcl = "\x1b*t300R\x1b*p100x" + std::to_string(100 + seed) + "Y\x1b*r1A";
    for (int r = 0; r < rows; r++) {
        pcl += "\x1b*b" + std::to_string(rowBytes) + "W";
        for (int b = 0; b < rowBytes; b++) pcl += static_cast<char>((r * 7 + b * 13 + seed) % 5 == 0 ? 0xF0 : 0);
    }
    return pcl + "\x1b*rB";
}

/* A picture's rows of a pattern, then a dithered row repeated: its fax
   code is large and its plain rows deflate to little, so the plain data is
   taken, far more than a slot holds. */
std::string DitherRepeated(int rows, int rowBytes)
{
    std::string pcl = Picture(100, rowBytes, 0);
    pcl.erase(pcl.size() - 4);
    for (int r = 0; r < rows; r++) pcl += "\x1b*b" + std::to_string(rowBytes) + "W" + std::string(rowBytes, '\x55');
    return pcl + "\x1b*rB";
}

/* Text pages, each followed by a page with a picture. */
std::string TextAndPicturePages(int pages)
{
    std::string pcl;
    for (int p = 0; p < pages; p++) pcl += TextPages(1, 60) + Picture(300, 150, p) + "\f";
    return pcl;
}

/* Small text pages, and after every three a page of about 40 KB of rules:
   too large for the slots that only take small pages. */
std::string MixedPages(int groups)
{
    std::string pcl;
    for (int g = 0; g < groups; g++) pcl += TextPages(3, 50) + RulePage(1200);
    return pcl;
}

/* Macro 1 prints a line; it is called on every page. */
std::string MacroPages(int pages)
{
    std::string pcl = "\x1b&f1Y\x1b&f0Xmacro text on the page\r\n\x1b&f1X";
    for (int p = 0; p < pages; p++) pcl += "\x1b&f3X" + TextPages(1, 5);
    return pcl;
}

struct Outcome {
    int ExitCode;
    std::string Pdf;        /* as written; empty when no file */
    std::string Masked;     /* the same with /CreationDate masked */
    std::string Log;
    int TemporaryFiles;     /* working files left behind */
};

int FilesIn(const std::string &dir)
{
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

/* The whole program in this process, as the command line runs it, with the
   given number of workers.  The job and the PDF are named relative to a
   scratch folder made the current one, since kestran32 takes names that
   start with '/' for switches. */
Outcome ConvertInProcess(const std::string &pcl, const std::vector<std::string> &switches, int workers)
{
    ScratchDir dir;
    const std::string tmp = dir.Path("tmp");
    mkdir(tmp.c_str(), 0700);
    ScopedEnv tmpEnv("TMP", tmp.c_str()), pdftmpEnv("PDFTMP", tmp.c_str());
    WriteFileBytes(dir.Path("in.pcl"), pcl);
    std::vector<std::string> args = {"kestran32", "in.pcl", "out.pdf", "-S", "-LOG"};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    WorkersWanted = workers;
    int started = open(".", O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(chdir(dir.Dir.c_str()), 0);
    Outcome out;
    out.ExitCode = KestranMain(static_cast<int>(args.size()), argv.data());
    EXPECT_EQ(fchdir(started), 0);
    close(started);
    WorkersWanted = -1;

    out.Pdf = ReadFileBytes(dir.Path("out.pdf"));
    out.Masked = std::regex_replace(out.Pdf, std::regex("/CreationDate \\(D:\\d{14}\\)"), "/CreationDate (D:masked)");
    out.Log = ReadFileBytes(dir.Path("KESTRAN.log"));
    out.TemporaryFiles = FilesIn(tmp);
    return out;
}

struct WorkerCase {
    const char *Name;
    std::string Pcl;
    std::vector<std::string> Switches;
    int ExitCode;
    int PagesHandedOff;     /* at least this many go to the workers */
    int PicturesSplit = 0;  /* fax coded in two parts at once, exactly */
    int PicturesDeferred = 0;   /* of them coded while the job read on, exactly */
};

}  // namespace

TEST(Workers, PdfExitCodeAndLogAreTheSingleThreadsOnEveryKindOfJob)
{
    const WorkerCase cases[] = {
        {"text pages, the empty last one dropped", TextPages(40, 50), {}, 0, 30},
        {"text at the fastest level", TextPages(20, 50), {"-CSPEED"}, 0, 15},
        {"text at the smallest level", TextPages(20, 50), {"-CSIZE"}, 0, 15},
        {"uncompressed: nothing to hand off", TextPages(10, 50), {"-CNONE"}, 0, 0},
        {"fax-coded pictures, each in parts while the next is read", RasterPages(12, 300, 150), {}, 0, 10, 12, 12},
        {"text after a picture on its page", Picture(300, 150, 1) + "text below\r\n\f" + Picture(300, 150, 2) + "\f",
         {}, 0, 1, 2, 2},
        {"two pictures on a page", Picture(300, 150, 1) + Picture(300, 150, 2) + "\f" + Picture(300, 150, 3) + "\f",
         {}, 0, 1, 3, 3},
        {"a picture in colour", "\x1b*r3U\x1b*v2S" + Picture(300, 150, 1) + "\f" + Picture(300, 150, 2) + "\f", {}, 0,
         1, 2, 2},
        {"pictures on scaled pages", Picture(300, 150, 1) + "\f" + Picture(300, 150, 2) + "\f", {"-SC:90"}, 0, 1, 2, 2},
        {"a picture's plain data passes a slot and streams", DitherRepeated(3000, 300) + "\f" + Picture(300, 150, 1) + "\f",
         {}, 0, 1, 2, 2},
        {"pictures under a page limit", RasterPages(6, 300, 150), {"-M:3"}, 0, 2, 3, 3},
        {"pictures and a macro on every page", "\x1b&f1Y\x1b&f0Xmacro text\r\n\x1b&f1X\x1b&f3X" + Picture(300, 150, 1) +
         "\f\x1b&f3X" + Picture(300, 150, 2) + "\f", {}, 0, 1, 2, 2},
        {"stopped at -MB:1 with pictures in flight", TextAndPicturePages(300), {"-MB:1", "-PAGES"}, 2, 10, -1, -1},
        {"fax-coded under -CNONE, each in parts here", RasterPages(3, 300, 150), {"-CNONE"}, 0, 0, 3},
        {"pictures too small to split", RasterPages(4, 40, 150), {}, 0, 2, 0},
        {"pictures too large to keep while the next is read", RasterPages(2, 1000, 400), {}, 0, 0, 2, 0},
        {"a picture that outgrows the row pool is coded whole", RasterPages(1, 1500, 1000), {}, 0, 0, 0},
        {"a page over 512 KB streams behind waiting pages", TextPages(6, 50) + RulePage(20000) + TextPages(6, 50), {}, 0, 10},
        {"a page too big for a slot is compressed here", TextPages(6, 50) + RulePage(6000) + TextPages(6, 50), {}, 0, 10},
        {"pages of 40 KB among small ones wait for a large slot", MixedPages(8), {}, 0, 30},
        {"page limit", TextPages(30, 50), {"-M:7"}, 0, 5},
        {"a macro on every page", MacroPages(30), {}, 0, 20},
        {"stopped at -MB:1 with pages waiting", TextPages(600, 60), {"-MB:1", "-PAGES"}, 2, 10},
    };
    for (const WorkerCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const Outcome alone = ConvertInProcess(c.Pcl, c.Switches, 0);
        const uint64_t before = StreamPagesHandedOff(), splitBefore = PCL_FaxCodesSplit(),
                       deferredBefore = PCL_FaxCodesDeferred();
        const Outcome workers = ConvertInProcess(c.Pcl, c.Switches, 2);
        EXPECT_GE(StreamPagesHandedOff() - before, static_cast<uint64_t>(c.PagesHandedOff));
        /* -1: as many as the run came to before it stopped, some */
        if (c.PicturesSplit >= 0) {
            EXPECT_EQ(PCL_FaxCodesSplit() - splitBefore, static_cast<uint64_t>(c.PicturesSplit));
            EXPECT_EQ(PCL_FaxCodesDeferred() - deferredBefore, static_cast<uint64_t>(c.PicturesDeferred));
        } else {
            EXPECT_GT(PCL_FaxCodesDeferred(), deferredBefore);
        }
        EXPECT_EQ(alone.ExitCode, c.ExitCode);
        EXPECT_EQ(workers.ExitCode, alone.ExitCode);
        EXPECT_EQ(workers.Log, alone.Log);
        EXPECT_TRUE(workers.Masked == alone.Masked) << workers.Pdf.size() << " bytes against " << alone.Pdf.size();
        EXPECT_EQ(workers.TemporaryFiles, 0);
        if (alone.ExitCode == 0) {
            std::string why;
            EXPECT_TRUE(XrefOffsetsExact(workers.Pdf, &why)) << why;
        } else {
            /* A failed run leaves nothing that looks like a PDF. */
            EXPECT_NE(workers.Pdf.compare(0, 4, "%PDF"), 0);
        }
    }
}

/* The -MB:# bound falls where the single thread puts it, whichever side of
   it the pages still being compressed land on. */
TEST(Workers, OutputLimitStopsAtTheSamePageAsTheSingleThread)
{
    const std::string job = TextPages(600, 60);
    int stopped = 0, passed = 0;
    for (int mb = 1; mb <= 3; mb++) {
        SCOPED_TRACE(mb);
        const std::vector<std::string> limit = {"-MB:" + std::to_string(mb), "-PAGES"};
        const Outcome alone = ConvertInProcess(job, limit, 0);
        const Outcome workers = ConvertInProcess(job, limit, 2);
        EXPECT_EQ(workers.ExitCode, alone.ExitCode);
        EXPECT_EQ(workers.Log, alone.Log);
        EXPECT_TRUE(workers.Masked == alone.Masked);
        (alone.ExitCode == 0 ? passed : stopped)++;
    }
    /* The job must land on both sides of the bound, or the test shows
       nothing. */
    EXPECT_GT(stopped, 0);
    EXPECT_GT(passed, 0);
}
