/*
 * interp_support.h -- helpers for the interpreter's unit tests: a byte
 * source over a string, a recorder of the commands the reader dispatches,
 * and a fixture that sets up the whole converter state in-process.
 */
#ifndef KESTRAN_INTERP_SUPPORT_H
#define KESTRAN_INTERP_SUPPORT_H

#include "e2e_support.h"
#include "base/base.h"
#include "fonts/fonts.h"
#include "frontend/frontend.h"
#include "graphics/graphics.h"
#include "kestran.h"
#include "pcl/pcl.h"
#include "pdf/pdf.h"

#include <gtest/gtest.h>

#include <climits>
#include "unit_support.h"

#include <cstdio>
#include <string>
#include <vector>


struct Dispatched {
    std::string Group, Value;
    int Terminator;
    bool operator==(const Dispatched &o) const
    {
        return Group == o.Group && Value == o.Value && Terminator == o.Terminator;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Dispatched &d)
{
    return os << "(" << d.Group << "," << d.Value << "," << (char)d.Terminator << ")";
}

/* While alive, every command the reader parses is captured instead of
   being carried out. */
struct CommandCapture {
    CommandCapture()
    {
        Active() = this;
        PCL_DispatchHook = &CommandCapture::Hook;
    }
    ~CommandCapture()
    {
        PCL_DispatchHook = nullptr;
        Active() = nullptr;
    }
    static CommandCapture *&Active()
    {
        static CommandCapture *active = nullptr;
        return active;
    }
    static void Hook(Stream *, const char *group, const char *value, int terminator)
    {
        Active()->Commands.push_back({group, value, terminator});
    }
    std::vector<Dispatched> Commands;
};

/* The converter's state as the driver sets it up for a conversion: run
   settings, working streams with the first page, interpreter and fonts.
   The log goes to a scratch file that Log() returns. */
class InterpreterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDefaults();
        Settings.Debug = 1;
        OpenLog();
        PDF_InitEnvironment();
        PCL_InitState();
    }
    void TearDown() override
    {
        PCL_EndOfJob();
        PDF_EndJob();
        /* No PDF file is written: the working streams are simply dropped. */
        StreamDiscard(&PDF.PageStream, 1);
        StreamDiscard(&PDF.PagePreStream, 1);
        PDF_FreePages();
        PCL_ReleaseState();
        EXPECT_EQ(MemoryUsed, 0u) << "counted heap bytes left";
        EXPECT_EQ(FilesOpen, 0) << "counted files left open";
        if (ErrorFile.File && ErrorFile.File != stderr) fclose(ErrorFile.File);
        ErrorFile = Stream();
        ErrorFile.File = stderr;
    }
    void OpenLog()
    {
        LogPath = Dir.Path("log.txt");
        ErrorFile = Stream();
        ErrorFile.Kind = STREAM_FILE;
        ErrorFile.File = fopen(LogPath.c_str(), "wb");
    }
    std::string Log()
    {
        if (ErrorFile.File) fflush(ErrorFile.File);
        return ReadFileBytes(LogPath);
    }
    /* Runs the interpreter loop over bytes. */
    void Interpret(const std::string &bytes)
    {
        ByteSource source(bytes);
        PCL_Interpret(&source.S, nullptr);
    }
    /* Runs one command through the dispatcher; payload bytes follow. */
    std::string Dispatch(const char *group, const char *value, int terminator, const std::string &payload = "")
    {
        ByteSource source(payload);
        ProcessEscapeCode(&source.S, group, value, terminator);
        return source.Rest();
    }
    ScratchDir Dir;
    std::string LogPath;
};

#endif
