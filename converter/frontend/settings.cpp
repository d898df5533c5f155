/*
 * settings.cpp -- the run settings, their defaults and the command line.
 */
#include "frontend.h"
#include "../base/base.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

RunSettings Settings;

static int ArgFileDepth;    /* -@: files being read right now */
static int ArgFilesRead;    /* -@: files opened in this run */

/* Stores 1, 2, 4, ..., 128 and reads the first two bytes as one word: 513
   (0x201) on a host that keeps the low byte first. */
static int SettingsFindLittleEndian()
{
    const uint8_t bytes[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    uint16_t word;
    memcpy(&word, bytes, sizeof word);
    return word == 0x201;
}

void SetDefaults()
{
    Settings = RunSettings();
    Settings.WinFontHandling = 1;
    Settings.UnicodeShift = 1;
    Settings.DefaultPaper = 4;
    Settings.ShadesBeneath = 1;
    Settings.TrueTypeNames = 1;
    Settings.Compression = COMPRESS_DEFAULT;
    Settings.SubstituteMin = 4.0;
    Settings.SubstituteMax = 36.0;
    CopyBounded(Settings.Author, "Belcourt");
    Settings.PageLimit = INT_MAX;
    Settings.OutputLimitMB = OUTPUT_LIMIT_DEFAULT_MB;
    Settings.MemoryStreamKB = 250;
    Settings.BottomMargin = 35.0;
    Settings.Scale = 1.0;
    Settings.RightMargin = 18.0;
    Settings.LittleEndian = SettingsFindLittleEndian();

    PCL.InStream.Name[0] = 0;
    PDF.Stream.Name[0] = 0;
    StreamBindStandard(&ErrorFile, stderr);

    MemoryUsed = MemoryPeak = 0;
    FilesOpen = FilesPeak = 0;
    StreamFailures = 0;
    memset(OnceFlags, 0, sizeof OnceFlags);
    ArgFileDepth = ArgFilesRead = 0;
}

/* ---- values */

/* Leading blanks, an optional sign, decimal digits; the rest is ignored and
   no digits read as 0.  Values beyond the int range stop at its ends. */
static int SettingsReadInteger(const char *text)
{
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

/* Leading blanks, an optional sign, digits with an optional decimal point
   and an optional exponent.  Only that much is handed to strtod, so "inf",
   "nan" and hexadecimal forms read as 0.0 like any other unreadable text;
   a value too large for a double reads as 0.0 too. */
static double SettingsReadReal(const char *text)
{
    const char *p = text;
    while (*p == ' ' || *p == '\t') p++;
    const char *start = p;
    if (*p == '+' || *p == '-') p++;
    int digits = 0;
    while (isdigit((unsigned char)*p)) p++, digits++;
    if (*p == '.') {
        p++;
        while (isdigit((unsigned char)*p)) p++, digits++;
    }
    if (!digits) return 0.0;
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        if (*e == '+' || *e == '-') e++;
        if (isdigit((unsigned char)*e)) {
            while (isdigit((unsigned char)*e)) e++;
            p = e;
        }
    }
    char number[64];
    size_t length = (size_t)(p - start);
    if (length >= sizeof number) length = sizeof number - 1;
    memcpy(number, start, length);
    number[length] = 0;
    double value = strtod(number, nullptr);
    return std::isfinite(value) ? value : 0.0;
}

/* ---- the switches */

enum SwitchKind { SWITCH_WORD, SWITCH_INTEGER, SWITCH_REAL, SWITCH_TEXT };

struct SwitchContext {
    int *Quiet;
    int *TitleGiven;
    int *Spare;
};

struct SwitchEntry {
    const char *Letters;
    SwitchKind Kind;
    void (*Apply)(const char *value, SwitchContext *context);
};

static int IntegerValue;
static double RealValue;

static void SettingsOpenLog()
{
    if (ErrorFile.File && ErrorFile.File != stderr) StreamClose(&ErrorFile);
    CopyBounded(ErrorFile.Name, "KESTRAN.log");
    ErrorFile.File = nullptr;
    StreamOpen(&ErrorFile, "w", "SettingsOpenLog/ErrorFile");
}

static void SettingsReadArgumentFile(const char *name, SwitchContext *context);

static const SwitchEntry SwitchTable[] = {
    {"S", SWITCH_WORD, [](const char *, SwitchContext *c) { *c->Quiet = 1; }},
    {"DEBUG", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.Debug = 1; }},
    {"PAGES", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.PageReport = 1; }},
    {"NOUNLINK", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.KeepTempFiles = 1; }},
    {"SYM", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.SymbolSetReport = 1; }},
    {"NOWIN", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.WinFontHandling = 0; }},
    {"NOUNI", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.UnicodeShift = 0; }},
    {"OUTLINE", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.OutlineChars = 1; }},
    {"P", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.FirstLandscape = 0; }},
    {"L", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.FirstLandscape = 1; }},
    {"A3", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.DefaultPaper = 5; }},
    {"A4", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.DefaultPaper = 4; }},
    {"LETTER", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.DefaultPaper = 1; }},
    {"LEGAL", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.DefaultPaper = 2; }},
    {"2", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.InterpretHPGL2 = 1; }},
    {"NOGL", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.LeaveOutHPGL2 = 1; }},
    {"NOPRE", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.ShadesBeneath = 0; }},
    {"MM", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.TrueTypeNames = 0; }},
    {"CNONE", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.Compression = COMPRESS_NONE; }},
    {"CSPEED", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.Compression = COMPRESS_SPEED; }},
    {"CSIZE", SWITCH_WORD, [](const char *, SwitchContext *) { Settings.Compression = COMPRESS_SIZE; }},
    {"RA", SWITCH_WORD, [](const char *, SwitchContext *) {
         /* An empty range: no downloaded font is replaced by a PDF font. */
         Settings.SubstituteMin = 20;
         Settings.SubstituteMax = 10;
     }},
    {"LOG", SWITCH_WORD, [](const char *, SwitchContext *) { SettingsOpenLog(); }},
    {"@", SWITCH_TEXT, [](const char *v, SwitchContext *c) { SettingsReadArgumentFile(v, c); }},
    {"T", SWITCH_TEXT, [](const char *v, SwitchContext *c) { CopyBounded(Settings.Title, v); *c->TitleGiven = 1; }},
    {"DIT", SWITCH_TEXT, [](const char *v, SwitchContext *c) { CopyBounded(Settings.Title, v); *c->TitleGiven = 1; }},
    {"DIA", SWITCH_TEXT, [](const char *v, SwitchContext *) { CopyBounded(Settings.Author, v); }},
    {"DIC", SWITCH_TEXT, [](const char *v, SwitchContext *) { CopyBounded(Settings.Creator, v); }},
    {"DIS", SWITCH_TEXT, [](const char *v, SwitchContext *) { CopyBounded(Settings.Subject, v); }},
    {"DIK", SWITCH_TEXT, [](const char *v, SwitchContext *) { CopyBounded(Settings.Keywords, v); }},
    {"M", SWITCH_INTEGER, [](const char *, SwitchContext *) { Settings.PageLimit = IntegerValue; }},
    {"MB", SWITCH_INTEGER, [](const char *, SwitchContext *) {
         /* No value lifts the bound: 0 or less keeps the default. */
         Settings.OutputLimitMB = IntegerValue > 0 ? IntegerValue : OUTPUT_LIMIT_DEFAULT_MB;
     }},
    {"Q", SWITCH_INTEGER, [](const char *, SwitchContext *c) { *c->Spare = IntegerValue; }},
    {"R", SWITCH_INTEGER, [](const char *, SwitchContext *) { Settings.MemoryStreamKB = IntegerValue; }},
    {"LT", SWITCH_INTEGER, [](const char *, SwitchContext *) { Settings.LineTermination = IntegerValue; }},
    {"RL", SWITCH_REAL, [](const char *, SwitchContext *) { Settings.SubstituteMin = RealValue; }},
    {"RU", SWITCH_REAL, [](const char *, SwitchContext *) { Settings.SubstituteMax = RealValue; }},
    {"BM", SWITCH_REAL, [](const char *, SwitchContext *) { Settings.BottomMargin = RealValue; }},
    {"SC", SWITCH_REAL, [](const char *, SwitchContext *) {
         Settings.Scale = RealValue;
         Settings.ScaleGiven = 1;
     }},
};

/* The value of a value switch when the text is its letters and a colon,
   compared without regard to case; null otherwise. */
static const char *SettingsValueOf(const char *text, const char *letters)
{
    size_t length = strlen(letters);
    if (strncasecmp(text, letters, length) != 0 || text[length] != ':') return nullptr;
    return text + length + 1;
}

/* "-" and "/" both lead a switch.  On this platform an absolute path also
   begins with "/": an argument whose would-be switch name (up to its first
   colon) holds a second "/" can match no switch, and names a file. */
static int SettingsIsSwitch(const char *text)
{
    if (text[0] == '-') return 1;
    if (text[0] != '/') return 0;
    size_t name = strcspn(text + 1, ":");
    return memchr(text + 1, '/', name) == nullptr;
}

void ProcessArgument(const char *text, int *quiet, int *titleGiven, int *spare)
{
    if (!SettingsIsSwitch(text)) {
        if (!text[0]) return;
        if (!PCL.InStream.Name[0]) CopyBounded(PCL.InStream.Name, text);
        else if (!PDF.Stream.Name[0]) CopyBounded(PDF.Stream.Name, text);
        return;
    }
    const char *name = text + 1;
    SwitchContext context = {quiet, titleGiven, spare};
    for (const SwitchEntry &entry : SwitchTable) {
        const char *value = nullptr;
        if (entry.Kind == SWITCH_WORD) {
            if (strcasecmp(name, entry.Letters) != 0) continue;
            value = "";
        } else {
            value = SettingsValueOf(name, entry.Letters);
            if (!value) continue;
            if (entry.Kind == SWITCH_INTEGER) IntegerValue = SettingsReadInteger(value);
            if (entry.Kind == SWITCH_REAL) RealValue = SettingsReadReal(value);
        }
        entry.Apply(value, &context);
        return;
    }
    LogMessage(LOG_WARNING, "Unrecognised command line switch %s !", text);
}

/* Every line of the file is one argument: the line end (LF or CR LF) is
   removed, and a line longer than 143 characters is handed on in pieces of
   143.  Files may name further -@: files, up to ARGFILE_DEPTH deep and
   ARGFILE_TOTAL in all, so a file that names itself, or a web of files that
   name each other many times over, ends after a bounded amount of work. */
static void SettingsReadArgumentFile(const char *name, SwitchContext *context)
{
    if (ArgFileDepth >= ARGFILE_DEPTH) {
        LogMessage(LOG_WARNING, "Argument file %s not read: -@: files nested deeper than %i!", name,
                   (int)ARGFILE_DEPTH);
        return;
    }
    if (ArgFilesRead >= ARGFILE_TOTAL) {
        /* Said once: every later -@: of the run is refused as well. */
        if (ArgFilesRead++ == ARGFILE_TOTAL)
            LogMessage(LOG_WARNING, "Argument file %s not read: more than %i -@: files!", name,
                       (int)ARGFILE_TOTAL);
        return;
    }
    Stream cmd = Stream();
    CopyBounded(cmd.Name, name);
    if (!StreamOpen(&cmd, "r", "SettingsReadArgumentFile/cmd")) return;
    ArgFilesRead++;
    ArgFileDepth++;

    std::string line;
    for (;;) {
        int c = getc_unlocked(cmd.File);
        if (c == EOF && line.empty()) break;
        if (c != EOF && c != '\n') {
            line.push_back((char)c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t at = 0;
        do {
            char piece[TEXT_SIZE];
            CopyBounded(piece, line.c_str() + at);
            ProcessArgument(piece, context->Quiet, context->TitleGiven, context->Spare);
            at += TEXT_SIZE - 1;
        } while (at < line.size());
        line.clear();
        if (c == EOF) break;
    }
    ArgFileDepth--;
    StreamClose(&cmd);
}

void ParseCommandLine(int argc, char **argv, int *quiet, int *titleGiven)
{
    int spare = 0;
    for (int i = 1; i < argc; i++) ProcessArgument(argv[i], quiet, titleGiven, &spare);
}
