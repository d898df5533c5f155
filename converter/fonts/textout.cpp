/*
 * textout.cpp -- printable bytes to PDF page content.
 *
 * Characters of built-in fonts, and of soft fonts drawn as a substitute PDF
 * font, go into PDF text objects: a run of characters shares one object,
 * placed once and then spaced by the PDF font's own widths plus a character
 * spacing (Tc) that reproduces the PCL pitch.  Characters of bitmap soft
 * fonts become inline image masks.  The PCL cursor advances by the widths
 * known here, independently of how the PDF viewer spaces the text.
 */
#include "fonts.h"

#include "../base/base.h"
#include "../graphics/graphics.h"
#include "../pdf/pdf.h"

#include <cmath>
#include <cstdio>
#include <cstring>

enum { HEX_BYTES_PER_LINE = 38 };

void PDF_EndText()
{
    if (!PCL.TextOpen) return;
    Stream *target = PCL.TextInPreStream ? &PDF.PagePreStream : &PDF.PageStream;
    /* Written in one piece, as the opening is: rotated text was drawn
       inside a saved graphics state, and a grey fill goes back to black. */
    struct Ending {
        const char *Text;
        uint32_t Length;
    };
    static const Ending Endings[2][2] = {
        {{") Tj ET\r\n", 9}, {") Tj ET 0 g\r\n", 13}},
        {{") Tj ET Q\r\n", 11}, {") Tj ET Q 0 g\r\n", 15}},
    };
    const Ending &end = Endings[PCL.PrintDirection != 0][PCL.GreyActive != 0];
    StreamWrite(target, end.Text, end.Length);
    PCL.GreyActive = 0;
    PDF_ResetColour(target);
    PDF.PageHasContent = 1;
    PCL.TextOpen = 0;
}

/* Advance of one character in PCL units: its width for a proportional font
   that knows it, else one HMI (always for the space). */
static double TextCharAdvance(const FontRecord *font, double scale, int spacing, int code)
{
    double width;
    if (spacing != 0 && code != 32 && FontCharWidthOf(font, code, scale, &width))
        return PCL.UnitsPerInch * width;
    return PCL.UnitsPerInch * PCL.HMI;
}

/* The grey in which a new text object is filled, from the current pattern
   and the transparency modes; returns 0 when no grey applies.  A shaded
   opaque text is sent to the pre-stream, under the page's other content. */
static int TextGrey(double *grey)
{
    if (PCL.PatternTransparency == 1 && PCL.Pattern == 1) {
        *grey = 1.0;
        PCL.GreyActive = 1;
        return 1;
    }
    if (PCL.PatternTransparency == 1 && PCL.Pattern == 2) {
        if (PCL.PatternId < 1) {
            *grey = 1.0;
            PCL.GreyActive = 1;
            return 1;
        }
        if (PCL.PatternId <= 99) {
            *grey = (100 - PCL_ShadeLevel(PCL.PatternId)) / 100.0;
            PCL.GreyActive = 1;
            return 1;
        }
        PCL.GreyActive = 0;
        return 0;
    }
    if (PCL.SourceTransparency == 0 && PCL.PatternTransparency == 0) {
        if (PCL.Pattern == 1) {
            *grey = 1.0;
            PCL.GreyActive = 1;
            return 1;
        }
        if (PCL.Pattern == 2 && PCL.PatternId >= 1 && PCL.PatternId <= 99) {
            *grey = (100 - PCL_ShadeLevel(PCL.PatternId)) / 100.0;
            PCL.GreyActive = 1;
            PCL.TextInPreStream = 1;
            return 1;
        }
    }
    return 0;
}

static Stream *TextStream()
{
    return PCL.TextInPreStream ? &PDF.PagePreStream : &PDF.PageStream;
}

/* The operators that open a text object are put together here and written
   in one piece: a job opens one for nearly every positioned word. */
struct TextHeader {
    char Text[4 * FIXED_TEXT_SIZE];
    size_t Length = 0;
    void Put(const char *text)
    {
        size_t n = strlen(text);
        memcpy(Text + Length, text, n);
        Length += n;
    }
    void PutInt(int v)
    {
        char digits[12];
        int n = 0;
        unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
        do digits[n++] = (char)('0' + u % 10); while (u /= 10);
        if (v < 0) Text[Length++] = '-';
        while (n > 0) Text[Length++] = digits[--n];
    }
    void PutFixed(double v, int prec)
    {
        Length += StreamFormatFixed(Text + Length, v, prec);
    }
    /* Most numbers of a text object were written shortly before: the font
       size, the character spacing and the baseline of the object before
       (a line's left edge seldom is).  A memo keeps the text of the last
       few values of one kind (compared bit for bit, so -0 and 0 stay
       apart). */
    struct Memo {
        enum { ENTRIES = 4, TEXT = 16 };
        struct Entry {
            uint64_t Bits;
            int Prec = -1;
            char Text[TEXT];
            size_t Length;
        };
        Entry Entries[ENTRIES];
        unsigned Next = 0;
    };
    void PutFixed(double v, int prec, Memo &memo)
    {
        uint64_t bits;
        memcpy(&bits, &v, sizeof bits);
        for (const Memo::Entry &e : memo.Entries) {
            if (e.Bits == bits && e.Prec == prec) {
                memcpy(Text + Length, e.Text, Memo::TEXT);
                Length += e.Length;
                return;
            }
        }
        size_t n = StreamFormatFixed(Text + Length, v, prec);
        if (n <= Memo::TEXT) {
            Memo::Entry &e = memo.Entries[memo.Next++ % Memo::ENTRIES];
            e.Bits = bits;
            e.Prec = prec;
            memcpy(e.Text, Text + Length, Memo::TEXT);
            e.Length = n;
        }
        Length += n;
    }
};
static TextHeader::Memo SizeMemo, SpacingMemo, BaselineMemo;

/* ---- glyphs beyond WinAnsi
 *
 * A built-in font prints the characters that WinAnsi (with a width the
 * font's table knows) cannot carry through two more resources: "Fo<i>X",
 * the same base font with an encoding whose /Differences name those
 * glyphs at codes given in order of first use, and "Fo<i>S", Symbol, for
 * the mathematical glyphs that text designs lack.  The open text object
 * switches between them with Tf.
 */

enum { TEXT_WINANSI, TEXT_EXTRA, TEXT_SYMBOL };
static int TextResource;        /* the resource the open text object draws with */
static double TextSize;         /* the open text object's font size */

enum { EXTRA_CODES = 255 };     /* codes 1-255 of a second resource */
struct FontExtraGlyphs {
    uint8_t CodeOf[EXTRA_GLYPHS];       /* 0: no code given yet */
    uint16_t GlyphAtCode[256];          /* 1 + glyph index */
    int Codes;
    uint16_t GlyphAtSymbolCode[256];    /* 1 + glyph index */
    int UsesSymbol;
};
static FontExtraGlyphs ExtraUse[BUILTIN_FONTS];
/* The columns (PCL units) of the last left and right bracket corners. */
static double LeftCornerX, RightCornerX;

/* UnderlineStartX and Y while no character was printed since underlining
   began. */
static const double UNDERLINE_UNMARKED = -999;

static void TextForgetUnderlineStart()
{
    PCL.UnderlineStartX = PCL.UnderlineStartY = UNDERLINE_UNMARKED;
}

static int TextUnderlineMarked()
{
    return !(PCL.UnderlineStartX == UNDERLINE_UNMARKED && PCL.UnderlineStartY == UNDERLINE_UNMARKED);
}

void TextStart()
{
    PCL.TextOpen = 0;
    PCL.TextInPreStream = 0;
    PCL.GreyActive = 0;
    TextForgetUnderlineStart();
    memset(ExtraUse, 0, sizeof ExtraUse);
    LeftCornerX = RightCornerX = -1e9;
}

int TextExtraCodes(int font)
{
    return font >= 0 && font < BUILTIN_FONTS ? ExtraUse[font].Codes : 0;
}

int TextUsesSymbol(int font)
{
    return font >= 0 && font < BUILTIN_FONTS ? ExtraUse[font].UsesSymbol : 0;
}

int TextExtraGlyphAt(int font, int code)
{
    return TextExtraCodes(font) && code >= 0 && code <= 255 ? ExtraUse[font].GlyphAtCode[code] - 1 : -1;
}

int TextSymbolGlyphAt(int font, int code)
{
    return TextUsesSymbol(font) && code >= 0 && code <= 255 ? ExtraUse[font].GlyphAtSymbolCode[code] - 1 : -1;
}

static void TextBeginObject(Stream *stream, FontRecord *font)
{
    const FontRecord *request = ActiveRequest();
    double x = PCL_PageX(PCL.CursorX), y = PCL_PageY(PCL.CursorY);
    if (PCL.PrintDirection != 0) {
        StreamWriteText(stream, "q ");
        PDF_WriteRotation(stream, PCL.PrintDirection, x, y);
    }
    font->UseCount++; /* the PDF writer emits a resource for every used font */

    /* A scalable fixed-pitch font is sized to the requested pitch, not to
       the requested height. */
    double size = font->Scalable ? request->Height : font->Height;
    if (font->Scalable && font->Spacing == 0 && std::fabs(std::trunc(request->Pitch)) > 0)
        size = font->Pitch * font->Height / request->Pitch;
    TextHeader h;
    h.Put("BT /Fo");
    h.PutInt(PCL.CurrentFont);
    h.Put(" ");
    h.PutFixed(size, 2, SizeMemo);
    h.Put(" Tf ");
    TextResource = TEXT_WINANSI;
    TextSize = size;
    if (PCL.PrintDirection == 0) {
        h.PutFixed(x, 2);
        h.Put(" ");
        h.PutFixed(y, 2, BaselineMemo);
        h.Put(" Td ");
    }

    if (font->Spacing != 0) {
        h.Put("0 Tc ");
    } else if (request->Pitch > 0.001 && font->Pitch > 0.001 && font->Height > 0.001) {
        /* natural: inches per character as the base font draws them; the
           spacing makes up the difference to the HMI, in points. */
        double natural = font->Scalable ? font->Pitch / (request->Pitch * 10)
                                        : 10 / (font->Pitch * font->Height);
        h.PutFixed((PCL.HMI - natural) * 72, 3, SpacingMemo);
        h.Put(" Tc ");
    }
    h.Put("(");
    StreamWrite(stream, h.Text, (uint32_t)h.Length);
    PCL.LastAdvance = 0;
    PDF.PageHasContent = 1;
}

static void TextOpenObject(FontRecord *font)
{
    PCL.TextInPreStream = 0;
    double grey = 1.0;
    int greyApplies = TextGrey(&grey);
    Stream *stream = TextStream();
    if (greyApplies) StreamPrintf(stream, "%.2f g ", grey);
    PCL_SetFillColour(stream, greyApplies ? grey : 1.0);
    TextBeginObject(stream, font);
    PCL.TextOpen = 1;
}

/* Ends the open string and continues in another resource of the font. */
static void TextSelectResource(int resource)
{
    if (TextResource == resource) return;
    static const char *const Suffix[3] = {"", "X", "S"};
    TextHeader h;
    h.Put(") Tj /Fo");
    h.PutInt(PCL.CurrentFont);
    h.Put(Suffix[resource]);
    h.Put(" ");
    h.PutFixed(TextSize, 2, SizeMemo);
    h.Put(" Tf (");
    StreamWrite(TextStream(), h.Text, (uint32_t)h.Length);
    TextResource = resource;
}

/* One code (0 to 255) into the open string. */
static void TextWriteCode(int code)
{
    PDF_WriteChar(TextStream(), code);
    PDF.PageHasContent = 1;
}

/* Appends one WinAnsi code to the open text object, opening one first. */
static void TextPut(int code, FontRecord *font)
{
    if (!PCL.TextOpen) {
        if (code == 32) return; /* leading spaces only move the cursor */
        TextOpenObject(font);
    }
    TextSelectResource(TEXT_WINANSI);
    TextWriteCode(code);
}

/* Symbol's bracket pieces have their stroke at the left of the cell for a
   left bracket and at the right for a right one, but Math-8 prints the
   extension of both with one glyph.  An extension is drawn on the side
   of the corner last drawn in its column (groff sets a column's pieces
   within a few hundredths of a point of one x); elsewhere as its glyph
   says. */
enum {
    SYMBOL_BRACKET_LEFT_TOP = 233, SYMBOL_BRACKET_LEFT_EX = 234, SYMBOL_BRACKET_LEFT_BOTTOM = 235,
    SYMBOL_BRACKET_RIGHT_TOP = 249, SYMBOL_BRACKET_RIGHT_EX = 250, SYMBOL_BRACKET_RIGHT_BOTTOM = 251,
};
static int TextBracketSideCode(int code)
{
    const double column = PCL.UnitsPerInch / 720;       /* a tenth of a point */
    switch (code) {
    case SYMBOL_BRACKET_LEFT_TOP: case SYMBOL_BRACKET_LEFT_BOTTOM:
        LeftCornerX = PCL.CursorX;
        return code;
    case SYMBOL_BRACKET_RIGHT_TOP: case SYMBOL_BRACKET_RIGHT_BOTTOM:
        RightCornerX = PCL.CursorX;
        return code;
    case SYMBOL_BRACKET_LEFT_EX: case SYMBOL_BRACKET_RIGHT_EX:
        if (std::fabs(PCL.CursorX - LeftCornerX) < column) return SYMBOL_BRACKET_LEFT_EX;
        if (std::fabs(PCL.CursorX - RightCornerX) < column) return SYMBOL_BRACKET_RIGHT_EX;
        return code;
    default:
        return code;
    }
}

/* Draws glyph g of ExtraGlyphs with the current built-in font: a ligature
   as its letters, a mathematical glyph from Symbol, any other through the
   font's second resource.  When the second resource has no code left,
   the byte prints as a code no table knows. */
static void TextGlyphPut(int g, FontRecord *font, int byte)
{
    const ExtraGlyph &glyph = ExtraGlyphs[g];
    if (glyph.Letters[0]) {
        for (const char *c = glyph.Letters; *c; c++) TextPut((unsigned char)*c, font);
        return;
    }
    FontExtraGlyphs &use = ExtraUse[PCL.CurrentFont];
    int resource = TEXT_SYMBOL, code = TextBracketSideCode(glyph.SymbolCode);
    if (code) {
        use.GlyphAtSymbolCode[code] = (uint16_t)(g + 1);
        use.UsesSymbol = 1;
    } else {
        if (!use.CodeOf[g]) {
            if (use.Codes >= EXTRA_CODES) {
                TextPut(byte, font);
                return;
            }
            use.CodeOf[g] = (uint8_t)++use.Codes;
            use.GlyphAtCode[use.Codes] = (uint16_t)(g + 1);
        }
        resource = TEXT_EXTRA;
        code = use.CodeOf[g];
    }
    if (!PCL.TextOpen) TextOpenObject(font);
    TextSelectResource(resource);
    TextWriteCode(code);
}

/* PC-8 code 196 is a horizontal line: drawn as a bar across the character
   cell, a little below the middle of the x-height. */
static void TextDrawLineCharacter(const FontRecord *font)
{
    double h = ActiveRequest()->Height * PCL.UnitsPerInch / 72;
    PDF_EndText();
    PDF_FillRectangle(PCL.CursorX, PCL.CursorY - 0.4 * 0.667 * h, TextCharAdvance(font, FontHeightScale(font), 1, 48),
                      h / 20, 1);
    PDF.PageHasContent = 1;
}

/* The radical extender (the Adobe Glyph List's private code for Symbol's
   radicalex) is a piece of a root's bar.  A LaserJet's extender fills its
   character cell, so that the pieces groff sets one cell apart make one
   bar, but Symbol's is drawn for PostScript's narrower pieces and leaves
   gaps; and Symbol's radical sign ends 0.24 em short of the LaserJet
   sign's cell, where the first piece begins.  So the piece is drawn as a
   rule at the height of Symbol's bar, across its cell and back over those
   0.24 em (over the sign, or over the piece before it), and its glyph is
   kept as invisible text (render mode 3), so that the text reads as it
   did with the glyph drawn. */
enum { RADICAL_EXTENDER = 0xF8E5 };
static void TextDrawRadicalBar(int g, FontRecord *font, int byte, double advance)
{
    double em = ActiveRequest()->Height * PCL.UnitsPerInch / 72;
    double reach = 0.24 * em;
    PDF_EndText();
    PDF_FillRectangle(PCL.CursorX - reach, PCL.CursorY - 0.913 * em, advance + reach, 0.056 * em, 1);
    TextOpenObject(font);
    StreamWriteText(TextStream(), ") Tj 3 Tr (");
    TextGlyphPut(g, font, byte);
    StreamWriteText(TextStream(), ") Tj 0 Tr (");
}

static const CharBitmap *TextFontBitmap(const FontRecord *font, int code)
{
    return code >= 0 && code <= 255 ? font->Chars[code] : nullptr;
}

/* One downloaded character as an inline image mask, hex encoded. */
static void TextDrawCharBitmap(const FontRecord *font, int code)
{
    const CharBitmap *b = TextFontBitmap(font, code);
    if (!b || b->Width == 0 || b->Height == 0 || !b->Bits) return;
    /* One character may draw megabytes, and a text run does not go back
       to the interpreter loop between characters: the bound on the page
       content is looked at here as well. */
    if (PDF_OutputFull()) return;
    PDF_EndText();
    Stream *stream = &PDF.PageStream;
    double k = PCL.UnitsPerInch / FontResolution(font); /* PCL units per dot */
    double w = b->Width * k, h = b->Height * k;
    StreamWriteText(stream, "q ");
    double x = 0, y = 0;
    if (b->Orientation == 1) {
        PDF_WriteRotation(stream, 3, PCL_PageX(PCL.CursorX) + PCL_ToPoints(h),
                          PCL_PageY(PCL.CursorY + b->LeftOffset * k));
    } else {
        x = PCL_PageX(PCL.CursorX - b->LeftOffset * k);
        y = PCL_PageY(PCL.CursorY - b->TopOffset * k);
    }
    StreamPrintf(stream,
                 "%.2f 0 0 %.2f %.2f %.2f cm\r\nBI /W %i /H %i /BPC 1 /F [/AHx] /IM true ID\r\n",
                 PCL_ToPoints(w), -PCL_ToPoints(h), x, y, static_cast<int>(b->Width),
                 static_cast<int>(b->Height));

    /* The unit square is flipped (negative height), so the rows go bottom
       row first; a mask paints where its sample is 0, hence the inversion. */
    static const char Hex[] = "0123456789ABCDEF";
    char line[HEX_BYTES_PER_LINE * 2 + 2];
    int used = 0;
    for (uint32_t row = b->Height; row-- > 0;) {
        const uint8_t *bits = b->Bits + static_cast<size_t>(row) * b->BytesPerRow;
        for (uint32_t i = 0; i < b->BytesPerRow; i++) {
            uint8_t v = static_cast<uint8_t>(255 - bits[i]);
            line[used++] = Hex[v >> 4];
            line[used++] = Hex[v & 15];
            if (used == HEX_BYTES_PER_LINE * 2) {
                line[used++] = '\r';
                line[used++] = '\n';
                StreamWrite(stream, line, used);
                used = 0;
            }
        }
    }
    if (used > 0) StreamWrite(stream, line, used);
    StreamWriteText(stream, ">");
    if (used > 0) StreamWriteText(stream, "\r\n");
    StreamWriteText(stream, "EI Q\r\n");
    PDF.PageHasContent = 1;
}

/* -OUTLINE: a grey box of the character's size, under the other content. */
static void TextDrawCharBox(const FontRecord *font, int code)
{
    const CharBitmap *b = TextFontBitmap(font, code);
    if (!b) return;
    PDF_EndText();
    Stream *stream = &PDF.PagePreStream;
    double k = PCL.UnitsPerInch / FontResolution(font);
    uint32_t height = b->Height > 2000 ? b->Width : b->Height;
    double w = b->Width * k, h = height * k;
    double x = 0, y = 0;
    if (b->Orientation == 1) {
        StreamWriteText(stream, "q ");
        PDF_WriteRotation(stream, 3, PCL_PageX(PCL.CursorX) + PCL_ToPoints(h),
                          PCL_PageY(PCL.CursorY + b->LeftOffset * k));
    } else {
        x = PCL_PageX(PCL.CursorX - b->LeftOffset * k);
        y = PCL_PageY(PCL.CursorY - b->TopOffset * k);
    }
    StreamPrintf(stream, "%.2f g ", 0.50);
    StreamPrintf(stream, "%.2f %.2f %.2f %.2f re f ", x, y, PCL_ToPoints(w), -PCL_ToPoints(h));
    StreamWriteText(stream, "0 g\r\n");
    if (b->Orientation == 1) StreamWriteText(stream, "Q\r\n");
    PDF.PageHasContent = 1;
}

/* The first character printed after underlining was switched on marks
   where the underline starts. */
static void TextMarkUnderlineStart()
{
    if (PCL.Underline && !TextUnderlineMarked()) {
        PCL.UnderlineStartX = PCL.CursorX;
        PCL.UnderlineStartY = PCL.CursorY;
    }
}

/* What each byte does in the open text object of the runs that carry the
   table's number, worked out at its first use (a run's bytes repeat: a
   line of text has a few dozen distinct ones): the WinAnsi code it prints
   as, PLAIN_GENERAL where it needs the general path, PLAIN_UNKNOWN until
   it is worked out (no code below 32 prints as itself), and how far it
   moves the cursor (TextRunAdvance of its font code).  Run 0 is no run's. */
enum { PLAIN_GENERAL = 0, PLAIN_UNKNOWN = 1 };
static struct {
    uint32_t Run;
    uint8_t Code[256];
    double Advance[256];
} PlainBytes;
static uint32_t TextRuns;

/* What the entries of a run follow from.  A run of a built-in font whose
   key equals the last run's takes that run's number, so its entries hold
   on: a built-in font's widths do not change while the font table stands
   (a rebuilt table has a new version), and a symbol map's codes follow
   from the sets and shifts that pick it.  Downloaded fonts, whose widths
   a character download changes, number each run anew. */
struct TextRunKey {
    const FontRecord *Font;
    uint32_t FontTable;
    int RequestedSet, FontSet, CodeShift, UnicodeShift, Spacing, HasGlyphs;
    double Scale, Resolution, HmiAdvance, UnitsPerInch;
};
static TextRunKey LastRunKey;

static int TextSameBits(double a, double b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

/* The key of run, with the font table's version.  Compared field by field
   from where the values stand (the reals bit for bit): a key put together
   in a local first would be read back across its small stores, which
   waits for them. */
static int TextRunKeyHolds(const TextRunKey &k, const TextRun *run, uint32_t table)
{
    return k.Font == run->Font && k.FontTable == table && k.RequestedSet == run->RequestedSet &&
           k.FontSet == run->Map->FontSet && k.CodeShift == run->Map->CodeShift &&
           k.UnicodeShift == run->Map->UnicodeShift && k.Spacing == run->Font->Spacing &&
           k.HasGlyphs == (run->Glyphs != nullptr) && TextSameBits(k.Scale, run->Scale) &&
           TextSameBits(k.Resolution, run->Resolution) && TextSameBits(k.HmiAdvance, run->HmiAdvance) &&
           TextSameBits(k.UnitsPerInch, PCL.UnitsPerInch);
}

static uint32_t TextNumberRun(const TextRun *run)
{
    uint32_t table = FontTableVersion();
    if (run->Font->Id == -1 && TextRunKeyHolds(LastRunKey, run, table)) return TextRuns;
    TextRunKey &key = LastRunKey;
    key.Font = run->Font;
    key.FontTable = table;
    key.RequestedSet = run->RequestedSet;
    key.FontSet = run->Map->FontSet;
    key.CodeShift = run->Map->CodeShift;
    key.UnicodeShift = run->Map->UnicodeShift;
    key.Spacing = run->Font->Spacing;
    key.HasGlyphs = run->Glyphs != nullptr;
    key.Scale = run->Scale;
    key.Resolution = run->Resolution;
    key.HmiAdvance = run->HmiAdvance;
    key.UnitsPerInch = PCL.UnitsPerInch;
    if (++TextRuns == 0) {
        /* After 2^32 runs the numbers start again: no entry may match. */
        PlainBytes.Run = 0;
        TextRuns = 1;
    }
    return TextRuns;
}

int TextStartRun(TextRun *run)
{
    run->Font = CurrentFontRecord();
    run->RequestedSet = ActiveRequest()->SymbolSet;
    if (!run->Font) return 0;
    run->Map = SymbolMapFor(run->RequestedSet, run->Font);
    run->Scale = FontHeightScale(run->Font);
    run->Resolution = FontResolution(run->Font);
    run->HmiAdvance = PCL.UnitsPerInch * PCL.HMI;
    run->PlainText = (run->Font->Id == -1 || run->Font->Substitute == 1) && !PCL.Underline &&
                     PCL.PrintDirection == 0;
    /* Downloaded fonts hold their own characters at their own codes. */
    run->Glyphs = run->Font->Id == -1 && PCL.CurrentFont < BUILTIN_FONTS ? run->Map->Glyph : nullptr;
    run->Number = TextNumberRun(run);
    return 1;
}

/* TextCharAdvance with what holds for the whole run taken from it; the
   arithmetic is the same, so the cursor lands on the same positions. */
static inline double TextRunAdvance(const TextRun *run, int code)
{
    const FontRecord *font = run->Font;
    if (font->Spacing != 0 && code != 32) {
        int32_t w = font->Widths[code];
        if (w != 0) return PCL.UnitsPerInch * ((w == -1 ? 0 : w) / run->Resolution * run->Scale);
    }
    return run->HmiAdvance;
}

/* Advance of glyph g of ExtraGlyphs: the design's width at the requested
   size for a proportional font, one HMI for a fixed one. */
static double TextGlyphAdvance(const TextRun *run, int g)
{
    const ExtraGlyph &glyph = ExtraGlyphs[g];
    if (run->Font->Spacing == 0) return run->HmiAdvance;
    if (glyph.Letters[0]) {
        double advance = 0;
        for (const char *c = glyph.Letters; *c; c++) advance += TextRunAdvance(run, (unsigned char)*c);
        return advance;
    }
    int base = run->Font->BaseFont >= 0 && run->Font->BaseFont < 12 ? run->Font->BaseFont : 0;
    return PCL.UnitsPerInch * glyph.Widths[base] / 1000.0 * ActiveRequest()->Height / 72;
}

/* The open text object takes the run's characters as they are. */
static inline int TextRunWritesPlain(const TextRun *run)
{
    return run->PlainText && PCL.TextOpen && TextResource == TEXT_WINANSI;
}

/* The WinAnsi code byte prints as inside such a text object, or 0 when it
   needs the general path: a glyph beyond WinAnsi, a code the string must
   escape or that lies outside printable ASCII, the PC-8 line. */
static inline int TextPlainCode(const TextRun *run, int byte)
{
    if (run->Glyphs && run->Glyphs[byte]) return 0;
    int code = run->Map->Text[byte];
    if (code < 32 || code > 127 || code == '(' || code == ')' || code == '\\') return 0;
    if (run->RequestedSet == SYMSET_10U && byte == 196) return 0;
    return code;
}

/* Works out byte's entry for the run and gives its code. */
static int TextLearnPlainByte(const TextRun *run, int byte)
{
    /* Control bytes (all below 32, and 255) are the interpreter's. */
    int code = byte < 32 || byte == 255 ? PLAIN_GENERAL : TextPlainCode(run, byte);
    PlainBytes.Code[byte] = (uint8_t)code;
    PlainBytes.Advance[byte] = TextRunAdvance(run, run->Map->Font[byte]);
    return code;
}

size_t TextRunPlain(const TextRun *run, const uint8_t *bytes, size_t count)
{
    if (!TextRunWritesPlain(run)) return 0;
    if (PlainBytes.Run != run->Number) {
        PlainBytes.Run = run->Number;
        memset(PlainBytes.Code, PLAIN_UNKNOWN, sizeof PlainBytes.Code);
    }
    /* The codes go out in pieces of this size, made in the stream's own
       buffer where it has the room; the cursor is summed in a local, in
       the same order as one character at a time. */
    const size_t PIECE = 256;
    uint8_t local[PIECE];
    size_t taken = 0;
    double x = PCL.CursorX, advance = 0;
    Stream *stream = TextStream();
    for (;;) {
        size_t piece = count - taken < PIECE ? count - taken : PIECE, used = 0;
        uint8_t *reserved = StreamReserve(stream, (uint32_t)piece);
        uint8_t *codes = reserved ? reserved : local;
        for (; used < piece; used++) {
            int byte = bytes[taken + used];
            int code = PlainBytes.Code[byte];
            if (code == PLAIN_UNKNOWN) code = TextLearnPlainByte(run, byte);
            if (code == PLAIN_GENERAL) break;
            codes[used] = (uint8_t)code;
            advance = PlainBytes.Advance[byte];
            x += advance;
        }
        if (reserved) StreamCommitReserved(stream, (uint32_t)used);
        else StreamWrite(stream, local, (uint32_t)used);
        taken += used;
        if (used < piece || taken == count) break;
    }
    if (taken == 0) return 0;
    PDF.PageHasContent = 1;
    PCL.CursorX = x;
    PCL.LastAdvance = advance;
    return taken;
}

void TextRunOut(const TextRun *run, int byte)
{
    /* Most characters of a text job land in an open text object as
       themselves: that case is taken here without the general path's
       checks.  Everything else (opening a text object, escapes, bitmaps,
       the PC-8 line, other print directions) goes the general way. */
    byte &= 0xFF;
    int glyph = run->Glyphs ? run->Glyphs[byte] : 0;
    if (TextRunWritesPlain(run)) {
        int code = TextPlainCode(run, byte);
        if (code) {
            StreamPutByte(TextStream(), code);
            PDF.PageHasContent = 1;
            double advance = TextRunAdvance(run, run->Map->Font[byte]);
            PCL.CursorX += advance;
            PCL.LastAdvance = advance;
            return;
        }
    }
    TextMarkUnderlineStart();
    FontRecord *font = run->Font;
    int fontCode = run->Map->Font[byte];
    int textCode = run->Map->Text[byte];
    double advance = glyph ? TextGlyphAdvance(run, glyph - 1) : TextRunAdvance(run, fontCode);

    if (glyph && ExtraGlyphs[glyph - 1].Unicode == RADICAL_EXTENDER && PCL.PrintDirection == 0) {
        TextDrawRadicalBar(glyph - 1, font, textCode, advance);
    } else if (glyph) {
        TextGlyphPut(glyph - 1, font, textCode);
    } else if (font->Id == -1 || (font->Substitute == 1 && textCode <= 127)) {
        if (run->RequestedSet == SYMSET_10U && byte == 196)
            TextDrawLineCharacter(font);
        else
            TextPut(textCode, font);
    } else if (Settings.OutlineChars) {
        TextDrawCharBox(font, fontCode);
    } else {
        TextDrawCharBitmap(font, fontCode);
    }

    switch (PCL.PrintDirection) {
    case 1: PCL.CursorY -= advance; break;
    case 2: PCL.CursorX -= advance; break;
    case 3: PCL.CursorY += advance; break;
    default: PCL.CursorX += advance; break;
    }
    PCL.LastAdvance = advance;
}

void PDF_TextOut(int byte)
{
    TextRun run;
    if (TextStartRun(&run)) {
        TextRunOut(&run, byte);
        return;
    }
    TextMarkUnderlineStart();
    PointToBestFont(); /* reports the missing font */
    LogMessage(LOG_TECH, "PointToBestFont returned NULL in PDF_TextOut!");
}

void TextUnderlineOn()
{
    TextForgetUnderlineStart();
    PCL.Underline = 1;
}

void TextUnderlineOff()
{
    if (PCL.Underline && TextUnderlineMarked()) {
        double width = PCL.CursorX - PCL.UnderlineStartX;
        if (width > 0) {
            /* 5 % of the point size thick, two thicknesses below the baseline */
            double t = ActiveRequest()->Height * PCL.UnitsPerInch * 0.05 / 72;
            PDF_EndText();
            PDF_FillRectangle(PCL.UnderlineStartX, PCL.UnderlineStartY + 2 * t, width, t, 1);
        }
    }
    PCL.Underline = 0;
}
