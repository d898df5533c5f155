/* Placeholder bodies, replaced as the subsystem is built. */
#include "fonts.h"

int SymbolTextCode(int byte, int requestedSet, int codeShift)
{ return 0; }

int SymbolFontCode(int byte, int requestedSet, const FontRecord *font)
{ return 0; }

int SymbolFontCodeOfAnsi(int code, const FontRecord *font)
{ return 0; }

void SymbolUserDefinedSets()
{}
