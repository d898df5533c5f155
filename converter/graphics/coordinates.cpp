/*
 * coordinates.cpp -- where PCL positions fall on the PDF page: units to
 * points, the logical page and registration offsets, the duplex side, the
 * print-direction rotation and the filled rectangle drawn at a position.
 */
#include "graphics.h"

#include "../base/base.h"
#include "../pdf/pdf.h"

double PCL_ToPoints(double v)
{
    return v * 72 / PCL.UnitsPerInch;
}

void PCL_StartSheet(int front)
{
    PCL.DuplexFrontPage = front ? PDF.Pages : PDF.Pages - 1;
}

int PCL_OnBackSide()
{
    return PCL.Duplex != 0 && ((PDF.Pages - PCL.DuplexFrontPage) & 1) != 0;
}

/* A duplexing printer turns the sheet over for its back side, so the left
   offset registration moves the image the other way there: Ghostscript's
   duplex LaserJet drivers send -180 decipoints for a front side and +180
   for a back side to place both pages alike. */
double PCL_PageX(double x)
{
    double registration = PCL_OnBackSide() ? -PCL.LeftRegistration : PCL.LeftRegistration;
    return PCL.LogicalLeft + registration + PCL_ToPoints(x);
}

double PCL_PageY(double y)
{
    return PCL_PageHeight(PDF_CurrentPage()) - PCL.LogicalTop - PCL.TopRegistration - PCL_ToPoints(y);
}

static const int RotationTable[4][4] = {
    {1, 0, 0, 1}, {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0},
};

void PDF_WriteRotation(Stream *stream, int direction, double x, double y)
{
    const int *m = RotationTable[direction & 3];
    StreamPrintf(stream, "%i %i %i %i %.2f %.2f cm\r\n", m[0], m[1], m[2], m[3], x, y);
}

void PDF_FillRectangle(double x, double y, double width, double height, int lineEnd)
{
    StreamPrintf(&PDF.PageStream, "%.2f %.2f %.2f %.2f re f ", PCL_PageX(x), PCL_PageY(y),
                 PCL_ToPoints(width), PCL_ToPoints(-height));
    if (lineEnd) StreamWriteText(&PDF.PageStream, "\r\n");
}
