/*
 * fonttable.cpp -- the font table: built-in fonts, soft-font bookkeeping and
 * the choice of the font that best matches the job's font request.
 *
 * A PCL job never names a font; it asks for characteristics (symbol set,
 * spacing, pitch, height, style, stroke weight, typeface) and the printer
 * takes the entry that matches best, in that order of priority.
 */
#include "fonts.h"

#include "../base/base.h"
#include "../pdf/pdf.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

FontRecord *Fonts[MAX_FONTS];
int MaxFont;

/* ---- the built-in fonts, in table order (the order decides the resource
   names Fo0..Fo45 and which entry wins a tie in the selection) */

struct BuiltinFont {
    const char *Name;
    int32_t Typeface;
    int32_t SymbolSet;
    int32_t Scalable;
    int32_t Spacing;
    double Pitch;
    double Height;
    int32_t Style;
    int32_t StrokeWeight;
    int32_t BaseFont;
};

static const BuiltinFont BuiltinFonts[BUILTIN_FONTS] = {
    {"Courier", 4099, SYMSET_8U, 1, 0, 10, 12, 0, 0, 0},
    {"Courier", 4099, SYMSET_8U, 1, 0, 10, 12, 0, 3, 1},
    {"Courier", 4099, SYMSET_8U, 1, 0, 10, 12, 1, 0, 2},
    {"Courier", 4099, SYMSET_8U, 1, 0, 10, 12, 1, 3, 3},
    {"Lineprinter", 4096, SYMSET_8U, 0, 0, 16.67, 8.5, 0, 0, 0},
    {"LetterGothic", 4102, SYMSET_8U, 1, 0, 12, 12, 0, 0, 0},
    {"LetterGothic", 4102, SYMSET_8U, 1, 0, 12, 12, 0, 3, 1},
    {"LetterGothic", 4102, SYMSET_8U, 1, 0, 12, 12, 1, 0, 2},
    {"CG Times", 4101, SYMSET_8U, 1, 1, 0, 250, 0, 0, 8},
    {"CG Times", 4101, SYMSET_8U, 1, 1, 0, 250, 0, 3, 9},
    {"CG Times", 4101, SYMSET_8U, 1, 1, 0, 250, 1, 0, 10},
    {"CG Times", 4101, SYMSET_8U, 1, 1, 0, 250, 1, 3, 11},
    {"CG Univers", 4148, SYMSET_8U, 1, 1, 0, 250, 0, 0, 4},
    {"CG Univers", 4148, SYMSET_8U, 1, 1, 0, 250, 0, 3, 5},
    {"CG Univers", 4148, SYMSET_8U, 1, 1, 0, 250, 1, 0, 6},
    {"CG Univers", 4148, SYMSET_8U, 1, 1, 0, 250, 1, 3, 7},
    {"CG Univers Cnd", 4148, SYMSET_8U, 1, 1, 0, 250, 4, 0, 4},
    {"CG Univers Cnd", 4148, SYMSET_8U, 1, 1, 0, 250, 4, 3, 5},
    {"CG Univers Cnd", 4148, SYMSET_8U, 1, 1, 0, 250, 5, 0, 6},
    {"CG Univers Cnd", 4148, SYMSET_8U, 1, 1, 0, 250, 5, 3, 7},
    {"Garamond", 4197, SYMSET_8U, 1, 1, 0, 250, 0, 0, 8},
    {"Garamond", 4197, SYMSET_8U, 1, 1, 0, 250, 0, 3, 9},
    {"Garamond", 4197, SYMSET_8U, 1, 1, 0, 250, 1, 0, 10},
    {"Garamond", 4197, SYMSET_8U, 1, 1, 0, 250, 1, 3, 11},
    {"Antique Olive", 4168, SYMSET_8U, 1, 1, 0, 250, 0, 0, 4},
    {"Antique Olive", 4168, SYMSET_8U, 1, 1, 0, 250, 0, 3, 5},
    {"Antique Olive", 4168, SYMSET_8U, 1, 1, 0, 250, 1, 0, 6},
    {"CG Omega", 4113, SYMSET_8U, 1, 1, 0, 250, 0, 0, 8},
    {"CG Omega", 4113, SYMSET_8U, 1, 1, 0, 250, 0, 3, 9},
    {"CG Omega", 4113, SYMSET_8U, 1, 1, 0, 250, 1, 0, 10},
    {"CG Omega", 4113, SYMSET_8U, 1, 1, 0, 250, 1, 3, 11},
    {"Albertus", 4362, SYMSET_8U, 1, 1, 0, 250, 0, 1, 4},
    {"Albertus", 4362, SYMSET_8U, 1, 1, 0, 250, 0, 4, 5},
    {"Coronet", 4116, SYMSET_8U, 1, 1, 0, 250, 1, 0, 10},
    {"Marigold", 4297, SYMSET_8U, 1, 1, 0, 250, 0, 0, 8},
    {"Clarendon Cnd", 4140, SYMSET_8U, 1, 1, 0, 250, 4, 3, 9},
    {"Arial", 16602, SYMSET_8U, 1, 1, 0, 250, 0, 0, 4},
    {"Arial", 16602, SYMSET_8U, 1, 1, 0, 250, 0, 3, 5},
    {"Arial", 16602, SYMSET_8U, 1, 1, 0, 250, 1, 0, 6},
    {"Arial", 16602, SYMSET_8U, 1, 1, 0, 250, 1, 3, 7},
    {"Times New Roman", 16901, SYMSET_8U, 1, 1, 0, 250, 0, 0, 8},
    {"Times New Roman", 16901, SYMSET_8U, 1, 1, 0, 250, 0, 3, 9},
    {"Times New Roman", 16901, SYMSET_8U, 1, 1, 0, 250, 1, 0, 10},
    {"Times New Roman", 16901, SYMSET_8U, 1, 1, 0, 250, 1, 3, 11},
    {"Symbol", 16686, SYMSET_19M, 1, 1, 0, 250, 0, 0, 8},
    {"Wingdings", 31402, SYMSET_579L, 1, 1, 0, 250, 0, 0, 8},
};

static void FontMakeBuiltinRecord(const BuiltinFont &b, FontRecord *font)
{
    memset(font, 0, sizeof *font);
    font->BaseFont = b.BaseFont;
    font->SymbolSet = b.SymbolSet;
    font->Scalable = b.Scalable;
    font->Spacing = b.Spacing;
    font->Pitch = b.Pitch;
    font->Height = b.Height;
    font->Style = b.Style;
    font->StrokeWeight = b.StrokeWeight;
    font->Typeface = b.Typeface;
    font->Id = -1;
    font->Resolution = 300.0;
    memset(font->Name, ' ', sizeof font->Name);
    memcpy(font->Name, b.Name, strnlen(b.Name, sizeof font->Name));
    font->Permanent = 1;
    font->Substitute = 1;
    font->CodeShift = 0;
}

/* ---- remembered choices.  A job switches between a few font requests
   thousands of times, and scoring the whole table is most of the cost of a
   font change, so the choice for a request is remembered while the table
   stays the same.  TableVersion changes with every change to what the
   scoring reads: an entry added or deleted, the table built or freed. */

static uint32_t TableVersion = 1;

static void FontTableChanged()
{
    TableVersion++;
}

uint32_t FontTableVersion()
{
    return TableVersion;
}

/* ---- table maintenance */

static void FontFreeRecord(FontRecord *font)
{
    for (CharBitmap *&c : font->Chars) {
        FontFreeCharBitmap(c);
        c = nullptr;
    }
    MemFree(font);
}

/* A slot whose font the PDF no longer needs: a deleted soft font that no
   text object used (bitmaps are drawn as images, which name no font) and
   that is not the current font.  Without reuse a job that resets and
   downloads its font on every page fills the table after some 950 pages.
   Slots are reused only once the table is full, so that until then the
   table keeps every font in the order it came, deleted ones included.
   -1 when there is none. */
static int FontReusableSlot()
{
    for (int i = 0; i < MaxFont; i++) {
        const FontRecord *f = Fonts[i];
        if (f && f->Deleted && f->Id != -1 && f->UseCount == 0 && i != PCL.CurrentFont) return i;
    }
    return -1;
}

FontRecord *PCL_AppendFont(const FontRecord *font, const int32_t *widths)
{
    const int slot = MaxFont >= MAX_FONTS ? FontReusableSlot() : -1;
    if (slot < 0 && MaxFont >= MAX_FONTS) {
        /* The font and every later download are lost: worth a warning, once. */
        if (!OnceFlags[ONCE_FONT_STORAGE]) {
            OnceFlags[ONCE_FONT_STORAGE] = 1;
            LogMessage(LOG_WARNING, "Temporary font storage exceeded (MaxFont)!");
        }
        return nullptr;
    }
    FontRecord *pFont = nullptr;
    if (!MemAllocT(&pFont, sizeof *pFont, "PCL_AppendFont/pFont")) return nullptr;
    memcpy(pFont, font, sizeof *pFont);
    pFont->Deleted = 0;
    pFont->UseCount = 0;
    if (widths)
        memcpy(pFont->Widths, widths, sizeof pFont->Widths);
    else
        memset(pFont->Widths, 0, sizeof pFont->Widths);
    for (CharBitmap *&c : pFont->Chars) c = nullptr;
    if (slot >= 0) {
        FontFreeRecord(Fonts[slot]);
        Fonts[slot] = pFont;
    } else {
        Fonts[MaxFont++] = pFont;
    }
    FontTableChanged();
    return pFont;
}

void FontFreeCharBitmap(CharBitmap *bitmap)
{
    if (!bitmap) return;
    if (bitmap->Bits && bitmap->Bits != reinterpret_cast<uint8_t *>(bitmap + 1))
        MemFree(bitmap->Bits);
    MemFree(bitmap);
}

void FontStart()
{
    PDF_SetFontObjects(&FontObjectWriter);
    MaxFont = 0;
    FontTableChanged();
    PCL.CurrentFont = 0;
    FontRecord font;
    for (int i = 0; i < BUILTIN_FONTS; i++) {
        FontMakeBuiltinRecord(BuiltinFonts[i], &font);
        const int32_t *widths =
            i >= FIRST_PROPORTIONAL_FONT ? BuiltinWidths[i - FIRST_PROPORTIONAL_FONT] : nullptr;
        PCL_AppendFont(&font, widths);
    }
    PCL_DefaultFonts();
}

void FontReset()
{
    DeleteSoftFonts(1);
    PCL_DefaultFonts();
}

void FontSaveEnvironment(Environment *env)
{
    env->Fonts.PrimaryActive = PCL.PrimaryActive;
    env->Fonts.Primary = PCL.Primary;
    env->Fonts.Secondary = PCL.Secondary;
    env->Fonts.FontId = PCL.FontId;
    env->Fonts.CharCode = PCL.CharCode;
}

void FontRestoreEnvironment(const Environment *env)
{
    PCL.PrimaryActive = env->Fonts.PrimaryActive;
    PCL.Primary = env->Fonts.Primary;
    PCL.Secondary = env->Fonts.Secondary;
    PCL.FontId = env->Fonts.FontId;
    PCL.CharCode = env->Fonts.CharCode;

    /* A font chosen by characteristics is chosen again; a font selected by
       soft-font identifier is selected by it again, and the selection must
       not override the motion index the macro's caller had (restored by
       the geometry before the fonts). */
    const FontRecord *active = ActiveRequest();
    if (active->Id == -1) {
        SelectBestFont();
    } else {
        double hmi = PCL.HMI;
        FontSelectById(PCL.PrimaryActive, active->Id);
        PCL.HMI = hmi;
    }
}

void FontRelease()
{
    for (int i = 0; i < MaxFont; i++) {
        if (!Fonts[i]) continue;
        FontFreeRecord(Fonts[i]);
        Fonts[i] = nullptr;
    }
    /* MaxFont keeps its count: the debug statistics report it after the
       clean-up as the number of fonts the run allocated. */
    FontTableChanged();
}

FontRecord *PointToBestFont()
{
    FontRecord *font = CurrentFontRecord();
    if (!font) LogMessage(LOG_TECH, "PointToBestFont failed! Best=%i MaxFont=%i", PCL.CurrentFont, MaxFont);
    return font;
}

/* ---- selection */

/* 255 less the absolute truncated difference, not below 0.  Worked in
   doubles so that absurd requests (huge heights or pitches) stay defined. */
static uint32_t FontCloseness(double difference)
{
    double d = 255.0 - std::fabs(std::trunc(difference));
    return d > 0 ? static_cast<uint32_t>(d) : 0;
}

/* The terms do not overlap, so a better match on a higher-priority
   characteristic always outweighs every lower one.  Returns 0 when the
   font may not be chosen at all. */
static int FontScore(const FontRecord *request, const FontRecord *font, uint32_t *score)
{
    /* Summed in 64 bits: the stroke-weight term goes negative for weights
       more than 15 apart (a job or a font header may give any value), and a
       negative total wrapped into an unsigned score would make the worst
       match win outright.  Such a total counts as 0. */
    int64_t s = 0;

    /* Only the two special symbol sets take part: every other set is
       printed with whatever font matches and its codes are translated. */
    if (font->SymbolSet == SYMSET_0B || font->SymbolSet == SYMSET_0O) {
        if (request->SymbolSet != font->SymbolSet) return 0;
        s += 1 << 27;
    }

    int typeface = 0;
    if (font->Typeface == request->Typeface)
        typeface = 2;
    else if ((font->Typeface & 0xFF) == (request->Typeface & 0xFF))
        typeface = 1;
    s += typeface;

    s += (15 - std::llabs(static_cast<int64_t>(request->StrokeWeight) - font->StrokeWeight)) * 4;

    if (font->Style == request->Style) s += 64;

    int exact = typeface != 0 && font->Style == request->Style &&
                font->StrokeWeight == request->StrokeWeight;

    if (font->Scalable)
        s += (exact ? 255 : 251) * 128;
    else
        s += FontCloseness((request->Height - font->Height) * 4) * 128;

    if (request->Spacing == 0 && font->Spacing == 0) {
        int64_t d = FontCloseness(request->Pitch - font->Pitch);
        if (!font->Scalable && exact && d == 255)
            s += 255 * 32768;
        else if (font->Scalable)
            s += 200 * 32768;
        else
            s += (d > 56 ? d - 56 : 0) * 32768;
    }

    if (font->Spacing == request->Spacing) s += 1 << 25;

    *score = s > 0 ? static_cast<uint32_t>(s) : 0;
    return 1;
}

struct FontChoice {
    uint32_t Version;           /* 0: the slot is empty */
    int TableSize;              /* MaxFont when chosen */
    int32_t SymbolSet, Typeface, StrokeWeight, Style, Spacing;
    double Height, Pitch;
    int Found;                  /* an entry scored above 0 */
    int Best;                   /* and this one won */
};
enum { FONT_CHOICES = 64 }; /* the top 6 bits of the hash pick the slot */
static FontChoice FontChoices[FONT_CHOICES];

static uint64_t FontDoubleBits(double v)
{
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    return bits;
}

/* The slot of the request's characteristics: the fields the scoring reads. */
static FontChoice *FontChoiceSlot(const FontRecord *request)
{
    uint64_t h = (uint32_t)request->SymbolSet * 31u + (uint32_t)request->Typeface;
    h = h * 31u + (uint32_t)request->StrokeWeight * 7u + (uint32_t)request->Style * 3u + (uint32_t)request->Spacing;
    h = h * 31u + FontDoubleBits(request->Height);
    h = h * 31u + FontDoubleBits(request->Pitch);
    /* Multiplied by a large odd constant, every field reaches the top bits. */
    h = (h ^ (h >> 29)) * 0x9E3779B97F4A7C15ull;
    return &FontChoices[h >> 58];
}

static int FontChoiceMatches(const FontChoice *c, const FontRecord *request)
{
    return c->Version == TableVersion && c->TableSize == MaxFont && c->SymbolSet == request->SymbolSet &&
           c->Typeface == request->Typeface && c->StrokeWeight == request->StrokeWeight &&
           c->Style == request->Style && c->Spacing == request->Spacing && c->Height == request->Height &&
           c->Pitch == request->Pitch;
}

/* Scores every entry: the index of the best, or -1 when none scores above 0. */
static int FontScoreTable(const FontRecord *request)
{
    int chosen = -1;
    uint32_t best = 0;
    for (int i = 0; i < MaxFont; i++) {
        const FontRecord *font = Fonts[i];
        if (!font || font->Deleted) continue;
        uint32_t score;
        if (!FontScore(request, font, &score)) continue;
        if (score > best) {
            best = score;
            chosen = i;
        } else if (score == best && font->Id != -1 && font->Scalable == 0 &&
                   font->SymbolSet == request->SymbolSet) {
            /* A downloaded bitmap font in the requested symbol set wins a
               tie against the fonts before it. */
            chosen = i;
        }
    }
    return chosen;
}

void FindBestFont(const FontRecord *request)
{
    /* A value that is not equal to itself (NaN) is never remembered. */
    FontChoice *slot = FontChoiceSlot(request);
    if (!FontChoiceMatches(slot, request)) {
        int chosen = FontScoreTable(request);
        *slot = {TableVersion, MaxFont, request->SymbolSet, request->Typeface, request->StrokeWeight,
                 request->Style, request->Spacing, request->Height, request->Pitch, chosen >= 0, chosen};
    }
    /* When nothing scores, the current font stays. */
    if (slot->Found) PCL.CurrentFont = slot->Best;
}

int FontCharWidth(int code, double *width)
{
    const FontRecord *font = PointToBestFont();
    return FontCharWidthOf(font, code, FontHeightScale(font), width);
}

void SetFontHMI(const FontRecord *request)
{
    const FontRecord *font = PointToBestFont();
    if (!font) return; /* no current font: HMI stays as it was */
    double width;
    if (font->Spacing == 1 && FontCharWidth(SymbolFontCodeOfAnsi(32, font), &width)) {
        PCL.HMI = width;
        return;
    }
    double pitch = font->Scalable ? request->Pitch : font->Pitch;
    if (std::fabs(std::trunc(pitch * 100)) > 0) PCL.HMI = 1 / pitch;
}

void SelectBestFont()
{
    FindBestFont(ActiveRequest());
    SetFontHMI(ActiveRequest());
}

void PCL_DefaultFonts()
{
    if (MaxFont > 0 && Fonts[0]) {
        PCL.Primary = *Fonts[0];
        PCL.Secondary = *Fonts[0];
    }
    PCL.PrimaryActive = 1;
    PCL.LastAdvance = 0;
    SelectBestFont();
    PCL.VMI = PCL.Primary.Height / 72;
    PCL.Underline = 0;
}

void FontDesignateDefault(int primary)
{
    if (MaxFont > 0 && Fonts[0]) *(primary ? &PCL.Primary : &PCL.Secondary) = *Fonts[0];
    SelectBestFont();
}

void FontSelectById(int primary, int id)
{
    PDF_EndText();
    for (int i = 0; i < MaxFont; i++) {
        const FontRecord *font = Fonts[i];
        if (!font || font->Deleted || font->Id != id) continue;
        FontRecord *request = primary ? &PCL.Primary : &PCL.Secondary;
        *request = *font;
        /* A request never draws: it holds no claim on the entry's bitmaps. */
        for (CharBitmap *&c : request->Chars) c = nullptr;
        if ((primary != 0) == (PCL.PrimaryActive != 0)) {
            PCL.CurrentFont = i;
            SetFontHMI(request);
        }
        return;
    }
}

void DeleteSoftFonts(int temporaryOnly)
{
    for (int i = 0; i < MaxFont; i++) {
        FontRecord *font = Fonts[i];
        if (!font || font->Id == -1 || font->Deleted) continue;
        if (temporaryOnly && font->Permanent != 0) continue;
        font->Deleted = 1;
        FontTableChanged();
    }
}

FontRecord *FontFindById(int id)
{
    for (int i = 0; i < MaxFont; i++) {
        FontRecord *font = Fonts[i];
        if (font && font->Id != -1 && !font->Deleted && font->Id == id) return font;
    }
    return nullptr;
}

void FontDeleteById(int id)
{
    FontRecord *font = FontFindById(id);
    if (!font) return;
    font->Deleted = 1;
    FontTableChanged();
}

/* Width scaled from the font's height to the request's, fraction dropped;
   held within 0..INT32_MAX so that odd heights cannot overflow. */
static int32_t FontScaleWidth(int32_t width, double ratio)
{
    if (width == -1) return -1; /* present with zero width stays so */
    double w = std::trunc(width * ratio);
    if (!(w > 0)) return 0;
    if (w > 2147483647.0) return 2147483647;
    return static_cast<int32_t>(w);
}

/* Font control 6: the current font, at the active request's height and
   pitch, becomes soft font FontId. */
static void FontAssignCurrent()
{
    const FontRecord *request = ActiveRequest();
    const FontRecord *font = PointToBestFont();
    if (!font) return; /* nothing to copy */
    FontRecord copy = *font;
    copy.Pitch = request->Pitch;
    copy.Height = request->Height;
    copy.Permanent = 0;
    copy.Id = PCL.FontId;
    /* A font of no height cannot be scaled: its widths are kept. */
    double ratio = font->Height > 0 ? request->Height / font->Height : 1.0;
    for (int32_t &w : copy.Widths) w = FontScaleWidth(w, ratio);
    copy.BaseFont = BaseFontFromName(&copy);
    FontDeleteById(PCL.FontId);
    PCL_AppendFont(&copy, copy.Widths);
}

void FontApplyControl(int value)
{
    switch (value) {
    case 0:
        PDF_EndText();
        DeleteSoftFonts(0);
        SelectBestFont();
        break;
    case 1:
        PDF_EndText();
        DeleteSoftFonts(1);
        SelectBestFont();
        break;
    case 2:
        PDF_EndText();
        FontDeleteById(PCL.FontId);
        SelectBestFont();
        break;
    case 4:
    case 5: {
        FontRecord *font = FontFindById(PCL.FontId);
        if (font) font->Permanent = value == 5;
        break;
    }
    case 6:
        FontAssignCurrent();
        break;
    default: /* 3 and anything else: nothing */
        break;
    }
}

/* The PDF base font for a soft font: the family from the start of its name,
   then bold and italic from its attributes. */
int BaseFontFromName(const FontRecord *font)
{
    static const struct {
        const char *Prefix;
        int Family;
    } Families[] = {
        {"Couri", 0}, {"Linep", 0}, {"Gothi", 0}, {"Elite", 0},
        {"Helve", 4}, {"Arial", 4}, {"Unive", 4}, {"CG Un", 4},
        {"Times", 8}, {"CG Ti", 8}, {"Memen", 8},
    };
    int family = -1;
    for (const auto &f : Families)
        if (memcmp(font->Name, f.Prefix, 5) == 0) {
            family = f.Family;
            break;
        }
    if (family < 0) {
        if (font->Spacing == 0)
            family = 0;
        else if ((font->Typeface & 0xFF) == 4)
            family = 4;
        else
            family = 8;
    }
    if (font->StrokeWeight > 1) family += 1;
    if (font->Style != 0) family += 2;
    return family;
}
