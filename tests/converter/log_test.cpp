#include "unit_support.h"

#include <gtest/gtest.h>

#include <malloc.h>

struct LogCase {
    int Debug;
    int Level;
    int InputCount;
    const char *Expected;
};

TEST(LogMessage, PrefixesByLevelAndPositionInDebugMode)
{
    const LogCase cases[] = {
        {0, LOG_WARNING, 419, "WARNING: text 7\n"},
        {1, LOG_WARNING, 419, "WARNING: [1A3] text 7\n"},
        {0, LOG_TECH, 419, ""},
        {1, LOG_TECH, 0, "TECH: [0] text 7\n"},
        {0, LOG_PLAIN, 5, "text 7\n"},
        {1, LOG_PLAIN, 255, "[FF] text 7\n"},
    };
    for (const LogCase &c : cases) {
        SetDefaults();
        LogCapture log;
        Settings.Debug = c.Debug;
        PCL.InputCount = c.InputCount;
        LogMessage(c.Level, "text %i", 7);
        EXPECT_EQ(log.Text(), c.Expected) << "debug " << c.Debug << " level " << c.Level;
    }
    PCL.InputCount = 0;
}

TEST(LogMessage, ArgumentWithPercentSignsIsWrittenLiterally)
{
    SetDefaults();
    LogCapture log;
    LogMessage(LOG_WARNING, "File open for '%s' mode '%s' failed (%s)!", "a%sb%n.pcl", "rb", "main/PCL.InStream");
    EXPECT_EQ(log.Text(), "WARNING: File open for 'a%sb%n.pcl' mode 'rb' failed (main/PCL.InStream)!\n");
}

TEST(LogMessage, TextOf1024BytesOrMoreIsCutNotOverflowed)
{
    SetDefaults();
    LogCapture log;
    std::string longText(5000, 'x');
    LogMessage(LOG_PLAIN, "%s", longText.c_str());
    EXPECT_EQ(log.Text(), std::string(1023, 'x') + "\n");
}

TEST(LogMessage, DroppedWhenTheLogHasNoFile)
{
    SetDefaults();
    ErrorFile.File = nullptr;
    LogMessage(LOG_WARNING, "nowhere");   /* must not crash */
    LogOnce(ONCE_RAM_OVERFLOW, "nowhere either");
    EXPECT_EQ(OnceFlags[ONCE_RAM_OVERFLOW], 1);
    SetDefaults();
}

TEST(LogOnce, WritesAtMostOnceAndNeverAfterARunWithoutDebug)
{
    SetDefaults();
    {
        LogCapture log;
        Settings.Debug = 1;
        LogOnce(ONCE_HPGL2_PRESENT, "HP-GL/2 present");
        LogOnce(ONCE_HPGL2_PRESENT, "HP-GL/2 present");
        LogOnce(ONCE_FONT_STORAGE, "fonts full");
        EXPECT_EQ(log.Text(), "TECH: [0] HP-GL/2 present\nTECH: [0] fonts full\n");
    }
    SetDefaults();
    {
        LogCapture log;
        LogOnce(ONCE_USER_SYMBOL_SETS, "user sets");   /* suppressed, but the flag is set */
        Settings.Debug = 1;
        LogOnce(ONCE_USER_SYMBOL_SETS, "user sets");
        EXPECT_EQ(log.Text(), "");
    }
    SetDefaults();
    EXPECT_EQ(OnceFlags[ONCE_USER_SYMBOL_SETS], 0) << "SetDefaults clears the flags";
}

TEST(MemAlloc, CountsUsableSizesAndPeakBackToZero)
{
    SetDefaults();
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(MemAlloc(&a, 10, "test/a"), 1);
    ASSERT_EQ(MemAlloc(&b, 1000, "test/b"), 1);
    size_t sizeA = malloc_usable_size(a), sizeB = malloc_usable_size(b);
    EXPECT_GE(sizeA, 10u);
    EXPECT_EQ(MemoryUsed, sizeA + sizeB);
    ASSERT_EQ(MemRealloc(&b, 100000, "test/b"), 1);
    size_t grown = malloc_usable_size(b);
    EXPECT_EQ(MemoryUsed, sizeA + grown);
    EXPECT_EQ(MemoryPeak, sizeA + grown);
    ASSERT_EQ(MemRealloc(&b, 50, "test/b"), 1);
    EXPECT_EQ(MemoryUsed, sizeA + malloc_usable_size(b));
    EXPECT_EQ(MemoryPeak, sizeA + grown);
    MemFree(a);
    MemFree(b);
    MemFree(nullptr);
    EXPECT_EQ(MemoryUsed, 0u);
    EXPECT_EQ(MemoryPeak, sizeA + grown);
}

TEST(MemAlloc, FailureWarnsAndLeavesTargetAndBlockAlone)
{
    SetDefaults();
    LogCapture log;
    void *block = nullptr;
    ASSERT_EQ(MemAlloc(&block, 16, "test/keep"), 1);
    uint32_t used = MemoryUsed;
    void *target = &log;
    MemFailContext = "PCL_AppendFont/pFont";
    EXPECT_EQ(MemAlloc(&target, 0x1A3, "PCL_AppendFont/pFont"), 0);
    EXPECT_EQ(target, static_cast<void *>(&log));
    void *same = block;
    MemFailContext = "test/keep";
    EXPECT_EQ(MemRealloc(&block, 4096, "test/keep"), 0);
    MemFailContext = nullptr;
    EXPECT_EQ(block, same);
    EXPECT_EQ(MemoryUsed, used);
    EXPECT_EQ(log.Text(), "WARNING: Memory allocation for 1A3 bytes failed (PCL_AppendFont/pFont)!\n"
                          "WARNING: Memory re-allocation for 1000 bytes failed (test/keep)!\n");
    MemFree(block);
}

TEST(ReportStatistics, LayoutOfTheBlock)
{
    SetDefaults();
    LogCapture log;
    MemoryPeak = 123456;
    MemoryUsed = 0;
    FilesPeak = 3;
    FilesOpen = 1;
    int fonts = MaxFont;
    MaxFont = 46;
    ReportStatistics();
    MaxFont = fonts;
    EXPECT_EQ(log.Text(), "\n"
                          "    Maximum memory allocated   123456 bytes\n"
                          "               Leaked memory        0 bytes\n"
                          " Maximum file handles opened        3\n"
                          " File handles remaining open        1\n"
                          "     Maximum fonts allocated       46\n");
    SetDefaults();
}
