/*
 * zlib_floor -- how long zlib alone needs to compress a PDF's page content.
 *
 *   zlib_floor FILE.pdf [LEVEL]
 *   zlib_floor --compare FILE.pdf...
 *
 * Reads a PDF written by kestran32 with compressed content streams, inflates
 * every Flate stream and times deflating each one again, one deflate stream
 * per page as the converter does.  Prints the CPU seconds (the best of five
 * passes), the number of streams and the bytes in and out.
 * This is the floor for the converter's compressed runs: it cannot write the
 * same content faster than zlib can compress it.
 *
 * --compare prints, for the page content of all the files together, the
 * CPU seconds and the compressed bytes of zlib at each level and strategy
 * and, where they were found at build time, of libdeflate (whole buffers,
 * one a page) and ISA-L's igzip (streaming), all in the zlib format that
 * /FlateDecode takes.
 */
#include <zlib.h>
#ifdef HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

static std::string ReadAll(const char *path)
{
    std::string data;
    FILE *f = fopen(path, "rb");
    if (!f) return data;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    fclose(f);
    return data;
}

static std::string Inflate(const char *data, size_t size)
{
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    z.avail_in = static_cast<uInt>(size);
    std::string out;
    std::vector<char> buffer(1 << 16);
    int rc;
    do {
        z.next_out = reinterpret_cast<Bytef *>(buffer.data());
        z.avail_out = static_cast<uInt>(buffer.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return out;
}

/* Page content streams: "N 0 obj << /Length M 0 R /Filter /FlateDecode >>
   stream\r\n", with the length in object M as "M 0 obj\r\nLEN\r\nendobj". */
static std::vector<std::string> CompressedStreams(const std::string &pdf)
{
    std::map<long, long> lengths;
    std::vector<std::pair<long, size_t>> streams;
    size_t pos = 0;
    while ((pos = pdf.find(" 0 obj", pos)) != std::string::npos) {
        size_t line = pdf.rfind('\n', pos);
        long number = atol(pdf.c_str() + (line == std::string::npos ? 0 : line + 1));
        size_t body = pos + 6;
        if (pdf.compare(body, 2, "\r\n") == 0) lengths[number] = atol(pdf.c_str() + body + 2);
        static const char header[] = " << /Length ";
        if (pdf.compare(body, sizeof header - 1, header) == 0) {
            size_t end = pdf.find(">> stream\r\n", body);
            if (end != std::string::npos &&
                pdf.substr(body, end - body).find("/FlateDecode") != std::string::npos)
                streams.push_back({atol(pdf.c_str() + body + sizeof header - 1), end + 11});
        }
        pos = body;
    }
    std::vector<std::string> contents;
    for (auto &s : streams)
        if (lengths.count(s.first) && s.second + lengths[s.first] <= pdf.size())
            contents.push_back(Inflate(pdf.data() + s.second, lengths[s.first]));
    return contents;
}

static double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* Deflates every page as one stream, as the converter does; adds up the
   bytes in and out. */
static void CompressPages(const std::vector<std::string> &pages, int level, int strategy, size_t *in,
                          size_t *written)
{
    std::vector<unsigned char> out(1 << 16);
    *in = *written = 0;
    for (const std::string &page : pages) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(page.data()));
        z.avail_in = static_cast<uInt>(page.size());
        int rc;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, Z_FINISH);
            *written += out.size() - z.avail_out;
        } while (rc == Z_OK);
        deflateEnd(&z);
        *in += page.size();
    }
}

#ifdef HAVE_LIBDEFLATE
static void CompressPagesLibdeflate(const std::vector<std::string> &pages, int level, size_t *in,
                                    size_t *written)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    std::vector<unsigned char> out;
    *in = *written = 0;
    for (const std::string &page : pages) {
        out.resize(libdeflate_zlib_compress_bound(c, page.size()));
        *written += libdeflate_zlib_compress(c, page.data(), page.size(), out.data(), out.size());
        *in += page.size();
    }
    libdeflate_free_compressor(c);
}
#endif

#ifdef HAVE_ISAL
static void CompressPagesIsal(const std::vector<std::string> &pages, int level, size_t *in, size_t *written)
{
    static const uint32_t levelBuffer[] = {ISAL_DEF_LVL0_DEFAULT, ISAL_DEF_LVL1_DEFAULT, ISAL_DEF_LVL2_DEFAULT,
                                           ISAL_DEF_LVL3_DEFAULT};
    std::vector<uint8_t> buffer(levelBuffer[level] + 1), out(1 << 16);
    *in = *written = 0;
    for (const std::string &page : pages) {
        isal_zstream z;
        isal_deflate_init(&z);
        z.gzip_flag = IGZIP_ZLIB;
        z.level = static_cast<uint32_t>(level);
        z.level_buf = buffer.data();
        z.level_buf_size = levelBuffer[level];
        z.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(page.data()));
        z.avail_in = static_cast<uint32_t>(page.size());
        z.end_of_stream = 1;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uint32_t>(out.size());
            if (isal_deflate(&z) != COMP_OK) break;
            *written += out.size() - z.avail_out;
        } while (z.internal_state.state != ZSTATE_END);
        *in += page.size();
    }
}
#endif

/* The best CPU seconds of five passes of compress over the pages, so that
   a pass disturbed by the machine's other work does not count. */
template <typename Compress>
static double BestOfFive(Compress compress, size_t *in, size_t *written)
{
    double best = -1;
    for (int pass = 0; pass < 5; pass++) {
        double start = CpuSeconds();
        compress(in, written);
        double seconds = CpuSeconds() - start;
        if (best < 0 || seconds < best) best = seconds;
    }
    return best;
}

static void PrintCompared(const char *engine, int level, double seconds, size_t in, size_t written)
{
    printf("%-22s %5d %9.4f %8.1f %10zu\n", engine, level, seconds, in / 1e6 / seconds, written);
}

static int Compare(int files, char **names)
{
    std::vector<std::string> pages;
    for (int i = 0; i < files; i++) {
        std::vector<std::string> more = CompressedStreams(ReadAll(names[i]));
        pages.insert(pages.end(), more.begin(), more.end());
    }
    printf("%-22s %5s %9s %8s %10s\n", "engine", "level", "CPU s", "MB/s", "bytes");
    size_t in = 0, written = 0;
    static const struct {
        const char *Name;
        int Strategy;
    } strategies[] = {{"zlib", Z_DEFAULT_STRATEGY}, {"zlib filtered", Z_FILTERED}, {"zlib rle", Z_RLE}};
    for (const auto &st : strategies) {
        for (int level = 1; level <= 9; level++) {
            double s = BestOfFive([&](size_t *i, size_t *w) { CompressPages(pages, level, st.Strategy, i, w); },
                                  &in, &written);
            PrintCompared(st.Name, level, s, in, written);
            if (st.Strategy == Z_RLE) break;   /* the level does not change RLE's matches */
        }
    }
#ifdef HAVE_LIBDEFLATE
    for (int level = 1; level <= 12; level++) {
        double s = BestOfFive([&](size_t *i, size_t *w) { CompressPagesLibdeflate(pages, level, i, w); }, &in,
                              &written);
        PrintCompared("libdeflate", level, s, in, written);
    }
#endif
#ifdef HAVE_ISAL
    for (int level = 0; level <= 3; level++) {
        double s = BestOfFive([&](size_t *i, size_t *w) { CompressPagesIsal(pages, level, i, w); }, &in,
                              &written);
        PrintCompared("igzip", level, s, in, written);
    }
#endif
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: zlib_floor FILE.pdf [LEVEL] | zlib_floor --compare FILE.pdf...\n", stderr);
        return 2;
    }
    if (strcmp(argv[1], "--compare") == 0) return Compare(argc - 2, argv + 2);
    int level = argc > 2 ? atoi(argv[2]) : Z_DEFAULT_COMPRESSION;
    std::vector<std::string> pages = CompressedStreams(ReadAll(argv[1]));
    size_t in = 0, written = 0;
    double best = BestOfFive(
        [&](size_t *i, size_t *w) { CompressPages(pages, level, Z_DEFAULT_STRATEGY, i, w); }, &in, &written);
    printf("%.6f %zu %zu %zu\n", best, pages.size(), in, written);
    return 0;
}
