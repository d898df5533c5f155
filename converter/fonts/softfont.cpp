/* Placeholder bodies, replaced as the subsystem is built. */
#include "fonts.h"

void PCL_FontHeader(Stream *source, uint32_t count)
{}

void PCL_CharacterData(Stream *source, uint32_t count)
{}
