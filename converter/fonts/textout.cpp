/* Placeholder bodies, replaced as the subsystem is built. */
#include "fonts.h"

void PDF_TextOut(int byte)
{}

void PDF_FillRectangle(double x, double y, double width, double height, int lineEnd)
{}

void PDF_WriteRotation(Stream *stream, int direction, double x, double y)
{}

void PCL_UnderlineOn()
{}

void PCL_UnderlineOff()
{}
