/* Placeholder bodies, replaced as the subsystem is built. */
#include "graphics.h"

void PCL_ResetColourState()
{}

void PCL_ResetPatternState()
{}

int PCL_ShadeLevel(int patternId)
{ return 0; }

void PCL_SetFillColour(Stream *stream, double intensity)
{}

void PCL_FillRectangleCommand(int value)
{}
