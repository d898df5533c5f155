/*
 * Starts the converter as a child process with its standard streams tied to scratch files, then
 * reads those files back into a RunResult. The PDF checks work on the bytes in memory:
 * XrefOffsetsExact and PageContents parse them directly, while RunTool writes them to a file for
 * an external program. PageContents relies on the converter's own layout and object numbering, so
 * it is no general PDF reader. Scratch files last as long as their ScratchDir, so results are
 * copied into strings before it goes out of scope.
 */
#include "e2e_support.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

ScratchDir::ScratchDir()
{
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char templ[] = "/tmp/kestran-test-XXXXXX";
    const char *made = mkdtemp(templ);
    Dir = made ? made : "/tmp";
}

ScratchDir::~ScratchDir()
{
    // When mkdtemp failed, Dir is the shared /tmp, which must not be deleted. Anything else Dir
    // names is removed with its contents, so tests should leave Dir as the constructor set it.
    if (Dir != "/tmp") {
        std::string cmd = "rm -rf '" + Dir + "'";
        if (system(cmd.c_str()) != 0) { /* best effort */ }
    }
}

std::string ScratchDir::Path(const std::string &name) const { return Dir + "/" + name; }

// A file that cannot be opened gives an empty string, not an error. RunKestran relies on this for
// a log or PDF that was never written.
std::string ReadFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ReadCorpusJob(const std::string &name, std::string &bytes, std::string &why)
{
    const std::string path = std::string(CORPUS_DIR) + "/" + name;
    bytes = ReadFileBytes(path);
    if (!bytes.empty()) return true;
    why = "corpus job " + path + " is missing or empty";
    return false;
}

// Only the exact value "true" counts; "1" or "TRUE" is treated as a local run.
bool RunningUnderCi()
{
    const char *ci = getenv("CI");
    return ci && strcmp(ci, "true") == 0;
}

void WriteFileBytes(const std::string &path, const std::string &bytes)
{
    // The stream is flushed and closed when it goes out of scope, so the file is complete before a
    // child process opens it.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

RunResult RunKestran(const std::vector<std::string> &args, const std::string &input,
                     const std::string &outputPath, const std::vector<std::string> &extraEnv,
                     const std::string &workDir)
{
    ScratchDir io;
    std::string cwd = workDir.empty() ? io.Path("cwd") : workDir;
    // The default working directory is a subdirectory, so files the converter creates do not mix
    // with the stream files.
    if (workDir.empty()) mkdir(cwd.c_str(), 0700);
    std::string inPath = io.Path("stdin"), outPath = io.Path("stdout"), errPath = io.Path("stderr");
    WriteFileBytes(inPath, input);

    RunResult result;
    pid_t pid = fork();
    if (pid == 0) {
        // The streams are redirected before execv, which keeps open descriptors. _exit ends the
        // child without running the test program's exit handlers a second time, and 127 marks a
        // converter that never started.
        if (!freopen(inPath.c_str(), "rb", stdin) || !freopen(outPath.c_str(), "wb", stdout) ||
            !freopen(errPath.c_str(), "wb", stderr))
            _exit(127);
        // putenv keeps the pointer it is given, so each entry needs a copy that stays allocated.
        for (const std::string &e : extraEnv) putenv(strdup(e.c_str()));
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(KESTRAN_BINARY));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(KESTRAN_BINARY, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal gives 128 plus its number, for example 139 for signal 11, so a
    // crash is not taken for an ordinary exit code.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Stderr = ReadFileBytes(errPath);
    // The parent never changes directory, so a relative outputPath would be looked up in the wrong
    // place when workDir is used. Callers pass ScratchDir::Path names.
    result.Pdf = outputPath.empty() ? ReadFileBytes(outPath) : ReadFileBytes(outputPath);
    result.Log = ReadFileBytes(cwd + "/KESTRAN.log");
    return result;
}

RunResult ConvertBytes(const std::string &pcl, const std::vector<std::string> &switches)
{
    ScratchDir dir;
    std::string in = dir.Path("in.pcl"), out = dir.Path("out.pdf");
    WriteFileBytes(in, pcl);
    std::vector<std::string> args = {"-S", "in.pcl", "out.pdf"};
    args.insert(args.end(), switches.begin(), switches.end());
    return RunKestran(args, "", out, {}, dir.Dir);
}

static std::string Inflate(const std::string &data)
{
    z_stream z{};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[16384];
    int rc;
    // Each round appends only the bytes inflate produced. The loop ends at the end of the stream
    // or on an error, and damaged data then gives whatever was decoded up to there.
    do {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&z);
    return out;
}

/* The converter writes each stream's length as an indirect object
   "n 0 obj\r\nLENGTH\r\nendobj"; the pages' streams are objects 5k+7 (pre)
   and 5k+9 (main). */
std::vector<std::string> PageContents(const std::string &pdf)
{
    // Lengths and streams are collected over the whole file first, because a length object may
    // come after the stream that refers to it.
    std::map<int, long> lengths;
    std::map<int, std::string> streams;
    size_t pos = 0;
    while ((pos = pdf.find(" 0 obj", pos)) != std::string::npos) {
        // The match begins after the object number, so the number is read from the start of its
        // line: "12 0 obj" gives 12.
        size_t start = pdf.rfind('\n', pos);
        start = (start == std::string::npos) ? 0 : start + 1;
        int number = atoi(pdf.c_str() + start);
        size_t body = pos + 6;
        if (pdf.compare(body, 2, "\r\n") == 0 && isdigit(static_cast<unsigned char>(pdf[body + 2])))
            lengths[number] = atol(pdf.c_str() + body + 2);
        size_t dictEnd = pdf.find(">> stream\r\n", body);
        size_t nextObj = pdf.find(" 0 obj", body);
        // The stream belongs to this object only if it begins before the next object does.
        if (dictEnd != std::string::npos && (nextObj == std::string::npos || dictEnd < nextObj)) {
            std::string dict = pdf.substr(body, dictEnd - body);
            int lengthObj = 0;
            const char *l = strstr(dict.c_str(), "/Length ");
            if (l) lengthObj = atoi(l + 8);
            // Three lines are packed into one string: dictionary, number of the length object,
            // offset of the data. They are split with getline below, so the dictionary must sit on
            // a single line. The 11 is the length of ">> stream" with its line end.
            streams[number] = dict + "\n" + std::to_string(lengthObj) + "\n" +
                              std::to_string(dictEnd + 11);
        }
        pos = body;
    }
    std::vector<std::string> pages;
    for (int k = 0;; k++) {
        // Page 0 has objects 7 and 9, page 1 has 12 and 14. The first page lacking either one ends
        // the list.
        int pre = 5 * k + 7, main = 5 * k + 9;
        if (!streams.count(pre) || !streams.count(main)) break;
        std::string content;
        for (int obj : {pre, main}) {
            std::istringstream meta(streams[obj]);
            std::string dict, lenObj, offset;
            std::getline(meta, dict);
            std::getline(meta, lenObj);
            std::getline(meta, offset);
            long length = lengths[atoi(lenObj.c_str())];
            std::string data = pdf.substr(atol(offset.c_str()), length);
            content += dict.find("FlateDecode") != std::string::npos ? Inflate(data) : data;
        }
        pages.push_back(content);
    }
    return pages;
}

int RunTool(const std::string &commandPrefix, const std::string &pdf, std::string *output)
{
    ScratchDir dir;
    std::string file = dir.Path("check.pdf");
    WriteFileBytes(file, pdf);
    // Standard error is merged in, so a failed check can show the tool's complaints.
    std::string cmd = commandPrefix + " '" + file + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    int status = pclose(p);
    if (output) *output = text;
    // A tool that is killed by a signal gives -1, the same as one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool XrefOffsetsExact(const std::string &pdf, std::string *why)
{
    auto fail = [why](const std::string &text) {
        if (why) *why = text;
        return false;
    };
    size_t sx = pdf.rfind("startxref\r\n");
    if (sx == std::string::npos) return fail("no startxref");
    size_t xref = strtoul(pdf.c_str() + sx + 11, nullptr, 10);
    if (pdf.compare(xref, 6, "xref\r\n") != 0) return fail("startxref does not point at xref");
    int count = 0;
    if (sscanf(pdf.c_str() + xref + 6, "0 %d", &count) != 1 || count < 1) return fail("bad xref subsection");
    size_t entries = pdf.find("\r\n", xref + 6) + 2;
    if (pdf.compare(entries, 20, "0000000000 65535 f\r\n") != 0) return fail("bad free entry 0");
    for (int n = 1; n < count; n++) {
        // Entries are exactly 20 bytes, so entry 3 starts 60 bytes after entry 0.
        size_t e = entries + 20 * n;
        if (e + 20 > pdf.size() || pdf.compare(e + 10, 10, " 00000 n\r\n") != 0)
            return fail("bad xref entry " + std::to_string(n));
        size_t offset = strtoul(pdf.substr(e, 10).c_str(), nullptr, 10);
        std::string head = std::to_string(n) + " 0 obj";
        // The byte before must end a line. Otherwise an offset one byte too far into "12 0 obj"
        // would pass for object 2.
        if (pdf.compare(offset, head.size(), head) != 0 || (offset > 0 && pdf[offset - 1] != '\n'))
            return fail("object " + std::to_string(n) + " is not at offset " + std::to_string(offset));
    }
    if (pdf.compare(entries + 20 * count, 16, "trailer << /Size") != 0) return fail("no trailer after xref");
    if (atoi(pdf.c_str() + entries + 20 * count + 17) != count) return fail("trailer /Size differs");
    return true;
}

bool PdfIsValid(const std::string &pdf, std::string *why)
{
    std::string out;
    if (!XrefOffsetsExact(pdf, why)) return false;
    // qpdf exits with a nonzero code for warnings too, so a file it merely had to repair is
    // refused.
    if (RunTool("qpdf --check", pdf, &out) != 0) {
        if (why) *why = "qpdf: " + out;
        return false;
    }
    if (RunTool("pdfinfo", pdf, &out) != 0) {
        if (why) *why = "pdfinfo: " + out;
        return false;
    }
    return true;
}

int PdfPageCount(const std::string &pdf)
{
    std::string out;
    if (RunTool("pdfinfo", pdf, &out) != 0) return -1;
    const char *p = strstr(out.c_str(), "Pages:");
    return p ? atoi(p + 6) : -1;
}
