/*
 * reader.cpp -- the interpreter loop: sorts input bytes into text, control
 * codes and escape sequences, splits escape sequences into commands of
 * group, value and terminator, and records macro bodies.
 */
#include "pcl.h"

#include "../base/base.h"
#include "../fonts/fonts.h"
#include "../graphics/graphics.h"
#include "../pdf/pdf.h"

#include <cstring>

enum { ESC = 27, ESCAPE_FIELD = 80 };

PCL_CommandHook PCL_DispatchHook = nullptr;

void PCL_StartInput()
{
    PCL.InputCount = 0;
    PCL.LineTermination = Settings.LineTermination;
}

/* One escape sequence being read.  Group stays for all parts of a combined
   sequence; Value holds the current part's value (at most 79 characters). */
struct EscapeRecord {
    char Group[ESCAPE_FIELD];
    char Value[ESCAPE_FIELD];
    int Terminator;
};

/* A job that ends in the middle of a command has lost its end: said once,
   for the job's input only (a macro body replays what was recorded). */
static void PCL_ReportCutOff(const Stream *source, const char *where)
{
    if (source != &PCL.InStream || OnceFlags[ONCE_INPUT_CUT_OFF]) return;
    OnceFlags[ONCE_INPUT_CUT_OFF] = 1;
    LogMessage(LOG_WARNING, "Print job ends inside %s!", where);
}

/* The end of input inside an escape sequence: reported, and the loop ends. */
static int PCL_EndsInsideSequence(const Stream *source)
{
    PCL_ReportCutOff(source, "an escape sequence");
    return 0;
}

static int PCL_Recording(const Stream *record)
{
    return record && PCL.MacroRecording;
}

static void PCL_Dispatch(Stream *source, const char *group, const char *value, int terminator)
{
    /* A command whose handler meets the end of the job's input was cut off
       inside its data. */
    StreamInputEnded = 0;
    if (PCL_DispatchHook) PCL_DispatchHook(source, group, value, terminator);
    else ProcessEscapeCode(source, group, value, terminator);
    /* After the universal exit, job-language lines may run to the end. */
    int universalExit = strcmp(group, "%") == 0 && terminator == 'X';
    if (StreamInputEnded && !universalExit) PCL_ReportCutOff(source, "the data of a command");
}

/* Writes ESC, the group, the value and, when given, the terminator: one
   complete sequence with an upper-case terminator in the macro body. */
static void PCL_RecordSequence(Stream *record, const EscapeRecord &escape, int terminator)
{
    char text[2 * ESCAPE_FIELD + 2];
    size_t n = 0;
    text[n++] = ESC;
    for (const char *p = escape.Group; *p; p++) text[n++] = *p;
    for (const char *p = escape.Value; *p; p++) text[n++] = *p;
    if (terminator) text[n++] = (char)terminator;
    StreamWrite(record, text, (uint32_t)n);
}

static int PCL_IsEndOfDefinition(const EscapeRecord &escape)
{
    return strcmp(escape.Group, "&f") == 0 && escape.Terminator == 'X' && PCL_ValueToInt(escape.Value) == 1;
}

/* The universal exit (ESC % -12345 X) is the boundary between print jobs.
   It is carried out even while a definition records: it ends the
   recording, so that a job left inside a definition does not swallow the
   jobs that follow. */
static int PCL_IsUniversalExit(const EscapeRecord &escape)
{
    return strcmp(escape.Group, "%") == 0 && escape.Terminator == 'X' && PCL_ValueToInt(escape.Value) == -12345;
}

int RecordMacroByte(Stream *record, int byte)
{
    if (!PCL_Recording(record)) return 0;
    StreamPutByte(record, byte);
    return 1;
}

/* The bytes a value is made of: digits, sign and point are kept, "#" and
   spaces are padding; any other byte ends the value. */
enum { VALUE_END, VALUE_KEPT, VALUE_PADDING };
struct ValueByteTable {
    uint8_t Kind[256];
};
static constexpr ValueByteTable PCL_MakeValueBytes()
{
    ValueByteTable t = {};
    for (int c = '0'; c <= '9'; c++) t.Kind[c] = VALUE_KEPT;
    for (const char *c = "+-."; *c; c++) t.Kind[static_cast<unsigned char>(*c)] = VALUE_KEPT;
    for (const char *c = "# "; *c; c++) t.Kind[static_cast<unsigned char>(*c)] = VALUE_PADDING;
    return t;
}
static constexpr ValueByteTable ValueBytes = PCL_MakeValueBytes();

static int PCL_IsValueByte(int c)
{
    return c >= 0 && c <= 255 && ValueBytes.Kind[c] != VALUE_END;
}

/* Adds value byte c to the value of length *length, unless it is padding
   or the field's 79 characters are taken (the rest is dropped). */
static void PCL_AppendValueByte(EscapeRecord *escape, size_t *length, int c)
{
    if (ValueBytes.Kind[c] == VALUE_KEPT && *length < ESCAPE_FIELD - 1) escape->Value[(*length)++] = (char)c;
}

/* The value of a part taken from the input buffer in one go, when the
   byte after it (its terminator, or whatever ends it) stands there too,
   as it does for nearly every part; gives that byte, or EOF with nothing
   consumed when the buffer ends first. */
static int PCL_TakeBufferedValue(Stream *source, EscapeRecord *escape)
{
    const uint8_t *ahead;
    size_t buffered = StreamBufferedBytes(source, &ahead), used = 0, length = 0;
    for (; used < buffered && PCL_IsValueByte(ahead[used]); used++)
        PCL_AppendValueByte(escape, &length, ahead[used]);
    if (used == buffered) return EOF;
    escape->Value[length] = 0;
    StreamSkipBuffered(source, used);
    return ahead[used];
}

/* The value of a part read a byte at a time, starting with c; gives the
   byte after it, or EOF (the input ended). */
static int PCL_ReadValue(Stream *source, EscapeRecord *escape, int c)
{
    size_t length = 0;
    escape->Value[0] = 0;
    while (PCL_IsValueByte(c)) {
        StreamReadByte(source);
        PCL_AppendValueByte(escape, &length, c);
        escape->Value[length] = 0;
        c = StreamPeekByte(source);
        if (c == EOF) return EOF;
    }
    return c;
}

/* The value and terminator parts after the group characters. */
static int ParseComplexEscapeCode(Stream *source, Stream *record, EscapeRecord *escape)
{
    int endedRecording = 0;
    int terminated = 1;
    for (;;) {
        /* A new part: its value, then its terminator. */
        int c = PCL_TakeBufferedValue(source, escape);
        if (c == EOF) c = PCL_ReadValue(source, escape, StreamPeekByte(source));
        if (c == EOF) return PCL_EndsInsideSequence(source);

        if (!((c >= 0x40 && c <= 0x5E) || (c >= 0x60 && c <= 0x7E))) {
            /* No valid terminator: nothing is done for this part and the
               byte goes back to the loop. */
            terminated = 0;
            break;
        }
        StreamReadByte(source);
        /* A lower-case terminator means another part of the same group
           follows; it names the same command as its capital, except after
           the bare group "(" where the letter is passed on unchanged. */
        int more = c >= 0x60;
        if (more && strcmp(escape->Group, "(") != 0) c -= 32;
        escape->Terminator = c;

        if (!PCL_Recording(record) || endedRecording || PCL_IsUniversalExit(*escape)) {
            PCL_Dispatch(source, escape->Group, escape->Value, escape->Terminator);
        } else if (PCL_IsEndOfDefinition(*escape)) {
            PCL.MacroRecording = 0;
            StreamClose(record);
            endedRecording = 1;
        } else {
            PCL_RecordSequence(record, *escape, escape->Terminator);
        }

        c = StreamPeekByte(source);
        if (c == EOF) return more ? PCL_EndsInsideSequence(source) : 0;
        if (!more) break;

        /* Drivers repeat the group after a lower-case terminator
           (ESC * r 1 a * r 2 B); the repetition is skipped. */
        if (escape->Group[1] && c == (unsigned char)escape->Group[0]) {
            StreamReadByte(source);
            c = StreamPeekByte(source);
            if (c == EOF) return PCL_EndsInsideSequence(source);
            if (c != (unsigned char)escape->Group[1]) {
                LogMessage(LOG_TECH, "ParseComplexEscapeCode RTL logic failed for <esc>%s%s%c with %c%c",
                           escape->Group, escape->Value, escape->Terminator, escape->Group[0], c);
                break;
            }
            StreamReadByte(source);
            c = StreamPeekByte(source);
            if (c == EOF) return PCL_EndsInsideSequence(source);
        }
    }

    /* An unterminated last part is recorded as far as it went, so that
       replaying the body meets the same unfinished sequence.  The previous
       part's terminator is not repeated: that would execute a command the
       job never gave. */
    if (PCL_Recording(record) && !endedRecording && !terminated)
        PCL_RecordSequence(record, *escape, 0);
    return endedRecording ? 0 : 1;
}

int ReadEscapeCode(Stream *source, Stream *record)
{
    EscapeRecord escape;
    escape.Group[0] = 0;
    escape.Value[0] = 0;
    escape.Terminator = 0;

    int c = StreamPeekByte(source);
    if (c == EOF) return PCL_EndsInsideSequence(source);

    if (c >= 0x30 && c <= 0x7E) {
        /* Two-character command such as ESC E. */
        StreamReadByte(source);
        if (PCL_Recording(record)) {
            char text[2] = {(char)ESC, (char)c};
            StreamWrite(record, text, 2);
        } else {
            PCL_Dispatch(source, "", "", c);
        }
        return 1;
    }

    size_t groups = 0;
    while (groups < 2 && ((c >= 0x21 && c <= 0x2F) || (c >= 0x60 && c <= 0x7E)) && c != '+' && c != '-' &&
           c != '.') {
        StreamReadByte(source);
        escape.Group[groups++] = (char)c;
        escape.Group[groups] = 0;
        c = StreamPeekByte(source);
        if (c == EOF) return PCL_EndsInsideSequence(source);
    }

    if (groups == 0) {
        /* Neither a command nor a group: the ESC is dropped and the byte
           is left to the loop. */
        if (PCL_Recording(record)) StreamPutByte(record, ESC);
        return 1;
    }
    return ParseComplexEscapeCode(source, record, &escape);
}

/* Bytes 17 and 255 print only in fonts that draw them as bitmaps; where
   no current font can be found they are ignored, as nothing could print. */
static void PCL_OptionalCharacter(int byte)
{
    FontRecord *font = PointToBestFont();
    if (font && font->Substitute == 0) PDF_TextOut(byte);
}

/* Bytes that print as themselves: all but ESC and the control codes the
   loop below acts on. */
static int PCL_IsPlainText(int c)
{
    switch (c) {
    case EOF: case 0: case 8: case 9: case 10: case 12: case 13: case 14: case 15: case 17: case ESC: case 255:
        return 0;
    default:
        return 1;
    }
}

/* Prints c and the printable bytes that follow it as one text run, so that
   the font is looked up once per run rather than per byte.  The byte that
   ends the run is pushed back for the loop.  Nothing in a run can end a
   page or start a macro recording, so the loop's checks hold for it. */
static void PCL_PrintRun(Stream *source, int c)
{
    TextRun run;
    if (!TextStartRun(&run)) {
        PDF_TextOut(c); /* reports the missing font */
        return;
    }
    for (;;) {
        TextRunOut(&run, c);
        /* The bytes after it that print as themselves, straight from the
           input buffer. */
        const uint8_t *ahead;
        size_t buffered = StreamBufferedBytes(source, &ahead);
        if (buffered) StreamSkipBuffered(source, TextRunPlain(&run, ahead, buffered));
        c = StreamReadByte(source);
        if (!PCL_IsPlainText(c)) break;
    }
    StreamUnreadByte(source, c);
}

void PCL_Interpret(Stream *source, Stream *record)
{
    for (;;) {
        if (PDF.Pages >= Settings.PageLimit && !PCL.OverlayRunning) return;
        if (PDF_OutputFull()) return;
        if (record && PCL.MacroRecording) PCL_BoundRecording(record);
        int c = StreamReadByte(source);
        if (c == EOF) return;

        if (c == ESC) {
            if (!ReadEscapeCode(source, record)) return;
            continue;
        }
        if (RecordMacroByte(record, c)) continue;

        switch (c) {
        case 0: break;
        case 8: PCL_BackSpace(); break;
        case 9: PCL_HorizontalTab(); break;
        case 10:
            if (PCL.LineTermination == 2 || PCL.LineTermination == 3) PCL_CarriageReturn();
            PCL_LineFeed(0);
            break;
        case 12:
            PCL_FinishRaster();
            if (PCL.LineTermination == 2 || PCL.LineTermination == 3) PCL_CarriageReturn();
            PCL_FormFeed();
            break;
        case 13:
            PCL_CarriageReturn();
            if (PCL.LineTermination == 1 || PCL.LineTermination == 3) PCL_LineFeed(0);
            break;
        case 14:
        case 15:
            PDF_EndText();
            PCL.PrimaryActive = c == 15;
            SelectBestFont();
            break;
        case 17:
        case 255: PCL_OptionalCharacter(c); break;
        default: PCL_PrintRun(source, c); break;
        }
    }
}
