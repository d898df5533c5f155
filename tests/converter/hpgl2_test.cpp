/*
 * HP-GL/2 blocks: where skipping and reading stop in the input, and what
 * the reading mode writes to the log.
 */
#include "e2e_support.h"
#include "unit_support.h"
#include "base/base.h"
#include "frontend/frontend.h"
#include "pcl/pcl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {



const std::string ESC = "\x1b";

TEST(Hpgl2, BlocksEndBeforeTheNextEscOrAtEndOfInput)
{
    struct Case {
        const char *name;
        std::string data;
        int skipResult;
        std::string skipRest;
        int readResult;
        std::string readRest;
    } cases[] = {
        {"instructions then ESC", "IN;SP1;PA100,100;PD200,200;" + ESC + "%0A", 0, ESC + "%0A", 0, ESC + "%0A"},
        {"runs to the end", "IN;SP1;PD1,1", 1, "", 1, ""},
        {"empty block at the end", "", 1, "", 1, ""},
        {"ESC right away", ESC + "E", 0, ESC + "E", 0, ESC + "E"},
        /* In reading mode a label and a comment are passed over whole, an
           ESC inside them included; skipping stops at that ESC. */
        {"ESC inside a comment", "CO\"a" + ESC + "b\";IN;" + ESC + "E", 0, ESC + "b\";IN;" + ESC + "E", 0,
         ESC + "E"},
        {"ESC inside a label", "LBx" + ESC + "y\x03;" + ESC + "E", 0, ESC + "y\x03;" + ESC + "E", 0, ESC + "E"},
        {"ESC inside an encoded polyline", "PE" + ESC + "ab;" + ESC + "E", 0, ESC + "ab;" + ESC + "E", 0, ESC + "E"},
        {"label without its end", "LBtext", 1, "", 1, ""},
        {"comment with one quote", "CO\"open", 1, "", 1, ""},
        {"lower-case mnemonics, line breaks", "in;\r\nsp1;\r\n" + ESC + "%0A", 0, ESC + "%0A", 0, ESC + "%0A"},
        {"single letter before ESC", "P" + ESC + "E", 0, ESC + "E", 0, ESC + "E"},
    };
    for (const Case &c : cases) {
        {
            ByteSource in(c.data);
            EXPECT_EQ(PCL_SkipHPGL2(&in.S), c.skipResult) << "skip: " << c.name;
            EXPECT_EQ(in.Rest(), c.skipRest) << "skip: " << c.name;
        }
        {
            ByteSource in(c.data);
            EXPECT_EQ(PCL_EnterHPGL2(&in.S), c.readResult) << "read: " << c.name;
            EXPECT_EQ(in.Rest(), c.readRest) << "read: " << c.name;
        }
    }
}

/* The example job: HP-GL/2 between ESC % 1 B and ESC % 0 A, PCL text after. */
const std::string Example = "Before" + ESC + "%1BIN;SP1;PA100,100;PD200,200;" + ESC + "%0AAfter";

TEST(Hpgl2, SkippingPassesOverTheBlockAndWarnsOnce)
{
    RunResult r = ConvertBytes(Example + ESC + "%1BPD1,1;" + ESC + "%0AAgain", {"-DEBUG"});
    std::string all;
    for (const std::string &page : PageContents(r.Pdf)) all += page;
    EXPECT_EQ(CountOf(all, "Before"), 1);
    EXPECT_EQ(CountOf(all, "After"), 1);
    EXPECT_EQ(CountOf(all, "Again"), 1);
    EXPECT_EQ(CountOf(all, "PA100"), 0);
    EXPECT_EQ(CountOf(r.Stderr, "Warning file contains HP-GL/2 vector graphics instructions"), 1);
    EXPECT_EQ(CountOf(r.Stderr, "PA\t"), 0);
}

TEST(Hpgl2, ReadingLogsEachInstructionWithItsParameters)
{
    RunResult r = ConvertBytes(Example, {"-DEBUG", "-2"});
    std::string all;
    for (const std::string &page : PageContents(r.Pdf)) all += page;
    EXPECT_EQ(CountOf(all, "After"), 1);
    EXPECT_EQ(CountOf(all, "PA100"), 0);
    for (const char *line : {"IN\t\n", "SP\t1\n", "PA\t100,100\n", "PD\t200,200\n"})
        EXPECT_EQ(CountOf(r.Stderr, line), 1) << line;
    EXPECT_EQ(CountOf(r.Stderr, "Warning file contains HP-GL/2 vector graphics instructions"), 1);
}

TEST(Hpgl2, ReadingLogsLabelsCommentsAndEncodedPolylinesWithoutTheirData)
{
    const std::string block = "LBHello" + std::string("\x03") + ";CO\"note; PA9,9\";PEabc;DT#;SP2;";
    RunResult r = ConvertBytes(ESC + "%1B" + block + ESC + "%0AAfter", {"-DEBUG", "-2"});
    for (const char *line : {"LB...\n", "CO...\n", "PE...\n", "DT\t#\n", "SP\t2\n"})
        EXPECT_EQ(CountOf(r.Stderr, line), 1) << line;
    EXPECT_EQ(CountOf(r.Stderr, "PA\t"), 0);
    EXPECT_EQ(CountOf(r.Stderr, "Hello"), 0);
}

TEST(Hpgl2, LongParameterTextIsCutAt255BytesWithOneMessage)
{
    const std::string digits(300, '7');
    RunResult r = ConvertBytes(ESC + "%1BPD" + digits + ";PU" + digits + ";" + ESC + "%0A", {"-DEBUG", "-2"});
    EXPECT_EQ(CountOf(r.Stderr, "HP-GL/2 buffer overflow for 'PD'! (PCL_EnterHPGL2)"), 1);
    EXPECT_EQ(CountOf(r.Stderr, "HP-GL/2 buffer overflow for 'PU'! (PCL_EnterHPGL2)"), 1);
    EXPECT_EQ(CountOf(r.Stderr, "PD\t" + std::string(255, '7') + "\n"), 1);
}

TEST(Hpgl2, BlockThatRunsToTheEndWritesNoWarningAndGivesAValidPdf)
{
    for (const char *mode : {"-S", "-2"}) {
        RunResult r = ConvertBytes("Text" + ESC + "%1BIN;LBno end", {"-DEBUG", mode});
        EXPECT_EQ(r.ExitCode, 0) << mode;
        std::string why;
        EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << mode << ": " << why;
        EXPECT_EQ(CountOf(r.Stderr, "Warning file contains HP-GL/2"), 0) << mode;
    }
}

} // namespace

TEST(Hpgl2, CorpusJobWithLabelsConvertsInBothModes)
{
    std::string corpus;
    READ_CORPUS_JOB("gl-chars.pcl", corpus);
    for (const char *mode : {"-S", "-2"}) {
        RunResult r = ConvertBytes(corpus, {"-DEBUG", mode});
        EXPECT_EQ(r.ExitCode, 0) << mode;
        std::string why;
        EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << mode << ": " << why;
        EXPECT_EQ(CountOf(r.Stderr, "Warning file contains HP-GL/2 vector graphics instructions"), 1) << mode;
    }
    RunResult reading = ConvertBytes(corpus, {"-DEBUG", "-2"});
    EXPECT_EQ(CountOf(reading.Stderr, "SD\t1,269,2,1,4,20,5,0,6,0,7,4148\n"), 1);
    EXPECT_GE(CountOf(reading.Stderr, "LB...\n"), 2);
}
