/* Placeholder bodies, replaced as the subsystem is built. */
#include "frontend.h"

void ShowBanner()
{}

void ShowUsage()
{}

int KestranMain(int argc, char **argv)
{ return 0; }
