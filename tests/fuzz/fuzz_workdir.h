/*
 * fuzz_workdir.h -- the private work folder of one fuzzing process.
 */
#ifndef KESTRAN_FUZZ_WORKDIR_H
#define KESTRAN_FUZZ_WORKDIR_H

#include <string>

/* Makes a folder of this process's own under TMPDIR (else /tmp) with a
   "tmp" folder inside, points TMP and PDFTMP at that, and removes the whole
   folder when the process exits normally.  A process that dies on a
   finding leaves it for the reproducer; run.sh removes those with its own
   scratch folder.  Returns the folder's path. */
std::string FuzzMakeWorkDir();

/* Entries in a folder, "." and ".." not counted. */
int FuzzFilesIn(const std::string &dir);

#endif
