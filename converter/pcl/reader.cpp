/* Placeholder bodies, replaced as the subsystem is built. */
#include "pcl.h"

void PCL_Interpret(Stream *source, Stream *record)
{}

int ReadEscapeCode(Stream *source, Stream *record)
{ return 0; }

int RecordMacroByte(Stream *record, int byte)
{ return 0; }
