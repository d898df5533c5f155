/*
 * timed -- runs a command several times and prints its best times.
 *
 *   timed RUNS COMMAND [ARGS...]
 *
 * Prints "CPU WALL RSS": the least CPU seconds (user + system) and the least
 * wall-clock seconds over the runs, and the largest peak resident memory in
 * KB.  The times are the child's own, taken from wait4 and a monotonic
 * clock around it, so neither a shell nor this program's start-up counts:
 * for a job of a few milliseconds the launcher would otherwise dominate.
 * Exits 1 when a run does not end with status 0.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

static double Seconds(const timeval &t)
{
    return t.tv_sec + t.tv_usec / 1e6;
}

static double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc < 3 || atoi(argv[1]) < 1) {
        fputs("usage: timed RUNS COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    int runs = atoi(argv[1]);
    double bestCpu = -1, bestWall = -1;
    long rss = 0;
    for (int i = 0; i < runs; i++) {
        double start = Now();
        pid_t child = fork();
        if (child < 0) return 1;
        if (child == 0) {
            execvp(argv[2], argv + 2);
            _exit(127);
        }
        int status;
        rusage usage;
        if (wait4(child, &status, 0, &usage) != child) return 1;
        double wall = Now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "timed: %s failed\n", argv[2]);
            return 1;
        }
        double cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        if (bestCpu < 0 || cpu < bestCpu) bestCpu = cpu;
        if (bestWall < 0 || wall < bestWall) bestWall = wall;
        if (usage.ru_maxrss > rss) rss = usage.ru_maxrss;
    }
    printf("%.6f %.6f %ld\n", bestCpu, bestWall, rss);
    return 0;
}
