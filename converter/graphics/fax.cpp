/*
 * fax.cpp -- CCITT Group 4 (T.6) encoding of 1-bit rows.
 *
 * Each row is coded against the row before it (an all-white row above the
 * first): every change of colour is told as its distance from the nearest
 * change in the reference row (vertical mode), as a skip past two changes
 * there (pass mode), or as two run lengths (horizontal mode).  Rows of text
 * and line art are mostly vertical-mode codes of one to three bits, so a
 * page costs a small fraction of its raw bits, and the coder needs only the
 * changing positions of two rows.
 *
 * Bits are set dots (black); PDF's /CCITTFaxDecode with /K -1 and the
 * default /BlackIs1 false gives black as 0, which an image mask paints.
 */
#include "graphics.h"

#include <cstring>

/* One code: its bits, right-aligned, and how many there are. */
struct FaxCode {
    uint16_t Bits;
    uint8_t Length;
};

/* Terminating codes for runs of 0 to 63 pixels, white then black. */
static const FaxCode WhiteTerminating[64] = {
    {0x35, 8}, {0x07, 6}, {0x07, 4}, {0x08, 4}, {0x0B, 4}, {0x0C, 4}, {0x0E, 4}, {0x0F, 4},
    {0x13, 5}, {0x14, 5}, {0x07, 5}, {0x08, 5}, {0x08, 6}, {0x03, 6}, {0x34, 6}, {0x35, 6},
    {0x2A, 6}, {0x2B, 6}, {0x27, 7}, {0x0C, 7}, {0x08, 7}, {0x17, 7}, {0x03, 7}, {0x04, 7},
    {0x28, 7}, {0x2B, 7}, {0x13, 7}, {0x24, 7}, {0x18, 7}, {0x02, 8}, {0x03, 8}, {0x1A, 8},
    {0x1B, 8}, {0x12, 8}, {0x13, 8}, {0x14, 8}, {0x15, 8}, {0x16, 8}, {0x17, 8}, {0x28, 8},
    {0x29, 8}, {0x2A, 8}, {0x2B, 8}, {0x2C, 8}, {0x2D, 8}, {0x04, 8}, {0x05, 8}, {0x0A, 8},
    {0x0B, 8}, {0x52, 8}, {0x53, 8}, {0x54, 8}, {0x55, 8}, {0x24, 8}, {0x25, 8}, {0x58, 8},
    {0x59, 8}, {0x5A, 8}, {0x5B, 8}, {0x4A, 8}, {0x4B, 8}, {0x32, 8}, {0x33, 8}, {0x34, 8},
};
static const FaxCode BlackTerminating[64] = {
    {0x37, 10}, {0x02, 3},  {0x03, 2},  {0x02, 2},  {0x03, 3},  {0x03, 4},  {0x02, 4},  {0x03, 5},
    {0x05, 6},  {0x04, 6},  {0x04, 7},  {0x05, 7},  {0x07, 7},  {0x04, 8},  {0x07, 8},  {0x18, 9},
    {0x17, 10}, {0x18, 10}, {0x08, 10}, {0x67, 11}, {0x68, 11}, {0x6C, 11}, {0x37, 11}, {0x28, 11},
    {0x17, 11}, {0x18, 11}, {0xCA, 12}, {0xCB, 12}, {0xCC, 12}, {0xCD, 12}, {0x68, 12}, {0x69, 12},
    {0x6A, 12}, {0x6B, 12}, {0xD2, 12}, {0xD3, 12}, {0xD4, 12}, {0xD5, 12}, {0xD6, 12}, {0xD7, 12},
    {0x6C, 12}, {0x6D, 12}, {0xDA, 12}, {0xDB, 12}, {0x54, 12}, {0x55, 12}, {0x56, 12}, {0x57, 12},
    {0x64, 12}, {0x65, 12}, {0x52, 12}, {0x53, 12}, {0x24, 12}, {0x37, 12}, {0x38, 12}, {0x27, 12},
    {0x28, 12}, {0x58, 12}, {0x59, 12}, {0x2B, 12}, {0x2C, 12}, {0x5A, 12}, {0x66, 12}, {0x67, 12},
};

/* Make-up codes for runs of 64 to 2560 pixels in steps of 64 (index n for
   64 x (n + 1)).  From 1792 on the codes are the same for both colours. */
enum { FAX_MAKEUP_STEP = 64, FAX_MAKEUP_MAX = 2560 };
static const FaxCode WhiteMakeup[40] = {
    {0x1B, 5},  {0x12, 5},  {0x17, 6},  {0x37, 7},  {0x36, 8},  {0x37, 8},  {0x64, 8},  {0x65, 8},
    {0x68, 8},  {0x67, 8},  {0xCC, 9},  {0xCD, 9},  {0xD2, 9},  {0xD3, 9},  {0xD4, 9},  {0xD5, 9},
    {0xD6, 9},  {0xD7, 9},  {0xD8, 9},  {0xD9, 9},  {0xDA, 9},  {0xDB, 9},  {0x98, 9},  {0x99, 9},
    {0x9A, 9},  {0x18, 6},  {0x9B, 9},  {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};
static const FaxCode BlackMakeup[40] = {
    {0x0F, 10}, {0xC8, 12}, {0xC9, 12}, {0x5B, 12}, {0x33, 12}, {0x34, 12}, {0x35, 12}, {0x6C, 13},
    {0x6D, 13}, {0x4A, 13}, {0x4B, 13}, {0x4C, 13}, {0x4D, 13}, {0x72, 13}, {0x73, 13}, {0x74, 13},
    {0x75, 13}, {0x76, 13}, {0x77, 13}, {0x52, 13}, {0x53, 13}, {0x54, 13}, {0x55, 13}, {0x5A, 13},
    {0x5B, 13}, {0x64, 13}, {0x65, 13}, {0x08, 11}, {0x0C, 11}, {0x0D, 11}, {0x12, 12}, {0x13, 12},
    {0x14, 12}, {0x15, 12}, {0x16, 12}, {0x17, 12}, {0x1C, 12}, {0x1D, 12}, {0x1E, 12}, {0x1F, 12},
};

/* Mode codes.  Vertical: the change is d pixels right (d > 0) or left of
   the reference change, d from -3 to 3. */
static const FaxCode FaxPass = {0x1, 4};
static const FaxCode FaxHorizontal = {0x1, 3};
static const FaxCode FaxVertical[7] = {
    {0x02, 7}, {0x02, 6}, {0x02, 3}, {0x1, 1}, {0x03, 3}, {0x03, 6}, {0x03, 7},
};
static const FaxCode FaxEndOfLine = {0x001, 12};

/* The code bits being written, kept in locals while a row is coded. */
struct FaxBits {
    uint64_t Bits;              /* pending bits, the newest lowest */
    int Count;
    uint8_t *Out;               /* next byte of the encoder's buffer */
};

/* Hands the encoder's full buffer to the sink. */
static void FAX_Drain(FaxEncoder *e, FaxBits *w)
{
    uint32_t count = static_cast<uint32_t>(w->Out - e->Out);
    e->Sink(e->SinkContext, e->Out, count);
    e->Total += count;
    w->Out = e->Out;
}

static inline void FAX_Put(FaxEncoder *e, FaxBits *w, FaxCode code)
{
    w->Bits = (w->Bits << code.Length) | code.Bits;
    w->Count += code.Length;
    if (w->Count < 32) return;
    w->Count -= 32;
    uint32_t word = __builtin_bswap32(static_cast<uint32_t>(w->Bits >> w->Count));
    memcpy(w->Out, &word, 4);
    w->Out += 4;
    if (w->Out > e->Out + sizeof e->Out - 4) FAX_Drain(e, w);
}

/* A run of one colour: make-up codes of 2560 while more is left than that,
   a make-up code for the multiple of 64, then the terminating code. */
static void FAX_PutRun(FaxEncoder *e, FaxBits *w, int run, int black)
{
    const FaxCode *makeup = black ? BlackMakeup : WhiteMakeup;
    while (run > FAX_MAKEUP_MAX) {
        FAX_Put(e, w, makeup[FAX_MAKEUP_MAX / FAX_MAKEUP_STEP - 1]);
        run -= FAX_MAKEUP_MAX;
    }
    if (run >= FAX_MAKEUP_STEP) {
        FAX_Put(e, w, makeup[run / FAX_MAKEUP_STEP - 1]);
        run %= FAX_MAKEUP_STEP;
    }
    FAX_Put(e, w, (black ? BlackTerminating : WhiteTerminating)[run]);
}

/* The bytes of a row from byte i on as one word, the first pixel in the
   top bit; past length the row is white, so the word is padded with 0. */
static uint64_t FAX_RowWord(const uint8_t *row, int length, int i)
{
    uint64_t word = 0;
    if (i + 8 <= length) {
        memcpy(&word, row + i, 8);
        return __builtin_bswap64(word);
    }
    for (int k = 0; i + k < length; k++) word |= static_cast<uint64_t>(row[i + k]) << (56 - 8 * k);
    return word;
}

/* Appends the changes of one word of a row (the first pixel in the top
   bit) whose first pixel is pixel base to changes at n: word ^ (word >>
   1), with the last pixel of the word before (left, in the top bit)
   shifted in, has a bit set at each change. */
static inline int FAX_WordChanges(uint64_t word, uint64_t left, int base, int32_t *changes, int n)
{
    uint64_t differs = word ^ ((word >> 1) | left);
    while (differs) {
        int bit = __builtin_clzll(differs);
        changes[n++] = base + bit;
        differs ^= 0x8000000000000000ull >> bit;
    }
    return n;
}

/* Fills changes with the row's changing pixels (even entries turn black,
   odd ones white) and three end marks of the row width; returns the count
   of real changes.  Changes in whole words inside the width need no check
   against it; from the first word that is partial or reaches past the
   width on, the width ends the changes. */
static int FAX_FindChanges(const uint8_t *row, int length, int width, int32_t *changes)
{
    int n = 0;
    uint64_t left = 0;   /* the pixel left of the word, in the top bit */
    int i = 0;
    for (; i + 8 <= length && (i + 8) * 8 <= width; i += 8) {
        uint64_t word = FAX_RowWord(row, length, i);
        n = FAX_WordChanges(word, left, i * 8, changes, n);
        left = word << 63;
    }
    for (; i < length; i += 8) {
        uint64_t word = FAX_RowWord(row, length, i);
        uint64_t differs = word ^ ((word >> 1) | left);
        left = word << 63;
        while (differs) {
            int bit = __builtin_clzll(differs);
            if (i * 8 + bit >= width) goto end;
            changes[n++] = i * 8 + bit;
            differs ^= 0x8000000000000000ull >> bit;
        }
    }
    /* A row whose bytes end black turns white after them. */
    if (left && length * 8 < width) changes[n++] = length * 8;
end:
    changes[n] = changes[n + 1] = changes[n + 2] = width;
    return n;
}

void FAX_Start(FaxEncoder *e, int width, FaxSinkFunction sink, void *context)
{
    e->Width = width > FAX_MAX_WIDTH ? FAX_MAX_WIDTH : (width < 1 ? 1 : width);
    e->Sink = sink;
    e->SinkContext = context;
    e->Bits = 0;
    e->BitCount = 0;
    e->OutCount = 0;
    e->Total = 0;
    /* The row above the first is white: no changes. */
    e->Reference = e->ChangesA;
    e->Current = e->ChangesB;
    e->Reference[0] = e->Reference[1] = e->Reference[2] = e->Width;
    e->ReferenceChanges = 0;
}

void FAX_EncodeRow(FaxEncoder *e, const uint8_t *row, int length)
{
    const int width = e->Width;
    int maxLength = (width + 7) / 8;
    if (length > maxLength) length = maxLength;
    if (length < 0) length = 0;
    const int32_t *ref = e->Reference;
    int32_t *cur = e->Current;
    int changes = FAX_FindChanges(row, length, width, cur);

    FaxBits w = {e->Bits, e->BitCount, e->Out + e->OutCount};
    /* a0 starts on an imagined white pixel left of the row. */
    int a0 = -1, black = 0, ia = 0, ib = 0;
    while (a0 < width) {
        while (ref[ib] <= a0) ib++;
        /* b1: the first reference change right of a0 to the colour
           opposite a0's; changes alternate, so its parity says its colour. */
        int b1i = ib + ((ib & 1) != black);
        int b1 = ref[b1i], b2 = ref[b1i + 1];
        int a1 = cur[ia];
        if (b2 < a1) {
            FAX_Put(e, &w, FaxPass);
            a0 = b2;
        } else if (a1 == b1 && a1 < width) {
            /* Changes right under the reference's each code V0, and the
               next b1 is then the next reference change: a row much like
               the one above codes a run of one-bits, taken a stretch at a
               time. */
            int n = 0;
            /* Two changes at a time while both agree (the second below
               the width, so both are real), then one at a time. */
            for (;;) {
                uint64_t a, b;
                memcpy(&a, cur + ia + n, sizeof a);
                memcpy(&b, ref + b1i + n, sizeof b);
                if (a != b || cur[ia + n + 1] >= width) break;
                n += 2;
            }
            while (cur[ia + n] == ref[b1i + n] && cur[ia + n] < width) n++;
            a0 = cur[ia + n - 1];
            black ^= n & 1;
            ia += n;
            ib = b1i + n;
            for (; n > 0; n -= 16) FAX_Put(e, &w, FaxCode{static_cast<uint16_t>((1u << (n < 16 ? n : 16)) - 1),
                                                         static_cast<uint8_t>(n < 16 ? n : 16)});
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            FAX_Put(e, &w, FaxVertical[a1 - b1 + 3]);
            a0 = a1;
            black ^= 1;
            ia++;
        } else {
            int a2 = cur[ia + 1];
            FAX_Put(e, &w, FaxHorizontal);
            FAX_PutRun(e, &w, a1 - (a0 < 0 ? 0 : a0), black);
            FAX_PutRun(e, &w, a2 - a1, !black);
            a0 = a2;
            ia += 2;
        }
    }
    e->Bits = w.Bits;
    e->BitCount = w.Count;
    e->OutCount = static_cast<uint32_t>(w.Out - e->Out);
    e->Reference = cur;
    e->Current = const_cast<int32_t *>(ref);
    e->ReferenceChanges = changes;
}

void FAX_RepeatRow(FaxEncoder *e, int times)
{
    /* A row equal to the one above codes each change as V0 (a one-bit),
       and then a0 at the row's end, one V0 more: as FAX_EncodeRow would
       code it, and the reference row stays as it is. */
    FaxBits w = {e->Bits, e->BitCount, e->Out + e->OutCount};
    for (int t = 0; t < times; t++)
        for (int n = e->ReferenceChanges + 1; n > 0; n -= 16)
            FAX_Put(e, &w, FaxCode{static_cast<uint16_t>((1u << (n < 16 ? n : 16)) - 1), static_cast<uint8_t>(n < 16 ? n : 16)});
    e->Bits = w.Bits;
    e->BitCount = w.Count;
    e->OutCount = static_cast<uint32_t>(w.Out - e->Out);
}

/* Hands every whole byte of code to the sink and keeps the last bits, at
   most seven, in the encoder. */
static void FAX_FlushWholeBytes(FaxEncoder *e)
{
    FaxBits w = {e->Bits, e->BitCount, e->Out + e->OutCount};
    while (w.Count >= 8) {
        w.Count -= 8;
        *w.Out++ = static_cast<uint8_t>(w.Bits >> w.Count);
    }
    if (w.Out > e->Out) FAX_Drain(e, &w);
    e->Bits = w.Bits & ((1u << w.Count) - 1);
    e->BitCount = w.Count;
    e->OutCount = 0;
}

FaxTail FAX_Break(FaxEncoder *e)
{
    FAX_FlushWholeBytes(e);
    FaxTail tail = {static_cast<uint8_t>(e->Bits), e->BitCount};
    e->Bits = 0;
    e->BitCount = 0;
    return tail;
}

FaxTail FAX_FinishUnpadded(FaxEncoder *e)
{
    FaxBits w = {e->Bits, e->BitCount, e->Out + e->OutCount};
    FAX_Put(e, &w, FaxEndOfLine);
    FAX_Put(e, &w, FaxEndOfLine);
    e->Bits = w.Bits;
    e->BitCount = w.Count;
    e->OutCount = static_cast<uint32_t>(w.Out - e->Out);
    return FAX_Break(e);
}

uint64_t FAX_Finish(FaxEncoder *e)
{
    /* End of block: two end-of-line codes, then zero bits to a byte. */
    FaxTail tail = FAX_FinishUnpadded(e);
    if (tail.Count > 0) {
        uint8_t last = static_cast<uint8_t>(tail.Bits << (8 - tail.Count));
        e->Sink(e->SinkContext, &last, 1);
        e->Total++;
    }
    return e->Total;
}

void FAX_SetReference(FaxEncoder *e, const uint8_t *row, int length)
{
    int maxLength = (e->Width + 7) / 8;
    if (length > maxLength) length = maxLength;
    if (length < 0) length = 0;
    e->ReferenceChanges = FAX_FindChanges(row, length, e->Width, e->Reference);
}

uint64_t FAX_Join(uint8_t *code, uint64_t bytes, FaxTail *tail, const uint8_t *next, uint64_t nextBytes,
                  FaxTail nextTail)
{
    /* Each byte of the next code is split over two bytes, behind the
       tail's bits; the next code's own tail follows. */
    const int shift = tail->Count;
    unsigned carry = tail->Bits;
    for (uint64_t i = 0; i < nextBytes; i++) {
        code[bytes++] = static_cast<uint8_t>((carry << (8 - shift)) | (next[i] >> shift));
        carry = next[i] & ((1u << shift) - 1);
    }
    unsigned bits = (carry << nextTail.Count) | nextTail.Bits;
    int count = shift + nextTail.Count;
    if (count >= 8) {
        count -= 8;
        code[bytes++] = static_cast<uint8_t>(bits >> count);
        bits &= (1u << count) - 1;
    }
    *tail = FaxTail{static_cast<uint8_t>(bits), count};
    return bytes;
}

uint64_t FAX_Pad(uint8_t *code, uint64_t bytes, FaxTail tail)
{
    if (tail.Count > 0) code[bytes++] = static_cast<uint8_t>(tail.Bits << (8 - tail.Count));
    return bytes;
}
