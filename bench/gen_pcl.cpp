/*
 * gen_pcl -- writes deterministic PCL 5 jobs for the converter benchmark.
 *
 *   gen_pcl text PAGES         text pages with font changes and cursor moves
 *   gen_pcl raster MODE PAGES  300 dpi raster pages in compression 0, 2 or 3
 *   gen_pcl fills PAGES        many rectangle fills plus an overlay macro
 *
 * The job goes to standard output.  No randomness: the same arguments give
 * the same bytes, so runs can be compared.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static const char *const Words[] = {
    "delivery", "invoice", "pallet", "warehouse", "quantity", "article", "customer",
    "order", "shipment", "total", "amount", "price", "tax", "number", "date", "page"};

static void WriteTextPages(int pages)
{
    static const char *const Fonts[] = {
        "\033(s1p12v0s0b4101T", "\033(s1p10v0s3b4148T", "\033(s0p10h12v0s0b4099T",
        "\033(s1p9v1s0b4101T"};
    unsigned word = 0;
    fputs("\033E\033&l26A\033&l0O\033(8U", stdout);
    for (int page = 0; page < pages; page++) {
        for (int line = 0; line < 60; line++) {
            if (line % 5 == 0) fputs(Fonts[(line / 5 + page) % 4], stdout);
            printf("\033*p%dx%dY", 150 + (line % 3) * 30, 200 + line * 50);
            for (int w = 0; w < 9; w++) {
                fputs(Words[word++ % 16], stdout);
                putchar(' ');
            }
            printf("\033&a+%dC%d\r\n", 2, page * 60 + line);
        }
        putchar('\f');
    }
    fputs("\033E", stdout);
}

enum { RASTER_DOTS = 2400, RASTER_BYTES = RASTER_DOTS / 8, RASTER_ROWS = 3300 };

/* A picture with large flat areas and edges, like a scanned form. */
static void MakeRow(int page, int row, unsigned char *bits)
{
    for (int byte = 0; byte < RASTER_BYTES; byte++) {
        int x = byte * 8;
        int band = ((row + page * 37) / 40) % 7;
        unsigned char v = 0;
        if ((x / 120 + row / 160) % 3 == 0) v = 0xFF;
        if (band == 3) v ^= 0xAA;
        if ((x + row) % 600 < 8) v = 0x0F;
        bits[byte] = v;
    }
}

static size_t PackBits(const unsigned char *in, size_t n, unsigned char *out)
{
    size_t o = 0, i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && in[i + run] == in[i]) run++;
        if (run >= 2) {
            out[o++] = static_cast<unsigned char>(257 - run);
            out[o++] = in[i];
            i += run;
            continue;
        }
        size_t lit = 1;
        while (i + lit < n && lit < 128 && !(i + lit + 1 < n && in[i + lit] == in[i + lit + 1]))
            lit++;
        out[o++] = static_cast<unsigned char>(lit - 1);
        memcpy(out + o, in + i, lit);
        o += lit;
        i += lit;
    }
    return o;
}

/* Delta-row encoding against the previous row: changed runs of up to 8
   bytes, each with its offset from the end of the previous change. */
static size_t DeltaRow(const unsigned char *seed, const unsigned char *in, size_t n, unsigned char *out)
{
    size_t o = 0, last = 0, i = 0;
    while (i < n) {
        if (in[i] == seed[i]) { i++; continue; }
        size_t run = 1;
        while (i + run < n && run < 8 && in[i + run] != seed[i + run]) run++;
        size_t offset = i - last;
        out[o++] = static_cast<unsigned char>(((run - 1) << 5) | (offset < 31 ? offset : 31));
        if (offset >= 31) {
            offset -= 31;
            while (offset >= 255) { out[o++] = 255; offset -= 255; }
            out[o++] = static_cast<unsigned char>(offset);
        }
        memcpy(out + o, in + i, run);
        o += run;
        i += run;
        last = i;
    }
    return o;
}

static void WriteRasterPages(int mode, int pages)
{
    std::vector<unsigned char> row(RASTER_BYTES), seed(RASTER_BYTES), packed(RASTER_BYTES * 2 + 16);
    fputs("\033E\033&l26A\033*t300R", stdout);
    for (int page = 0; page < pages; page++) {
        printf("\033*p0x0Y\033*r1A\033*b%dM", mode);
        std::fill(seed.begin(), seed.end(), 0);
        for (int r = 0; r < RASTER_ROWS; r++) {
            MakeRow(page, r, row.data());
            size_t n = RASTER_BYTES;
            const unsigned char *data = row.data();
            if (mode == 2) {
                n = PackBits(row.data(), RASTER_BYTES, packed.data());
                data = packed.data();
            } else if (mode == 3) {
                n = DeltaRow(seed.data(), row.data(), RASTER_BYTES, packed.data());
                data = packed.data();
                seed = row;
            }
            printf("\033*b%zuW", n);
            fwrite(data, 1, n, stdout);
        }
        fputs("\033*rB\f", stdout);
    }
    fputs("\033E", stdout);
}

static void WriteFillPages(int pages)
{
    /* The overlay: a frame and a shaded header band on every page. */
    fputs("\033E\033&l26A\033&f1y0X"
          "\033*p100x100Y\033*c2200a10b0P\033*p100x3300Y\033*c2200a10b0P"
          "\033*p100x100Y\033*c10a3200b0P\033*p2290x100Y\033*c10a3200b0P"
          "\033*p150x150Y\033*c2100a200b20g2P"
          "\033&f1X\033&f4X", stdout);
    for (int page = 0; page < pages; page++) {
        for (int i = 0; i < 300; i++) {
            int x = 150 + (i * 53 + page * 7) % 2000, y = 400 + (i * 97) % 2800;
            int type = i % 6 == 5 ? 3 : (i % 3 == 0 ? 0 : 2);
            int id = type == 3 ? 1 + i % 6 : 5 + i % 90;
            printf("\033*p%dx%dY\033*c%da%db%dg%dP", x, y, 40 + i % 150, 20 + i % 90, id, type);
        }
        putchar('\f');
    }
    fputs("\033E", stdout);
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "text") == 0) WriteTextPages(atoi(argv[2]));
    else if (argc == 4 && strcmp(argv[1], "raster") == 0) WriteRasterPages(atoi(argv[2]), atoi(argv[3]));
    else if (argc == 3 && strcmp(argv[1], "fills") == 0) WriteFillPages(atoi(argv[2]));
    else {
        fputs("usage: gen_pcl text PAGES | raster MODE PAGES | fills PAGES\n", stderr);
        return 2;
    }
    return 0;
}
