/*
 * hpgl2.cpp -- HP-GL/2 blocks (after ESC % # B).
 *
 * Vector graphics are not drawn.  A block is passed over up to the next ESC,
 * which stays in the input for the PCL reader, so that the PCL after the
 * block (ESC % # A, ESC E, the universal exit) is interpreted as usual.  With
 * -2 the block is read instruction by instruction and each instruction is
 * written to the log.
 */
#include "gl2.h"

#include "../base/base.h"
#include "../fonts/fonts.h"
#include "../pdf/pdf.h"

enum { HPGL2_PARAMETER_BYTES = 255, ESC_BYTE = 27, ETX_BYTE = 3 };

static int HPGL2_UpperLetter(int c)
{
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (c >= 'A' && c <= 'Z') return c;
    return 0;
}

/* Reads the two letters that start an instruction, as capitals.  Returns 0
   when either is not a letter; a first letter read stays consumed. */
int HPGL2_ReadMnemonic(Stream *source, char mnemonic[2])
{
    for (int i = 0; i < 2; i++) {
        int letter = HPGL2_UpperLetter(StreamPeekByte(source));
        if (!letter) return 0;
        StreamReadByte(source);
        mnemonic[i] = (char)letter;
    }
    return 1;
}

/* Drops bytes up to and including the count-th occurrence of terminator.
   Returns 1 when the input ended first. */
static int HPGL2_SkipThrough(Stream *source, int terminator, int count)
{
    for (;;) {
        int c = StreamReadByte(source);
        if (c == EOF) return 1;
        if (c == terminator && --count == 0) return 0;
    }
}

int PCL_SkipHPGL2(Stream *source)
{
    PDF_EndText();
    for (;;) {
        int c = StreamPeekByte(source);
        if (c == EOF) return 1;
        if (c == ESC_BYTE) return 0;
        StreamReadByte(source);
    }
}

int PCL_EnterHPGL2(Stream *source)
{
    PDF_EndText();
    for (;;) {
        char m[2];
        if (!HPGL2_ReadMnemonic(source, m)) {
            /* Separators, line breaks and stray bytes start no instruction. */
            int c = StreamPeekByte(source);
            if (c == EOF) return 1;
            if (c == ESC_BYTE) return 0;
            StreamReadByte(source);
            continue;
        }

        /* Labels, comments and encoded polylines may hold any byte, ESC
           included, so they are passed over to their own terminators.  The
           label terminator and comment delimiter are taken as the defaults
           (ETX, double quote): DT and similar instructions are only logged. */
        if (m[0] == 'C' && m[1] == 'O') {
            LogMessage(LOG_TECH, "CO...");
            if (HPGL2_SkipThrough(source, '"', 2)) return 1;
            continue;
        }
        if (m[0] == 'L' && m[1] == 'B') {
            LogMessage(LOG_TECH, "LB...");
            if (HPGL2_SkipThrough(source, ETX_BYTE, 1)) return 1;
            continue;
        }
        if (m[0] == 'P' && m[1] == 'E') {
            LogMessage(LOG_TECH, "PE...");
            if (HPGL2_SkipThrough(source, ';', 1)) return 1;
            continue;
        }

        char parameters[HPGL2_PARAMETER_BYTES + 1];
        int length = 0;
        int overflow = 0;
        int c;
        for (;;) {
            c = StreamPeekByte(source);
            if (c == EOF || c == ESC_BYTE || c == ';' || HPGL2_UpperLetter(c)) break;
            StreamReadByte(source);
            if (length < HPGL2_PARAMETER_BYTES) {
                parameters[length++] = (char)c;
            } else if (!overflow) {
                overflow = 1;
                LogMessage(LOG_TECH, "HP-GL/2 buffer overflow for '%c%c'! (PCL_EnterHPGL2)", m[0], m[1]);
            }
        }
        parameters[length] = 0;
        LogMessage(LOG_TECH, "%c%c\t%s", m[0], m[1], parameters);
        if (c == EOF) return 1;
        if (c == ';') StreamReadByte(source);
    }
}
