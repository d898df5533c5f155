/*
 * e2e_support.h -- run the built kestran32 on bytes or files and look at
 * what it produced: exit code, standard error, the PDF and its pages'
 * decompressed content streams.
 */
#ifndef KESTRAN_E2E_SUPPORT_H
#define KESTRAN_E2E_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct RunResult {
    int ExitCode = -1;
    std::string Stderr;
    std::string Pdf;        /* the output file, or standard output */
    std::string Log;        /* KESTRAN.log of the working directory (-LOG), empty if none */
};

/* A fresh scratch directory for one test, removed by the destructor. */
struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    std::string Path(const std::string &name) const;
    std::string Dir;
};

std::string ReadFileBytes(const std::string &path);
void WriteFileBytes(const std::string &path, const std::string &bytes);

/* Fills why and returns false when the job cannot be read. */
bool ReadCorpusJob(const std::string &name, std::string &bytes, std::string &why);
bool RunningUnderCi();

/* Reads a job of the shared PCL 5 corpus into the string bytes, or ends
   the test.  The corpus sits beside the checkout, not in it: a local run
   without it skips, saying where it looked; a CI run (CI=true) fails,
   since there a missing corpus would hide every test that needs it. */
#define READ_CORPUS_JOB(name, bytes)                      \
    do {                                                  \
        std::string why_;                                 \
        if (!ReadCorpusJob((name), (bytes), why_)) {      \
            if (RunningUnderCi()) FAIL() << why_;         \
            GTEST_SKIP() << why_;                         \
        }                                                 \
    } while (0)

/* Runs kestran32 with the arguments; input goes to standard input. The PDF
   is read from outputPath when given, else taken from standard output.
   extraEnv entries ("NAME=value") are added to the environment.

   kestran32 takes every argument that starts with "/" for a switch (as on
   its home platform), so files must be named by relative paths: the
   program runs in workDir (a fresh scratch directory when empty), and
   names relative to it work.  ScratchDir::Path names are absolute; pass
   the bare file name and that ScratchDir's Dir as workDir. */
RunResult RunKestran(const std::vector<std::string> &args, const std::string &input = "",
                     const std::string &outputPath = "",
                     const std::vector<std::string> &extraEnv = {},
                     const std::string &workDir = "");

/* Convenience: writes pcl to a scratch file, converts it with -S plus the
   extra switches and returns the result with the PDF. */
RunResult ConvertBytes(const std::string &pcl, const std::vector<std::string> &switches = {});

/* One entry per page, in page order: the pre-stream followed by the main
   content stream, both decompressed. */
std::vector<std::string> PageContents(const std::string &pdf);

/* Runs an external checker on the PDF bytes; returns its exit code and
   fills output with what it printed. */
int RunTool(const std::string &commandPrefix, const std::string &pdf, std::string *output);

/* Every cross-reference entry points exactly at the start of its object
   ("n 0 obj"), startxref points at "xref", and the trailer's /Size matches. */
bool XrefOffsetsExact(const std::string &pdf, std::string *why = nullptr);

/* qpdf --check accepts the file without warnings, pdfinfo opens it, and
   its cross-reference offsets are exact. */
bool PdfIsValid(const std::string &pdf, std::string *why = nullptr);

/* Number of pages pdfinfo reports, -1 when it fails. */
int PdfPageCount(const std::string &pdf);

#endif
