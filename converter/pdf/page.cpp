/* Placeholder bodies, replaced as the subsystem is built. */
#include "pdf.h"

void PDF_InitEnvironment()
{}

void PDF_AppendPage(int continuing)
{}

void PDF_EndPage(int emit)
{}

void PDF_EndJob()
{}

void PDF_EndText()
{}

void PDF_ResetColour(Stream *stream)
{}

void PDF_FreePages()
{}

PageRecord * PDF_CurrentPage()
{ return nullptr; }
