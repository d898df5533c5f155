/*
 * macro.cpp -- PCL macros (ESC & f # X) and the automatic overlay.
 *
 * A macro body lives in memory.  Defining a macro runs the interpreter loop
 * with a growing memory stream as its recording target; executing or
 * calling one, and the automatic overlay, run the loop again on a read
 * stream over the stored bytes, so that a run costs no file-system round
 * trip.  Bodies beyond the memory bound are recorded into a temporary file
 * instead and replayed from it.  Every run reads through a Stream of its
 * own, so nested runs of one macro never share a handle, and a run never
 * touches the Macro record once its loop has started: it holds a reference
 * to the bytes (or the open file), so the body may delete or redefine its
 * own macro (ESC & f 8 X, ESC E) without leaving anything dangling.
 */
#include "pcl.h"

#include "../base/base.h"
#include "../fonts/fonts.h"
#include "../graphics/graphics.h"
#include "../pdf/pdf.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

/* Macros may execute and call each other and themselves, and an overlay may
   run a macro that ejects a page; each level is one more interpreter loop on
   the C stack.  A printer stops such chains long before this, so runs
   (execute, call, overlay) are refused beyond 16 nested loops.  Definitions
   get a little more room, so that a macro body at the deepest run level can
   still define a macro instead of having that body printed as data; a
   definition can only nest inside another definition after the universal
   exit command has ended the outer recording. */
enum { MACRO_RUN_LIMIT = 16, MACRO_DEFINE_LIMIT = MACRO_RUN_LIMIT + 4 };

/* The depth limit alone does not bound the work: a body that executes
   itself three times replays 3^16 bodies.  A job may therefore replay at
   most 256 MiB of macro bodies in all, each run counted as at least 2 KiB
   for the cost of opening it (so at most 131072 runs) -- well beyond a real
   job, such as an overlay and ten calls of small macros on each of 10,000
   pages.  The page content that the runs draw counts against the same
   budget: a short body that fills a page with hatching in every run would
   otherwise turn those runs into tens of gigabytes.  Runs beyond the
   budget are refused with one warning. */
uint64_t MacroReplayBudget = 256ull << 20;
static const uint64_t MACRO_RUN_MIN_COST = 2048;
static const uint64_t MACRO_BUDGET_SPENT = UINT64_MAX;

/* PDF_ContentMade() when a macro level was last entered or left. */
static uint64_t ContentMark;

/* Charges one run of a body of size bytes; returns 0 when the job's budget
   does not allow it. */
static int PCL_ChargeMacroRun(uint64_t size)
{
    const uint64_t cost = size > MACRO_RUN_MIN_COST ? size : MACRO_RUN_MIN_COST;
    if (PCL.MacroBytesReplayed == MACRO_BUDGET_SPENT) return 0;
    if (PCL.MacroBytesReplayed + cost > MacroReplayBudget) {
        LogMessage(LOG_WARNING, "Macros replayed or drew more than %u MB, further macro runs ignored",
                   (unsigned)(MacroReplayBudget >> 20));
        PCL.MacroBytesReplayed = MACRO_BUDGET_SPENT;
        return 0;
    }
    PCL.MacroBytesReplayed += cost;
    return 1;
}

/* Charges the content drawn since the last level change to the budget when
   it was drawn inside a macro, then moves one level in (+1) or out (-1).
   Every change of PCL.MacroDepth goes through here, so nothing drawn in a
   macro escapes the count and nothing drawn outside is counted. */
static void PCL_ChangeMacroLevel(int step)
{
    const uint64_t made = PDF_ContentMade();
    if (PCL.MacroDepth > 0 && made > ContentMark && PCL.MacroBytesReplayed != MACRO_BUDGET_SPENT)
        PCL.MacroBytesReplayed += made - ContentMark;
    ContentMark = made;
    PCL.MacroDepth += step;
}

/* Definitions being recorded, innermost last.  An entry is cleared when its
   macro is deleted or redefined while the recording runs, so the finished
   recording is then dropped instead of being stored into a freed or reused
   record. */
static Macro *RecordingTarget[MACRO_DEFINE_LIMIT];
static int RecordingCount;

/* Up to 64 MiB of bodies are held in memory in all -- hundreds of forms and
   logos; a recording that would pass that goes on in a temporary file. */
uint64_t MacroMemoryLimit = 64ull << 20;
static uint64_t MacroMemoryHeld;    /* bytes of the MacroBody blocks alive */

/* The memory stream of each recording in RecordingTarget's order: the
   buffer and length open_memstream keeps up to date, and the stream the
   reader writes.  Dropped is set when a recording could go neither on in
   memory nor into a file, so that a cut body is not stored. */
struct RecordingBuffer {
    char *Bytes;
    size_t Length;
    Stream *Target;
    int Dropped;
};
static RecordingBuffer Recordings[MACRO_DEFINE_LIMIT];

static void PCL_ReleaseBody(MacroBody *body)
{
    if (!body || --body->References > 0) return;
    MacroMemoryHeld -= body->Size;
    MemFree(body);
}

/* A counted copy of a finished recording, referenced once (by its macro). */
static MacroBody *PCL_KeepBody(const char *bytes, size_t length)
{
    MacroBody *body = nullptr;
    if (!MemAllocT(&body, sizeof(MacroBody) + length, "PCL_KeepBody/MacroBody")) return nullptr;
    body->References = 1;
    body->Size = (uint32_t)length;
    if (length) memcpy(body->Bytes, bytes, length);
    MacroMemoryHeld += length;
    return body;
}

/* Lets go of a macro's body, in memory or in its file. */
static void PCL_DiscardBody(Macro *macro, int reportFailure)
{
    PCL_ReleaseBody(macro->Body);
    macro->Body = nullptr;
    if (macro->MacroStream.Name[0] && !StreamDiscard(&macro->MacroStream, 0) && reportFailure)
        LogMessage(LOG_TECH, "Attempt to delete macro file '%s' failed!", macro->MacroStream.Name);
    macro->MacroStream = Stream();
}

/* The recording so far goes into a new temporary file, which takes the
   rest of it.  Without a file the recording is dropped: the data is still
   read as the body (not printed), and the macro is not stored. */
static void PCL_MoveRecordingToFile(RecordingBuffer *r)
{
    Stream file = Stream();
    int opened = TempFileOpened(0, &file, "mac", "wb", "PCL_MoveRecordingToFile/MacroStream");
    fflush(r->Target->File);
    if (opened) StreamWriteRaw(&file, r->Bytes, (uint32_t)r->Length);
    fclose(r->Target->File);
    free(r->Bytes);
    r->Bytes = nullptr;
    r->Length = 0;
    if (!opened) {
        LogMessage(LOG_WARNING, "Macro body longer than %u MB and no temporary file for it: macro not stored!",
                   (unsigned)(MacroMemoryLimit >> 20));
        r->Dropped = 1;
        file = Stream();
    }
    *r->Target = file;
}

void PCL_BoundRecording(Stream *record)
{
    if (RecordingCount == 0) return;
    RecordingBuffer *r = &Recordings[RecordingCount - 1];
    if (r->Target != record || !record->File || record->Name[0]) return;
    if (MacroMemoryHeld + record->Size > MacroMemoryLimit) PCL_MoveRecordingToFile(r);
}

/* Gives the finished recording to its macro, or throws it away when the
   macro is gone (table full, deleted or redefined while recording). */
static void PCL_StoreRecording(Macro *macro, RecordingBuffer *r, Stream *recording)
{
    if (recording->Name[0]) {
        if (macro) {
            macro->MacroStream = *recording;
            macro->MacroStream.File = nullptr;
        } else {
            StreamDiscard(recording, 0);
        }
    } else if (macro && !r->Dropped) {
        macro->Body = PCL_KeepBody(r->Bytes, r->Length);
    }
    free(r->Bytes);
    *r = RecordingBuffer();
}

/* A refused nested run is reported once per outermost run, not once for
   every branch of a self-replaying macro. */
static int NestingReported;

static void PCL_ReportNesting(const char *what, int id)
{
    if (NestingReported) return;
    NestingReported = 1;
    LogMessage(LOG_TECH, "Macro nesting exceeds %d levels, %s %i not run", (int)MACRO_RUN_LIMIT, what, id);
}

static void PCL_DetachRecording(const Macro *macro)
{
    for (int i = 0; i < RecordingCount; i++)
        if (RecordingTarget[i] == macro) RecordingTarget[i] = nullptr;
}

Macro *PCL_FindMacro(int id)
{
    for (int i = 0; i < PCL.MacroCount; i++)
        if (PCL.pMacro[i]->Id == id) return PCL.pMacro[i];
    return nullptr;
}

void PCL_StartMacros()
{
    PCL.MacroRecording = 0;
    PCL.OverlayRunning = 0;
    PCL.MacroCount = 0;
    PCL.MacroId = 0;
    PCL.MacroDepth = 0;
    PCL.MacroBytesReplayed = 0;
    PCL_DisableOverlay();
}

void PCL_ResetMacros()
{
    PCL.MacroRecording = 0;
    PCL_DisableOverlay();
    PCL_DeleteMacros(1);
}

void PCL_ReleaseMacros()
{
    PCL_DeleteMacros(0);
}

void PCL_DisableOverlay()
{
    PCL.OverlayMacroId = -1;
}

void PCL_SaveMacroId(Environment *env)
{
    env->Macros.MacroId = PCL.MacroId;
}

void PCL_RestoreMacroId(const Environment *env)
{
    PCL.MacroId = env->Macros.MacroId;
}

/* ESC & f 0 X: records the print data that follows, up to ESC & f 1 X or the
   end of input, as the new body of the current macro ID. */
static void PCL_DefineMacro(Stream *source)
{
    if (PCL.MacroDepth >= MACRO_DEFINE_LIMIT || RecordingCount >= MACRO_DEFINE_LIMIT) {
        LogMessage(LOG_TECH, "Macro nesting exceeds %d levels, definition of macro %i ignored",
                   (int)MACRO_DEFINE_LIMIT, PCL.MacroId);
        return;
    }

    Macro *macro = PCL_FindMacro(PCL.MacroId);
    if (macro) {
        PCL_DiscardBody(macro, 1);
        /* A recording still writing the old body (possible only after the
           universal exit ended it) must not store that body over this one. */
        PCL_DetachRecording(macro);
    } else if (PCL.MacroCount >= MAX_MACROS) {
        /* The body is still recorded, so that it is not printed as data, but
           thrown away at once. */
        LogMessage(LOG_TECH, "Macro table full (%d macros), macro %i not stored",
                   (int)MAX_MACROS, PCL.MacroId);
    } else {
        void *block = nullptr;
        if (MemAlloc(&block, sizeof(Macro), "PCL_DefineMacro/pMacro")) {
            macro = static_cast<Macro *>(block);
            memset(macro, 0, sizeof *macro);
            PCL.pMacro[PCL.MacroCount++] = macro;
        }
    }
    if (macro) {
        macro->Id = PCL.MacroId;
        macro->Permanent = 0;
    }

    /* The loop writes into a stream of this function's own, so that a
       deletion of the record while it records cannot leave the reader with
       a freed recording target; the record gets the body at the end. */
    Stream recording = Stream();
    RecordingBuffer *r = &Recordings[RecordingCount];
    *r = RecordingBuffer();
    r->Target = &recording;
    recording.File = open_memstream(&r->Bytes, &r->Length);
    if (!recording.File) {
        LogMessage(LOG_WARNING, "No memory to record macro %i (%s): macro not stored!", PCL.MacroId, strerror(errno));
        r->Dropped = 1;
    }

    RecordingTarget[RecordingCount++] = macro;
    PCL.MacroRecording = 1;
    PCL_ChangeMacroLevel(+1);
    PCL_Interpret(source, &recording);
    PCL_ChangeMacroLevel(-1);
    PCL.MacroRecording = 0;
    if (recording.File) StreamClose(&recording);
    macro = RecordingTarget[--RecordingCount];
    PCL_StoreRecording(macro, r, &recording);
}

/* Opens the body of a macro about to run (what names the kind of run in
   the nesting message) through a stream of the run's own, so that nested
   runs of the same macro share no handle; a body in memory is held in
   *held until PCL_CloseMacroBody.  Gives 0 when the run is refused by the
   nesting limit or the replay budget, or there is nothing to run. */
static int PCL_OpenMacroBody(const Macro *macro, const char *what, const char *context, Stream *body,
                             MacroBody **held)
{
    if (PCL.MacroDepth == 0) NestingReported = 0;
    if (PCL.MacroDepth >= MACRO_RUN_LIMIT) {
        PCL_ReportNesting(what, macro->Id);
        return 0;
    }
    MacroBody *inMemory = macro->Body;
    if (!PCL_ChargeMacroRun(inMemory ? inMemory->Size : macro->MacroStream.Size)) return 0;
    *body = Stream();
    *held = nullptr;
    if (!inMemory) {
        *body = macro->MacroStream;
        body->File = nullptr;
        return body->Name[0] && StreamOpen(body, "rb", context);
    }
    if (inMemory->Size == 0) return 0;
    body->File = fmemopen(inMemory->Bytes, inMemory->Size, "r");
    if (!body->File) {
        LogMessage(LOG_WARNING, "Macro %i not run (%s): %s", macro->Id, context, strerror(errno));
        return 0;
    }
    inMemory->References++;
    *held = inMemory;
    return 1;
}

static void PCL_CloseMacroBody(Stream *body, MacroBody *held)
{
    StreamClose(body);
    PCL_ReleaseBody(held);
}

/* ESC & f 2 X and 3 X: runs the body of the current macro. */
static void PCL_RunMacro(int call)
{
    const Macro *macro = PCL_FindMacro(PCL.MacroId);
    Stream body;
    MacroBody *held;
    if (!macro || !PCL_OpenMacroBody(macro, "macro", "PCL_RunMacro/MacroStream", &body, &held)) return;

    Environment env;
    if (call) PCL_SaveEnvironment(&env);
    PCL_ChangeMacroLevel(+1);
    PCL_Interpret(&body, nullptr);
    PCL_ChangeMacroLevel(-1);
    if (!PCL.MacroRecording) PCL_FinishRaster();
    if (call) PCL_RestoreEnvironment(&env);
    PCL_CloseMacroBody(&body, held);
}

void PCL_MacroControl(Stream *source, int operation)
{
    Macro *macro;
    switch (operation) {
    case 0:
        PCL_DefineMacro(source);
        break;
    case 1:
        /* Inside a definition the reader ends it; here none is recorded. */
        LogMessage(LOG_TECH, "Stop macro");
        break;
    case 2:
        PCL_RunMacro(0);
        break;
    case 3:
        PCL_RunMacro(1);
        break;
    case 4:
        PCL.OverlayMacroId = PCL.MacroId;
        break;
    case 5:
        PCL_DisableOverlay();
        break;
    case 6:
        PCL_DeleteMacros(0);
        break;
    case 7:
        PCL_DeleteMacros(1);
        break;
    case 8:
        PCL_DeleteMacro(PCL.MacroId);
        break;
    case 9:
        if ((macro = PCL_FindMacro(PCL.MacroId))) macro->Permanent = 0;
        break;
    case 10:
        if ((macro = PCL_FindMacro(PCL.MacroId))) macro->Permanent = 1;
        break;
    default:
        break;
    }
}

void PCL_DeleteMacro(int id)
{
    int index = 0;
    while (index < PCL.MacroCount && PCL.pMacro[index]->Id != id) index++;
    if (index >= PCL.MacroCount) return;

    Macro *macro = PCL.pMacro[index];
    /* A failure to delete a file is ignored; with -NOUNLINK it stays on
       disk anyway. */
    PCL_DiscardBody(macro, 0);
    PCL_DetachRecording(macro);
    PCL.MacroCount--;
    for (int i = index; i < PCL.MacroCount; i++) PCL.pMacro[i] = PCL.pMacro[i + 1];
    PCL.pMacro[PCL.MacroCount] = nullptr;
    MemFree(macro);
}

void PCL_DeleteMacros(int temporaryOnly)
{
    for (;;) {
        int found = -1;
        for (int i = 0; i < PCL.MacroCount && found < 0; i++)
            if (!temporaryOnly || PCL.pMacro[i]->Permanent == 0) found = i;
        if (found < 0) return;
        PCL_DeleteMacro(PCL.pMacro[found]->Id);
    }
}

void PCL_AutomaticOverlay()
{
    if (PCL.OverlayMacroId == -1) return;
    if (PCL.OverlayRunning) {
        LogMessage(LOG_TECH, "Automatic overlay infinite loop attempted");
        return;
    }
    const Macro *macro = PCL_FindMacro(PCL.OverlayMacroId);
    Stream body;
    MacroBody *held;
    if (!macro || !PCL_OpenMacroBody(macro, "overlay macro", "PCL_AutomaticOverlay/MacroStream", &body, &held))
        return;

    PCL.OverlayRunning = 1;
    Environment env;
    PCL_SaveEnvironment(&env);
    /* The overlay draws on a fresh page state, whatever the page's own data
       left behind. */
    PCL_ResetState(RESET_OVERLAY);

    PCL_ChangeMacroLevel(+1);
    PCL_Interpret(&body, nullptr);
    PCL_ChangeMacroLevel(-1);

    PCL_RestoreEnvironment(&env);
    PCL.OverlayRunning = 0;
    PCL_CloseMacroBody(&body, held);
    PDF_EndText();
}
