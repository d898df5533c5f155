/* Where real jobs' pages land: the top margin after perforation skip and
   the back sides of a duplex job. */
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string Esc = "\x1b";

/* The translation of the first image placed on a page ("w 0 0 -h x y cm"),
   as "x y". */
std::string FirstImagePlace(const std::string &content)
{
    size_t cm = content.find(" cm\r\nBI");
    if (cm == std::string::npos) return "";
    size_t start = content.rfind("q ", cm);
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = start + 2; i <= cm; i++) {
        if (i == cm || content[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += content[i];
        }
    }
    return fields.size() == 6 ? fields[4] + " " + fields[5] : "";
}

/* Ghostscript's drivers start with ESC & l 0 o 0 e 0 L and place the page
   from the paper's top edge: a rule near the bottom stays on the page. */
TEST(Placement, PerforationSkipKeepsTheFooter)
{
    RunResult r = ConvertBytes(Esc + "E" + Esc + "&l0o0e0L" + Esc + "*p0x3400Y" + Esc + "*c300a10bP\f");
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 1u);
    /* 3400 units below the top of an A4 page: 25.88 points above its foot */
    EXPECT_NE(pages[0].find("17.01 25.88 72.00 -2.40 re f"), std::string::npos) << pages[0];
}

/* tests/fixtures/duplex.pcl: Ghostscript's ljet4d, two pages with the same
   square; it sends ESC & l -180 u for the front and +180 u for the back. */
TEST(Placement, DuplexBackPageLandsLikeItsFront)
{
    std::string pcl = ReadFileBytes(std::string(FIXTURE_DIR) + "/duplex.pcl");
    ASSERT_FALSE(pcl.empty());
    RunResult r = ConvertBytes(pcl);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::string why;
    ASSERT_TRUE(PdfIsValid(r.Pdf, &why)) << why;
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 2u);
    /* the paper's left edge: the logical page's 17.01 points less 18 */
    EXPECT_EQ(FirstImagePlace(pages[0]), "-0.99 766.28");
    EXPECT_EQ(FirstImagePlace(pages[1]), FirstImagePlace(pages[0]));
}

/* The x of the first filled rectangle on a page. */
std::string FirstRectangleX(const std::string &content)
{
    size_t re = content.find(" re f");
    if (re == std::string::npos) return "";
    size_t line = content.rfind('\n', re);
    line = line == std::string::npos ? 0 : line + 1;
    return content.substr(line, content.find(' ', line) - line);
}

/* Switching duplex on starts a new sheet, ESC & a # G picks the side of
   the next page, and simplex pages never mirror the registration. */
TEST(Placement, RegistrationMirrorsOnlyOnBackSides)
{
    const std::string rule = Esc + "*p0x0Y" + Esc + "*c30a30bP";
    struct Case {
        const char *Name;
        std::string Setup, BeforeSecond;
        const char *SecondPageX;
    } cases[] = {
        {"simplex", "", "", "35.01"},
        {"duplex: the second page is a back side", Esc + "&l1S", "", "-0.99"},
        {"duplex: the second page asked for a front side", Esc + "&l1S", Esc + "&a1G", "35.01"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        RunResult r =
            ConvertBytes(Esc + "E" + c.Setup + Esc + "&l180U" + rule + "\f" + c.BeforeSecond + rule + "\f");
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        std::vector<std::string> pages = PageContents(r.Pdf);
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(FirstRectangleX(pages[0]), "35.01") << pages[0];   /* 17.01 + 18 points */
        EXPECT_EQ(FirstRectangleX(pages[1]), c.SecondPageX) << pages[1];
    }
}

/* Ghostscript's LaserJet drivers send ESC & l -180 u and 36 z at the top
   of every page: each page lands where the first does. */
TEST(Placement, RegistrationSentOnEveryPageDoesNotAddUp)
{
    const std::string page = Esc + "&l-180u36Z" + Esc + "*p0x0Y" + Esc + "*c30a30bP\f";
    RunResult r = ConvertBytes(Esc + "E" + page + page + page);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    std::vector<std::string> pages = PageContents(r.Pdf);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(FirstRectangleX(pages[0]), "-0.99") << pages[0];   /* 17.01 - 18 points */
    EXPECT_EQ(FirstRectangleX(pages[1]), "-0.99") << pages[1];
    EXPECT_EQ(FirstRectangleX(pages[2]), "-0.99") << pages[2];
}

} // namespace
