/*
 * End to end: LaserJet raster jobs made by Ghostscript's ljet4 driver are
 * converted, rendered with pdftoppm and compared pixel by pixel with
 * Ghostscript's own rendering of the PostScript page they came from.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Greymap {
    int Width = 0, Height = 0;
    std::string Pixels;
};

/* A binary PGM (P5, maxval 255) as pdftoppm -gray and gs pgmraw write it;
   Ghostscript puts a comment line after the magic number. */
Greymap ReadPgm(std::string bytes)
{
    Greymap map;
    if (bytes.compare(0, 3, "P5\n") == 0 && bytes.size() > 3 && bytes[3] == '#') {
        size_t end = bytes.find('\n', 3);
        if (end == std::string::npos) return map;
        bytes.erase(3, end - 2);
    }
    int maxval = 0, used = 0;
    if (sscanf(bytes.c_str(), "P5 %d %d %d%n", &map.Width, &map.Height, &maxval, &used) != 3 ||
        maxval != 255)
        return Greymap{};
    size_t start = used + 1;   /* one white-space byte after maxval */
    size_t size = static_cast<size_t>(map.Width) * map.Height;
    if (bytes.size() < start + size) return Greymap{};
    map.Pixels = bytes.substr(start, size);
    return map;
}

bool ToolPresent(const char *name)
{
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

/* Pixels of the common area whose grey differs by more than a third of the
   range, and pixels inked (darker than mid grey) in either picture. */
struct Difference {
    long Differing = 0;
    long Inked = 0;
};

Difference Compare(const Greymap &a, const Greymap &b)
{
    Difference d;
    int w = std::min(a.Width, b.Width), h = std::min(a.Height, b.Height);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            int pa = static_cast<unsigned char>(a.Pixels[static_cast<size_t>(y) * a.Width + x]);
            int pb = static_cast<unsigned char>(b.Pixels[static_cast<size_t>(y) * b.Width + x]);
            if (abs(pa - pb) > 85) d.Differing++;
            if (pa < 128 || pb < 128) d.Inked++;
        }
    }
    return d;
}

const char *const Fixture = FIXTURE_DIR "/raster_shapes.pcl";
const char *const Source = FIXTURE_DIR "/raster_shapes.ps";

}  // namespace

class RasterEndToEnd : public ::testing::TestWithParam<const char *> {};

TEST_P(RasterEndToEnd, LaserJetRasterPageMatchesGhostscriptRendering)
{
    if (!ToolPresent("gs") || !ToolPresent("pdftoppm")) GTEST_SKIP() << "gs or pdftoppm missing";
    ScratchDir dir;
    std::string pdfPath = dir.Path("out.pdf");
    std::vector<std::string> args = {"-S"};
    if (GetParam()[0]) args.push_back(GetParam());
    std::string job = ReadFileBytes(Fixture);
    ASSERT_FALSE(job.empty());
    RunResult r = RunKestran(args, job);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    WriteFileBytes(pdfPath, r.Pdf);
    std::string why;
    ASSERT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    ASSERT_EQ(PdfPageCount(r.Pdf), 1);

    /* At 75 dpi the grey wedge's dither averages out and only the shapes'
       edges can differ.  The job moves its logical page with ESC & l -180 u
       36 Z (18 points left, 3.6 points down) to suit the LaserJet's paper
       path; against our logical page, 17.01 points from the paper edge,
       that puts everything 0.99 point left and 3.6 points down of where the
       PostScript draws it, so the reference is rendered with that offset. */
    std::string ours = dir.Path("ours"), theirs = dir.Path("theirs.pgm");
    std::string render = "pdftoppm -r 75 -gray -singlefile '" + pdfPath + "' '" + ours + "'";
    ASSERT_EQ(system(render.c_str()), 0);
    std::string reference = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sPAPERSIZE=a4 -sDEVICE=pgmraw -r75 "
                                        "-dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sOutputFile='") +
                            theirs + "' -c '<< /PageOffset [-0.99 3.6] >> setpagedevice' -f '" + Source + "'";
    ASSERT_EQ(system(reference.c_str()), 0);

    Greymap a = ReadPgm(ReadFileBytes(ours + ".pgm")), b = ReadPgm(ReadFileBytes(theirs));
    ASSERT_GT(a.Width, 0);
    ASSERT_GT(b.Width, 0);
    EXPECT_LE(abs(a.Width - b.Width), 1);
    EXPECT_LE(abs(a.Height - b.Height), 1);
    Difference d = Compare(a, b);
    /* The page carries ink (the picture is not lost) and the shapes agree. */
    long area = static_cast<long>(std::min(a.Width, b.Width)) * std::min(a.Height, b.Height);
    EXPECT_GT(d.Inked, area / 50);
    EXPECT_LT(d.Differing, area / 100) << d.Differing << " of " << area << " pixels differ";
}

INSTANTIATE_TEST_SUITE_P(Compression, RasterEndToEnd, ::testing::Values("", "-CNONE"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param[0] ? "Uncompressed" : "Flate");
                         });

/* The corpus's raster samples (PackBits and unencoded rows at 300 dpi)
   convert to valid PDF with one image per picture.  Each sample opens
   with an empty ESC * r 1 A ... ESC * r B block, which draws nothing; in
   fonts.pcl the relative Y moves between row groups end the picture and
   the next rows start a new one, so its second block gives four images. */
TEST(RasterCorpus, SamplesConvertToValidPdfWithTheirPictures)
{
    struct Sample {
        const char *Name;
        size_t Pictures;
    };
    const Sample samples[] = {{"fonts.pcl", 4}, {"pattern.pcl", 2}, {"rect.pcl", 5}};
    for (const Sample &s : samples) {
        SCOPED_TRACE(s.Name);
        std::string job;
        READ_CORPUS_JOB(s.Name, job);
        RunResult r = RunKestran({"-S"}, job);
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        std::string why;
        EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
        size_t images = 0;
        for (const std::string &page : PageContents(r.Pdf))
            for (size_t at = 0; (at = page.find("\r\nBI /W ", at)) != std::string::npos; at++) images++;
        EXPECT_EQ(images, s.Pictures);
    }
}
