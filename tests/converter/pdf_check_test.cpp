/*
 * pdf_check_test.cpp -- the strict PDF check that the validating fuzz
 * target relies on: it must accept the converter's real output and name
 * each kind of damage in a file that is otherwise well formed.
 */
#include "e2e_support.h"
#include "../fuzz/pdf_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

std::string Deflate(const std::string &data)
{
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef *>(&out[0]), &size, reinterpret_cast<const Bytef *>(data.data()), data.size());
    out.resize(size);
    return out;
}

/* A page's content stream object with its length as object n + 1, the way
   the converter writes it; lengthDelta makes the length object wrong. */
std::vector<std::string> ContentObjects(int n, const std::string &data, bool flate, long lengthDelta = 0)
{
    std::string dict = "<< /Length " + std::to_string(n + 1) + " 0 R " + (flate ? "/Filter /FlateDecode " : "") + ">>";
    return {dict + " stream\r\n" + data + "\r\nendstream",
            std::to_string((long)data.size() + 2 + lengthDelta)};
}

/* A whole file around the objects 1..n, with an exact cross-reference
   table; offsetDelta moves one object's entry (objectMoved) off its
   object. */
std::string BuildPdf(const std::vector<std::string> &objects, int objectMoved = 0, long offsetDelta = 0)
{
    std::string pdf = "%PDF-1.2\r\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); i++) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj " + objects[i] + "\r\nendobj\r\n\r\n";
    }
    size_t xref = pdf.size();
    pdf += "xref\r\n0 " + std::to_string(objects.size() + 1) + "\r\n0000000000 65535 f\r\n";
    for (size_t i = 0; i < offsets.size(); i++) {
        char entry[32];
        long at = (long)offsets[i] + ((int)i + 1 == objectMoved ? offsetDelta : 0);
        snprintf(entry, sizeof entry, "%010ld 00000 n\r\n", at);
        pdf += entry;
    }
    pdf += "trailer << /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\r\nstartxref\r\n" +
           std::to_string(xref) + "\r\n%%EOF\r\n";
    return pdf;
}

std::string PageWith(const std::string &content, bool flate = false, long lengthDelta = 0)
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                        "<< /Type /Pages /Count 1 /Kids [ 3 0 R ] >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 595.28 841.88 ] /Contents 4 0 R >>"};
    for (const std::string &o : ContentObjects(4, flate ? Deflate(content) : content, flate, lengthDelta))
        objects.push_back(o);
    return BuildPdf(objects);
}

const std::string GoodContent =
    "BT /Fo0 12.00 Tf 1 0 0 1 72.00 769.88 Tm (Hello \\(World\\)) Tj ET\r\n"
    "q 8.00 0 0 -2.00 72.00 700.00 cm\r\nBI /W 16 /H 2 /BPC 1 /F [/AHx] /IM true ID\r\nFFFF0000>\r\nEI Q\r\n"
    "q 8.00 0 0 -2.00 72.00 600.00 cm\r\nBI /W 9 /H 2 /BPC 1 /IM true ID \xff\x80\x00\x00\r\nEI Q\r\n"
    "q 8.00 0 0 -2.00 72.00 500.00 cm\r\nBI /W 16 /H 2 /BPC 1 /F [/RL] /IM true ID \x01\xff\xff\xff\x00\x80\r\nEI Q\r\n"
    /* Two white rows of fax code: V0 twice, the end-of-block code, six bits to the byte. */
    "q 8.00 0 0 -2.00 72.00 400.00 cm\r\nBI /W 16 /H 2 /BPC 1 /F /CCF /DP << /K -1 /Columns 16 /Rows 2 >> "
    "/IM true ID \xc0\x04\x00\x40\r\nEI Q\r\n"
    /* Fax data whose last byte is a space: the end-of-block code, five bits to the byte. */
    "q 8.00 0 0 -2.00 72.00 300.00 cm\r\nBI /W 16 /H 2 /BPC 1 /F /CCF /DP << /K -1 /Columns 16 /Rows 2 >> "
    "/IM true ID \x91\xf3\x68\x8f\x84\xa0\x02\x00\x20\r\nEI Q\r\n"
    "-0.50 .5 +3 0 m 2147483647 -2147483647 l S\r\n"s;

}  // namespace

TEST(PdfCheck, AcceptsAWellFormedFileWithEveryKindOfContent)
{
    EXPECT_EQ(PdfCheck(PageWith(GoodContent)), "");
    EXPECT_EQ(PdfCheck(PageWith(GoodContent, true)), "");
}

TEST(PdfCheck, NamesEachKindOfDamage)
{
    const std::string deflated = Deflate(GoodContent);
    const struct {
        const char *Name;
        std::string Pdf;
        const char *Fault;
    } cases[] = {
        {"xref entry one byte late", BuildPdf({"<< /Type /Catalog >>", "<< /A 1 >>"}, 2, 1), "does not point at '2 0 obj'"},
        {"xref entry one byte early", BuildPdf({"<< /Type /Catalog >>", "<< /A 1 >>"}, 2, -1), "does not point at '2 0 obj'"},
        {"length cutting into the data", PageWith(GoodContent, false, -5), "does not end right before endstream"},
        {"length one byte long", PageWith(GoodContent, false, 1), "does not end right before endstream"},
        {"flate data cut off", BuildPdf({"<< /Type /Catalog >>", ContentObjects(2, deflated.substr(0, deflated.size() - 4), true)[0],
                                         ContentObjects(2, deflated.substr(0, deflated.size() - 4), true)[1]}),
         "does not inflate to its end"},
        {"flate header broken", BuildPdf({"<< /Type /Catalog >>", ContentObjects(2, "y" + deflated.substr(1), true)[0],
                                          ContentObjects(2, "y" + deflated.substr(1), true)[1]}),
         "does not inflate to its end"},
        {"exponent", PageWith("1e5 0 m\r\n"), "bad number '1e5'"},
        {"infinity", PageWith("0 -inf m\r\n"), "bad number '-inf'"},
        {"beyond 32 bits", PageWith("2147483648.00 0 m\r\n"), "bad number '2147483648.00'"},
        {"forty digits", PageWith(std::string(40, '9') + ".00 0 m\r\n"), "bad number"},
        {"two points", PageWith("1.2.3 0 m\r\n"), "bad number '1.2.3'"},
        {"number in object text", BuildPdf({"<< /Type /Catalog /X 1e400 >>"}), "bad number '1e400'"},
        {"hex image short", PageWith("BI /W 16 /H 2 /BPC 1 /F [/AHx] /IM true ID\r\nFFFF00>\r\nEI\r\n"),
         "holds 3 bytes, its size needs 4"},
        {"binary image cut off", PageWith("BI /W 64 /H 2 /BPC 1 /IM true ID \xff\xff\x00"s), "broken or cut off"},
        {"run-length image without end", PageWith("BI /W 16 /H 2 /BPC 1 /F [/RL] /IM true ID \x01\xff\xff"),
         "broken or cut off"},
        {"image without EI", PageWith("BI /W 8 /H 1 /BPC 1 /IM true ID \xff Q\r\n"), "not followed by EI"},
        {"fax image without end of block",
         PageWith("BI /W 16 /H 2 /BPC 1 /F /CCF /DP << /K -1 /Columns 16 >> /IM true ID \xc0\x04\r\nEI\r\n"),
         "broken or cut off"},
        {"image dictionary not closed", PageWith("BI /W 16 /H 2 /DP << /K -1 /IM true ID \xff\xff\r\nEI\r\n"),
         "not closed"},
        {"string not closed", PageWith("BT (abc Tj ET\r\n"), "unterminated string"},
    };
    for (const auto &c : cases) {
        const std::string fault = PdfCheck(c.Pdf);
        EXPECT_NE(fault.find(c.Fault), std::string::npos) << c.Name << ": got '" << fault << "'";
    }
}

TEST(PdfCheck, NamesDamageAtTheEndsOfTheFile)
{
    const std::string good = PageWith(GoodContent);
    const size_t startxref = good.rfind("startxref\r\n") + 11;
    const struct {
        const char *Name;
        std::string Pdf;
        const char *Fault;
    } cases[] = {
        {"no header", good.substr(1), "no %PDF header"},
        {"cut before %%EOF", good.substr(0, good.size() - 7), "no %%EOF"},
        {"startxref off", good.substr(0, startxref) + "1" + good.substr(startxref), "startxref does not point at xref"},
        {"xref cut off", good.substr(0, good.find("xref\r\n") + 40) + "\r\nstartxref\r\n" +
                             std::to_string(good.find("xref\r\n")) + "\r\n%%EOF\r\n",
         "xref table cut off"},
    };
    for (const auto &c : cases) {
        const std::string fault = PdfCheck(c.Pdf);
        EXPECT_NE(fault.find(c.Fault), std::string::npos) << c.Name << ": got '" << fault << "'";
    }
}

TEST(PdfCheck, AcceptsTheConvertersOutputOfTheFixturesAtEveryCompression)
{
    for (const char *fixture : {"raster_shapes.pcl", "groff_fonts.pcl", "buchungsjournal.pcl"}) {
        const std::string job = ReadFileBytes(std::string(FIXTURE_DIR) + "/" + fixture);
        for (const char *compression : {"-CNONE", "-CSPEED", "-CSIZE"}) {
            RunResult r = ConvertBytes(job, {compression});
            ASSERT_EQ(r.ExitCode, 0) << fixture << " " << compression;
            EXPECT_EQ(PdfCheck(r.Pdf), "") << fixture << " " << compression;
        }
    }
}
