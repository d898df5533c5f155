/*
 * workers.cpp -- a few threads that take work off the interpreter's thread:
 * the Compressor hands them finished pages (stream.cpp).
 *
 * How many: one fewer than the CPUs this process may run on, at most
 * WORKERS_MAX.  The archive server runs up to one converter per core at
 * once, so a converter that took every core would only crowd its
 * neighbours; two workers already take the whole of deflate off a text
 * job (bench/README.md).  One CPU means no threads at all: everything
 * stays on the interpreter's thread, as before.
 *
 * The threads start at the first page that needs them and then wait for
 * jobs until the process ends; between runs they are idle, since every
 * job handed to them is waited for before the run that gave it ends.  A
 * job touches only the memory its submitter gave it and allocates nothing
 * counted: the counted heap (MemAlloc) stays the interpreter's alone.
 */
#include "base.h"

#include <pthread.h>
#include <sched.h>

int WorkersWanted = -1;

/* Static initialisers and no destructors: the threads may still be waiting
   on these while the process exits. */
static pthread_mutex_t WorkerLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t JobGiven = PTHREAD_COND_INITIALIZER;
static pthread_cond_t JobDone = PTHREAD_COND_INITIALIZER;
static WorkerJob *Queue[WORKER_QUEUE];   /* under WorkerLock: a ring, oldest at QueueHead */
static int QueueHead, QueueCount;
static int Started;                      /* threads running; only the interpreter's thread starts them */

static int WorkersFromCpus()
{
    cpu_set_t cpus;
    int count = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return count - 1 < WORKERS_MAX ? count - 1 : WORKERS_MAX;
}

static WorkerJob *WorkerTakeJob()
{
    pthread_mutex_lock(&WorkerLock);
    while (QueueCount == 0) pthread_cond_wait(&JobGiven, &WorkerLock);
    WorkerJob *job = Queue[QueueHead];
    QueueHead = (QueueHead + 1) % WORKER_QUEUE;
    QueueCount--;
    pthread_mutex_unlock(&WorkerLock);
    return job;
}

static void *WorkerMain(void *index)
{
    const int worker = (int)(intptr_t)index;
    for (;;) {
        WorkerJob *job = WorkerTakeJob();
        job->Run(job->Context, worker);
        pthread_mutex_lock(&WorkerLock);
        job->Done = 1;
        pthread_cond_broadcast(&JobDone);
        pthread_mutex_unlock(&WorkerLock);
    }
    return nullptr;
}

int WorkersStart()
{
    static const int fromCpus = WorkersFromCpus();
    int wanted = WorkersWanted >= 0 ? WorkersWanted : fromCpus;
    if (wanted > WORKERS_MAX) wanted = WORKERS_MAX;
    while (Started < wanted) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, WorkerMain, (void *)(intptr_t)Started) != 0) break;
        pthread_detach(thread);
        Started++;
    }
    return wanted < Started ? wanted : Started;
}

int WorkersStarted()
{
    return Started;
}

void WorkersSubmit(WorkerJob *job)
{
    pthread_mutex_lock(&WorkerLock);
    job->Done = 0;
    Queue[(QueueHead + QueueCount) % WORKER_QUEUE] = job;
    QueueCount++;
    pthread_cond_signal(&JobGiven);
    pthread_mutex_unlock(&WorkerLock);
}

int WorkersFinished(WorkerJob *job)
{
    pthread_mutex_lock(&WorkerLock);
    int done = job->Done;
    pthread_mutex_unlock(&WorkerLock);
    return done;
}

void WorkersWait(WorkerJob *job)
{
    pthread_mutex_lock(&WorkerLock);
    while (!job->Done) pthread_cond_wait(&JobDone, &WorkerLock);
    pthread_mutex_unlock(&WorkerLock);
}
