/* Placeholder bodies, replaced as the subsystem is built. */
#include "pdf.h"

void PDF_ExitEnvironment()
{}

void PDF_AddObject(int capacity, int *count, uint32_t *table)
{}

void PDF_WriteString(Stream *stream, const char *text)
{}

void PDF_WriteChar(Stream *stream, int character)
{}

PdfState PDF;
const char *const BaseFontNamesTrueType[12] = {};
const char *const BaseFontNamesType1[12] = {};
