/*
 * kestran_fuzz.cpp -- libFuzzer target: one whole conversion, in-process,
 * of arbitrary bytes taken as a PCL job.
 *
 * Each input runs the driver's conversion steps on fresh run settings: the
 * job comes from a temporary file, the PDF goes to another, the log to
 * /dev/null.  After the run every counted heap block, open file and
 * temporary file must be gone; anything left over aborts, so that a leak
 * shows up on the input that caused it rather than at exit.
 */
#include "fuzz_workdir.h"

#include "base/base.h"
#include "fonts/fonts.h"
#include "frontend/frontend.h"
#include "kestran.h"
#include "pcl/pcl.h"
#include "pdf/pdf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static std::string WorkDir;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    WorkDir = FuzzMakeWorkDir();
    /* A self-replaying macro may legally run up to the job's replay budget;
       a smaller budget keeps such inputs well inside the time-out. */
    MacroReplayBudget = 8u << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SetDefaults();
    FILE *devnull = fopen("/dev/null", "wb");
    if (!devnull) abort();
    StreamBindStandard(&ErrorFile, devnull);

    std::string inPath = WorkDir + "/in.pcl", outPath = WorkDir + "/out.pdf";
    FILE *in = fopen(inPath.c_str(), "wb");
    if (!in) abort();
    if (size) fwrite(data, 1, size, in);
    fclose(in);

    PCL.InStream = Stream();
    CopyBounded(PCL.InStream.Name, inPath.c_str());
    if (!StreamOpen(&PCL.InStream, "rb", "main/PCL.InStream")) abort();
    PDF.Stream = Stream();
    CopyBounded(PDF.Stream.Name, outPath.c_str());
    if (!StreamOpen(&PDF.Stream, "wb", "main/PDF.Stream")) abort();

    PDF_InitEnvironment();
    PCL_InitState();
    PCL_Interpret(&PCL.InStream, nullptr);
    PCL_EndOfJob();
    PDF_EndJob();
    PDF_ExitEnvironment();
    PDF_FreePages();
    PCL_ReleaseState();
    StreamClose(&PDF.Stream);
    StreamClose(&PCL.InStream);
    fclose(devnull);
    ErrorFile = Stream();

    if (MemoryUsed != 0) {
        fprintf(stderr, "kestran_fuzz: %u counted heap bytes left after the run\n", (unsigned)MemoryUsed);
        abort();
    }
    if (FilesOpen != 0) {
        fprintf(stderr, "kestran_fuzz: %d counted files left open after the run\n", (int)FilesOpen);
        abort();
    }
    if (int left = FuzzFilesIn(WorkDir + "/tmp")) {
        fprintf(stderr, "kestran_fuzz: %d temporary files left after the run\n", left);
        abort();
    }
    return 0;
}
