/*
 * symbolset.cpp -- translations between PCL symbol sets and WinAnsi.
 *
 * The PDF fonts are drawn in the WinAnsi encoding, while the width tables
 * (and downloaded bitmaps) are indexed by each font's own symbol set.  A
 * printed byte therefore has two codes: the text code written into the PDF
 * string and the font code used for widths and bitmaps.  Symbol sets are
 * held as number * 32 + (letter - 64), so 8U is 277.
 */
#include "fonts.h"

#include "../base/base.h"

/* Codes 128-255 of each set as WinAnsi codes; several codes may share one
   WinAnsi code (box drawing and shading become 32, 124, 45, 43, 61, 127). */
static const uint8_t Roman8ToAnsi[128] = {
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    160, 192, 194, 200, 202, 203, 206, 207, 180, 96,  94,  168, 126, 217, 219, 163,
    175, 221, 253, 176, 199, 231, 209, 241, 161, 191, 164, 163, 165, 167, 131, 162,
    226, 234, 244, 251, 225, 233, 243, 250, 224, 232, 242, 249, 228, 235, 246, 252,
    197, 238, 216, 198, 229, 237, 248, 230, 196, 236, 214, 220, 201, 239, 223, 212,
    193, 195, 227, 208, 100, 205, 204, 211, 210, 213, 245, 138, 154, 218, 159, 255,
    222, 254, 183, 181, 182, 190, 173, 188, 189, 170, 186, 171, 127, 187, 177, 160,
};

static const uint8_t PC8ToAnsi[128] = {
    199, 252, 233, 226, 228, 224, 229, 231, 234, 235, 232, 239, 238, 236, 196, 197,
    201, 230, 198, 244, 246, 242, 251, 249, 255, 214, 220, 231, 163, 165, 80,  102,
    225, 237, 243, 250, 241, 209, 170, 186, 191, 32,  172, 189, 188, 161, 171, 187,
    127, 127, 127, 124, 124, 124, 124, 32,  32,  32,  32,  32,  32,  32,  32,  32,
    32,  32,  32,  32,  45,  43,  32,  32,  32,  32,  32,  32,  32,  61,  32,  32,
    32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  127, 32,  32,  32,  32,
    97,  223, 99,  32,  69,  32,  181, 32,  32,  32,  32,  100, 32,  32,  32,  32,
    32,  177, 32,  190, 182, 167, 247, 32,  176, 183, 183, 32,  110, 178, 32,  32,
};

static const uint8_t PC850ToAnsi[128] = {
    199, 252, 233, 226, 228, 224, 229, 231, 234, 235, 232, 239, 238, 236, 196, 197,
    201, 230, 198, 244, 246, 242, 251, 249, 255, 214, 220, 248, 163, 216, 215, 102,
    225, 237, 243, 250, 241, 209, 170, 186, 191, 174, 172, 189, 188, 161, 171, 187,
    127, 127, 127, 124, 124, 193, 194, 192, 169, 32,  32,  32,  32,  162, 165, 32,
    32,  32,  32,  32,  32,  43,  227, 195, 32,  32,  32,  32,  32,  61,  32,  164,
    240, 208, 202, 203, 200, 185, 205, 206, 207, 32,  32,  127, 32,  166, 204, 32,
    211, 223, 212, 210, 245, 213, 181, 254, 222, 218, 219, 217, 253, 221, 175, 180,
    173, 177, 32,  190, 182, 167, 247, 184, 176, 168, 183, 185, 179, 178, 32,  32,
};

struct CodePair {
    uint8_t Code;   /* in the set */
    uint8_t Ansi;   /* WinAnsi */
};

/* German ISO 21 (1G): eight ASCII positions stand for national characters. */
static const CodePair GermanSubstitution[] = {
    {64, 167}, {91, 196}, {92, 214}, {93, 220}, {123, 228}, {124, 246}, {125, 252}, {126, 223},
};

/* The sets translated by their own tables rather than through Unicode,
   one row each.  A set's character at a code is High for the codes from
   128, else Low's substitute, else the code itself.  Graphic is a control
   code the set prints as a character: it counts for the text written and
   for the font's own code of a WinAnsi code, not when one font code is
   turned into another.  Latin1 sets are the WinAnsi side of the
   translations between two sets.  CodeShift marks the set whose downloaded
   driver fonts hold their characters three codes above WinAnsi. */
struct SymbolSetRule {
    int Set;
    const uint8_t *High;        /* 128 entries, or null */
    const CodePair *Low;
    int LowCount;
    CodePair Graphic;           /* {0, 0}: none */
    int Latin1;
    int CodeShift;
};

static const SymbolSetRule SymbolSetRules[] = {
    {SYMSET_8U, Roman8ToAnsi, nullptr, 0, {0, 0}, 0, 0},
    {SYMSET_10U, PC8ToAnsi, nullptr, 0, {21, 167}, 0, 0},   /* 21 is the section sign */
    {SYMSET_12U, PC850ToAnsi, nullptr, 0, {0, 0}, 0, 0},
    {SYMSET_1G, nullptr, GermanSubstitution, 8, {0, 0}, 0, 0},
    {SYMSET_0N, nullptr, nullptr, 0, {0, 0}, 1, 0},
    {SYMSET_9U, nullptr, nullptr, 0, {0, 0}, 1, 1},
};

static const SymbolSetRule *SymbolRuleOf(int set)
{
    for (const SymbolSetRule &r : SymbolSetRules)
        if (r.Set == set) return &r;
    return nullptr;
}

/* The set has a table of its own (it is not one of the WinAnsi sides). */
static int SymbolTranslated(const SymbolSetRule *r)
{
    return r && (r->High || r->Low);
}

static int SymbolIsLatin1(const SymbolSetRule *r)
{
    return r && r->Latin1;
}

/* The WinAnsi code of a code of the set. */
static int SymbolToAnsi(const SymbolSetRule *r, int code)
{
    if (r->High && code >= 128 && code <= 255) return r->High[code - 128];
    for (int i = 0; i < r->LowCount; i++)
        if (r->Low[i].Code == code) return r->Low[i].Ansi;
    return code;
}

/* The first code of the set that stands for the WinAnsi code, or the code
   itself when none does. */
static int SymbolFromAnsi(const SymbolSetRule *r, int code)
{
    for (int i = 0; i < r->LowCount; i++)
        if (r->Low[i].Ansi == code) return r->Low[i].Code;
    if (r->High && code >= 128)
        for (int c = 128; c <= 255; c++)
            if (r->High[c - 128] == code) return c;
    return code;
}

/* Unicode of the WinAnsi codes 128-159 (0: unused). */
static const uint16_t WinAnsiHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

/* The WinAnsi code of a Unicode character, or -1 when WinAnsi lacks it. */
static int SymbolAnsiOfUnicode(int u)
{
    if ((u >= 32 && u < 127) || (u >= 160 && u <= 255)) return u;
    for (int i = 0; i < 32; i++)
        if (u != 0 && WinAnsiHigh[i] == u) return 128 + i;
    return -1;
}

static const UnicodeSymbolSet *SymbolUnicodeSet(int set)
{
    for (const UnicodeSymbolSet &s : UnicodeSymbolSets)
        if (s.Value == set) return &s;
    return nullptr;
}

/* Index in ExtraGlyphs of a character, or -1 (for 0 too).  The table
   holds exactly the characters of the sets that the built-in fonts cannot
   print as WinAnsi text with a known width. */
static int SymbolExtraGlyph(int u)
{
    int lo = 0, hi = EXTRA_GLYPHS - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        if (ExtraGlyphs[mid].Unicode == u) return mid;
        if (ExtraGlyphs[mid].Unicode < u) lo = mid + 1;
        else hi = mid - 1;
    }
    return -1;
}

/* For the sets held as Unicode: the WinAnsi code of the byte's character,
   or -1 when the set has no character there or WinAnsi lacks it (such a
   byte is drawn through ExtraGlyphs or, when no table knows it, printed
   unchanged as before). */
static int SymbolUnicodeSetAnsi(int byte, const UnicodeSymbolSet *set)
{
    int u = set->Unicode[byte & 0xFF];
    return u ? SymbolAnsiOfUnicode(u) : -1;
}

/* Downloaded driver fonts marked CodeShift hold their Windows Latin 1
   characters three codes above the WinAnsi code; -NOUNI turns this off. */
static int SymbolShiftActive(const SymbolSetRule *r, int codeShift)
{
    return r && r->CodeShift && codeShift == 1 && Settings.UnicodeShift;
}

int SymbolTextCode(int byte, int requestedSet, int codeShift)
{
    const SymbolSetRule *r = SymbolRuleOf(requestedSet);
    if (SymbolTranslated(r)) {
        if (r->Graphic.Code && byte == r->Graphic.Code) return r->Graphic.Ansi;
        return SymbolToAnsi(r, byte);
    }
    if (const UnicodeSymbolSet *set = SymbolUnicodeSet(requestedSet)) {
        int ansi = SymbolUnicodeSetAnsi(byte, set);
        return ansi >= 0 ? ansi : byte;
    }
    if (SymbolShiftActive(r, codeShift)) {
        if (byte == 165) return 163;
        return byte - 3 < 0 ? byte : byte - 3;
    }
    return byte;
}

int SymbolFontCode(int byte, int requestedSet, const FontRecord *font)
{
    int fontSet = font->SymbolSet;
    /* Every translation below is between two different sets. */
    if (fontSet == requestedSet) return byte;
    const SymbolSetRule *request = SymbolRuleOf(requestedSet), *own = SymbolRuleOf(fontSet);
    /* A translated set and a Latin 1 set meet through the table. */
    if (SymbolTranslated(request) && SymbolIsLatin1(own)) return SymbolToAnsi(request, byte);
    if (SymbolIsLatin1(request) && SymbolTranslated(own)) return SymbolFromAnsi(own, byte);
    /* A set held as Unicode reaches a Latin 1 font, or one in Roman-8 (the
       built-in fonts' set), through the WinAnsi code of its character. */
    const UnicodeSymbolSet *set = SymbolUnicodeSet(requestedSet);
    int ansi = set ? SymbolUnicodeSetAnsi(byte, set) : -1;
    if (ansi >= 0 && SymbolIsLatin1(own)) return ansi;
    if (ansi >= 0 && fontSet == SYMSET_8U) return SymbolFromAnsi(own, ansi);
    return byte;
}

int SymbolFontCodeOfAnsi(int code, const FontRecord *font)
{
    const SymbolSetRule *r = SymbolRuleOf(font->SymbolSet);
    if (SymbolTranslated(r)) {
        if (r->Graphic.Code && code == r->Graphic.Ansi) return r->Graphic.Code;
        return SymbolFromAnsi(r, code);
    }
    if (SymbolShiftActive(r, font->CodeShift)) {
        if (code == 165) return 167;
        return code + 3 > 255 ? code : code + 3;
    }
    return code;
}

/* A job switches between a few fonts and sets, so a handful of maps serve
   it; the oldest is refilled when a new pairing comes up. */
enum { SYMBOL_MAPS = 8 };
static SymbolMap SymbolMaps[SYMBOL_MAPS];
static int SymbolMapsFilled, SymbolMapNext;

const SymbolMap *SymbolMapFor(int requestedSet, const FontRecord *font)
{
    for (int i = 0; i < SymbolMapsFilled; i++) {
        const SymbolMap *m = &SymbolMaps[i];
        if (m->RequestedSet == requestedSet && m->FontSet == font->SymbolSet &&
            m->CodeShift == font->CodeShift && m->UnicodeShift == Settings.UnicodeShift)
            return m;
    }
    SymbolMap *m = &SymbolMaps[SymbolMapNext];
    SymbolMapNext = (SymbolMapNext + 1) % SYMBOL_MAPS;
    if (SymbolMapsFilled < SYMBOL_MAPS) SymbolMapsFilled++;
    m->RequestedSet = requestedSet;
    m->FontSet = font->SymbolSet;
    m->CodeShift = font->CodeShift;
    m->UnicodeShift = Settings.UnicodeShift;
    /* Every translation keeps a byte within 0 to 255. */
    const UnicodeSymbolSet *set = font->SymbolSet != requestedSet ? SymbolUnicodeSet(requestedSet) : nullptr;
    for (int b = 0; b < 256; b++) {
        m->Text[b] = static_cast<uint8_t>(SymbolTextCode(b, requestedSet, font->CodeShift));
        m->Font[b] = static_cast<uint8_t>(SymbolFontCode(b, requestedSet, font));
        m->Glyph[b] = set ? static_cast<uint16_t>(SymbolExtraGlyph(set->Unicode[b]) + 1) : 0;
    }
    return m;
}

void SymbolUserDefinedSets()
{
    LogOnce(ONCE_USER_SYMBOL_SETS, "File contains user downloadable symbol sets");
}
