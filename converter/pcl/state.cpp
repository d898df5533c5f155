/*
 * state.cpp -- the interpreter's state record, its start values and its
 * release at the end of the run.
 */
#include "pcl.h"

#include "../fonts/fonts.h"
#include "../graphics/graphics.h"

PclState PCL;

void PCL_InitState()
{
    /* Everything starts from zero; each owner then sets its own start
       values below.  The input stream was bound by the driver already. */
    Stream input = PCL.InStream;
    PCL = PclState();
    PCL.InStream = input;

    PCL.InputCount = 0;
    PCL.LineTermination = Settings.LineTermination;
    PCL.MacroRecording = 0;
    PCL.OverlayRunning = 0;

    PCL.UnitsPerInch = 300;
    PCL.LogicalLeft = 17.01;
    PCL.LogicalTop = 0;
    PCL.LeftRegistration = 0;
    PCL.TopRegistration = 0;
    PCL.LeftMargin = 0;
    PCL.TopMargin = PCL.UnitsPerInch / 2;
    PCL.PrintDirection = 0;
    PCL.CursorDepth = 0;
    PCL.Duplex = 0;

    PCL.MacroCount = 0;
    PCL.MacroId = 0;
    PCL.OverlayMacroId = -1;
    PCL.MacroDepth = 0;

    /* The font table and the default fonts also set HMI and VMI. */
    PCL_InitFonts();
    PCL_ResetRaster();
    PCL_ResetColourState();
    PCL_ResetPatternState();
    PCL_InitHPGL2();

    PCL.CursorX = PCL.LeftMargin;
    PCL_TopOfText();
}

void PCL_ReleaseState()
{
    /* A picture still open at the end of the job holds a temporary file;
       it is discarded like at a printer reset. */
    PCL_ResetRaster();
    PCL_ReleaseHPGL2();
    DeleteSoftFonts(0);
    PCL_DeleteMacros(0);
    PCL_ReleaseFonts();
}
