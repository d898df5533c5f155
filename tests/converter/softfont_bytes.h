/*
 * softfont_bytes.h -- downloaded font headers and character blocks built
 * from their byte layout, for the tests that download fonts.
 */
#ifndef KESTRAN_SOFTFONT_BYTES_H
#define KESTRAN_SOFTFONT_BYTES_H

#include <cstring>
#include <string>

/* A big-endian 16-bit field. */
inline void PutWord(std::string &b, size_t offset, int value)
{
    b[offset] = (char)((value >> 8) & 255);
    b[offset + 1] = (char)(value & 255);
}

/* A 64-byte format 0 header: fixed pitch 120 quarter-dots (10 cpi), height
   200 quarter-dots (12 pt), 8U, typeface 3, named Courier. */
inline std::string SoftFontHeader(size_t size = 64)
{
    std::string b(size < 68 ? 68 : size, '\0');
    b[2] = 0;               /* format */
    PutWord(b, 10, 50);     /* cell height */
    PutWord(b, 14, 277);    /* 8U */
    PutWord(b, 16, 120);
    PutWord(b, 18, 200);
    b[25] = 3;
    memcpy(&b[48], "Courier         ", 16);
    b.resize(size);
    return b;
}

/* A character block: 16-byte descriptor of class 1 followed by the rows. */
inline std::string SoftFontCharBlock(int width, int height, int deltaX, const std::string &rows, int left = 0,
                                     int top = 0)
{
    std::string b(16, '\0');
    b[0] = 4;
    b[2] = 14;
    b[3] = 1;
    PutWord(b, 6, left & 0xFFFF);
    PutWord(b, 8, top & 0xFFFF);
    PutWord(b, 10, width);
    PutWord(b, 12, height);
    PutWord(b, 14, deltaX & 0xFFFF);
    return b + rows;
}

#endif
