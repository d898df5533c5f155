/*
 * fontobjects.cpp -- the PDF objects of the fonts a job used: for each its
 * widths, descriptor and font dictionary, and the resources for the glyphs
 * it printed beyond WinAnsi with their ToUnicode maps.  The document calls
 * these steps through the writer registered with PDF_SetFontObjects, so
 * that the PDF writer needs to know nothing of fonts.
 */
#include "fonts.h"

#include "../base/base.h"
#include "../pdf/pdf.h"

#include <cstdio>
#include <string>

/* Base font names by BaseFont index: TrueType names and Type 1 names (-MM). */
static const char *const BaseFontNamesTrueType[12] = {
    "CourierNew",    "CourierNew,Bold",    "CourierNew,Italic",    "CourierNew,BoldItalic",
    "Arial",         "Arial,Bold",         "Arial,Italic",         "Arial,BoldItalic",
    "TimesNewRoman", "TimesNewRoman,Bold", "TimesNewRoman,Italic", "TimesNewRoman,BoldItalic",
};

static const char *const BaseFontNamesType1[12] = {
    "Courier",     "Courier-Bold",      "Courier-Oblique",      "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold",    "Helvetica-Oblique",    "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",        "Times-Italic",         "Times-BoldItalic",
};


static int FontUsed(int i)
{
    return Fonts[i] && Fonts[i]->UseCount > 0;
}

/* ---- font object numbers
 *
 * Behind the last page come three objects for every used font, in font
 * table order; behind those, for each used font that printed glyphs
 * beyond WinAnsi, its second resource and that one's ToUnicode map, and
 * for each that printed Symbol glyphs, its Symbol resource and map.
 */

enum FontObject {
    FONT_WIDTHS, FONT_DESCRIPTOR, FONT_DICTIONARY, OBJECTS_PER_FONT,
    FONT_EXTRA = OBJECTS_PER_FONT, FONT_EXTRA_MAP, FONT_SYMBOL, FONT_SYMBOL_MAP
};

static int FontsFirst;                  /* the number of the first one */
static int UsedFonts;                   /* fonts with objects in this document */
static int FontOrdinal[MAX_FONTS];      /* a used font's place among them */
static int FontExtraFirst[MAX_FONTS];   /* its first object beyond the three */

static int PDF_ExtraResourceObjects(int i)
{
    return (TextExtraCodes(i) ? 2 : 0) + (TextUsesSymbol(i) ? 2 : 0);
}

/* Numbers the used fonts' objects from first; gives the number after the
   last. */
static int PDF_NumberFonts(int first)
{
    FontsFirst = first;
    UsedFonts = 0;
    for (int i = 0; i < MaxFont; i++)
        if (FontUsed(i)) FontOrdinal[i] = UsedFonts++;
    int next = first + OBJECTS_PER_FONT * UsedFonts;
    for (int i = 0; i < MaxFont; i++) {
        if (!FontUsed(i)) continue;
        FontExtraFirst[i] = next;
        next += PDF_ExtraResourceObjects(i);
    }
    return next;
}

static int PDF_FontObject(int i, FontObject which)
{
    switch (which) {
    case FONT_EXTRA: return FontExtraFirst[i];
    case FONT_EXTRA_MAP: return FontExtraFirst[i] + 1;
    case FONT_SYMBOL: return FontExtraFirst[i] + (TextExtraCodes(i) ? 2 : 0);
    case FONT_SYMBOL_MAP: return PDF_FontObject(i, FONT_SYMBOL) + 1;
    default: return FontsFirst + OBJECTS_PER_FONT * FontOrdinal[i] + which;
    }
}

static int FontBaseIndex(const FontRecord *font)
{
    return font->BaseFont >= 0 && font->BaseFont < 12 ? font->BaseFont : 0;
}

/* Widths in thousandths of the font size.  A font without a usable height,
   pitch or resolution gives 0 rather than a division by zero. */
static void PDF_WriteWidths(const FontRecord *font)
{
    Stream *out = &PDF.Stream;
    StreamWriteText(out, "[ ");
    for (int c = 32; c <= 255; c++) {
        int g = SymbolFontCodeOfAnsi(c, font);
        int w = (g >= 0 && g < 256) ? font->Widths[g] : 0;
        if (c == 32 && w == 0) {
            double pitchHeight = font->Pitch * font->Height;
            StreamPrintf(out, "%.2f ", (long)font->Pitch != 0 && pitchHeight > 0 ? 72000 / pitchHeight : 0.0);
        } else {
            if (w == -1) w = 0;
            double scale = font->Resolution * font->Height;
            if (w != 0) StreamPrintf(out, "%.2f ", scale != 0 ? w * 72000 / scale : 0.0);
            else StreamWriteText(out, "0 ");
        }
        if ((c & 15) == 15 && c != 255) StreamWriteText(out, "\r\n");
    }
    StreamWriteText(out, "]\r\nendobj\r\n\r\n");
}

/* Descriptor flags that say what the face is, so that a viewer without
   the font substitutes the face the job chose: FixedPitch for the Courier
   family, Serif for Times, Italic for the slanted styles, ForceBold only
   for bold, and Nonsymbolic throughout (the glyphs are the standard Latin
   ones, named by the encoding). */
enum {
    FLAG_FIXED_PITCH = 1, FLAG_SERIF = 2, FLAG_NONSYMBOLIC = 32, FLAG_ITALIC = 64, FLAG_FORCE_BOLD = 262144
};
static unsigned long PDF_DescriptorFlags(int base)
{
    int style = base % 4;
    unsigned long flags = FLAG_NONSYMBOLIC;
    if (base <= 3) flags |= FLAG_FIXED_PITCH;
    if (base >= 8) flags |= FLAG_SERIF;
    if (style == 2 || style == 3) flags |= FLAG_ITALIC;
    if (style == 1 || style == 3) flags |= FLAG_FORCE_BOLD;
    return flags;
}

static void PDF_WriteFont(int i)
{
    const FontRecord *font = Fonts[i];
    Stream *out = &PDF.Stream;
    int base = FontBaseIndex(font);
    int widths = PDF_FontObject(i, FONT_WIDTHS), descriptor = PDF_FontObject(i, FONT_DESCRIPTOR);
    int dictionary = PDF_FontObject(i, FONT_DICTIONARY);
    if (font->Spacing) {
        PDF_BeginObject(widths);
        StreamPrintf(out, "%i 0 obj\r\n", widths);
        PDF_WriteWidths(font);

        unsigned long flags = PDF_DescriptorFlags(base);
        int style = base % 4;
        int stemV = (style == 1 || style == 3) ? 145 : 110;
        int italicAngle = (style == 2 || style == 3) ? -15 : 0;
        const char *name = Settings.TrueTypeNames ? BaseFontNamesTrueType[base] : BaseFontNamesType1[base];
        PDF_BeginObject(descriptor);
        StreamPrintf(out,
                     "%i 0 obj << /Type /FontDescriptor\r\n/FontName /%s /Flags %lu /FontBBox [-200 -300 1200 900]\r\n"
                     "/Ascent 720 /CapHeight 660 /Descent -270 /ItalicAngle %i /StemV %i >>\r\nendobj\r\n\r\n",
                     descriptor, name, flags, italicAngle, stemV);

        PDF_BeginObject(dictionary);
        StreamPrintf(out,
                     "%i 0 obj << /Type /Font /Subtype /%s /Name /%s%i\r\n/BaseFont /%s /FontDescriptor %i 0 R "
                     "/Encoding /WinAnsiEncoding ",
                     dictionary, Settings.TrueTypeNames ? "TrueType" : "MMType1", "Fo", i, name, descriptor);
        StreamPrintf(out, "\r\n/FirstChar 32 /LastChar 255 /Widths %i 0 R ", widths);
        StreamWriteText(out, ">>\r\nendobj\r\n\r\n");
    } else {
        PDF_BeginObject(widths);
        StreamPrintf(out, "%i 0 obj\r\n0\r\nendobj\r\n\r\n", widths);
        PDF_BeginObject(descriptor);
        StreamPrintf(out, "%i 0 obj\r\n0\r\nendobj\r\n\r\n", descriptor);
        PDF_BeginObject(dictionary);
        StreamPrintf(out,
                     "%i 0 obj << /Type /Font /Subtype /TrueType /Name /%s%i\r\n/BaseFont /%s "
                     "/Encoding /WinAnsiEncoding >>\r\nendobj\r\n\r\n",
                     dictionary, "Fo", i, BaseFontNamesTrueType[base]);
    }
}

/* ---- the resources for glyphs beyond WinAnsi */

/* A ToUnicode map of the given codes (at most 256) as object n, so that
   text extraction gives each glyph's character. */
static void PDF_WriteToUnicode(int n, const int *codes, const int *unicodes, int entries)
{
    std::string map =
        "/CIDInit /ProcSet findresource begin\r\n12 dict begin\r\nbegincmap\r\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\r\n"
        "/CMapName /Adobe-Identity-UCS def\r\n/CMapType 2 def\r\n"
        "1 begincodespacerange\r\n<00> <FF>\r\nendcodespacerange\r\n";
    /* A bfchar section holds at most 100 entries. */
    for (int start = 0; start < entries; start += 100) {
        int block = entries - start < 100 ? entries - start : 100;
        char line[48];
        snprintf(line, sizeof line, "%i beginbfchar\r\n", block);
        map += line;
        for (int k = start; k < start + block; k++) {
            snprintf(line, sizeof line, "<%02X> <%04X>\r\n", codes[k] & 0xFF, unicodes[k] & 0xFFFF);
            map += line;
        }
        map += "endbfchar\r\n";
    }
    map += "endcmap\r\nCMapName currentdict /CMap defineresource pop\r\nend\r\nend\r\n";
    PDF_BeginObject(n);
    StreamPrintf(&PDF.Stream, "%i 0 obj << /Length %lu >>\r\nstream\r\n", n, (unsigned long)map.size());
    StreamWrite(&PDF.Stream, map.data(), (uint32_t)map.size());
    StreamWriteText(&PDF.Stream, "endstream\r\nendobj\r\n\r\n");
}

/* Font i's second resource: its base font with the glyphs it printed
   beyond WinAnsi named at codes 1 to n, their widths those of the design
   (a proportional font, which shares the font's descriptor), and its
   ToUnicode map. */
static void PDF_WriteExtraFont(int i)
{
    const FontRecord *font = Fonts[i];
    Stream *out = &PDF.Stream;
    int base = FontBaseIndex(font), codes = TextExtraCodes(i);
    int proportional = font->Spacing != 0;
    const char *name = proportional && !Settings.TrueTypeNames ? BaseFontNamesType1[base] : BaseFontNamesTrueType[base];
    int n = PDF_FontObject(i, FONT_EXTRA);
    PDF_BeginObject(n);
    StreamPrintf(out, "%i 0 obj << /Type /Font /Subtype /%s /Name /Fo%iX\r\n/BaseFont /%s ", n,
                 proportional && !Settings.TrueTypeNames ? "MMType1" : "TrueType", i, name);
    if (proportional) StreamPrintf(out, "/FontDescriptor %i 0 R ", PDF_FontObject(i, FONT_DESCRIPTOR));
    StreamWriteText(out, "\r\n/Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [ 1");
    int codeList[256], unicodes[256];
    for (int c = 1; c <= codes; c++) {
        const ExtraGlyph &g = ExtraGlyphs[TextExtraGlyphAt(i, c)];
        StreamPrintf(out, "%s/%s", c % 8 == 0 ? "\r\n" : " ", g.Name);
        codeList[c - 1] = c;
        unicodes[c - 1] = g.Text;
    }
    StreamWriteText(out, " ] >>\r\n");
    if (proportional) {
        StreamPrintf(out, "/FirstChar 1 /LastChar %i /Widths [", codes);
        for (int c = 1; c <= codes; c++)
            StreamPrintf(out, "%s%i", c % 16 == 0 ? "\r\n" : " ", ExtraGlyphs[TextExtraGlyphAt(i, c)].Widths[base]);
        StreamWriteText(out, " ]\r\n");
    }
    StreamPrintf(out, "/ToUnicode %i 0 R >>\r\nendobj\r\n\r\n", PDF_FontObject(i, FONT_EXTRA_MAP));
    PDF_WriteToUnicode(PDF_FontObject(i, FONT_EXTRA_MAP), codeList, unicodes, codes);
}

/* Font i's Symbol resource, with Symbol's widths for the codes it used,
   and its ToUnicode map. */
static void PDF_WriteSymbolFont(int i)
{
    Stream *out = &PDF.Stream;
    int first = 256, last = 0, used = 0, codeList[256], unicodes[256];
    for (int c = 0; c < 256; c++) {
        int g = TextSymbolGlyphAt(i, c);
        if (g < 0) continue;
        first = c < first ? c : first;
        last = c;
        codeList[used] = c;
        unicodes[used++] = ExtraGlyphs[g].Text;
    }
    int n = PDF_FontObject(i, FONT_SYMBOL);
    PDF_BeginObject(n);
    StreamPrintf(out, "%i 0 obj << /Type /Font /Subtype /Type1 /Name /Fo%iS /BaseFont /Symbol\r\n", n, i);
    StreamPrintf(out, "/FirstChar %i /LastChar %i /Widths [", first, last);
    for (int c = first; c <= last; c++) {
        int g = TextSymbolGlyphAt(i, c);
        StreamPrintf(out, "%s%i", (c - first + 1) % 16 == 0 ? "\r\n" : " ", g < 0 ? 0 : ExtraGlyphs[g].Widths[0]);
    }
    StreamPrintf(out, " ]\r\n/ToUnicode %i 0 R >>\r\nendobj\r\n\r\n", PDF_FontObject(i, FONT_SYMBOL_MAP));
    PDF_WriteToUnicode(PDF_FontObject(i, FONT_SYMBOL_MAP), codeList, unicodes, used);
}

/* Each used font's resources by name, in the resources every page shares. */
static void PDF_WriteFontResources(Stream *out)
{
    if (!UsedFonts) return;
    StreamWriteText(out, "/Font << ");
    for (int i = 0; i < MaxFont; i++) {
        if (!FontUsed(i)) continue;
        StreamPrintf(out, "/%s%i %i 0 R\r\n", "Fo", i, PDF_FontObject(i, FONT_DICTIONARY));
        if (TextExtraCodes(i)) StreamPrintf(out, "/Fo%iX %i 0 R\r\n", i, PDF_FontObject(i, FONT_EXTRA));
        if (TextUsesSymbol(i)) StreamPrintf(out, "/Fo%iS %i 0 R\r\n", i, PDF_FontObject(i, FONT_SYMBOL));
    }
    StreamWriteText(out, ">> ");
}

/* Every font's three objects in font table order, then the resources for
   glyphs beyond WinAnsi. */
static void PDF_WriteFontObjects()
{
    for (int i = 0; i < MaxFont; i++)
        if (FontUsed(i)) PDF_WriteFont(i);
    for (int i = 0; i < MaxFont; i++) {
        if (!FontUsed(i)) continue;
        if (TextExtraCodes(i)) PDF_WriteExtraFont(i);
        if (TextUsesSymbol(i)) PDF_WriteSymbolFont(i);
    }
}

const PdfFontObjects FontObjectWriter = {PDF_NumberFonts, PDF_WriteFontResources, PDF_WriteFontObjects};
