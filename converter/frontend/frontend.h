/*
 * frontend.h -- program driver and command line.
 */
#ifndef KESTRAN_FRONTEND_H
#define KESTRAN_FRONTEND_H

#include "../kestran.h"

/* ---- run settings and command line */

void SetDefaults();
void ParseCommandLine(int argc, char **argv, int *quiet, int *titleGiven);
void ProcessArgument(const char *text, int *quiet, int *titleGiven, int *spare);

/* -@: argument files may name further argument files: at most this many
   deep, and at most ARGFILE_TOTAL of them in one run. */
enum { ARGFILE_DEPTH = 16, ARGFILE_TOTAL = 256 };

/* ---- driver */

void ShowBanner();
void ShowUsage();
int KestranMain(int argc, char **argv);

#endif
