/* Placeholder bodies, replaced as the subsystem is built. */
#include "pcl.h"

double PCL_PageWidth(const PageRecord *page)
{ return 0; }

double PCL_PageHeight(const PageRecord *page)
{ return 0; }

double PCL_FirstLineOffset()
{ return 0; }

void PCL_TopOfText()
{}

void PCL_BackSpace()
{}

void PCL_HorizontalTab()
{}

void PCL_CarriageReturn()
{}

void PCL_LineFeed(int half)
{}

void PCL_FormFeed()
{}

void PCL_MoveHorizontal(double distance, int relative)
{}

void PCL_MoveVertical(double distance, int relative)
{}

void PCL_SetPageSize(int code)
{}

void PCL_SetOrientation(int landscape)
{}

void PCL_SetUnitOfMeasure(int unitsPerInch)
{}

void PCL_SetTopMarginLines(int lines)
{}

void PCL_PushCursor()
{}

void PCL_PopCursor()
{}

void PCL_Reset()
{}

double PCL_ToPoints(double v)
{ return 0; }

double PCL_PageX(double x)
{ return 0; }

double PCL_PageY(double y)
{ return 0; }

const PaperSize PageSize[PAPER_SIZES] = {};
