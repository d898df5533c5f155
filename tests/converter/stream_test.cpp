#include "unit_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <set>
#include <cerrno>
#include "pcl/pcl.h"
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct StreamTest : ::testing::Test {
    ScratchDir Dir;
    ScopedEnv Tmp{"TMP", nullptr};
    ScopedEnv PdfTmp{"PDFTMP", Dir.Dir.c_str()};
    void SetUp() override { SetDefaults(); }
    void TearDown() override { SetDefaults(); }

    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        DIR *d = opendir(Dir.Dir.c_str());
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        return names;
    }

    /* What CharCopyData gives of source, through a file in the directory. */
    std::string CopiedOut(Stream *source)
    {
        Stream out = Stream();
        CopyBounded(out.Name, Dir.Path("copy").c_str());
        EXPECT_EQ(StreamOpen(&out, "wb", "test/out"), 1);
        CharCopyData(source, &out);
        StreamClose(&out);
        std::string copied = ReadFileBytes(Dir.Path("copy"));
        remove(Dir.Path("copy").c_str());
        return copied;
    }
};

std::string Inflate(const std::string &data)
{
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[65536];
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

std::string DeflateWhole(const std::string &data, int level)
{
    z_stream z{};
    deflateInit(&z, level);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

TEST_F(StreamTest, MemoryStreamOutOfRoomMovesToAFileAndKeepsEveryByte)
{
    LogCapture log;
    Settings.Debug = 1;
    Stream s = Stream();
    ASSERT_EQ(TempFileOpened(1, &s, "pdf", "wb", "test/s"), 1);
    EXPECT_EQ(s.Kind, (uint32_t)STREAM_MEMORY);
    std::string a(1000, 'a'), c(23, 'c'), big(5000, 'z');
    StreamWrite(&s, a.data(), 1000);
    StreamWrite(&s, c.data(), 23);   /* reaches 1023 of the 1024 bytes: still in memory */
    EXPECT_EQ(s.Kind, (uint32_t)STREAM_MEMORY);
    EXPECT_TRUE(Files().empty());
    StreamPutByte(&s, 'x');          /* would fill the buffer: the stream becomes a file */
    EXPECT_EQ(s.Kind, (uint32_t)STREAM_FILE);
    EXPECT_EQ(s.Memory, nullptr);
    EXPECT_EQ(MemoryUsed, 0u) << "the buffer is freed";
    EXPECT_EQ(std::string(s.Name).rfind(Dir.Dir + "/pdf", 0), 0u) << s.Name;
    StreamWrite(&s, big.data(), 5000);
    StreamPrintf(&s, "%i", 42);
    EXPECT_EQ(s.Size, 1023u + 1 + 5000 + 2);
    EXPECT_EQ(log.Text(), "TECH: [0] RAM file overflow, increase value of -R:# switch!\n");

    StreamClose(&s);
    EXPECT_EQ(CopiedOut(&s), a + c + "x" + big + "42");
    EXPECT_EQ(StreamFailures, 0);
    EXPECT_EQ(StreamDiscard(&s, 0), 1);
    EXPECT_TRUE(Files().empty());
}

TEST_F(StreamTest, MemoryStreamThatCannotMoveToAFileFailsTheRun)
{
    LogCapture log;
    Stream s = Stream();
    ASSERT_EQ(TempFileOpened(1, &s, "pdf", "wb", "test/s"), 1);
    StreamWriteText(&s, "kept until the move");
    /* No descriptor is left, so no temporary file can be created anywhere. */
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    struct rlimit none = {static_cast<rlim_t>(lowest), saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    std::string big(2000, 'z');
    StreamWrite(&s, big.data(), 2000);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(StreamFailures, 1);
    EXPECT_EQ(s.Failed, 1u);
    EXPECT_EQ(s.File, nullptr);
    EXPECT_EQ(s.Memory, nullptr);
    EXPECT_EQ(MemoryUsed, 0u);
    EXPECT_EQ(log.Text(), "WARNING: Unable to derive a new temporary filename!\n");
    StreamWriteText(&s, "nowhere");   /* takes no more writes */
    StreamPutByte(&s, 'x');
    EXPECT_EQ(s.Size, 0u);
    EXPECT_TRUE(Files().empty());
}

TEST_F(StreamTest, MemoryStreamThatCannotBeAllocatedLeavesEveryFieldZero)
{
    LogCapture log;
    Stream s = Stream();
    s.Size = 77;
    s.Kind = STREAM_MEMORY;
    MemFailContext = "TempFileOpened/pMem";
    EXPECT_EQ(TempFileOpened(4, &s, "pdf", "wb", "test/s"), 0);
    MemFailContext = nullptr;
    EXPECT_EQ(s.File, nullptr);
    EXPECT_EQ(s.Memory, nullptr);
    EXPECT_EQ(s.Kind, 0u);
    EXPECT_EQ(s.Size, 0u);
    EXPECT_EQ(log.Text(), "WARNING: Memory allocation for 1000 bytes failed (TempFileOpened/pMem)!\n");
    StreamWrite(&s, "abc", 3);   /* goes nowhere */
    StreamPutByte(&s, 'a');
    StreamPrintf(&s, "%i", 5);
    EXPECT_EQ(s.Size, 0u);
}

TEST_F(StreamTest, TemporaryFilesAreNewNamesInTheChosenDirectory)
{
    Stream a = Stream(), b = Stream();
    ASSERT_EQ(TempFileOpened(0, &a, "pdf", "wb", "test/a"), 1);
    ASSERT_EQ(TempFileOpened(-5, &b, "mac", "wb", "test/b"), 1);
    std::string nameA = a.Name, nameB = b.Name;
    EXPECT_EQ(nameA.rfind(Dir.Dir + "/pdf", 0), 0u) << nameA;
    EXPECT_EQ(nameB.rfind(Dir.Dir + "/mac", 0), 0u) << nameB;
    EXPECT_EQ(nameA.find_first_not_of("0123456789", Dir.Dir.size() + 4), std::string::npos) << nameA;
    EXPECT_EQ(FilesOpen, 2);
    StreamClose(&a);
    StreamClose(&b);
    EXPECT_EQ(FilesOpen, 0);
    EXPECT_EQ(FilesPeak, 2);

    /* TMP comes first; a TMP that cannot be written falls back to PDFTMP. */
    ScratchDir other;
    {
        ScopedEnv tmp("TMP", other.Dir.c_str());
        char name[TEXT_SIZE];
        ASSERT_EQ(TempFileName(name, "bin"), 1);
        EXPECT_EQ(std::string(name).rfind(other.Dir + "/bin", 0), 0u) << name;
    }
    {
        ScopedEnv tmp("TMP", "/nonexistent/dir");
        char name[TEXT_SIZE];
        ASSERT_EQ(TempFileName(name, "bin"), 1);
        EXPECT_EQ(std::string(name).rfind(Dir.Dir + "/bin", 0), 0u) << name;
    }
}

TEST_F(StreamTest, TemporaryNamesNeverTakeAnExistingFile)
{
    /* Made exclusively: among many names none repeats, and each file
       exists as soon as its name is handed out. */
    std::set<std::string> names;
    for (int i = 0; i < 200; i++) {
        char name[TEXT_SIZE];
        ASSERT_EQ(TempFileName(name, "x"), 1);
        struct stat st;
        EXPECT_EQ(stat(name, &st), 0) << name;
        EXPECT_TRUE(names.insert(name).second) << name;
    }
}

TEST_F(StreamTest, NameThatCannotFitGivesTheWarningAndZeroFields)
{
    LogCapture log;
    ScopedEnv tmp("TMP", "/nonexistent/a"), pdftmp("PDFTMP", "/nonexistent/b");
    /* The system default stays usable, so only a prefix that cannot be a
       file name shows the failure. */
    Stream s = Stream();
    std::string prefix(200, 'p');
    EXPECT_EQ(TempFileOpened(0, &s, prefix.c_str(), "wb", "test/s"), 0);
    EXPECT_EQ(s.File, nullptr);
    EXPECT_EQ(log.Text(), "WARNING: Unable to derive a new temporary filename!\n");
}

TEST_F(StreamTest, ReopeningKeepsSizeAndCopyTakesExactlyThatMany)
{
    Stream t = Stream();
    ASSERT_EQ(TempFileOpened(0, &t, "pdf", "wb", "test/t"), 1);
    StreamWriteText(&t, "0123456789");
    for (int i = 0; i < 3000; i++) StreamPutByte(&t, 'a' + i % 26);
    StreamSetSize(&t, 2500);   /* like a dropped page: bytes remain behind Size */
    StreamClose(&t);

    Stream out = Stream();
    CopyBounded(out.Name, Dir.Path("copy").c_str());
    ASSERT_EQ(StreamOpen(&out, "wb", "test/out"), 1);
    StreamWriteText(&out, "head:");
    CharCopyData(&t, &out);
    EXPECT_EQ(t.Size, 2500u);
    EXPECT_EQ(out.Size, 2505u);
    StreamClose(&out);
    std::string copied = ReadFileBytes(Dir.Path("copy"));
    std::string whole = ReadFileBytes(t.Name);
    EXPECT_EQ(whole.size(), 3010u);
    EXPECT_EQ(copied, "head:" + whole.substr(0, 2500));
    EXPECT_EQ(FilesOpen, 0);
}

TEST_F(StreamTest, CopyToAPipeComesAfterWhatWasWrittenBeforeIt)
{
    /* A pipe takes no copy_file_range: the copy goes by sendfile, after
       the bytes still in the destination's buffer. */
    Stream t = Stream();
    ASSERT_EQ(TempFileOpened(0, &t, "pdf", "wb", "test/t"), 1);
    std::string content;
    for (int i = 0; i < 3000; i++) content.push_back(static_cast<char>('a' + i % 26));
    StreamWrite(&t, content.data(), static_cast<uint32_t>(content.size()));
    StreamClose(&t);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    Stream out = Stream();
    out.File = fdopen(ends[1], "wb");
    ASSERT_NE(out.File, nullptr);
    StreamWriteText(&out, "head:");
    CharCopyData(&t, &out);
    StreamWriteText(&out, ":tail");
    EXPECT_EQ(out.Size, 3010u);
    EXPECT_EQ(out.Failed, 0);
    fclose(out.File);
    std::string piped;
    char buffer[4096];
    ssize_t n;
    while ((n = read(ends[0], buffer, sizeof buffer)) > 0) piped.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    EXPECT_EQ(piped, "head:" + content + ":tail");
    StreamDiscard(&t, 1);
}

TEST_F(StreamTest, ShortTemporaryFileFailsTheRunInsteadOfBeingPadded)
{
    LogCapture log;
    Stream t = Stream();
    ASSERT_EQ(TempFileOpened(0, &t, "pdf", "wb", "test/t"), 1);
    StreamWriteText(&t, "abcdef");
    StreamClose(&t);
    t.Size = 2000;   /* the file holds fewer bytes than were counted */
    Stream out = Stream();
    CopyBounded(out.Name, Dir.Path("copy").c_str());
    ASSERT_EQ(StreamOpen(&out, "wb", "test/out"), 1);
    EXPECT_EQ(StreamFailures, 0);
    CharCopyData(&t, &out);
    StreamClose(&out);
    EXPECT_EQ(ReadFileBytes(Dir.Path("copy")), "abcdef");
    EXPECT_EQ(log.Text(), std::string("WARNING: Temporary file '") + t.Name + "' is 1994 bytes short!\n");
    EXPECT_EQ(StreamFailures, 1);
    EXPECT_EQ(FilesOpen, 0);
    StreamDiscard(&t, 1);
}

TEST_F(StreamTest, DiscardHonoursNoUnlinkUnlessForced)
{
    struct Case {
        int KeepTempFiles, Force;
        bool Remains;
    } cases[] = {{0, 0, false}, {1, 0, true}, {1, 1, false}, {0, 1, false}};
    for (const Case &c : cases) {
        Settings.KeepTempFiles = c.KeepTempFiles;
        Stream t = Stream();
        ASSERT_EQ(TempFileOpened(0, &t, "bin", "wb", "test/t"), 1);
        StreamClose(&t);
        EXPECT_EQ(StreamDiscard(&t, c.Force), 1);
        struct stat st;
        EXPECT_EQ(stat(t.Name, &st) == 0, c.Remains) << c.KeepTempFiles << c.Force;
        EXPECT_EQ(StreamDiscard(&t, 1), c.Remains ? 1 : 0) << "deleting a missing file fails";
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(StreamTest, OpenFailureWarnsAndKeepsTheFields)
{
    LogCapture log;
    Stream s = Stream();
    CopyBounded(s.Name, Dir.Path("no/such/file").c_str());
    s.Size = 12;
    EXPECT_EQ(StreamOpen(&s, "rb", "main/PCL.InStream"), 0);
    EXPECT_EQ(s.File, nullptr);
    EXPECT_EQ(s.Size, 12u);
    EXPECT_EQ(FilesOpen, 0);
    EXPECT_EQ(log.Text(), "WARNING: File open for '" + Dir.Path("no/such/file") +
                              "' mode 'rb' failed (main/PCL.InStream)!\n");
    StreamWriteText(&s, "nothing");   /* a stream whose open failed takes no writes */
    EXPECT_EQ(s.Size, 12u);
}

TEST_F(StreamTest, StandardStreamsAreNotCounted)
{
    Stream s = Stream();
    FILE *f = tmpfile();
    StreamBindStandard(&s, f);
    StreamWriteText(&s, "abc");
    EXPECT_EQ(s.Size, 3u);
    StreamClose(&s);
    EXPECT_EQ(FilesOpen, 0);
    EXPECT_EQ(FilesPeak, 0);
}

TEST_F(StreamTest, PrintfWrites1023CharactersWholeAndCutsLonger)
{
    Stream s = Stream();
    ASSERT_EQ(TempFileOpened(4, &s, "pdf", "wb", "test/s"), 1);
    std::string text(1023, 'z');
    StreamPrintf(&s, "%s", text.c_str());
    EXPECT_EQ(s.Size, 1023u);
    std::string longer(3000, 'y');
    StreamPrintf(&s, "%s!", longer.c_str());
    EXPECT_EQ(s.Size, 2046u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s.Memory) + 1023, 1023), std::string(1023, 'y'));
    StreamDiscard(&s, 0);
}

TEST_F(StreamTest, CompressedWritesInflateToWhatWasWrittenAndMatchZlib)
{
    /* Byte writes, small writes and blocks larger than any buffer, mixed:
       the file holds exactly zlib's one-shot compression of the same bytes
       at each level. */
    std::string data;
    for (int i = 0; i < 200000; i++) data += "BT /Fo3 12 Tf " + std::to_string(i % 977) + " Td (x) Tj ET\r\n";
    for (int level : {-1, 1, 9}) {
        Stream t = Stream();
        ASSERT_EQ(TempFileOpened(0, &t, "pdf", "wb", "test/t"), 1);
        StreamWriteText(&t, "header");
        ASSERT_EQ(StreamStartDeflate(level), 1);
        t.Deflate = 1;
        size_t at = 0;
        for (int step = 0; at < data.size(); step++) {
            size_t n = step % 3 == 0 ? 1 : step % 3 == 1 ? 37 : 70000;
            n = std::min(n, data.size() - at);
            if (n == 1) StreamPutByte(&t, data[at]);
            else StreamWrite(&t, data.data() + at, static_cast<uint32_t>(n));
            at += n;
        }
        StreamFinishDeflate(&t);
        EXPECT_EQ(t.Deflate, 0u);
        StreamWriteText(&t, "tail");
        StreamClose(&t);
        std::string file = ReadFileBytes(t.Name);
        ASSERT_EQ(file.size(), t.Size);
        std::string compressed = file.substr(6, file.size() - 10);
        EXPECT_EQ(file.substr(file.size() - 4), "tail");
        EXPECT_EQ(compressed, DeflateWhole(data, level)) << "level " << level;
        EXPECT_EQ(Inflate(compressed), data);
        StreamDiscard(&t, 1);
    }
}

TEST_F(StreamTest, EmptyCompressedStreamIsStillAValidDeflateStream)
{
    Stream t = Stream();
    ASSERT_EQ(TempFileOpened(0, &t, "pdf", "wb", "test/t"), 1);
    ASSERT_EQ(StreamStartDeflate(-1), 1);
    t.Deflate = 1;
    StreamFinishDeflate(&t);
    StreamClose(&t);
    std::string file = ReadFileBytes(t.Name);
    EXPECT_EQ(file, WholeDeflated("", 6));
    EXPECT_EQ(Inflate(file), "");
    StreamDiscard(&t, 1);
}

TEST_F(StreamTest, PrintfGivesExactlyTheCLibraryText)
{
    /* Numbers near rounding ties, signs, zero, widths and the integer
       conversions, each compared with snprintf. */
    Stream s = Stream();
    ASSERT_EQ(TempFileOpened(64, &s, "pdf", "wb", "test/s"), 1);
    std::vector<double> values = {0, -0.0, 0.125, 0.375, 1.005, 2.675, -0.001, -0.005, 0.005, 148.815, 210.47,
                                  595.28, 841.88, 32767, -32767, 32766.995, 0.5, 1.5, 2.5, -2.5, 99.995, 1.0 / 3};
    unsigned seed = 12345;
    for (int i = 0; i < 20000; i++) {
        seed = seed * 1103515245u + 12345u;
        double v = ((seed >> 8) % 2000000) / 1000.0 - 1000.0;
        if (i % 3 == 0) v = ((seed >> 4) % 100000) / 8.0;   /* exact binary ties */
        values.push_back(v);
    }
    for (double v : values) {
        for (const char *format : {"%.2f ", "%.3f", "%.0f", "%.1f", "%.4f", "%f", "%8.2f", "%08.2f", "%.2f%%"}) {
            char expected[512];
            snprintf(expected, sizeof expected, format, v);
            s.Size = 0;
            StreamPrintf(&s, format, v);
            ASSERT_EQ(std::string(reinterpret_cast<char *>(s.Memory), s.Size), expected) << format << " " << v;
        }
    }
    struct IntCase {
        const char *Format;
        long Value;
    } ints[] = {{"%i", 0}, {"%i", -2147483647 - 1}, {"%d 0 obj", 42}, {"%02i", 7}, {"%4i", 2026}, {"%02i", -3},
                {"%8i", -12}, {"%X", 419}, {"%x", 255}, {"%010lu", 907}, {"%8lu", 123456}, {"%lu", 4294967295ul}};
    for (const IntCase &c : ints) {
        char expected[64];
        if (strchr(c.Format, 'l')) snprintf(expected, sizeof expected, c.Format, (unsigned long)c.Value);
        else snprintf(expected, sizeof expected, c.Format, (int)c.Value);
        s.Size = 0;
        if (strchr(c.Format, 'l')) StreamPrintf(&s, c.Format, (unsigned long)c.Value);
        else StreamPrintf(&s, c.Format, (int)c.Value);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(s.Memory), s.Size), expected) << c.Format;
    }
    s.Size = 0;
    StreamPrintf(&s, "/%s%i %c %5s|%-3d|%e", "Fo", 17, 'x', "ab", 5, 1.5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(s.Memory), s.Size), "/Fo17 x    ab|5  |1.500000e+00");
    StreamDiscard(&s, 0);
}

namespace {

/* Bytes deflate cannot shrink: it stores them, so the compressed size
   grows by one for each byte added and every size near a buffer boundary
   can be reached. */
std::string NoiseBytes(size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    for (char &b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 16);
    }
    return bytes;
}

/* The length of noise whose one-shot compression at level is exactly
   target bytes, or 0 when no such length lies near it. */
size_t NoiseLengthCompressingTo(size_t target, int level)
{
    const std::string noise = NoiseBytes(target + 4096, 99);
    size_t n = target - 16;
    for (int step = 0; step < 32; step++) {
        size_t size = DeflateWhole(noise.substr(0, n), level).size();
        if (size == target) return n;
        /* Noise compresses to about its own length: step by the miss. */
        long miss = static_cast<long>(target) - static_cast<long>(size);
        n += miss > 1 || miss < -1 ? miss : (miss > 0 ? 1 : -1);
    }
    return 0;
}

}  // namespace

TEST_F(StreamTest, CompressedStreamEndingOnAndAroundEveryBufferBoundaryIsComplete)
{
    /* A page too large to be compressed whole streams through zlib, whose
       output buffer holds 8192 bytes.  A stream whose compressed data ends
       on, just before or just after a multiple of it leaves the buffer
       full, nearly full or nearly empty when the stream is finished; each
       must come out whole, whether written in one block or piecemeal.
       Noise does not shrink, so these streams are all beyond the whole
       page's size. */
    const size_t first = (DEFLATE_WHOLE_SIZE / 8192 + 1) * 8192;
    const std::string noise = NoiseBytes(first + 3 * 8192, 99);
    for (int level : {1, -1, 9}) {
        for (size_t boundary = first; boundary <= first + 2 * 8192; boundary += 8192) {
            for (int offset = -3; offset <= 3; offset++) {
                size_t target = boundary + offset;
                size_t n = NoiseLengthCompressingTo(target, level);
                ASSERT_NE(n, 0u) << "no noise length compresses to " << target << " at level " << level;
                const std::string data = noise.substr(0, n);
                for (bool piecemeal : {false, true}) {
                    Stream t = Stream();
                    ASSERT_EQ(TempFileOpened(0, &t, "pdf", "wb", "test/t"), 1);
                    ASSERT_EQ(StreamStartDeflate(level), 1);
                    t.Deflate = 1;
                    if (piecemeal)
                        for (size_t at = 0; at < data.size(); at += 100)
                            StreamWrite(&t, data.data() + at, static_cast<uint32_t>(std::min<size_t>(100, n - at)));
                    else
                        StreamWrite(&t, data.data(), static_cast<uint32_t>(n));
                    StreamFinishDeflate(&t);
                    StreamClose(&t);
                    std::string file = ReadFileBytes(t.Name);
                    StreamDiscard(&t, 1);
                    EXPECT_EQ(file.size(), target) << "level " << level << " size " << target << " piecemeal " << piecemeal;
                    EXPECT_EQ(t.Size, target);
                    EXPECT_EQ(file, DeflateWhole(data, level));
                }
            }
        }
    }
}

TEST_F(StreamTest, RealsBeyondWhatPdfReadersTakeAreWrittenAsTheNearestTheyTake)
{
    /* A PDF 1.2 reader takes reals up to 32767 in magnitude and knows no
       infinity or NaN. */
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double Value;
        const char *Format, *Expected;
    } cases[] = {
        {1e308, "%.2f", "32767.00"},  {-1e308, "%.3f", "-32767.000"}, {inf, "%.2f", "32767.00"},
        {-inf, "%.2f", "-32767.00"},  {std::nan(""), "%.2f", "0.00"},  {1e78, "%.2f", "32767.00"},
        {32767.004, "%.2f", "32767.00"}, {40000, "%8.1f", " 32767.0"}, {-5e9, "%.0f", "-32767"},
    };
    Stream s = Stream();
    ASSERT_EQ(TempFileOpened(4, &s, "pdf", "wb", "test/s"), 1);
    for (const Case &c : cases) {
        s.Size = 0;
        StreamPrintf(&s, c.Format, c.Value);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(s.Memory), s.Size), c.Expected) << c.Value;
        if (strcmp(c.Format, "%.2f") == 0) {
            char text[FIXED_TEXT_SIZE];
            EXPECT_EQ(std::string(text, StreamFormatFixed(text, c.Value, 2)), c.Expected) << c.Value;
        }
    }
    StreamDiscard(&s, 0);
}

namespace {

/* A FILE whose writes succeed for the first Room bytes and then fail with
   ENOSPC, and whose reads give the first Room bytes of Data and then fail
   with EIO: a disk that fills up, or goes bad, in the middle of a run. */
struct FaultyFile {
    std::string Data, Written;
    size_t Room, At = 0;

    static ssize_t Read(void *cookie, char *buffer, size_t size)
    {
        FaultyFile *f = static_cast<FaultyFile *>(cookie);
        if (f->At >= f->Room) {
            errno = EIO;
            return -1;
        }
        size_t n = std::min({size, f->Room - f->At, f->Data.size() - f->At});
        memcpy(buffer, f->Data.data() + f->At, n);
        f->At += n;
        return static_cast<ssize_t>(n);
    }
    static ssize_t Write(void *cookie, const char *buffer, size_t size)
    {
        FaultyFile *f = static_cast<FaultyFile *>(cookie);
        if (f->Written.size() + size > f->Room) {
            errno = ENOSPC;
            return -1;
        }
        f->Written.append(buffer, size);
        return static_cast<ssize_t>(size);
    }
    FILE *Open(const char *mode)
    {
        cookie_io_functions_t io = {Read, Write, nullptr, nullptr};
        return fopencookie(this, mode, io);
    }
};

}  // namespace

TEST_F(StreamTest, WriteFailureMarksTheStreamAndIsReportedOnceWithTheReason)
{
    /* Plain blocks, single bytes and compressed data all reach the file
       through the checked writes; the failure shows when the buffer is
       written out, at the latest when the file is closed. */
    enum { BLOCKS, BYTES, COMPRESSED };
    for (int how : {BLOCKS, BYTES, COMPRESSED}) {
        SetDefaults();
        LogCapture log;
        FaultyFile disk;
        disk.Room = 5000;
        Stream s = Stream();
        CopyBounded(s.Name, "/work/page-file");
        s.File = disk.Open("wb");
        ASSERT_NE(s.File, nullptr);
        if (how == COMPRESSED) {
            ASSERT_EQ(StreamStartDeflate(0), 1);   /* level 0 stores: the data does not shrink */
            s.Deflate = 1;
        }
        const std::string text(100, 'x');
        for (int i = 0; i < 200; i++) {
            if (how == BYTES)
                for (char c : text) StreamPutByte(&s, c);
            else
                StreamWrite(&s, text.data(), static_cast<uint32_t>(text.size()));
        }
        if (how == COMPRESSED) StreamFinishDeflate(&s);
        StreamClose(&s);
        EXPECT_EQ(s.Failed, 1u) << how;
        EXPECT_GE(StreamFailures, 1) << how;
        EXPECT_EQ(log.Text(), "WARNING: Write to '/work/page-file' failed (No space left on device)!\n") << how;
    }
}

TEST_F(StreamTest, ReadErrorInTheMiddleOfAJobIsReportedAsTheInputsFailure)
{
    LogCapture log;
    FaultyFile disk;
    disk.Data = std::string(3000, 'a');
    disk.Room = 1000;
    PCL.InStream = Stream();
    CopyBounded(PCL.InStream.Name, "job.pcl");
    PCL.InStream.File = disk.Open("rb");
    ASSERT_NE(PCL.InStream.File, nullptr);
    int bytes = 0;
    while (StreamReadByte(&PCL.InStream) != EOF) bytes++;
    EXPECT_EQ(bytes, 1000);
    EXPECT_EQ(PCL.InStream.Failed, 1u);
    EXPECT_EQ(StreamFailures, 1);
    EXPECT_EQ(log.Text(), "WARNING: Read of 'job.pcl' failed (Input/output error)!\n");
    fclose(PCL.InStream.File);
    PCL.InStream = Stream();
}
