/*
 * softfont.cpp -- downloaded bitmap fonts: font headers (ESC ) s # W) and
 * character blocks (ESC ( s # W).
 *
 * Both commands read exactly their byte count from the input, never more,
 * so the PCL after the payload is interpreted as usual.  Multi-byte fields
 * are big-endian in PCL and are put together byte by byte, which works on
 * every host.
 *
 * A font of ordinary text size is drawn as PDF text in a base font for codes
 * up to 127 (substitution), so those characters keep only their advance
 * width; every other character keeps its bitmap for drawing as an image
 * mask.
 */
#include "fonts.h"

#include "../base/base.h"

#include <cstring>

enum {
    HEADER_BYTES_USED = 68,
    HEADER_SHORT = 40,
    CHAR_DESCRIPTOR_BYTES = 16,     /* format, continuation, size, class ... delta X */
    CHAR_MAX_HEIGHT = 2000,
    /* No character of a real bitmap font comes near this; it keeps a bad
       block from asking for a huge bitmap (2000 rows of 2048 bytes at most). */
    CHAR_MAX_WIDTH = 16384,
    CHAR_MAX_BLOCK = CHAR_DESCRIPTOR_BYTES + CHAR_MAX_HEIGHT * ((CHAR_MAX_WIDTH + 7) / 8),
    LEFT_OFFSET_LIMIT = 16384
};

static unsigned SoftFontWord(const uint8_t *p)
{
    return (unsigned)p[0] << 8 | p[1];
}

static int SoftFontSignedWord(const uint8_t *p)
{
    return (int16_t)(uint16_t)SoftFontWord(p);
}

void PCL_FontHeader(Stream *source, uint32_t count)
{
    uint8_t h[HEADER_BYTES_USED];
    memset(h, 0, sizeof h);
    if (!StreamReadPayload(source, count, h, sizeof h)) return;

    const int id = PCL.FontId;
    if (count < HEADER_SHORT)
        LogMessage(LOG_TECH, "Downloaded font Id=%i has header of only %lu bytes!", id, (unsigned long)count);

    const int format = h[2];
    if (format != 0 && format != 20) return;

    FontRecord font;
    memset(&font, 0, sizeof font);
    const unsigned cellHeight = SoftFontWord(h + 10);
    const unsigned pitchValue = SoftFontWord(h + 16);
    const unsigned heightValue = SoftFontWord(h + 18);

    font.Style = h[4] * 256 + h[23];
    font.Spacing = h[13] != 0;
    font.SymbolSet = (int32_t)SoftFontWord(h + 14);
    font.Pitch = pitchValue ? 1200.0 / pitchValue : 10.0;
    font.Height = heightValue * 72.0 / 1200.0;
    font.StrokeWeight = (int8_t)h[24];
    font.Typeface = h[26] * 256 + h[25];
    if (count >= 64) memcpy(font.Name, h + 48, sizeof font.Name);
    else memset(font.Name, ' ', sizeof font.Name);
    font.Resolution = 300.0;
    /* A resolution of 0 would make every bitmap infinitely large when it is
       scaled to the page; such a header keeps the usual 300 dpi. */
    if (format == 20 && count >= 66 && SoftFontWord(h + 64) != 0) font.Resolution = SoftFontWord(h + 64);
    font.Scalable = 0;
    font.Id = id;
    font.Permanent = 0;
    font.Substitute = 1;
    font.CodeShift = 0;

    if (Settings.SymbolSetReport)
        LogMessage(LOG_TECH, "Downloaded font Id=%i Symbolset (%u%c %u", id, (unsigned)font.SymbolSet >> 5,
                   (char)((font.SymbolSet & 31) + 64), (unsigned)font.SymbolSet);

    /* Fonts that the Windows printer driver downloads (typeface 254, high
       identifiers) give their height in dots, not quarter-dots, and from
       16530 on they are symbol fonts laid out three codes up. */
    if (Settings.WinFontHandling && font.Typeface == 254 && id >= 10000) {
        font.Height = heightValue / 4.0;
        if (id >= 16530) font.CodeShift = 1;
    }

    if (font.SymbolSet == SYMSET_0B || font.SymbolSet == SYMSET_0O) font.Substitute = 0;
    if (format == 20 && font.Typeface == 0 && font.SymbolSet == SYMSET_10U && font.Resolution > 599 &&
        id >= 16534)
        font.Substitute = 0;

    if (font.Spacing == 1 && font.Height < 4.0) {
        /* No usable height: take one from the cell, brought down to text size. */
        double v = cellHeight * 72.0 / 300.0;
        while (v > 24.0) v /= 2;
        if (font.Height < v) font.Height = v;
        font.Substitute = 0;
    } else if (font.Height <= Settings.SubstituteMin || font.Height >= Settings.SubstituteMax) {
        font.Substitute = 0;
    }

    font.BaseFont = BaseFontFromName(&font);
    FontDeleteById(id);
    PCL_AppendFont(&font, nullptr);
}

/* Defines character PCL.CharCode of font PCL.FontId from a complete block
   of count bytes (of which the first min(count, CHAR_MAX_BLOCK) are held). */
static void SoftFontDefineCharacter(const uint8_t *block, uint32_t count)
{
    const int code = PCL.CharCode;
    if (count >= 2 && block[1] != 0) {
        LogMessage(LOG_TECH, "Download character continuation=%u", (unsigned)block[1]);
        return;
    }
    if (count < CHAR_DESCRIPTOR_BYTES) {
        LogMessage(LOG_TECH, "Download character %i of %lu bytes has no complete descriptor, ignored", code,
                   (unsigned long)count);
        return;
    }
    if (code < 0 || code > 255) {
        LogMessage(LOG_TECH, "Download character code %i outside 0-255, ignored", code);
        return;
    }
    FontRecord *font = FontFindById(PCL.FontId);
    if (!font) return;

    if (code <= 6) font->Substitute = 0;
    /* Quarter-dots to dots, rounded; a present character of zero width is -1. */
    const int advance = (SoftFontSignedWord(block + 14) + 2) / 4;
    font->Widths[code] = advance ? advance : -1;
    if (font->Substitute == 1 && code < 128) return;   /* drawn as text */

    const unsigned descriptorSize = block[2];
    const unsigned bitmapClass = block[3];
    if (bitmapClass != 1 || descriptorSize != 14) return;

    const uint32_t width = SoftFontWord(block + 10);
    const uint32_t height = SoftFontWord(block + 12);
    const uint32_t bytesPerRow = (width + 7) / 8;
    if (height > CHAR_MAX_HEIGHT) return;
    if (width > CHAR_MAX_WIDTH) {
        LogMessage(LOG_TECH, "Download character %i is %u dots wide, bitmap not stored", code, (unsigned)width);
        return;
    }
    const uint32_t bitmapSize = height * bytesPerRow;
    if (count < descriptorSize + 2 + bitmapSize) {
        LogMessage(LOG_TECH, "Character bitmap dimensions incorrect");
        return;
    }

    /* One exactly sized block: the record followed by its rows. */
    CharBitmap *bitmap = nullptr;
    if (!MemAllocT(&bitmap, sizeof(CharBitmap) + bitmapSize, "SoftFontDefineCharacter/pChar")) return;
    int left = SoftFontSignedWord(block + 6);
    if (left > 0) left = -left;
    if (left < -LEFT_OFFSET_LIMIT) left = 0;
    bitmap->LeftOffset = left;
    bitmap->TopOffset = SoftFontSignedWord(block + 8);
    bitmap->Width = width;
    bitmap->Height = height;
    bitmap->BytesPerRow = bytesPerRow;
    bitmap->Orientation = block[4];
    bitmap->Bits = reinterpret_cast<uint8_t *>(bitmap + 1);
    if (bitmapSize) memcpy(bitmap->Bits, block + CHAR_DESCRIPTOR_BYTES, bitmapSize);

    FontFreeCharBitmap(font->Chars[code]);
    font->Chars[code] = bitmap;
}

void PCL_CharacterData(Stream *source, uint32_t count)
{
    /* Only the descriptor and the largest bitmap that is ever stored are
       kept; the rest of an oversized block is read and dropped, so a bad
       byte count cannot make the converter allocate without bound. */
    const uint32_t kept = count < (uint32_t)CHAR_MAX_BLOCK ? count : (uint32_t)CHAR_MAX_BLOCK;
    /* At least the descriptor's size, zeroed, so that short blocks can be
       looked at without reading past the buffer. */
    const uint32_t size = kept > (uint32_t)CHAR_DESCRIPTOR_BYTES ? kept : (uint32_t)CHAR_DESCRIPTOR_BYTES;
    uint8_t *block = nullptr;
    if (!MemAllocT(&block, size, "PCL_CharacterData/pCharacter")) {
        StreamReadPayload(source, count, nullptr, 0);   /* the payload still leaves the input */
        return;
    }
    memset(block, 0, size);
    if (StreamReadPayload(source, count, block, kept)) SoftFontDefineCharacter(block, count);
    MemFree(block);
}
