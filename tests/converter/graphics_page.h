/*
 * graphics_page.h -- a bare page for driving the raster and fill code
 * directly: both content streams are memory streams that the tests read
 * back, the current page is an A4 portrait page, and the PCL fields the
 * page mapping needs have their start values (300 units per inch, logical
 * page 17.01 points from the left paper edge).
 */
#ifndef KESTRAN_GRAPHICS_PAGE_H
#define KESTRAN_GRAPHICS_PAGE_H

#include "base/base.h"
#include "graphics/graphics.h"
#include "kestran.h"
#include "pdf/pdf.h"

#include "unit_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class GraphicsPage : public ::testing::Test {
protected:
    enum { PAPER_A4 = 4 };

    void SetUp() override
    {
        Settings = RunSettings{};
        Settings.MemoryStreamKB = 4096;
        Settings.ShadesBeneath = 1;
        Settings.DefaultPaper = PAPER_A4;
        Settings.Compression = COMPRESS_NONE;

        /* A real first page, whose working streams are then swapped for
           memory streams holding only what the drawing code writes. */
        PDF_InitEnvironment();
        for (::Stream *s : {&PDF.PageStream, &PDF.PagePreStream}) {
            StreamClose(s);
            StreamDiscard(s, 1);
            *s = ::Stream{};
            ASSERT_TRUE(TempFileOpened(Settings.MemoryStreamKB, s, "pdf", "wb", "test/working stream"));
        }
        ASSERT_NE(PDF_CurrentPage(), nullptr);
        Settings.Compression = COMPRESS_DEFAULT;
        PDF.PageHasContent = 0;

        PCL.UnitsPerInch = 300;
        PCL.LogicalLeft = 17.01;
        PCL.LogicalTop = 0;
        PCL.LeftRegistration = 0;
        PCL.TopRegistration = 0;
        PCL.PrintDirection = 0;
        PCL.TextOpen = 0;
        PCL.CursorX = 0;
        PCL.CursorY = 0;
        PCL.RectWidth = 0;
        PCL.RectHeight = 0;
        PCL.PatternId = 0;
        PCL_ResetRaster();
        PCL_ResetFill();
    }

    void TearDown() override
    {
        PCL_ResetRaster();
        StreamDiscard(&PDF.PageStream, 1);
        StreamDiscard(&PDF.PagePreStream, 1);
        PDF.PageStream = ::Stream{};
        PDF.PagePreStream = ::Stream{};
        PDF_FreePages();
        PDF.PageList = nullptr;
    }

    void SetLandscape() { PDF_CurrentPage()->Landscape = 1; }

    static std::string Contents(const ::Stream &s)
    {
        return std::string(reinterpret_cast<const char *>(s.Memory), s.Size);
    }
    std::string Main() const { return Contents(PDF.PageStream); }
    std::string Pre() const { return Contents(PDF.PagePreStream); }
};


#endif
