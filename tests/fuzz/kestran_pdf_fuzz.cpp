/*
 * kestran_pdf_fuzz.cpp -- libFuzzer target: the whole program on arbitrary
 * bytes taken as a PCL job, with every PDF it calls good checked strictly.
 *
 * Each input runs the converter's main entry as the command line would,
 * with the job in a file, the PDF into another and the log into a file of
 * the work folder.  The low two bits of the first byte choose the
 * compression switch, so that every Flate level and uncompressed pages are
 * reached.  The rule checked is the one the archive relies on: exit 0
 * means a PDF that passes PdfCheck; any other exit leaves nothing that
 * starts with %PDF.  Either way no temporary file, no counted heap block
 * and no counted open file may be left behind.
 */
#include "fuzz_workdir.h"
#include "pdf_check.h"

#include "base/base.h"
#include "frontend/frontend.h"
#include "kestran.h"
#include "pcl/pcl.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

static std::string WorkDir;

/* The empty argument is ignored: zlib's default level. */
static const char *const CompressionSwitch[4] = {"-CNONE", "-CSPEED", "-CSIZE", ""};

static std::string FuzzReadFile(const std::string &path, bool *exists)
{
    std::ifstream file(path, std::ios::binary);
    *exists = file.good();
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

[[noreturn]] static void FuzzFinding(const std::string &what)
{
    fprintf(stderr, "kestran_pdf_fuzz: %s\n", what.c_str());
    abort();
}

/* Only the job, the PDF, the log and the temporary folder may be there. */
static void FuzzCheckWorkDirClean()
{
    static const std::set<std::string> allowed = {".", "..", "in.pcl", "out.pdf", "KESTRAN.log", "tmp"};
    if (DIR *d = opendir(WorkDir.c_str())) {
        while (dirent *e = readdir(d))
            if (!allowed.count(e->d_name)) {
                std::string name = e->d_name;
                closedir(d);
                FuzzFinding("file '" + name + "' left beside the output");
            }
        closedir(d);
    }
    if (int left = FuzzFilesIn(WorkDir + "/tmp"))
        FuzzFinding(std::to_string(left) + " temporary files left after the run");
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    WorkDir = FuzzMakeWorkDir();
    MacroReplayBudget = 8u << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string inPath = WorkDir + "/in.pcl", outPath = WorkDir + "/out.pdf";
    if (FILE *in = fopen(inPath.c_str(), "wb")) {
        if (size) fwrite(data, 1, size, in);
        fclose(in);
    } else {
        abort();
    }
    remove(outPath.c_str());

    char program[] = "kestran32", quiet[] = "-S", log[] = "-LOG";
    std::string compression = CompressionSwitch[size ? data[0] & 3 : 3];
    std::string in = inPath, out = outPath;
    char *argv[] = {program, &in[0], &out[0], quiet, log, &compression[0], nullptr};
    /* -LOG writes KESTRAN.log into the current folder; libFuzzer itself
       names its files relative to the folder it was started in. */
    int started = open(".", O_RDONLY | O_DIRECTORY);
    if (started < 0 || chdir(WorkDir.c_str()) != 0) abort();
    int exitCode = KestranMain(6, argv);
    if (fchdir(started) != 0) abort();
    close(started);

    bool exists = false;
    const std::string pdf = FuzzReadFile(outPath, &exists);
    if (exitCode == 0) {
        if (!exists) FuzzFinding("exit 0 without an output file");
        std::string fault = PdfCheck(pdf);
        if (!fault.empty()) FuzzFinding("exit 0 with a damaged PDF: " + fault);
    } else if (exitCode == 2) {
        if (pdf.compare(0, 4, "%PDF") == 0) FuzzFinding("exit 2 leaves a file that starts with %PDF");
    } else {
        FuzzFinding("exit code " + std::to_string(exitCode) + " for a job in a readable file");
    }

    if (MemoryUsed != 0) FuzzFinding(std::to_string(MemoryUsed) + " counted heap bytes left after the run");
    if (FilesOpen != 0) FuzzFinding(std::to_string(FilesOpen) + " counted files left open after the run");
    FuzzCheckWorkDirClean();
    return 0;
}
