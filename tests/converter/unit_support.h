/*
 * unit_support.h -- in-process helpers for the converter's unit tests: a
 * captured log, environment variables for one test, and a PDF written by
 * driving the page and document operations directly.
 */
#ifndef KESTRAN_UNIT_SUPPORT_H
#define KESTRAN_UNIT_SUPPORT_H

#include "e2e_support.h"
#include "base/base.h"
#include "frontend/frontend.h"
#include "pdf/pdf.h"

#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

/* libdeflate's one-call zlib-format compression of data at level: what a
   page of content that fits the compressor's buffer becomes. */
inline std::string WholeDeflated(const std::string &data, int level)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    std::string out(libdeflate_zlib_compress_bound(c, data.size()), '\0');
    out.resize(libdeflate_zlib_compress(c, data.data(), data.size(), &out[0], out.size()));
    libdeflate_free_compressor(c);
    return out;
}

/* A read stream over given bytes, through a temporary file so that push-back
   and end of input behave as on a real input file. */
struct ByteSource {
    /* bufferSize > 0 reads the file through a buffer of that many bytes, so
       that a refill falls where a test wants it. */
    explicit ByteSource(const std::string &bytes, size_t bufferSize = 0)
    {
        S = Stream();
        S.File = tmpfile();
        if (S.File && bufferSize > 0) {
            Buffer.resize(bufferSize);
            setvbuf(S.File, &Buffer[0], _IOFBF, bufferSize);
        }
        if (S.File) {
            fwrite(bytes.data(), 1, bytes.size(), S.File);
            rewind(S.File);
        }
    }
    ~ByteSource()
    {
        if (S.File) fclose(S.File);
    }
    ByteSource(const ByteSource &) = delete;
    ByteSource &operator=(const ByteSource &) = delete;
    /* What the reader left unread. */
    std::string Rest()
    {
        std::string rest;
        if (!S.File) return rest;
        for (int c; (c = getc(S.File)) != EOF;) rest += (char)c;
        return rest;
    }
    Stream S;
    std::string Buffer;
};

/* How often needle stands in text, overlapping matches included. */
inline int CountOf(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) n++;
    return n;
}

/* Binds ErrorFile to a temporary file; Text() is everything logged so far. */
struct LogCapture {
    FILE *File;
    LogCapture()
    {
        File = tmpfile();
        StreamBindStandard(&ErrorFile, File);
    }
    ~LogCapture()
    {
        if (ErrorFile.File == File) ErrorFile.File = nullptr;
        fclose(File);
    }
    std::string Text()
    {
        fflush(File);
        long end = ftell(File);
        std::string text(static_cast<size_t>(end), '\0');
        rewind(File);
        size_t got = fread(&text[0], 1, text.size(), File);
        text.resize(got);
        fseek(File, 0, SEEK_END);
        return text;
    }
};

/* Sets (or, with a null value, unsets) an environment variable for one scope. */
struct ScopedEnv {
    std::string Name, Old;
    bool Had;
    ScopedEnv(const char *name, const char *value) : Name(name)
    {
        const char *old = getenv(name);
        Had = old != nullptr;
        if (old) Old = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (Had) setenv(Name.c_str(), Old.c_str(), 1);
        else unsetenv(Name.c_str());
    }
};

/* Writes a PDF in-process: SetDefaults, then settings() may change the run
   settings; the working streams live in a scratch directory; pages() draws
   with PDF.PageStream and PDF.PagePreStream and files pages with
   PDF_EndPage(1) / PDF_AppendPage(1); then the job ends as main ends it.
   Returns the file's bytes; log receives what was logged; the working
   files go to tempDir when given. */
inline std::string BuildPdf(const std::function<void()> &settings, const std::function<void()> &pages,
                            std::string *log = nullptr, const std::string &tempDir = "")
{
    ScratchDir dir;
    ScopedEnv tmp("TMP", nullptr), pdftmp("PDFTMP", tempDir.empty() ? dir.Dir.c_str() : tempDir.c_str());
    SetDefaults();
    LogCapture capture;
    if (settings) settings();
    CopyBounded(PDF.Stream.Name, dir.Path("out.pdf").c_str());
    std::string pdf;
    if (StreamOpen(&PDF.Stream, "wb", "test/PDF.Stream")) {
        PDF_InitEnvironment();
        if (pages) pages();
        PDF_EndJob();
        PDF_ExitEnvironment();
        PDF_FreePages();
        StreamClose(&PDF.Stream);
        pdf = ReadFileBytes(dir.Path("out.pdf"));
    }
    if (log) *log = capture.Text();
    return pdf;
}

/* Draws on the open page's main stream and marks the page as drawn on. */
inline void DrawMain(const std::string &text)
{
    StreamWrite(&PDF.PageStream, text.data(), static_cast<uint32_t>(text.size()));
    PDF.PageHasContent = 1;
}

inline void DrawPre(const std::string &text)
{
    StreamWrite(&PDF.PagePreStream, text.data(), static_cast<uint32_t>(text.size()));
    PDF.PageHasContent = 1;
}

inline void NextPage()
{
    PDF_EndPage(1);
    PDF_AppendPage(1);
}

#endif
