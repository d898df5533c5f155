/* Placeholder bodies, replaced as the subsystem is built. */
#include "pcl.h"

int PCL_SkipHPGL2(Stream *source)
{ return 0; }

int PCL_EnterHPGL2(Stream *source)
{ return 0; }
