/*
 * The CCITT Group 4 encoder, checked against Ghostscript's decoder: every
 * case is a small picture whose rows must come back bit for bit.
 */
#include "fax_decode.h"

#include "graphics/graphics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

/* A row as alternating runs, white first: {3, 5, 2} is 3 white, 5 black,
   2 white pixels; the rest of the width is white. */
std::vector<int> Runs(std::initializer_list<int> runs) { return runs; }

// Packs pixels with the leftmost in the highest bit and black as 1. For width 13, {5, 3} gives the
// bytes 07 00, and {0, 13} gives FF F8: the empty white run lets a row start with black. Runs that
// go beyond the width are cut off, and the unused bits of the last byte stay 0.
std::string RowBits(const std::vector<int> &runs, int width)
{
    std::string row((width + 7) / 8, '\0');
    int x = 0, black = 0;
    for (int run : runs) {
        for (int i = 0; i < run && x < width; i++, x++)
            if (black) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        black ^= 1;
    }
    return row;
}

// The encoder's output callback. The context is the string given to FAX_Start, and the bytes are
// appended because the code may arrive in several pieces.
void CollectCode(void *context, const uint8_t *data, uint32_t count)
{
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(data), count);
}

std::string Encode(const std::vector<std::string> &rows, int width)
{
    // The same encoder object serves every call, so FAX_Start has to clear whatever the previous
    // picture left in it.
    static FaxEncoder encoder;
    std::string code;
    FAX_Start(&encoder, width, CollectCode, &code);
    for (const std::string &row : rows)
        FAX_EncodeRow(&encoder, reinterpret_cast<const uint8_t *>(row.data()), static_cast<int>(row.size()));
    uint64_t total = FAX_Finish(&encoder);
    // The total that FAX_Finish returns must agree with the bytes the callback received.
    EXPECT_EQ(total, code.size());
    return code;
}

/* Encodes, decodes with Ghostscript and compares the first width bits of
   every row (the decoder gives black as 0). */
void ExpectRoundTrip(const std::vector<std::string> &rows, int width)
{
    std::string decoded = GhostscriptFaxDecode(Encode(rows, width), width, static_cast<int>(rows.size()));
    size_t rowBytes = (width + 7) / 8;
    // This has to stop the check on failure: a failed decode gives an empty string, and the loop
    // below would read past its end.
    ASSERT_EQ(decoded.size(), rowBytes * rows.size());
    for (size_t r = 0; r < rows.size(); r++) {
        for (int x = 0; x < width; x++) {
            int sent = (static_cast<unsigned char>(rows[r][x / 8]) >> (7 - x % 8)) & 1;
            int back = (static_cast<unsigned char>(decoded[r * rowBytes + x / 8]) >> (7 - x % 8)) & 1;
            // The rows sent have black as 1 and the decoded ones have black as 0, so equal bits
            // mean a wrong pixel.
            if (sent == back) {
                ADD_FAILURE() << "row " << r << " pixel " << x << " is " << (sent ? "black" : "white")
                              << " but decodes the other way";
                // One wrong code can spoil everything after it, so only the first bad pixel is
                // reported.
                return;
            }
        }
    }
}

// One picture: its width in pixels and its rows as runs. Name goes into the failure trace.
struct FaxCase {
    const char *Name;
    int Width;
    std::vector<std::vector<int>> Rows;
};

}  // namespace

TEST(FaxEncoder, TrickyRowsDecodeBackBitForBit)
{
    // The run lengths sit on the borders of the Group 4 code tables. A run of 63 needs one code,
    // while 65 needs a make-up code for 64 and then a code for 1; 5121 needs the 2560 code twice
    // and then 1. In the shifted rows the first change moves through 10, 11, 13, 16 and 12. Shifts
    // of up to three pixels fit vertical mode, but the last one, of four, does not.
    const FaxCase cases[] = {
        {"all white", 1728, {Runs({1728}), Runs({1728})}},
        {"all black", 1728, {Runs({0, 1728}), Runs({0, 1728}), Runs({1728})}},
        {"alternating pixels", 61, {Runs({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
                                    Runs({0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})}},
        {"runs around the first make-up code", 400,
         {Runs({63, 64, 65}), Runs({64, 63, 1, 65}), Runs({0, 63, 64, 65}), Runs({65, 128})}},
        {"runs around 1728 and the shared make-up codes", 4000,
         {Runs({1727, 1729}), Runs({1728, 1728}), Runs({1729, 1727}), Runs({0, 1792, 1856}),
          Runs({2, 1791, 1793})}},
        {"runs around 2560 and longer than it", 8400,
         {Runs({2559, 2561, 2560}), Runs({2560, 2624, 2559}), Runs({0, 5121, 3279}), Runs({8399, 1}),
          Runs({0, 8400})}},
        {"widths not a multiple of 8", 13, {Runs({5, 3}), Runs({12, 1}), Runs({0, 13}), Runs({1, 11, 1})}},
        {"a single pixel wide", 1, {Runs({0, 1}), Runs({1}), Runs({0, 1})}},
        {"black at both edges", 100, {Runs({0, 1, 98, 1}), Runs({0, 2, 96, 2}), Runs({0, 1, 98, 1})}},
        {"changes shifted by one to four pixels", 64,
         {Runs({10, 5, 20, 5}), Runs({11, 5, 19, 5}), Runs({13, 4, 21, 6}), Runs({16, 2, 20, 7}),
          Runs({12, 10, 13, 8})}},
        {"a black run passed over in the row above", 80,
         {Runs({10, 3, 10, 3}), Runs({40, 5}), Runs({2, 2, 2, 2, 50, 1}), Runs({60, 2})}},
    };
    for (const FaxCase &c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> rows;
        for (const auto &runs : c.Rows) rows.push_back(RowBits(runs, c.Width));
        ExpectRoundTrip(rows, c.Width);
    }
}

TEST(FaxEncoder, RowsShorterThanTheWidthAreWhiteBeyondTheirBytes)
{
    // At width 80 a full row takes 10 bytes, so these have three, one, none and all of them.
    std::vector<std::string> rows = {std::string(3, '\xFF'), std::string(1, '\x81'), "", std::string(10, '\x0F')};
    std::string code = Encode(rows, 80);
    // Padding with white must not change the code. The round trip also needs the padded rows,
    // since it reads every pixel up to the width.
    for (std::string &row : rows) row.resize(10, '\0');
    EXPECT_EQ(code, Encode(rows, 80));
    ExpectRoundTrip(rows, 80);
}

TEST(FaxEncoder, RandomDotsAndSparseLinesDecodeBackBitForBit)
{
    // A fixed seed gives the same pictures in each run, so a failure can be repeated.
    std::mt19937 random(19);
    for (int width : {8, 200, 1057, 8400}) {
        SCOPED_TRACE(width);
        std::vector<std::string> rows;
        for (int r = 0; r < 60; r++) {
            std::string row((width + 7) / 8, '\0');
            /* Dense noise, sparse dots and copies of the row above, so that
               all three modes are used. */
            int kind = r % 3;
            if (kind == 0) {
                // At width 1057 the last byte holds a single pixel, and the noise fills its other
                // seven bits too. They lie outside the picture and must not affect it.
                for (char &b : row) b = static_cast<char>(random());
            } else if (kind == 1) {
                for (int i = 0; i < 6; i++) {
                    int x = static_cast<int>(random() % width);
                    row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
                }
            } else {
                // This kind first comes up at row 2, so there is always a row above to copy.
                row = rows.back();
            }
            rows.push_back(row);
        }
        ExpectRoundTrip(rows, width);
    }
}

TEST(FaxEncoder, RepeatedRowsCodeExactlyAsEncodingThemAgain)
{
    /* Repeats of a blank row, of rows with a few changes and with more
       than 16 (the ones go out 16 at a time), after a row that differs. */
    std::string alternating(1050, '\x55'), ends(13, '\0');
    ends[0] = '\x80';
    // Width 100 uses only the top four bits of the thirteenth byte. This bit would be pixel 103,
    // so it must not count as a change when the row is repeated.
    ends[12] = '\x01';
    // Before is coded first, so that Row is not coded against the blank line assumed above the
    // picture. Either may be shorter than the width, and an empty string is a blank row.
    const struct {
        int Width;
        std::string Before, Row;
    } cases[] = {
        {80, std::string(10, '\xFF'), ""},
        {80, "", std::string(3, '\x0F')},
        {100, std::string(4, '\x81'), ends},
        {8400, "", alternating},
        {8400, alternating, std::string(1050, '\xFF')},
    };
    for (const auto &c : cases) {
        // 17 repeats go one past a full group of 16.
        for (int times : {1, 2, 17}) {
            SCOPED_TRACE(c.Width);
            SCOPED_TRACE(times);
            std::vector<std::string> rows = {c.Before};
            // Row appears once more than the number of repeats, because it is first encoded
            // normally and then repeated.
            rows.insert(rows.end(), static_cast<size_t>(times) + 1, c.Row);
            static FaxEncoder encoder;
            std::string code;
            FAX_Start(&encoder, c.Width, CollectCode, &code);
            FAX_EncodeRow(&encoder, reinterpret_cast<const uint8_t *>(c.Before.data()), static_cast<int>(c.Before.size()));
            FAX_EncodeRow(&encoder, reinterpret_cast<const uint8_t *>(c.Row.data()), static_cast<int>(c.Row.size()));
            // This repeats the row encoded last, so it has to follow that row's FAX_EncodeRow.
            FAX_RepeatRow(&encoder, times);
            FAX_Finish(&encoder);
            EXPECT_EQ(code, Encode(rows, c.Width));
        }
    }
}

/* A picture coded in three parts, [0, i), [i, j) and [j, n), each later
   encoder taking the row before its part as its reference, and the codes
   joined, must be the one encoder's code, whatever bits the parts end on. */
TEST(FaxEncoder, PartsJoinedAreTheCodeOfOneEncoder)
{
    auto rowData = [](const std::string &row) { return reinterpret_cast<const uint8_t *>(row.data()); };
    auto rowSize = [](const std::string &row) { return static_cast<int>(row.size()); };
    std::mt19937 random(7);
    for (int width : {1, 13, 300, 8400}) {
        SCOPED_TRACE(width);
        std::vector<std::string> rows;
        // In each four rows the first is blank, the next two have scattered dots and the fourth
        // copies the third. Later rows get more dots, so the parts differ in length.
        for (int r = 0; r < 20; r++) {
            std::string row((width + 7) / 8, '\0');
            if (r % 4 == 3) {
                row = rows.back();
            } else if (r % 4 != 0) {
                for (int i = 0; i < 1 + r; i++) {
                    int x = static_cast<int>(random() % width);
                    row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
                }
            }
            rows.push_back(row);
        }
        const std::string whole = Encode(rows, width);
        std::set<int> tailCounts;
        // Every split into three non-empty parts is tried, 171 of them for 20 rows.
        for (size_t i = 1; i + 1 < rows.size(); i++) {
            for (size_t j = i + 1; j < rows.size(); j++) {
                SCOPED_TRACE(std::to_string(i) + ", " + std::to_string(j));
                const size_t bounds[] = {0, i, j, rows.size()};
                std::string codes[3];
                FaxTail tails[3];
                for (int p = 0; p < 3; p++) {
                    static FaxEncoder encoder;
                    FAX_Start(&encoder, width, CollectCode, &codes[p]);
                    // Group 4 codes a row by its differences from the one above. Without this call
                    // a later part would begin against a blank row, and its code would not match
                    // the single encoder's. It comes after FAX_Start and before the part's first
                    // row.
                    if (p > 0) FAX_SetReference(&encoder, rowData(rows[bounds[p] - 1]), rowSize(rows[bounds[p] - 1]));
                    for (size_t r = bounds[p]; r < bounds[p + 1]; r++) FAX_EncodeRow(&encoder, rowData(rows[r]), rowSize(rows[r]));
                    // Only the last part ends the picture. The others just stop, and the bits that
                    // do not fill a byte are handed back in the tail.
                    tails[p] = p < 2 ? FAX_Break(&encoder) : FAX_FinishUnpadded(&encoder);
                    tailCounts.insert(tails[p].Count);
                }
                std::string joined = codes[0];
                /* Each part may end on up to seven bits. */
                joined.resize(codes[0].size() + codes[1].size() + codes[2].size() + 3);
                // The string already has its full size here, so the pointer stays valid while the
                // parts are joined.
                uint8_t *out = reinterpret_cast<uint8_t *>(&joined[0]);
                FaxTail tail = tails[0];
                // size counts whole bytes only. The loose bits travel in tail, which each FAX_Join
                // takes in and updates, so the parts must be joined in order.
                uint64_t size = codes[0].size();
                for (int p = 1; p < 3; p++)
                    size = FAX_Join(out, size, &tail, reinterpret_cast<const uint8_t *>(codes[p].data()), codes[p].size(), tails[p]);
                // FAX_Pad writes out the last loose bits and returns the final size, which removes
                // the spare bytes.
                joined.resize(FAX_Pad(out, size, tail));
                ASSERT_EQ(joined, whole);
            }
        }
        /* The parts end on several bit positions. */
        if (width >= 300) {
            // If all parts ended on the same bit position, the shifting in FAX_Join would hardly
            // be tested. The narrow pictures are left out of this check.
            EXPECT_GE(tailCounts.size(), 4u);
        }
    }
}
