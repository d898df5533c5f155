/*
 * document.cpp -- the PDF file: header, the fixed objects, the copied
 * working streams, the font objects, the cross-reference table and the
 * trailer, written in one pass at the end of the job.
 *
 * Objects: 1 information, 2 catalog, 3 outlines, 4 resources shared by all
 * pages, 5 page tree, 6 link annotation, 5k+7 to 5k+11 page k, three
 * objects per used font behind the last page, and behind those the
 * resources for glyphs beyond WinAnsi.  Every number comes from
 * PDF_PageObject or PDF_FontObject, and every offset goes through
 * PDF_AddObject into the table by number.
 */
#include "pdf.h"
#include "../base/base.h"
#include "../fonts/fonts.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

static const uint64_t XREF_OFFSET_MAX = 9999999999ull;

PdfState PDF;

const char *const BaseFontNamesTrueType[12] = {
    "CourierNew",    "CourierNew,Bold",    "CourierNew,Italic",    "CourierNew,BoldItalic",
    "Arial",         "Arial,Bold",         "Arial,Italic",         "Arial,BoldItalic",
    "TimesNewRoman", "TimesNewRoman,Bold", "TimesNewRoman,Italic", "TimesNewRoman,BoldItalic",
};

const char *const BaseFontNamesType1[12] = {
    "Courier",     "Courier-Bold",      "Courier-Oblique",      "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold",    "Helvetica-Oblique",    "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",        "Times-Italic",         "Times-BoldItalic",
};

static const char ProducerMaker[] = "Marrowby";
static const char LinkURI[] = "http://www.marrowby.com/kestran/";

int PDF_PageObject(int page, PageObject which)
{
    return FIXED_OBJECTS + 1 + OBJECTS_PER_PAGE * page + which;
}

void PDF_AddObject(ObjectTable *objects, int number, uint64_t offset)
{
    if (!objects->Offsets || number < 1 || number > objects->Capacity) {
        LogMessage(LOG_WARNING, "Out of object memory (PDF_AddObject)!");
        return;
    }
    objects->Offsets[number - 1] = offset;
    if (number > objects->Count) objects->Count = number;
}

/* The table of the document being written. */
static ObjectTable Objects;

/* Object number starts here, in the output itself. */
static void PDF_BeginObject(int number)
{
    PDF_AddObject(&Objects, number, PDF.Stream.Size);
}

void PDF_WriteChar(Stream *stream, int character)
{
    int c = character & 0xFF;
    if (c == '\\' || c == '(' || c == ')') {
        char escaped[2] = {'\\', (char)c};
        StreamWrite(stream, escaped, 2);
    } else if (c >= 32 && c <= 127) {
        StreamPutByte(stream, c);
    } else {
        StreamPrintf(stream, "\\%03o", c);
    }
}

void PDF_WriteString(Stream *stream, const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p && *p != '\n'; p++)
        if (*p != '\r') PDF_WriteChar(stream, *p);
}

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

static int UsedFonts;                   /* fonts with objects in this document */
static int FontOrdinal[MAX_FONTS];      /* a used font's place among them */
static int FontExtraFirst[MAX_FONTS];   /* its first object beyond the three */
static int ObjectsEnd;                  /* the number after the last object */

static int PDF_ExtraResourceObjects(int i)
{
    return (PDF_ExtraCodes(i) ? 2 : 0) + (PDF_UsesSymbol(i) ? 2 : 0);
}

/* Numbers the used fonts' objects once PDF.Pages is final. */
static void PDF_NumberFonts()
{
    UsedFonts = 0;
    for (int i = 0; i < MaxFont; i++)
        if (FontUsed(i)) FontOrdinal[i] = UsedFonts++;
    int next = PDF_PageObject(PDF.Pages, PAGE_PRE_STREAM) + OBJECTS_PER_FONT * UsedFonts;
    for (int i = 0; i < MaxFont; i++) {
        if (!FontUsed(i)) continue;
        FontExtraFirst[i] = next;
        next += PDF_ExtraResourceObjects(i);
    }
    ObjectsEnd = next;
}

static int PDF_FontObject(int i, FontObject which)
{
    switch (which) {
    case FONT_EXTRA: return FontExtraFirst[i];
    case FONT_EXTRA_MAP: return FontExtraFirst[i] + 1;
    case FONT_SYMBOL: return FontExtraFirst[i] + (PDF_ExtraCodes(i) ? 2 : 0);
    case FONT_SYMBOL_MAP: return PDF_FontObject(i, FONT_SYMBOL) + 1;
    default: return PDF_PageObject(PDF.Pages, PAGE_PRE_STREAM) + OBJECTS_PER_FONT * FontOrdinal[i] + which;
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
    int base = FontBaseIndex(font), codes = PDF_ExtraCodes(i);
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
        const ExtraGlyph &g = ExtraGlyphs[PDF_ExtraGlyphAt(i, c)];
        StreamPrintf(out, "%s/%s", c % 8 == 0 ? "\r\n" : " ", g.Name);
        codeList[c - 1] = c;
        unicodes[c - 1] = g.Text;
    }
    StreamWriteText(out, " ] >>\r\n");
    if (proportional) {
        StreamPrintf(out, "/FirstChar 1 /LastChar %i /Widths [", codes);
        for (int c = 1; c <= codes; c++)
            StreamPrintf(out, "%s%i", c % 16 == 0 ? "\r\n" : " ", ExtraGlyphs[PDF_ExtraGlyphAt(i, c)].Widths[base]);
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
        int g = PDF_SymbolGlyphAt(i, c);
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
        int g = PDF_SymbolGlyphAt(i, c);
        StreamPrintf(out, "%s%i", (c - first + 1) % 16 == 0 ? "\r\n" : " ", g < 0 ? 0 : ExtraGlyphs[g].Widths[0]);
    }
    StreamPrintf(out, " ]\r\n/ToUnicode %i 0 R >>\r\nendobj\r\n\r\n", PDF_FontObject(i, FONT_SYMBOL_MAP));
    PDF_WriteToUnicode(PDF_FontObject(i, FONT_SYMBOL_MAP), codeList, unicodes, used);
}

static void PDF_WriteInfo()
{
    Stream *out = &PDF.Stream;
    PDF_BeginObject(OBJ_INFO);
    StreamPrintf(out, "%i 0 obj << /Producer (KESTRAN from ", OBJ_INFO);
    PDF_WriteString(out, ProducerMaker);
    StreamWriteText(out, ")\r\n");
    const struct {
        const char *Key;
        const char *Text;
    } entries[] = {
        {"/Title (", Settings.Title},     {"/Author (", Settings.Author},
        {"/Creator (", Settings.Creator}, {"/Subject (", Settings.Subject},
        {"/Keywords (", Settings.Keywords},
    };
    for (const auto &entry : entries) {
        StreamWriteText(out, entry.Key);
        PDF_WriteString(out, entry.Text);
        StreamWriteText(out, ")\r\n");
    }
    time_t now = time(nullptr);
    struct tm local = tm();
    localtime_r(&now, &local);
    StreamPrintf(out, "/CreationDate (D:%4i%02i%02i%02i%02i%02i)\r\n", local.tm_year + 1900, local.tm_mon + 1,
                 local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    StreamWriteText(out, ">>\r\nendobj\r\n\r\n");
}

/* The resources shared by every page: the ProcSet and each used font's
   resources by name. */
static void PDF_WriteResources()
{
    Stream *out = &PDF.Stream;
    PDF_BeginObject(OBJ_RESOURCES);
    StreamPrintf(out, "%i 0 obj << /ProcSet [ /PDF /Text /ImageB ]\r\n", OBJ_RESOURCES);
    if (UsedFonts) StreamWriteText(out, "/Font << ");
    for (int i = 0; i < MaxFont; i++) {
        if (!FontUsed(i)) continue;
        StreamPrintf(out, "/%s%i %i 0 R\r\n", "Fo", i, PDF_FontObject(i, FONT_DICTIONARY));
        if (PDF_ExtraCodes(i)) StreamPrintf(out, "/Fo%iX %i 0 R\r\n", i, PDF_FontObject(i, FONT_EXTRA));
        if (PDF_UsesSymbol(i)) StreamPrintf(out, "/Fo%iS %i 0 R\r\n", i, PDF_FontObject(i, FONT_SYMBOL));
    }
    if (UsedFonts) StreamWriteText(out, ">> ");
    StreamWriteText(out, ">>\r\nendobj\r\n\r\n");
}

static void PDF_WritePageTree()
{
    Stream *out = &PDF.Stream;
    int pages = PDF.Pages;
    PDF_BeginObject(OBJ_PAGE_TREE);
    StreamPrintf(out, "%i 0 obj << /Type /Pages /Count %i\r\n/Kids [ ", OBJ_PAGE_TREE, pages);
    for (int k = 0; k < pages; k++) {
        StreamPrintf(out, "%i 0 R ", PDF_PageObject(k, PAGE_OBJECT));
        if (k == pages - 1) break;
        if ((k + 1) % 8 == 0) StreamWriteText(out, "\r\n");
    }
    StreamWriteText(out, "] >>\r\nendobj\r\n\r\n");
}

/* The pages' objects as they will stand once the two working streams are
   copied behind what is written so far: the pre-streams first, then the
   main streams.  Only the first PDF.Pages records were filed: a dropped
   last page keeps its record behind them, and its object numbers belong
   to the fonts. */
static void PDF_RecordPageObjects()
{
    uint64_t pre = PDF.Stream.Size, main = pre + PDF.PagePreStream.Size;
    const PageRecord *page = PDF.PageList;
    for (int k = 0; k < PDF.Pages && page; k++, page = page->Next) {
        PDF_AddObject(&Objects, PDF_PageObject(k, PAGE_PRE_STREAM), pre + page->PreObjectPos);
        PDF_AddObject(&Objects, PDF_PageObject(k, PAGE_PRE_LENGTH), pre + page->PreLengthPos);
        PDF_AddObject(&Objects, PDF_PageObject(k, PAGE_CONTENT_STREAM), main + page->ContentObjectPos);
        PDF_AddObject(&Objects, PDF_PageObject(k, PAGE_CONTENT_LENGTH), main + page->ContentLengthPos);
        PDF_AddObject(&Objects, PDF_PageObject(k, PAGE_OBJECT), main + page->PageObjectPos);
    }
}

/* The cross-reference table by object number, and the trailer.  A number
   nothing was recorded for is listed as free rather than pointing at the
   start of the file. */
static void PDF_WriteCrossReference()
{
    Stream *out = &PDF.Stream;
    uint64_t xref = out->Size;
    /* Cross-reference entries hold ten digits: a file beyond that cannot
       be indexed, and a cut offset would point into the wrong object. */
    if (xref > XREF_OFFSET_MAX) {
        errno = EFBIG;
        StreamWriteFailed(out);
    }
    StreamPrintf(out, "xref\r\n0 %i\r\n0000000000 65535 f\r\n", Objects.Count + 1);
    for (int n = 1; n <= Objects.Count; n++) {
        uint64_t offset = Objects.Offsets[n - 1];
        if (offset) StreamPrintf(out, "%010lu 00000 n\r\n", (unsigned long)offset);
        else StreamWriteText(out, "0000000000 65535 f\r\n");
    }
    StreamPrintf(out, "trailer << /Size %i /Root %i 0 R /Info %i 0 R >>\r\nstartxref\r\n%lu\r\n%%%%EOF\r\n",
                 Objects.Count + 1, OBJ_CATALOG, OBJ_INFO, (unsigned long)xref);
}

void PDF_ExitEnvironment()
{
    Stream *out = &PDF.Stream;
    PDF_NumberFonts();
    Objects = ObjectTable();
    Objects.Capacity = ObjectsEnd - 1;

    /* Without the object table there can be no cross-reference table, and
       without sound working streams no pages: rather than a file whose
       offsets point nowhere, no PDF is written at all (the output stays
       empty, which main reports in its exit code). */
    if (PDF_WorkFailed || StreamFailures || PDF_OutputFull() ||
        !MemAllocT(&Objects.Offsets, sizeof(uint64_t) * (size_t)Objects.Capacity, "PDF_ExitEnvironment/pObjectPos")) {
        LogMessage(LOG_WARNING, "The PDF file cannot be completed and is not written!");
        StreamDiscard(&PDF.PageStream, 0);
        StreamDiscard(&PDF.PagePreStream, 0);
        return;
    }
    memset(Objects.Offsets, 0, sizeof(uint64_t) * (size_t)Objects.Capacity);

    StreamWriteText(out, "%PDF-1.2\r\n");
    PDF_WriteInfo();

    PDF_BeginObject(OBJ_CATALOG);
    StreamPrintf(out, "%i 0 obj << /Type /Catalog /Pages %i 0 R /Outlines %i 0 R >>\r\nendobj\r\n\r\n", OBJ_CATALOG,
                 OBJ_PAGE_TREE, OBJ_OUTLINES);
    PDF_BeginObject(OBJ_OUTLINES);
    StreamPrintf(out, "%i 0 obj << /Type /Outlines /Count 0 >>\r\nendobj\r\n\r\n", OBJ_OUTLINES);
    PDF_WriteResources();
    PDF_WritePageTree();
    PDF_BeginObject(OBJ_LINK);
    StreamPrintf(out, "%i 0 obj << /Type /Annot /Subtype /Link\r\n/Rect [ 36 32 344 80 ] /A << /Type /Action /S /URI /URI (",
                 OBJ_LINK);
    PDF_WriteString(out, LinkURI);
    StreamWriteText(out, ") >> >>\r\nendobj\r\n\r\n");

    PDF_RecordPageObjects();
    CharCopyData(&PDF.PagePreStream, out);
    CharCopyData(&PDF.PageStream, out);

    for (int i = 0; i < MaxFont; i++)
        if (FontUsed(i)) PDF_WriteFont(i);
    for (int i = 0; i < MaxFont; i++) {
        if (!FontUsed(i)) continue;
        if (PDF_ExtraCodes(i)) PDF_WriteExtraFont(i);
        if (PDF_UsesSymbol(i)) PDF_WriteSymbolFont(i);
    }
    PDF_WriteCrossReference();

    MemFree(Objects.Offsets);
    Objects = ObjectTable();
    StreamDiscard(&PDF.PageStream, 0);
    StreamDiscard(&PDF.PagePreStream, 0);
}
