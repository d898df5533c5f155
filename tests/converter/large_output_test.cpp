/*
 * A PDF file larger than 4 GiB: its cross-reference offsets, the page
 * stream's length and the file size must all be exact, not taken modulo
 * 2^32.  Needs about 9 GB of free disk for the working file and the PDF.
 */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const uint64_t FourGiB = 4ull << 30;

/* Bytes of the file at offset (fewer at its end). */
std::string ReadAt(int fd, uint64_t offset, size_t n)
{
    std::string bytes(n, '\0');
    ssize_t got = pread(fd, &bytes[0], n, static_cast<off_t>(offset));
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

uint64_t FreeBytes(const std::string &dir)
{
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) return 0;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

}  // namespace

TEST(LargeOutput, PdfBeyond4GiBHasExactOffsetsLengthsAndSize)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "writing 4.4 GB under the sanitizers takes minutes; the normal build's suite runs this test";
#endif
    ScratchDir dir;
    const uint64_t needed = 10ull << 30;
    if (FreeBytes(dir.Dir) < needed)
        GTEST_SKIP() << "needs 10 GB free in " << dir.Dir << " for a 4.4 GB working file and PDF; "
                     << FreeBytes(dir.Dir) / (1 << 20) << " MB are free";

    /* Each cross-hatch fill of a tall rectangle draws 20 000 lines, about
       850 KB of content from five bytes of input. */
    std::string job = "\x1b*c2000a200000b6G";
    for (int i = 0; i < 5200; i++) job += "\x1b*c3P";
    job += "\f";
    WriteFileBytes(dir.Path("in.pcl"), job);
    mkdir(dir.Path("tmp").c_str(), 0700);
    /* -MB lifts the page content bound above this job's 4.4 GB. */
    RunResult r = RunKestran({"-S", "in.pcl", "out.pdf", "-CNONE", "-MB:8192"}, "", "/dev/null",
                             {"TMP=" + dir.Path("tmp"), "PDFTMP=" + dir.Path("tmp")}, dir.Dir);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;

    int fd = open(dir.Path("out.pdf").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    uint64_t size = static_cast<uint64_t>(st.st_size);
    ASSERT_GT(size, FourGiB + (100ull << 20));

    /* The trailer names the cross-reference table, whose every entry
       points at its object. */
    std::string tail = ReadAt(fd, size - 64, 64);
    size_t sx = tail.rfind("startxref\r\n");
    ASSERT_NE(sx, std::string::npos) << tail;
    uint64_t xref = strtoull(tail.c_str() + sx + 11, nullptr, 10);
    EXPECT_EQ(tail.substr(tail.size() - 7), "%%EOF\r\n");
    std::string table = ReadAt(fd, xref, size - 64 - xref + 64);
    ASSERT_EQ(table.rfind("xref\r\n0 12\r\n0000000000 65535 f\r\n", 0), 0u) << table.substr(0, 60);
    std::vector<uint64_t> offsets;
    for (int n = 1; n < 12; n++) {
        uint64_t offset = strtoull(table.c_str() + 31 + 20 * (n - 1), nullptr, 10);
        offsets.push_back(offset);
        std::string head = std::to_string(n) + " 0 obj";
        EXPECT_EQ(ReadAt(fd, offset, head.size()), head) << "object " << n << " at " << offset;
    }
    EXPECT_GT(offsets[9], FourGiB) << "the length and page objects lie beyond 4 GiB";

    /* The page's main stream (object 9) runs for exactly the length that
       object 10 gives. */
    std::string object9 = ReadAt(fd, offsets[8], 200);
    size_t data = object9.find("stream\r\n");
    ASSERT_NE(data, std::string::npos);
    std::string object10 = ReadAt(fd, offsets[9], 40);
    uint64_t length = strtoull(object10.c_str() + strlen("10 0 obj\r\n"), nullptr, 10);
    EXPECT_GT(length, FourGiB);
    EXPECT_EQ(ReadAt(fd, offsets[8] + data + 8 + length, 9), "endstream");
    close(fd);

    std::string info;
    std::string cmd = "pdfinfo '" + dir.Path("out.pdf") + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) info.append(buffer, n);
    EXPECT_EQ(pclose(p), 0) << info;
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("File size:       " + std::to_string(size) + " bytes"), std::string::npos) << info;
}
