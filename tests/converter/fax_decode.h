/*
 * Decodes CCITT Group 4 data with Ghostscript's /CCITTFaxDecode filter, an
 * implementation independent of the converter's encoder.
 */
#ifndef KESTRAN_TEST_FAX_DECODE_H
#define KESTRAN_TEST_FAX_DECODE_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

/* The rows as /CCITTFaxDecode with /K -1 gives them: (columns + 7) / 8
   bytes each, black as 0; empty when Ghostscript fails. */
inline std::string GhostscriptFaxDecode(const std::string &code, int columns, int rows)
{
    char path[] = "/tmp/kestran-fax-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return "";
    bool written = write(fd, code.data(), code.size()) == static_cast<ssize_t>(code.size());
    close(fd);
    std::string out;
    if (written) {
        std::string cmd = std::string("gs -q -dSAFER -dNODISPLAY -dBATCH -dNOPAUSE --permit-file-read=") + path +
                          " -c '/in (" + path + ") (r) file << /K -1 /Columns " + std::to_string(columns) +
                          " /Rows " + std::to_string(rows) +
                          " >> /CCITTFaxDecode filter def /out (%stdout) (w) file def /buf 65536 string def"
                          " { in buf readstring exch out exch writestring not {exit} if } loop out flushfile'";
        FILE *p = popen(cmd.c_str(), "r");
        if (p) {
            char buffer[65536];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
            if (pclose(p) != 0) out.clear();
        }
    }
    unlink(path);
    return out;
}

#endif
