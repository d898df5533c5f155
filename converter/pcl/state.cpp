/* Placeholder bodies, replaced as the subsystem is built. */
#include "pcl.h"

void PCL_InitState()
{}

void PCL_ReleaseState()
{}

PclState PCL;
