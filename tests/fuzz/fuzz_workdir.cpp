/*
 * fuzz_workdir.cpp -- the fuzzing process's work folder (fuzz_workdir.h).
 */
#include "fuzz_workdir.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static std::string WorkDir;

static int FuzzRemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    remove(path);
    return 0;
}

static void FuzzRemoveWorkDir()
{
    if (!WorkDir.empty()) nftw(WorkDir.c_str(), FuzzRemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string FuzzMakeWorkDir()
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] ? base : "/tmp") + "/kestran-fuzz-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) abort();
    WorkDir = name.data();
    atexit(FuzzRemoveWorkDir);
    const std::string tmp = WorkDir + "/tmp";
    if (mkdir(tmp.c_str(), 0700) != 0) abort();
    setenv("TMP", tmp.c_str(), 1);
    setenv("PDFTMP", tmp.c_str(), 1);
    return WorkDir;
}

int FuzzFilesIn(const std::string &dir)
{
    int n = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) n++;
        closedir(d);
    }
    return n;
}
