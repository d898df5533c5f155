/*
 * Faults around the converter's files: a full output device or file
 * system, a full temporary directory, a closed pipe, signals during the run
 * and during the final write, and inputs that cannot be read.  Each must
 * end the run with its exit code and message and leave neither a PDF nor a
 * working file behind.
 */
#include "e2e_support.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* Every entry of a directory, hidden ones included. */
std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Joined(const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &n : names) text += n + " ";
    return text;
}

/* A converter started in the background: its standard input is a pipe the
   test writes, its standard output and error go to files. */
struct Child {
    pid_t Pid = -1;
    int Input = -1;
    std::string OutPath, ErrPath;
    int Status = 0;

    int Wait()
    {
        if (Input >= 0) close(Input);
        Input = -1;
        waitpid(Pid, &Status, 0);
        return Status;
    }
    std::string Stderr() const { return ReadFileBytes(ErrPath); }
    bool KilledBy(int sig) const { return WIFSIGNALED(Status) && WTERMSIG(Status) == sig; }
    int ExitCode() const { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }
};

/* Starts kestran32 (or, with shell set, sh -c on the first argument) in
   workDir with the extra environment entries; inChild runs in the child
   just before the program starts.  stdoutFd, when given, becomes standard
   output instead of a file. */
Child Start(const std::vector<std::string> &args, const std::string &workDir, const std::string &ioDir,
            const std::vector<std::string> &env = {}, const std::function<void()> &inChild = nullptr,
            int stdoutFd = -1, bool shell = false)
{
    Child child;
    child.OutPath = ioDir + "/stdout";
    child.ErrPath = ioDir + "/stderr";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return child;
    child.Pid = fork();
    if (child.Pid == 0) {
        dup2(pipeFds[0], 0);
        close(pipeFds[0]);
        close(pipeFds[1]);
        int out = stdoutFd >= 0 ? stdoutFd : open(child.OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(child.ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || chdir(workDir.c_str()) != 0) _exit(127);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string &e : env) putenv(strdup(e.c_str()));
        if (inChild) inChild();
        std::vector<char *> argv;
        if (shell) {
            argv = {const_cast<char *>("/bin/sh"), const_cast<char *>("-c"), const_cast<char *>(args[0].c_str()),
                    nullptr};
            execv("/bin/sh", argv.data());
        } else {
            argv.push_back(const_cast<char *>(KESTRAN_BINARY));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(KESTRAN_BINARY, argv.data());
        }
        _exit(127);
    }
    close(pipeFds[0]);
    child.Input = pipeFds[1];
    return child;
}

/* A job of n pages of text lines: about 60 KB of content per page. */
std::string TextJob(int pages)
{
    std::string job;
    for (int p = 0; p < pages; p++) {
        for (int line = 0; line < 60; line++)
            job += "Line " + std::to_string(line) + " of page " + std::to_string(p) + " with text to fill a line\r\n";
        job += "\f";
    }
    return job;
}

/* A page of cross-hatched rectangles: each fill command draws 20 000 lines,
   about 800 KB of content from five bytes of input. */
std::string HatchJob(int fills)
{
    std::string job = "\x1b*c2000a200000b6G";
    for (int i = 0; i < fills; i++) job += "\x1b*c3P";
    return job + "\f";
}

/* A page of shaded rectangles, which are drawn beneath the rest of the
   page: about 45 bytes of background content each, all inside the page. */
std::string ShadedJob(int fills)
{
    std::string job;
    for (int i = 0; i < fills; i++)
        job += "\x1b*p" + std::to_string(i % 30 * 60) + "x" + std::to_string(i / 30 * 40) + "Y\x1b*c30a30b20g2P";
    return job + "\f";
}

/* A scratch layout for one run: the working directory with the job and
   the output, the temporary directory, and the child's standard streams. */
struct Layout {
    ScratchDir Work, Tmp, Io;
    std::vector<std::string> Env() const { return {"TMP=" + Tmp.Dir, "PDFTMP=" + Tmp.Dir}; }
};

bool CanMountSmallFileSystems()
{
    static int answer = -1;
    if (answer < 0) {
        ScratchDir dir;
        std::string cmd = "unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs " + dir.Dir + "' >/dev/null 2>&1";
        answer = system(cmd.c_str()) == 0;
    }
    return answer == 1;
}

const char NoMount[] = "this machine does not let the test mount a small tmpfs in its own mount namespace "
                       "(needs unshare and mount rights); the file-size-limit tests cover the same failure";

}  // namespace

TEST(OutputFaults, FullDeviceAsOutputIsExit2WithTheReason)
{
    Layout l;
    WriteFileBytes(l.Work.Path("in.pcl"), TextJob(2));
    Child c = Start({"-S", "in.pcl", "/dev/full"}, l.Work.Dir, l.Io.Dir, l.Env());
    c.Wait();
    EXPECT_EQ(c.ExitCode(), 2);
    EXPECT_NE(c.Stderr().find("'/dev/full' failed (No space left on device)!"), std::string::npos) << c.Stderr();
    EXPECT_TRUE(Entries(l.Tmp.Dir).empty()) << Joined(Entries(l.Tmp.Dir));
}

TEST(OutputFaults, ClosedPipeOnStandardOutputIsExit2WithTheReason)
{
    Layout l;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  /* nobody reads */
    Child c = Start({"-S", "-"}, l.Work.Dir, l.Io.Dir, l.Env(), nullptr, fds[1]);
    close(fds[1]);
    std::string job = TextJob(3);
    ASSERT_EQ(write(c.Input, job.data(), job.size()), static_cast<ssize_t>(job.size()));
    c.Wait();
    EXPECT_EQ(c.ExitCode(), 2) << c.Stderr();
    EXPECT_NE(c.Stderr().find("'standard output' failed (Broken pipe)!"), std::string::npos) << c.Stderr();
    EXPECT_TRUE(Entries(l.Tmp.Dir).empty()) << Joined(Entries(l.Tmp.Dir));
}

/* The same full disk without mount rights: a file-size limit makes every
   write past it fail (EFBIG), for the working files and the output alike. */
TEST(OutputFaults, WritesPastAFileSizeLimitFailTheRunAndLeaveNothing)
{
    /* The background content of ShadedJob outgrows -R:1 and moves to a
       working file; the rest of its page is far below the limit. */
    struct Case {
        const char *Name;
        std::string Job;
        std::vector<std::string> Switches;
        bool OutputOnly;        /* limit between the working files' size and the PDF's */
    } cases[] = {{"working file", TextJob(4), {}, false},
                 {"output", TextJob(4), {}, true},
                 {"background moved to a working file", ShadedJob(2000), {"-R:1"}, false}};
    for (const Case &k : cases) {
        Layout l;
        WriteFileBytes(l.Work.Path("in.pcl"), k.Job);
        std::vector<std::string> args = {"-S", "in.pcl", "-CNONE"};
        args.insert(args.end(), k.Switches.begin(), k.Switches.end());
        RunResult whole = RunKestran(args, "", "", l.Env(), l.Work.Dir);
        ASSERT_EQ(whole.ExitCode, 0) << k.Name;
        rlim_t limit = k.OutputOnly ? whole.Pdf.size() - 200 : 16384;
        args.insert(args.begin() + 2, "out.pdf");
        Child c = Start(args, l.Work.Dir, l.Io.Dir, l.Env(), [limit] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit r = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &r);
        });
        c.Wait();
        std::string failing = k.OutputOnly ? "'out.pdf'" : "'" + l.Tmp.Dir + "/pdf";
        EXPECT_EQ(c.ExitCode(), 2) << k.Name << ": " << c.Stderr();
        EXPECT_NE(c.Stderr().find(failing), std::string::npos) << k.Name << ": " << c.Stderr();
        EXPECT_NE(c.Stderr().find("failed (File too large)!"), std::string::npos) << k.Name << ": " << c.Stderr();
        EXPECT_TRUE(Entries(l.Tmp.Dir).empty()) << k.Name << ": " << Joined(Entries(l.Tmp.Dir));
        EXPECT_EQ(Joined(Entries(l.Work.Dir)), "in.pcl ") << k.Name;
    }
}

TEST(WorkingFiles, BackgroundBeyondItsMemoryKeepsEveryFillAndLeavesNoFile)
{
    /* 2 000 fills make some 90 KB of background: it fits the default
       250 KB, and moves to a working file early under -R:1, late under
       -R:64; -R:0 has it in a file from the start. */
    const int fills = 2000;
    Layout reference;
    WriteFileBytes(reference.Work.Path("in.pcl"), ShadedJob(fills));
    RunResult fits = RunKestran({"-S", "in.pcl"}, "", "", reference.Env(), reference.Work.Dir);
    ASSERT_EQ(fits.ExitCode, 0) << fits.Stderr;
    std::vector<std::string> expected = PageContents(fits.Pdf);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(CountOf(expected[0], " re f "), fills);
    for (const char *memory : {"-R:0", "-R:1", "-R:64"}) {
        Layout l;
        WriteFileBytes(l.Work.Path("in.pcl"), ShadedJob(fills));
        RunResult r = RunKestran({"-S", "in.pcl", memory}, "", "", l.Env(), l.Work.Dir);
        EXPECT_EQ(r.ExitCode, 0) << memory << ": " << r.Stderr;
        std::string why;
        EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << memory << ": " << why;
        std::vector<std::string> pages = PageContents(r.Pdf);
        ASSERT_EQ(pages.size(), 1u) << memory;
        EXPECT_EQ(CountOf(pages[0], " re f "), fills) << memory;
        EXPECT_TRUE(pages == expected) << memory << ": the page differs from the one that fits in memory";
        EXPECT_TRUE(Entries(l.Tmp.Dir).empty()) << memory << ": " << Joined(Entries(l.Tmp.Dir));
    }
}

TEST(OutputFaults, FullFileSystemForTheOutputOrTheWorkingFiles)
{
    if (!CanMountSmallFileSystems()) GTEST_SKIP() << NoMount;
    struct Case {
        const char *Name;
        std::string Job;
        const char *Switches;
        const char *Output;     /* relative to the working directory; small/ is the full one */
        const char *TmpDir;     /* "small" for the full one */
        const char *Failing;
    } cases[] = {{"output", TextJob(40), "", "small/out.pdf", "tmp", "'small/out.pdf' failed (No space left on device)!"},
                 {"working files", TextJob(40), "", "out.pdf", "small", "failed (No space left on device)!"},
                 {"background moved to a working file", ShadedJob(2000), " -R:1", "out.pdf", "small",
                  "failed (No space left on device)!"}};
    for (const Case &k : cases) {
        Layout l;
        WriteFileBytes(l.Work.Path("in.pcl"), k.Job);
        mkdir(l.Work.Path("small").c_str(), 0700);
        mkdir(l.Work.Path("tmp").c_str(), 0700);
        /* The mount lives only as long as the shell: it lists what the
           run left on the small file system before it goes. */
        std::string script = "mount -t tmpfs -o size=64k tmpfs small || exit 99; TMP=$PWD/" + std::string(k.TmpDir) +
                             " PDFTMP=$PWD/" + k.TmpDir + " " + KESTRAN_BINARY + " -S in.pcl " + k.Output +
                             " -CNONE" + k.Switches + "; rc=$?; ls -A small; exit $rc";
        Child c = Start({"exec unshare -m sh -c '" + script + "'"}, l.Work.Dir, l.Io.Dir, {}, nullptr, -1, true);
        c.Wait();
        ASSERT_NE(c.ExitCode(), 99) << "the mount failed";
        EXPECT_EQ(c.ExitCode(), 2) << k.Name << ": " << c.Stderr();
        EXPECT_NE(c.Stderr().find(k.Failing), std::string::npos) << k.Name << ": " << c.Stderr();
        EXPECT_EQ(ReadFileBytes(c.OutPath), "") << k.Name << ": left on the full file system";
        EXPECT_TRUE(Entries(l.Work.Path("tmp")).empty()) << k.Name;
        struct stat st;
        EXPECT_NE(stat(l.Work.Path("out.pdf").c_str(), &st), 0) << k.Name << ": an output was left";
    }
}

TEST(OutputFaults, SignalDuringTheRunRemovesEveryWorkingFile)
{
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        Layout l;
        /* The job comes through a named pipe that the test holds open, so
           the run is still reading it when the signal comes. */
        ASSERT_EQ(mkfifo(l.Work.Path("job").c_str(), 0600), 0);
        Child c = Start({"-S", "-R:0", "job", "out.pdf"}, l.Work.Dir, l.Io.Dir, l.Env());
        int job = open(l.Work.Path("job").c_str(), O_WRONLY);
        ASSERT_GE(job, 0);
        /* Text on a page, a raster picture in progress and a macro being
           recorded: page and raster files are open (macro bodies are kept
           in memory).  The picture's rows differ from each other and
           outgrow what memory keeps of a picture, so that it has its file. */
        std::string text = TextJob(1) + "Text\x1b*r0A";
        for (int i = 0; i < 1100; i++) {
            text += "\x1b*b1050W";
            for (int k = 0; k < 1050; k++) text.push_back(static_cast<char>(i + k));
        }
        text += "\x1b&f1y0X macro body ";
        ASSERT_EQ(write(job, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        std::vector<std::string> files;
        for (int i = 0; i < 5000 && files.size() < 3; i++) {
            usleep(1000);
            files = Entries(l.Tmp.Dir);
        }
        ASSERT_EQ(files.size(), 3u) << "two page files and a raster file: " << Joined(files);
        ASSERT_EQ(Entries(l.Work.Dir).size(), 2u) << "the job and the output's temporary file";
        kill(c.Pid, sig);
        c.Wait();
        close(job);
        EXPECT_TRUE(c.KilledBy(sig)) << "signal " << sig << ", status " << c.Status;
        EXPECT_TRUE(Entries(l.Tmp.Dir).empty()) << Joined(Entries(l.Tmp.Dir));
        EXPECT_EQ(Joined(Entries(l.Work.Dir)), "job ");
    }
}

TEST(OutputFaults, SignalDuringTheFinalWriteLeavesNoPartialPdf)
{
    Layout l;
    WriteFileBytes(l.Work.Path("in.pcl"), HatchJob(300));
    WriteFileBytes(l.Work.Path("out.pdf"), "the previous output");
    Child c = Start({"-S", "in.pcl", "out.pdf", "-CNONE"}, l.Work.Dir, l.Io.Dir, l.Env());
    /* The PDF is written in one pass at the end: the output's temporary
       file grows only then. */
    bool writing = false;
    for (int i = 0; i < 200000 && !writing; i++) {
        for (const std::string &name : Entries(l.Work.Dir)) {
            struct stat st;
            if (name[0] == '.' && stat(l.Work.Path(name).c_str(), &st) == 0 && st.st_size > 0) writing = true;
        }
        if (!writing) usleep(100);
    }
    ASSERT_TRUE(writing) << "the final write was not seen";
    kill(c.Pid, SIGTERM);
    c.Wait();
    EXPECT_TRUE(c.KilledBy(SIGTERM)) << "status " << c.Status;
    EXPECT_TRUE(Entries(l.Tmp.Dir).empty()) << Joined(Entries(l.Tmp.Dir));
    EXPECT_EQ(Joined(Entries(l.Work.Dir)), "in.pcl out.pdf ");
    EXPECT_EQ(ReadFileBytes(l.Work.Path("out.pdf")), "the previous output");
}

TEST(OutputFaults, OutputReplacedWholeKeepsItsRightsAndNewOnesFollowTheUmask)
{
    Layout l;
    WriteFileBytes(l.Work.Path("in.pcl"), TextJob(1));
    WriteFileBytes(l.Work.Path("old.pdf"), "old");
    chmod(l.Work.Path("old.pdf").c_str(), 0640);
    symlink("old.pdf", l.Work.Path("link.pdf").c_str());
    mode_t mask = umask(027);
    RunResult replaced = RunKestran({"-S", "in.pcl", "link.pdf"}, "", l.Work.Path("old.pdf"), l.Env(), l.Work.Dir);
    RunResult fresh = RunKestran({"-S", "in.pcl", "new.pdf"}, "", l.Work.Path("new.pdf"), l.Env(), l.Work.Dir);
    umask(mask);
    EXPECT_EQ(replaced.ExitCode, 0) << replaced.Stderr;
    EXPECT_EQ(replaced.Pdf.rfind("%PDF-1.2", 0), 0u);
    struct stat st;
    ASSERT_EQ(lstat(l.Work.Path("link.pdf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is followed, not replaced";
    ASSERT_EQ(stat(l.Work.Path("old.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(fresh.ExitCode, 0) << fresh.Stderr;
    ASSERT_EQ(stat(l.Work.Path("new.pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Joined(Entries(l.Work.Dir)), "in.pcl link.pdf new.pdf old.pdf ");
}

TEST(OutputFaults, InputThatCannotBeReadIsExit1AndCreatesNoOutput)
{
    struct Case {
        const char *Name;
        const char *Input;
        const char *Message;
    } cases[] = {
        {"directory", "adir", "WARNING: File open for 'adir' mode 'rb' failed (main/PCL.InStream)!\n"},
        /* Reading the process's own memory from offset 0 fails at once. */
        {"read error", "/proc/self/mem",
         "WARNING: Read of '/proc/self/mem' failed (Input/output error)!\n"
         "WARNING: The PDF file cannot be completed and is not written!\n"},
    };
    for (const Case &k : cases) {
        Layout l;
        mkdir(l.Work.Path("adir").c_str(), 0700);
        RunResult r = RunKestran({"-S", k.Input, "out.pdf"}, "", "", l.Env(), l.Work.Dir);
        EXPECT_EQ(r.ExitCode, 1) << k.Name;
        EXPECT_EQ(r.Stderr, k.Message) << k.Name;
        EXPECT_EQ(Joined(Entries(l.Work.Dir)), "adir ") << k.Name;
        EXPECT_TRUE(Entries(l.Tmp.Dir).empty()) << k.Name;
    }
}

TEST(OutputFaults, JobCutOffInsideACommandOrItsDataIsWarned)
{
    const std::string cutInSequence = "WARNING: Print job ends inside an escape sequence!\n";
    const std::string cutInData = "WARNING: Print job ends inside the data of a command!\n";
    struct Case {
        std::string Job, Warning;
    } cases[] = {
        {"Text\x1b", cutInSequence},
        {"Text\x1b&l", cutInSequence},
        {"Text\x1b&l1", cutInSequence},
        {"Text\x1b*r1a", cutInSequence},
        {"\x1b*r0A\x1b*b10Wabc", cutInData},
        {"\x1b*c3E\x1b(s20W\x1a\x02", cutInData},
        {"\x1b&f1y0XText in a macro", cutInData},
        {"Text\x1b&l1O\f", ""},
        {"\x1b*r0A\x1b*b3Wabc\x1b*rB\f", ""},
        {"\x1b%-12345X@PJL INFO\r\n", ""},
    };
    for (const Case &k : cases) {
        RunResult r = ConvertBytes(k.Job);
        EXPECT_EQ(r.ExitCode, 0);
        EXPECT_EQ(r.Stderr, k.Warning) << "job " << k.Job;
    }
}

TEST(OutputFaults, HugeSwitchValuesAndPclValuesGiveValidPdfNumbers)
{
    const std::string digits79(79, '9');
    struct Case {
        std::vector<std::string> Switches;
        std::string Job;
    } cases[] = {
        {{"-SC:1e308"}, "Scaled text\f"},
        {{"-BM:1e308"}, "Text above a huge bottom margin\r\nsecond line\f"},
        {{"-SC:-1e308", "-BM:-1e308"}, "Text\f"},
        {{}, "\x1b&a" + digits79 + "h" + digits79 + "VText at a huge position\f"},
        {{}, "\x1b(s" + digits79 + "VHuge type\x1b&a-" + digits79 + "HText\f"},
        {{"-CNONE"}, "\x1b*c" + digits79 + "a" + digits79 + "b3P\x1b*c" + digits79 + "a100b0P\f"},
    };
    /* A real with more than five digits before the point is beyond 32767. */
    const std::regex tooLong("[0-9]{6,}\\.[0-9]");
    for (const Case &k : cases) {
        RunResult r = ConvertBytes(k.Job, k.Switches);
        EXPECT_EQ(r.ExitCode, 0) << k.Job;
        std::string why;
        EXPECT_TRUE(PdfIsValid(r.Pdf, &why)) << k.Job << ": " << why;
        std::string text = r.Pdf;
        for (const std::string &page : PageContents(r.Pdf)) text += page;
        EXPECT_EQ(text.find("inf"), std::string::npos) << k.Job;
        EXPECT_EQ(text.find("nan"), std::string::npos) << k.Job;
        EXPECT_FALSE(std::regex_search(text, tooLong)) << k.Job;
    }
}

TEST(OutputFaults, OutputRewrittenInPlaceIsEmptiedWhenTheRunFails)
{
    /* A directory that takes no new file (immutable here, since root may
       write anywhere else) leaves only the output itself to write. */
    Layout l;
    WriteFileBytes(l.Work.Path("in.pcl"), TextJob(4));
    mkdir(l.Work.Path("fixed").c_str(), 0700);
    WriteFileBytes(l.Work.Path("fixed/out.pdf"), "old");
    std::string lock = "chattr +i '" + l.Work.Path("fixed") + "' 2>/dev/null";
    if (system(lock.c_str()) != 0) GTEST_SKIP() << "chattr cannot make a directory immutable on this file system";
    RunResult good = RunKestran({"-S", "in.pcl", "fixed/out.pdf"}, "", l.Work.Path("fixed/out.pdf"), l.Env(), l.Work.Dir);
    Child c = Start({"-S", "in.pcl", "fixed/out.pdf", "-CNONE"}, l.Work.Dir, l.Io.Dir, l.Env(), [] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit r = {16384, 16384};
        setrlimit(RLIMIT_FSIZE, &r);
    });
    c.Wait();
    std::string left = ReadFileBytes(l.Work.Path("fixed/out.pdf"));
    std::string unlock = "chattr -i '" + l.Work.Path("fixed") + "'";
    EXPECT_EQ(system(unlock.c_str()), 0);
    EXPECT_EQ(good.ExitCode, 0) << good.Stderr;
    EXPECT_EQ(good.Pdf.rfind("%PDF-1.2", 0), 0u);
    EXPECT_EQ(c.ExitCode(), 2) << c.Stderr();
    EXPECT_EQ(left, "");
}
