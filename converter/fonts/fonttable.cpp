/* Placeholder bodies, replaced as the subsystem is built. */
#include "fonts.h"

void PCL_InitFonts()
{}

void PCL_ReleaseFonts()
{}

FontRecord * PCL_AppendFont(const FontRecord *font, const int32_t *widths)
{ return nullptr; }

FontRecord * PointToBestFont()
{ return nullptr; }

void FindBestFont(const FontRecord *request)
{}

void SetFontHMI(const FontRecord *request)
{}

void SelectBestFont()
{}

int FontCharWidth(int code, double *width)
{ return 0; }

void PCL_DefaultFonts()
{}

void PCL_DesignateDefaultFont(int primary)
{}

void PCL_SelectFontById(int primary, int id)
{}

void DeleteSoftFonts(int temporaryOnly)
{}

void PCL_DeleteFontById(int id)
{}

FontRecord * PCL_FindFontById(int id)
{ return nullptr; }

void PCL_FontControl(int value)
{}

int BaseFontFromName(const FontRecord *font)
{ return 0; }

FontRecord *Fonts[MAX_FONTS];
int MaxFont;
