/*
 * graphics.h -- raster pictures, rectangular area fill, patterns and colour.
 */
#ifndef KESTRAN_GRAPHICS_H
#define KESTRAN_GRAPHICS_H

#include "../kestran.h"

/* ---- raster graphics */

/* Start values of the raster fields; an unfinished picture is discarded. */
void PCL_ResetRaster();
int PCL_RasterInProgress();
void PCL_StartRaster(int atCursor);
void PCL_RasterOffset(int count);
void PCL_RasterData(Stream *source, int count);
void PCL_EndRaster();

/* ---- area fill, patterns and colour */

/* Colour state reset: BW palette, pen 1, the stored palette values cleared. */
void PCL_ResetColourState();
/* Transparencies and the current pattern back to 0. */
void PCL_ResetPatternState();
int PCL_ShadeLevel(int patternId);
/* The colour (RGB, 0 to 1) of a pen or palette index in the selected
   palette: the simple palettes by index modulo 8; in black and white, and for
   palettes that are not drawn in colour, 0 is white and any other black. */
void PCL_PaletteColour(int index, double rgb[3]);
void PCL_SetFillColour(Stream *stream, double intensity);
void PCL_FillRectangleCommand(int value);

#endif
