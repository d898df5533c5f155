/*
 * state.cpp -- the interpreter's state record and the list of its owners.
 *
 * Each subsystem that keeps fields in PCL (or state of its own) brings its
 * start, printer-reset, overlay, save, restore and release operations in
 * one row below; the interpreter walks the list and never sets another
 * subsystem's fields itself.
 */
#include "pcl.h"

#include "../fonts/fonts.h"
#include "../graphics/graphics.h"

PclState PCL;

struct StateOwner {
    void (*Start)();
    void (*PrinterReset)();
    void (*Overlay)();          /* the automatic overlay's fresh page */
    void (*Save)(Environment *env);
    void (*Restore)(const Environment *env);
    void (*Release)();          /* the end of the run */
};

/* The order matters where one owner reads another's fields: the fonts
   come after the geometry, whose motion index a font selected by
   identifier must not override on restore; HP-GL/2 comes last, since its
   default positions stand on the logical page and the registration. */
static const StateOwner Owners[] = {
    /* pcl/reader.cpp */
    {PCL_StartInput, nullptr, nullptr, nullptr, nullptr, nullptr},
    /* pcl/geometry.cpp */
    {PCL_StartGeometry, PCL_ResetGeometry, PCL_HomeMargins, PCL_SaveGeometry, PCL_RestoreGeometry, nullptr},
    /* pcl/macro.cpp */
    {PCL_StartMacros, PCL_ResetMacros, nullptr, PCL_SaveMacroId, PCL_RestoreMacroId, PCL_ReleaseMacros},
    /* graphics/raster.cpp: a picture still open is discarded */
    {PCL_ResetRaster, PCL_ResetRaster, PCL_OverlayRaster, PCL_SaveRaster, PCL_RestoreRaster, PCL_ResetRaster},
    /* graphics/fill.cpp */
    {PCL_ResetFill, PCL_ResetFill, nullptr, PCL_SaveFill, PCL_RestoreFill, nullptr},
    /* fonts/textout.cpp */
    {TextStart, nullptr, nullptr, nullptr, nullptr, nullptr},
    /* fonts/fonttable.cpp */
    {FontStart, FontReset, PCL_DefaultFonts, FontSaveEnvironment, FontRestoreEnvironment, FontRelease},
    /* pcl/gl2_*.cpp */
    {PCL_InitHPGL2, PCL_ResetHPGL2, nullptr, nullptr, nullptr, PCL_ReleaseHPGL2},
};

void PCL_InitState()
{
    /* Everything starts from zero, then each owner sets its start values.
       The input stream was bound by the driver already. */
    Stream input = PCL.InStream;
    PCL = PclState();
    PCL.InStream = input;
    PCL_ResetState(RESET_START);
}

void PCL_ResetState(StateReset kind)
{
    for (const StateOwner &owner : Owners) {
        void (*reset)() = kind == RESET_START     ? owner.Start
                          : kind == RESET_PRINTER ? owner.PrinterReset
                                                  : owner.Overlay;
        if (reset) reset();
    }
    PCL_HomeCursor();
}

void PCL_SaveEnvironment(Environment *env)
{
    for (const StateOwner &owner : Owners)
        if (owner.Save) owner.Save(env);
}

void PCL_RestoreEnvironment(const Environment *env)
{
    for (const StateOwner &owner : Owners)
        if (owner.Restore) owner.Restore(env);
}

void PCL_ReleaseState()
{
    for (const StateOwner &owner : Owners)
        if (owner.Release) owner.Release();
}
