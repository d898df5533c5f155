/*
 * driver.cpp -- one conversion from start to finish: settings, binding of
 * the input and output, the interpreter run, the PDF file, clean-up.
 */
#include "frontend.h"
#include "../base/base.h"
#include "../pcl/pcl.h"
#include "../pdf/pdf.h"

#include <sys/stat.h>

static const char VersionText[] = "1 February 2000  V4.0.0";

void ShowBanner()
{
    fputs("\n"
          "KESTRAN\n"
          "LaserJet PCL Converter\n",
          stderr);
    fprintf(stderr, "%s\n", VersionText);
    fputs("Copyright (C) Marrowby. All rights reserved.\n"
          "Contact: Marrowby, http://www.marrowby.com/kestran/\n"
          "\n",
          stderr);
}

void ShowUsage()
{
    fputs("Usage:     KESTRAN [PclFilename] [PdfFilename]\n"
          "                   [-PAGES] [-P] [-L] [-A3] [-A4] [-LEGAL] [-LETTER] [-LOG]\n"
          "                   [-@:\"...\"] [-BM:#] [-LT:#] [-M:#] [-R:#] [-RA] [-RL:#]\n"
          "                   [-RU:#] [-CSIZE] [-CSPEED] [-FLAT] [-MM] [-NOPRE] [-S]\n"
          "                   [-SC:#] [-DIA:\"...\"] [-DIC:\"...\"] [-DIK:\"...\"]\n"
          "                   [-DIS:\"...\"] [-DIT:\"...\"] [-T:\"...\"] [-NOWIN] [-NOUNI]\n"
          "Where:\n"
          "   PclFilename     Pathname of the input PCL file to convert\n"
          "   PdfFilename     Pathname of the output PDF file to create\n"
          "\n"
          "Now waiting for PCL to be typed in...\n"
          "To end: on a new line type Ctrl+Z and press Return\n"
          "To abort: type Ctrl+Break\n"
          "\n",
          stderr);
}

/* "Converted from " and the input name, cut to what a text setting holds. */
static void DriverDefaultTitle(const char *source)
{
    char title[2 * TEXT_SIZE];
    snprintf(title, sizeof title, "Converted from %s", source);
    CopyBounded(Settings.Title, title);
}

/* Opening the output truncates it, so an output that names the input file
   itself (under any spelling of its path) would destroy the job before it
   is read: such a run is refused like an output that cannot be opened. */
static int DriverOutputIsInput()
{
    struct stat in, out;
    return PDF.Stream.Name[0] && fstat(fileno(PCL.InStream.File), &in) == 0 &&
           stat(PDF.Stream.Name, &out) == 0 && S_ISREG(in.st_mode) && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

/* The streams counted their failures as they met them; here they decide
   once whether the PDF is kept.  A job that could not be read whole gives
   1, a PDF that could not be written whole 2, and neither leaves a PDF
   file behind. */
static int DriverFinishOutput()
{
    if (PCL.InStream.Failed || StreamFailures || !PDF.Stream.Size) {
        StreamAbandonOutput(&PDF.Stream);
        return PCL.InStream.Failed ? 1 : 2;
    }
    return StreamCommitOutput(&PDF.Stream) ? 0 : 2;
}

int KestranMain(int argc, char **argv)
{
    int quiet = 0, titleGiven = 0, exitCode = 0;

    SetDefaults();
    ParseCommandLine(argc, argv, &quiet, &titleGiven);
    if (!quiet) ShowBanner();
    StreamCatchSignals();

    if (PCL.InStream.Name[0]) {
        StreamOpen(&PCL.InStream, "rb", "main/PCL.InStream");
        if (!titleGiven) DriverDefaultTitle(PCL.InStream.Name);
    } else {
        StreamBindStandard(&PCL.InStream, stdin);
        if (!titleGiven) CopyBounded(Settings.Title, "Converted from LaserJet PCL");
        if (!quiet) ShowUsage();
    }

    if (!PCL.InStream.File) {
        exitCode = 1;
    } else {
        if (DriverOutputIsInput())
            LogMessage(LOG_WARNING, "Output file '%s' is the input file, not overwritten!", PDF.Stream.Name);
        else if (PDF.Stream.Name[0])
            StreamOpenOutput(&PDF.Stream, "main/PDF.Stream");
        else
            StreamBindStandard(&PDF.Stream, stdout);

        if (!PDF.Stream.File) {
            exitCode = 2;
        } else {
            PDF_InitEnvironment();
            /* The input binding belongs to the driver: the interpreter's
               start values leave it as it is. */
            Stream input = PCL.InStream;
            PCL_InitState();
            PCL.InStream = input;
            PCL_Interpret(&PCL.InStream, nullptr);
            PCL_EndOfJob();
            PDF_EndJob();
            PDF_ExitEnvironment();
            PDF_FreePages();
            PCL_ReleaseState();
            exitCode = DriverFinishOutput();
        }
        StreamClose(&PCL.InStream);
    }

    if (Settings.Debug) ReportStatistics();
    if (ErrorFile.File && ErrorFile.File != stderr) StreamClose(&ErrorFile);
    return exitCode;
}
