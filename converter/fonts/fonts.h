/*
 * fonts.h -- font table and selection, symbol sets, text output, soft fonts.
 */
#ifndef KESTRAN_FONTS_H
#define KESTRAN_FONTS_H

#include "../kestran.h"

/* ---- font table and selection */

enum { BUILTIN_FONTS = 46, BUILTIN_WIDTH_TABLES = 38, FIRST_PROPORTIONAL_FONT = 8 };

/* Advance widths of the built-in proportional fonts 8 to 45, by the font's
   own code, in dots at 300 dpi for a 250-point font (widths.cpp, generated
   by gen_widths.py). */
extern const int32_t BuiltinWidths[BUILTIN_WIDTH_TABLES][256];

/* Builds the table of built-in fonts and applies the default fonts. */
void PCL_InitFonts();
/* Frees every font record and its character bitmaps (the end of the run). */
void PCL_ReleaseFonts();

FontRecord *PCL_AppendFont(const FontRecord *font, const int32_t *widths);
/* The record of the current font, or null when there is none; only
   PointToBestFont reports a missing font. */
inline FontRecord *CurrentFontRecord()
{
    int i = PCL.CurrentFont;
    return i >= 0 && i < MaxFont && Fonts[i] && !Fonts[i]->Deleted ? Fonts[i] : nullptr;
}
FontRecord *PointToBestFont();
void FindBestFont(const FontRecord *request);
void SetFontHMI(const FontRecord *request);
void SelectBestFont();
/* Advance of code in the current font (FontCharWidthOf: in font), in
   inches at the active request's height; 0 when the font lacks it. */
int FontCharWidth(int code, double *width);
void PCL_DefaultFonts();
void PCL_DesignateDefaultFont(int primary);
void PCL_SelectFontById(int primary, int id);
void DeleteSoftFonts(int temporaryOnly);
void PCL_DeleteFontById(int id);
FontRecord *PCL_FindFontById(int id);
void PCL_FontControl(int value);
int BaseFontFromName(const FontRecord *font);

/* Dots per inch of a font's widths and bitmaps; a header that gave no
   resolution (0) counts as the PCL default of 300. */
inline double FontResolution(const FontRecord *font)
{
    return font->Resolution > 0 ? font->Resolution : 300.0;
}

/* The factor from a font's widths to the active request's height.  A
   scalable font copied at height 0 (font control 6 after ESC (s0V) cannot be
   scaled: its widths are taken as they are (factor 1) rather than turning
   every position into NaN. */
inline double FontHeightScale(const FontRecord *font)
{
    return font && font->Scalable && font->Height > 0 ? ActiveRequest()->Height / font->Height : 1.0;
}

/* Inline, with the height factor from FontHeightScale: text output asks for
   a width for nearly every character, and the factor holds for a whole run
   of text. */
inline int FontCharWidthOf(const FontRecord *font, int code, double scale, double *width)
{
    *width = 0;
    if (!font || code < 0 || code > 255) return 0;
    int32_t w = font->Widths[code];
    if (w == 0) return 0;
    if (w == -1) w = 0;
    *width = w / FontResolution(font) * scale;
    return 1;
}

/* Frees one character bitmap.  A CharBitmap is allocated with MemAlloc,
   either as one block with its rows right behind the record (Bits pointing
   just past it) or with Bits as a block of its own; both are freed here. */
void PCL_FreeCharBitmap(CharBitmap *bitmap);

/* ---- symbol sets */

enum {
    SYMSET_0B = 2, SYMSET_0N = 14, SYMSET_0O = 15, SYMSET_1G = 39, SYMSET_8U = 277,
    SYMSET_9U = 309, SYMSET_10U = 341, SYMSET_12U = 405, SYMSET_19M = 621, SYMSET_579L = 18540
};

int SymbolTextCode(int byte, int requestedSet, int codeShift);
int SymbolFontCode(int byte, int requestedSet, const FontRecord *font);
int SymbolFontCodeOfAnsi(int code, const FontRecord *font);
void SymbolUserDefinedSets();

/* Both translations of every byte for one requested set and one font's set
   and code shift, so that text output looks each character up in a table. */
struct SymbolMap {
    int RequestedSet, FontSet, CodeShift, UnicodeShift;
    uint8_t Text[256];          /* SymbolTextCode */
    uint8_t Font[256];          /* SymbolFontCode */
};
const SymbolMap *SymbolMapFor(int requestedSet, const FontRecord *font);

/* ---- text output */

void PDF_TextOut(int byte);

/* A run of printable bytes between two commands shares the font and the
   requested symbol set, so they are looked up once: PDF_StartTextRun
   returns 0 when there is no current font (PDF_TextOut then reports it),
   and PDF_TextRunOut prints one byte of the run as PDF_TextOut does. */
struct TextRun {
    FontRecord *Font;
    int RequestedSet;
    const SymbolMap *Map;       /* the run's code translations */
    double Scale;               /* FontHeightScale of Font */
    double Resolution;          /* FontResolution of Font */
    double HmiAdvance;          /* one HMI in PCL units */
    int PlainText;              /* characters go into text objects along X */
};
int PDF_StartTextRun(TextRun *run);
void PDF_TextRunOut(const TextRun *run, int byte);
void PDF_FillRectangle(double x, double y, double width, double height, int lineEnd);
void PDF_WriteRotation(Stream *stream, int direction, double x, double y);
void PCL_UnderlineOn();
void PCL_UnderlineOff();

/* ---- soft fonts */

void PCL_FontHeader(Stream *source, uint32_t count);
void PCL_CharacterData(Stream *source, uint32_t count);

#endif
