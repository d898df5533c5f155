/* Placeholder bodies, replaced as the subsystem is built. */
#include "frontend.h"

void SetDefaults()
{}

void ParseCommandLine(int argc, char **argv, int *quiet, int *titleGiven)
{}

void ProcessArgument(const char *text, int *quiet, int *titleGiven, int *spare)
{}

void CopyBounded(char *target, const char *text)
{}

RunSettings Settings;
