/* Placeholder bodies, replaced as the subsystem is built. */
#include "pcl.h"

void PCL_MacroControl(Stream *source, int operation)
{}

Macro * PCL_FindMacro(int id)
{ return nullptr; }

void PCL_DeleteMacro(int id)
{}

void PCL_DeleteMacros(int temporaryOnly)
{}

void PCL_AutomaticOverlay()
{}
