/*
 * zlib_floor -- how long zlib alone needs to compress a PDF's page content.
 *
 *   zlib_floor FILE.pdf [LEVEL]
 *
 * Reads a PDF written by kestran32 with compressed content streams, inflates
 * every Flate stream and times deflating each one again, one deflate stream
 * per page as the converter does.  Prints the CPU seconds (the best of five
 * passes), the number of streams and the bytes in and out.
 * This is the floor for the converter's compressed runs: it cannot write the
 * same content faster than zlib can compress it.
 */
#include <zlib.h>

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
static void CompressPages(const std::vector<std::string> &pages, int level, size_t *in, size_t *written)
{
    std::vector<unsigned char> out(1 << 16);
    *in = *written = 0;
    for (const std::string &page : pages) {
        z_stream z{};
        deflateInit(&z, level);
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

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: zlib_floor FILE.pdf [LEVEL]\n", stderr);
        return 2;
    }
    int level = argc > 2 ? atoi(argv[2]) : Z_DEFAULT_COMPRESSION;
    std::vector<std::string> pages = CompressedStreams(ReadAll(argv[1]));
    /* The best of five passes, so that a pass disturbed by the machine's
       other work does not lower the floor's speed. */
    double best = -1;
    size_t in = 0, written = 0;
    for (int pass = 0; pass < 5; pass++) {
        double start = CpuSeconds();
        CompressPages(pages, level, &in, &written);
        double seconds = CpuSeconds() - start;
        if (best < 0 || seconds < best) best = seconds;
    }
    printf("%.6f %zu %zu %zu\n", best, pages.size(), in, written);
    return 0;
}
