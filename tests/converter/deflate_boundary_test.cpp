/*
 * The compressed content of a page must come out whole whatever state the
 * compressor's 8192-byte output buffer is in when the page ends.  Pages of
 * raster noise (which deflate stores, so one more byte of content is one
 * more byte of compressed data) are sized so that their compressed streams
 * end on and around every multiple of the buffer.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <map>
#include <cstdlib>

namespace {

const int Buffer = 8192;
const int BigRowBytes = 500;

std::string Noise(size_t n, unsigned *seed)
{
    std::string bytes(n, '\0');
    for (char &b : bytes) {
        *seed = *seed * 1103515245u + 12345u;
        b = static_cast<char>(*seed >> 16);
    }
    return bytes;
}

std::string Picture(int rows, int rowBytes, unsigned *seed)
{
    std::string pcl = "\x1b*t300R\x1b*r1A";
    for (int r = 0; r < rows; r++)
        pcl += "\x1b*b" + std::to_string(rowBytes) + "W" + Noise(rowBytes, seed);
    return pcl + "\x1b*rB";
}

/* One page: a picture of rows of 500 noise bytes, then one row of tailBytes
   (kept between 530 and 1050, where every number in the image header keeps
   its number of digits, so that the content grows by exactly one byte per
   byte of the row). */
std::string NoisePage(int rows, int tailBytes, unsigned seed)
{
    return "\x1b&a0h0V" + Picture(rows, BigRowBytes, &seed) + Picture(1, tailBytes, &seed) + "\f";
}

/* The /Length of each page's main content stream, in page order: the
   compressed data and the carriage return and line feed behind it. */
std::vector<long> MainStreamLengths(const std::string &pdf)
{
    std::vector<long> lengths;
    size_t from = 0;
    for (int k = 0;; k++) {
        std::string head = "\r\n" + std::to_string(5 * k + 10) + " 0 obj\r\n";
        size_t at = pdf.find(head, from);
        if (at == std::string::npos) break;
        from = at + head.size();
        lengths.push_back(atol(pdf.c_str() + from));
    }
    return lengths;
}

}  // namespace

TEST(DeflateBoundary, PagesEndingOnAndAroundEveryBufferMultipleAreWholeAtEveryLevel)
{
    /* Two probe runs at the default level measure each multiple's page
       with a tail of 790 bytes: the first sets the rows of 500 bytes so
       that the tail lands near the middle of its range, the second gives
       the sizes the tails of the job are shifted by. */
    std::vector<int> rows = {14, 30, 46, 63};
    std::vector<long> probeLengths;
    for (int probeRun = 0; probeRun < 2; probeRun++) {
        std::string probe;
        for (int k = 1; k <= 4; k++) probe += NoisePage(rows[k - 1], 790, 7u * k);
        RunResult measured = ConvertBytes(probe);
        ASSERT_EQ(measured.ExitCode, 0) << measured.Stderr;
        probeLengths = MainStreamLengths(measured.Pdf);
        ASSERT_EQ(probeLengths.size(), 4u);
        if (probeRun == 0)
            for (int k = 1; k <= 4; k++)
                rows[k - 1] += static_cast<int>(std::lround(double(k * Buffer - (probeLengths[k - 1] - 2)) / BigRowBytes));
    }

    /* Deflate stores noise, but not always at exactly one byte per byte
       (a chance match, a block boundary), and the levels differ by a few
       bytes: each multiple gets two runs of tails around the predicted
       one, from two different noises, and every level must hit every
       wanted size. */
    const int Spread = 8;
    std::string job;
    int pages = 0;
    for (int k = 1; k <= 4; k++) {
        long predicted = 790 + k * Buffer - (probeLengths[k - 1] - 2);
        ASSERT_GE(predicted, 530 + Spread);
        ASSERT_LE(predicted, 1050 - Spread);
        for (unsigned seed : {7u * k, 7u * k + 1000})
            for (long tail = predicted - Spread; tail <= predicted + Spread; tail++, pages++)
                job += NoisePage(rows[k - 1], static_cast<int>(tail), seed);
    }

    std::map<std::string, std::vector<std::string>> contents;
    for (const char *level : {"-CSPEED", "-CDEFAULT", "-CSIZE"}) {
        std::vector<std::string> switches;
        if (std::string(level) != "-CDEFAULT") switches.push_back(level);
        RunResult r = ConvertBytes(job, switches);
        ASSERT_EQ(r.ExitCode, 0) << level << r.Stderr;
        std::vector<long> lengths = MainStreamLengths(r.Pdf);
        ASSERT_EQ(lengths.size(), static_cast<size_t>(pages)) << level;
        for (int k = 1; k <= 4; k++)
            for (int offset = -3; offset <= 3; offset++) {
                long wanted = k * Buffer + offset;
                EXPECT_NE(std::find(lengths.begin(), lengths.end(), wanted + 2), lengths.end())
                    << level << ": no page's compressed stream is " << wanted << " bytes";
            }
        std::string why;
        EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << level << ": " << why;
        contents[level] = PageContents(r.Pdf);
        ASSERT_EQ(contents[level].size(), lengths.size()) << level;
    }
    RunResult plain = ConvertBytes(job, {"-CNONE"});
    ASSERT_EQ(plain.ExitCode, 0) << plain.Stderr;
    std::string why;
    EXPECT_TRUE(PdfIsValid(plain.Pdf, &why)) << "-CNONE: " << why;
    EXPECT_EQ(PdfPageCount(plain.Pdf), pages);

    /* Every level decompresses to the same content, which ends with the
       tail picture's end (compared as flags: the pages are binary). */
    for (size_t page = 0; page < contents["-CSPEED"].size(); page++) {
        const std::string &content = contents["-CSPEED"][page];
        EXPECT_EQ(content.substr(content.size() - 8), "\r\nEI Q\r\n") << "page " << page + 1;
        EXPECT_TRUE(contents["-CDEFAULT"][page] == content) << "default level differs on page " << page + 1;
        EXPECT_TRUE(contents["-CSIZE"][page] == content) << "-CSIZE differs on page " << page + 1;
    }
}
