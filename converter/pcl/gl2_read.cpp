/*
 * gl2_read.cpp -- reading HP-GL/2 instructions for drawing: parameter
 * numbers, the -2 log of each instruction, and the encoded polyline (PE).
 *
 * Parameters are read one number at a time straight from the input, so an
 * instruction may carry any number of coordinates; only the log keeps the
 * first 255 bytes of its parameter text, as the reading mode does.
 */
#include "gl2.h"

#include "../base/base.h"

#include <cmath>
#include <cstdlib>

enum { ESC_BYTE = 27, LOG_PARAMETER_BYTES = 255, NUMBER_BYTES = 40 };

static Stream *Source;
static char Mnemonic[2];
static char LogText[LOG_PARAMETER_BYTES + 1];
static int LogLength;
static int LogOverflow;
static int LogParameters;   /* the instruction's parameter text goes to the log */
static int ReadsOwnData;    /* LB, CO, PE: data up to their own terminators, no parameters */
static int ParametersEnded; /* ";" or the next instruction was reached */

static int Gl2_IsLetter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

static int Gl2_EndsParameters(int c)
{
    return c == EOF || c == ESC_BYTE || c == ';' || Gl2_IsLetter(c);
}

int Gl2_PeekByte()
{
    return StreamPeekByte(Source);
}

int Gl2_ReadByte()
{
    return StreamReadByte(Source);
}

/* A parameter byte read: kept for the log while there is room. */
int Gl2_ReadParameterByte()
{
    int c = StreamReadByte(Source);
    if (!LogParameters || c == EOF) return c;
    if (LogLength < LOG_PARAMETER_BYTES) {
        LogText[LogLength++] = (char)c;
    } else if (!LogOverflow) {
        LogOverflow = 1;
        LogMessage(LOG_TECH, "HP-GL/2 buffer overflow for '%c%c'! (PCL_EnterHPGL2)", Mnemonic[0], Mnemonic[1]);
    }
    return c;
}

/* At the end of the parameters a ";" is consumed; a letter, ESC or the
   end of the input stays for the next instruction. */
static int Gl2_AtParameterEnd()
{
    if (ParametersEnded) return 1;
    int c = StreamPeekByte(Source);
    if (!Gl2_EndsParameters(c)) return 0;
    if (c == ';') StreamReadByte(Source);
    ParametersEnded = 1;
    return 1;
}

static int Gl2_StartsNumber(int c)
{
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int Gl2_Number(double *value)
{
    for (;;) {
        if (Gl2_AtParameterEnd()) return 0;
        int c = StreamPeekByte(Source);
        if (!Gl2_StartsNumber(c)) {
            Gl2_ReadParameterByte(); /* a separator: comma, space, line break */
            continue;
        }
        char text[NUMBER_BYTES + 1];
        int length = 0, point = 0, digits = 0;
        text[length++] = (char)Gl2_ReadParameterByte();
        if (text[0] == '.') point = 1;
        else if (text[0] != '+' && text[0] != '-') digits = 1;
        for (;;) {
            c = StreamPeekByte(Source);
            if (c >= '0' && c <= '9') digits = 1;
            else if (!(c == '.' && !point)) break;
            if (c == '.') point = 1;
            Gl2_ReadParameterByte();
            /* Digits beyond the buffer carry no meaning a page can show. */
            if (length < NUMBER_BYTES) text[length++] = (char)c;
        }
        text[length] = 0;
        if (!digits) continue; /* a sign or point on its own is no number */
        *value = Gl2_ClampCoordinate(strtod(text, nullptr));
        return 1;
    }
}

void Gl2_SkipParameters()
{
    double ignored;
    while (Gl2_Number(&ignored)) {
    }
}

void Gl2_BeginInstruction(Stream *source, const char mnemonic[2])
{
    Source = source;
    Mnemonic[0] = mnemonic[0];
    Mnemonic[1] = mnemonic[1];
    LogLength = 0;
    LogOverflow = 0;
    ParametersEnded = 0;
    /* Labels, comments and encoded polylines are logged by name only. */
    ReadsOwnData = (mnemonic[0] == 'L' && mnemonic[1] == 'B') || (mnemonic[0] == 'C' && mnemonic[1] == 'O') ||
                   (mnemonic[0] == 'P' && mnemonic[1] == 'E');
    LogParameters = Settings.InterpretHPGL2 && !ReadsOwnData;
    if (Settings.InterpretHPGL2 && ReadsOwnData) LogMessage(LOG_TECH, "%c%c...", mnemonic[0], mnemonic[1]);
}

void Gl2_EndInstruction()
{
    if (ReadsOwnData) return;
    Gl2_SkipParameters();
    if (!LogParameters) return;
    LogText[LogLength] = 0;
    LogMessage(LOG_TECH, "%c%c\t%s", Mnemonic[0], Mnemonic[1], LogText);
    LogParameters = 0;
}

/* ---- PE: flags and numbers in base 64 (8-bit bytes) or base 32 (7-bit
   bytes).  A number's digits come lowest first; its last digit is taken
   from the upper range of byte values, which ends it.  The lowest bit of
   the value is its sign. */

struct PeDecoder {
    int SevenBit;
    int FractionBits;
};

/* The digit of byte c and whether it ends the number; -1 for a byte that
   is no digit (bytes outside the ranges are ignored within PE). */
static int Gl2_PeDigit(const PeDecoder &d, int c, int *last)
{
    if (d.SevenBit) {
        if (c >= 63 && c <= 94) { *last = 0; return c - 63; }
        if (c >= 95 && c <= 126) { *last = 1; return c - 95; }
        return -1;
    }
    if (c >= 63 && c <= 126) { *last = 0; return c - 63; }
    if (c >= 191 && c <= 254) { *last = 1; return c - 191; }
    return -1;
}

enum { PE_END = 0, PE_NUMBER = 1, PE_FLAG = 2 };

/* A flag byte counts without its eighth bit; 0 for a byte that is none. */
static int Gl2_PeFlag(int c)
{
    int f = c & 0x7F;
    return c != EOF && (f == ':' || f == '<' || f == '>' || f == '=' || f == '7') ? f : 0;
}

/* The byte that ends PE data: ";" (consumed) or ESC and the end of input
   (left in the input): no digit is ever an ESC, so a PE that lost its
   terminator does not swallow the PCL after it. */
static int Gl2_PeEnds(int c)
{
    if (c == ';') {
        StreamReadByte(Source);
        return 1;
    }
    return c == EOF || c == ESC_BYTE;
}

/* Reads one encoded number.  PE_FLAG: a flag byte came first and stays in
   the input; PE_END: the data ended. */
static int Gl2_PeNumber(const PeDecoder &d, double *value)
{
    double magnitude = 0, weight = 1;
    int base = d.SevenBit ? 32 : 64;
    for (;;) {
        int c = StreamPeekByte(Source);
        if (Gl2_PeEnds(c)) return PE_END;
        int last = 0;
        int digit = Gl2_PeDigit(d, c, &last);
        if (digit < 0 && Gl2_PeFlag(c)) return PE_FLAG;
        StreamReadByte(Source);
        if (digit < 0) continue;
        /* Digits beyond 2^60 cannot give a coordinate in range. */
        if (weight < 1e18) magnitude += digit * weight;
        weight *= base;
        if (last) break;
    }
    double v = std::floor(magnitude / 2);
    if (std::fmod(magnitude, 2) != 0) v = -v;
    *value = v;
    return PE_NUMBER;
}

static int Gl2_PeCoordinates(const PeDecoder &d, Gl2Point *p)
{
    int status = Gl2_PeNumber(d, &p->X);
    if (status == PE_NUMBER) status = Gl2_PeNumber(d, &p->Y);
    if (status != PE_NUMBER) return status;
    double scale = std::ldexp(1.0, -d.FractionBits);
    p->X *= scale;
    p->Y *= scale;
    return PE_NUMBER;
}

void Gl2_EncodedPolyline()
{
    PeDecoder d = {0, 0};
    int penUp = 0, absolute = 0;
    for (;;) {
        int c = StreamPeekByte(Source);
        if (Gl2_PeEnds(c)) return;
        double v;
        Gl2Point p;
        int status;
        int unused;
        switch (Gl2_PeDigit(d, c, &unused) < 0 ? Gl2_PeFlag(c) : 0) {
        case '7':
            StreamReadByte(Source);
            d.SevenBit = 1;
            continue;
        case '<':
            StreamReadByte(Source);
            penUp = 1;
            continue;
        case '=':
            StreamReadByte(Source);
            absolute = 1;
            continue;
        case '>':
            StreamReadByte(Source);
            status = Gl2_PeNumber(d, &v);
            if (status == PE_END) return;
            if (status == PE_FLAG) continue;
            /* The fractional bits range over -26 to 26 (negative counts
               scale the coordinates up). */
            d.FractionBits = v < -26 ? -26 : v > 26 ? 26 : (int)v;
            continue;
        case ':':
            StreamReadByte(Source);
            status = Gl2_PeNumber(d, &v);
            if (status == PE_END) return;
            if (status == PE_FLAG) continue;
            Gl2_FlushPath();
            GL2.SelectedPen = v < 0 ? 0 : v > 255 ? 255 : (int)v;
            continue;
        default:
            break;
        }
        status = Gl2_PeCoordinates(d, &p);
        if (status == PE_END) return;
        if (status == PE_FLAG) continue; /* a flag in place of a number starts anew */
        Gl2Point target;
        if (absolute) {
            target = Gl2_UserToPlotter(p);
        } else {
            Gl2Point step = Gl2_UserVector(p);
            target = {GL2.Pen.X + step.X, GL2.Pen.Y + step.Y};
        }
        /* The pen stays as the last move left it. */
        GL2.PenDown = !penUp;
        Gl2_MoveTo(target, GL2.PenDown);
        penUp = 0;
        absolute = 0;
    }
}
