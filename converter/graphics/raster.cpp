/* Placeholder bodies, replaced as the subsystem is built. */
#include "graphics.h"

void PCL_ResetRaster()
{}

int PCL_RasterInProgress()
{ return 0; }

void PCL_StartRaster(int atCursor)
{}

void PCL_RasterOffset(int count)
{}

void PCL_RasterData(Stream *source, int count)
{}

void PCL_EndRaster()
{}
