/*
 * gl2_label.cpp -- HP-GL/2 labels drawn as PDF text, so that they stay
 * searchable: the font definition picks the nearest built-in font, the
 * character size, direction and label origin place and turn it.
 *
 * Text runs along the label direction in the HP-GL/2 axes; a carriage
 * return goes back to the label's start, a line feed one line down
 * (perpendicular to the direction), a backspace one character back.
 */
#include "gl2.h"

#include "../base/base.h"
#include "../fonts/fonts.h"
#include "../pdf/pdf.h"

#include <cmath>

enum { ETX_BYTE = 3, SHIFT_OUT = 14, SHIFT_IN = 15, ESC_BYTE = 27 };

/* SD / AD kinds 1..7: symbol set, spacing, pitch, height, style, stroke
   weight, typeface.  The default font is Roman-8, fixed, 9 characters per
   inch, 11.5 points, upright, medium, the stick font. */
static const double DefaultFont[8] = {0, SYMSET_8U, 0, 9, 11.5, 0, 0, 48};

/* Cap height of the built-in fonts as a share of the point size: what SI
   sets as the character height. */
static const double CapHeightShare = 0.7;
/* Advance of Courier as a share of its point size. */
static const double CourierAdvanceShare = 0.6;
/* Line spacing as a share of the point size. */
static const double LineSpacingShare = 1.2;
/* Outlines of characters (CF): one 300-dpi dot, in points. */
static const double OutlineWidth = 0.24;

void Gl2_DefaultLabels()
{
    GL2.LabelTerminator = ETX_BYTE;
    GL2.TerminatorPrinted = 0;
    GL2.LabelOrigin = 1;
    GL2.Alternate = 0;
    for (int f = 0; f < 2; f++)
        for (int k = 0; k < 8; k++) GL2.FontValue[f][k] = DefaultFont[k];
    GL2.CharWidth = GL2.CharHeight = 0;
    GL2.CharRelative = 0;
    GL2.Direction = {1, 0};
    GL2.DirectionRelative = 0;
    GL2.ExtraSpace = GL2.ExtraLine = 0;
    GL2.TextPath = 0;
    GL2.Slant = 0;
    GL2.CharFill = 0;
    GL2.EdgePen = 1;
    GL2.TransparentData = 0;
    GL2.SymbolChar = 0;
}

/* ---- instructions that set label state */

/* DT t[,mode]: any byte but NUL, ESC and ";" ends the labels that follow;
   DT alone goes back to ETX, not printed. */
void Gl2_DefineTerminator()
{
    int c = Gl2_PeekByte();
    if (c == EOF || c == ESC_BYTE || c == 0 || c == ';') {
        GL2.LabelTerminator = ETX_BYTE;
        GL2.TerminatorPrinted = 0;
        return;
    }
    GL2.LabelTerminator = Gl2_ReadParameterByte();
    double mode = 1;
    if (Gl2_Number(&mode)) Gl2_SkipParameters();
    GL2.TerminatorPrinted = (int)mode == 0;
}

static void Gl2_FontDefinition(int alternate)
{
    double kind, value;
    int any = 0;
    while (Gl2_Number(&kind) && Gl2_Number(&value)) {
        any = 1;
        int k = (int)kind;
        if (k >= 1 && k <= 7) GL2.FontValue[alternate][k] = value;
    }
    if (!any)
        for (int k = 0; k < 8; k++) GL2.FontValue[alternate][k] = DefaultFont[k];
}

void Gl2_StandardFont() { Gl2_FontDefinition(0); }
void Gl2_AlternateFont() { Gl2_FontDefinition(1); }
void Gl2_SelectStandard() { Gl2_SkipParameters(); GL2.Alternate = 0; }
void Gl2_SelectAlternate() { Gl2_SkipParameters(); GL2.Alternate = 1; }

static void Gl2_CharacterSize(int relative)
{
    double w, h;
    if (Gl2_Number(&w) && Gl2_Number(&h)) {
        GL2.CharWidth = w;
        GL2.CharHeight = h;
        GL2.CharRelative = relative;
    } else {
        GL2.CharWidth = GL2.CharHeight = 0;
    }
}

void Gl2_AbsoluteCharacterSize() { Gl2_CharacterSize(0); }
void Gl2_RelativeCharacterSize() { Gl2_CharacterSize(1); }

static void Gl2_DirectionInstruction(int relative)
{
    double run, rise;
    GL2.Direction = {1, 0};
    GL2.DirectionRelative = 0;
    if (Gl2_Number(&run) && Gl2_Number(&rise) && (run != 0 || rise != 0)) {
        GL2.Direction = {run, rise};
        GL2.DirectionRelative = relative;
    }
}

void Gl2_AbsoluteDirection() { Gl2_DirectionInstruction(0); }
void Gl2_RelativeDirection() { Gl2_DirectionInstruction(1); }

void Gl2_LabelOriginInstruction()
{
    double origin = 1;
    if (Gl2_Number(&origin)) Gl2_SkipParameters();
    int o = (int)origin;
    GL2.LabelOrigin = (o >= 1 && o <= 9) || (o >= 11 && o <= 19) || o == 21 ? o : 1;
}

/* DV path: 0 along the direction, 1 downwards, 2 backwards, 3 upwards. */
void Gl2_TextPathInstruction()
{
    double path = 0;
    if (Gl2_Number(&path)) Gl2_SkipParameters();
    GL2.TextPath = path >= 0 && path <= 3 ? (int)path : 0;
}

/* SL tangent: the slant of the characters; beyond +-10 (84 degrees)
   nothing readable is left. */
void Gl2_CharacterSlant()
{
    double tangent = 0;
    if (Gl2_Number(&tangent)) Gl2_SkipParameters();
    GL2.Slant = tangent < -10 ? -10 : tangent > 10 ? 10 : tangent;
}

/* TD 1: control codes in labels are characters to print, not carriage
   returns, line feeds and font shifts. */
void Gl2_TransparentDataInstruction()
{
    double mode = 0;
    if (Gl2_Number(&mode)) Gl2_SkipParameters();
    GL2.TransparentData = (int)mode == 1;
}

/* CF mode[,edge pen]: 0 characters in the pen's colour, 1 their outlines,
   2 filled as the fill type fills areas, 3 filled so and outlined. */
void Gl2_CharacterFill()
{
    double mode = 0, pen = 1;
    if (Gl2_Number(&mode) && Gl2_Number(&pen)) Gl2_SkipParameters();
    GL2.CharFill = mode >= 0 && mode <= 3 ? (int)mode : 0;
    GL2.EdgePen = pen < 0 ? 0 : pen > GL2_PENS - 1 ? GL2_PENS - 1 : (int)pen;
}

/* The fill and outline of the label's characters (PDF text rendering
   modes 0 fill, 1 stroke, 2 both). */
static void Gl2_WriteCharacterFill(Stream *s)
{
    static const int RenderMode[4] = {0, 1, 0, 2};
    int mode = GL2.CharFill;
    Gl2_WriteColour(s, 0, mode >= 2 ? Gl2_FillLevel() : 1);
    if (mode == 1 || mode == 3) {
        int pen = GL2.SelectedPen;
        GL2.SelectedPen = GL2.EdgePen;
        Gl2_WriteColour(s, 1, 1);
        GL2.SelectedPen = pen;
        StreamPrintf(s, "%.2f w\r\n", OutlineWidth);
    }
    if (RenderMode[mode]) StreamPrintf(s, "%i Tr\r\n", RenderMode[mode]);
}

void Gl2_ExtraSpace()
{
    double spaces = 0, lines = 0;
    if (Gl2_Number(&spaces)) Gl2_Number(&lines);
    GL2.ExtraSpace = spaces;
    GL2.ExtraLine = lines;
}

/* ---- the label's geometry */

struct LabelGeometry {
    FontRecord *Font;
    int FontIndex;
    int SymbolSet;
    int Fixed;
    double Size;            /* points */
    double HorizontalScale; /* width factor of the glyphs */
    Gl2Point Along, Up;     /* unit vectors on the page */
    double Cell;            /* advance of a fixed cell, points */
    double Line;            /* line spacing, points */
};

/* The built-in font of the family nearest to the typeface, in the style
   and weight asked for: fixed spacing is Courier; serif typefaces are
   Times; the stick font and the rest are Univers (Helvetica). */
static int Gl2_NearestFont(int fixed, int typeface, int italic, int bold)
{
    int family = 4148;
    /* Times Roman, CG Times, Times New Roman, Garamond, CG Omega */
    static const int SerifTypefaces[] = {5, 4101, 16901, 4197, 4113};
    for (int t : SerifTypefaces)
        if (typeface == t) family = 4101;
    if (fixed || typeface == 3 || typeface == 4099) family = 4099;
    int best = -1, bestMatches = -1;
    for (int i = 0; i < MaxFont && i < BUILTIN_FONTS; i++) {
        const FontRecord *f = Fonts[i];
        if (!f || f->Deleted || f->Id != -1 || f->Typeface != family) continue;
        int matches = (f->Style == (italic ? 1 : 0)) + (f->StrokeWeight == (bold ? 3 : 0));
        if (matches > bestMatches) best = i, bestMatches = matches;
    }
    return best;
}

/* The page vector of a plotter-unit direction, made one point long. */
static Gl2Point Gl2_PageDirection(Gl2Point d)
{
    Gl2Point a = Gl2_PlotterToPage(GL2.Pen);
    double len = std::hypot(d.X, d.Y);
    if (!(len > 0)) return {1, 0};
    Gl2Point b = Gl2_PlotterToPage({GL2.Pen.X + d.X / len * 1000, GL2.Pen.Y + d.Y / len * 1000});
    double dx = b.X - a.X, dy = b.Y - a.Y, l = std::hypot(dx, dy);
    if (!(l > 0)) return {1, 0};
    return {dx / l, dy / l};
}

static int Gl2_LabelGeometry(LabelGeometry *g)
{
    const double *f = GL2.FontValue[GL2.Alternate ? 1 : 0];
    g->Fixed = (int)f[2] == 0;
    g->SymbolSet = (int)f[1];
    g->FontIndex = Gl2_NearestFont(g->Fixed, (int)f[7], (int)f[5] == 1, f[6] >= 1);
    if (g->FontIndex < 0) return 0;
    g->Font = Fonts[g->FontIndex];
    double pitch = f[3] > 0.1 ? f[3] : 9;
    g->Size = g->Fixed ? 1 / (pitch * CourierAdvanceShare) * 72 : (f[4] > 0.1 ? f[4] : 11.5);
    g->HorizontalScale = 1;
    if (GL2.CharWidth != 0 && GL2.CharHeight != 0) {
        /* SI gives centimetres, SR percent of P2 - P1; the character cell is
           one and a half widths wide. */
        double wPt = GL2.CharWidth / 2.54 * 72, hPt = GL2.CharHeight / 2.54 * 72;
        if (GL2.CharRelative) {
            double ppu = Gl2_PointsPerPlotterUnit();
            wPt = GL2.CharWidth / 100 * std::fabs(GL2.P2.X - GL2.P1.X) * ppu;
            hPt = GL2.CharHeight / 100 * std::fabs(GL2.P2.Y - GL2.P1.Y) * ppu;
        }
        g->Size = std::fabs(hPt) / CapHeightShare;
        double natural = CourierAdvanceShare * g->Size;
        if (natural > 0) g->HorizontalScale = std::fabs(1.5 * wPt) / natural;
    }
    if (!(g->Size > 0.1)) g->Size = 0.1;
    if (g->Size > 3000) g->Size = 3000;
    if (!(g->HorizontalScale > 0.01)) g->HorizontalScale = 0.01;
    if (g->HorizontalScale > 100) g->HorizontalScale = 100;

    Gl2Point d = GL2.Direction;
    if (GL2.DirectionRelative) d = {d.X * (GL2.P2.X - GL2.P1.X) / 100, d.Y * (GL2.P2.Y - GL2.P1.Y) / 100};
    g->Along = Gl2_PageDirection(d);
    g->Up = Gl2_PageDirection({-d.Y, d.X});
    g->Cell = CourierAdvanceShare * g->Size * g->HorizontalScale * (1 + GL2.ExtraSpace);
    g->Line = LineSpacingShare * g->Size * (1 + GL2.ExtraLine);
    return 1;
}

static double Gl2_CharAdvance(const LabelGeometry &g, int byte)
{
    if (g.Fixed) return g.Cell;
    double width = 0;
    int code = SymbolFontCode(byte, g.SymbolSet, g.Font);
    double scale = g.Font->Height > 0 ? g.Size / g.Font->Height : 1;
    if (!FontCharWidthOf(g.Font, code, scale, &width)) width = 0.5 * g.Size / 72;
    return width * 72 * g.HorizontalScale + GL2.ExtraSpace * CourierAdvanceShare * g.Size;
}

/* ---- drawing */

static uint8_t LabelText[GL2_LABEL_BYTES];

/* Width of the first line, for the label origin. */
static double Gl2_FirstLineWidth(const LabelGeometry &g, int length)
{
    double w = 0;
    for (int i = 0; i < length; i++) {
        if (LabelText[i] < 32 && !GL2.TransparentData) {
            if (LabelText[i] == '\r' || LabelText[i] == '\n') break;
            continue;
        }
        w += Gl2_CharAdvance(g, LabelText[i]);
    }
    return w;
}

/* Offsets along and up (points) of the label's reference point from the
   pen for the label origin: 1-9 left/centre/right by bottom/centre/top;
   11-19 the same half a character further off. */
static void Gl2_OriginOffset(const LabelGeometry &g, double width, double *along, double *up)
{
    int o = GL2.LabelOrigin == 21 ? 1 : GL2.LabelOrigin;
    int outside = o > 10;
    if (outside) o -= 10;
    int column = (o - 1) / 3, row = (o - 1) % 3;
    double cap = CapHeightShare * g.Size;
    *along = -width * column / 2;
    *up = -cap * row / 2;
    if (outside) {
        double half = g.Cell / 2;
        *along += column == 0 ? half : column == 2 ? -half : 0;
        *up += row == 0 ? cap / 2 : row == 2 ? -cap / 2 : 0;
    }
}

static void Gl2_WriteRun(Stream *s, const LabelGeometry &g, Gl2Point at, const uint8_t *text, int length)
{
    if (length <= 0) return;
    /* SL leans the glyphs' upright along the label direction. */
    double upX = (g.Up.X + g.Along.X * GL2.Slant) * g.Size, upY = (g.Up.Y + g.Along.Y * GL2.Slant) * g.Size;
    StreamPrintf(s, "BT /Fo%i 1 Tf %.4f %.4f %.4f %.4f %.2f %.2f Tm (", g.FontIndex,
                 g.Along.X * g.Size * g.HorizontalScale, g.Along.Y * g.Size * g.HorizontalScale, upX, upY, at.X, at.Y);
    for (int i = 0; i < length; i++) PDF_WriteChar(s, SymbolTextCode(text[i], g.SymbolSet, 0));
    StreamWriteText(s, ") Tj ET\r\n");
}

/* Reads the label up to its terminator; what does not fit is dropped. */
static int Gl2_ReadLabel()
{
    int length = 0;
    for (;;) {
        int c = Gl2_ReadByte();
        if (c == EOF) break;
        if (c == GL2.LabelTerminator) {
            if (GL2.TerminatorPrinted && length < GL2_LABEL_BYTES) LabelText[length++] = (uint8_t)c;
            break;
        }
        if (length < GL2_LABEL_BYTES) LabelText[length++] = (uint8_t)c;
    }
    return length;
}

void Gl2_Label()
{
    int length = Gl2_ReadLabel();
    Gl2_FlushPath();
    LabelGeometry g;
    if (length == 0 || !Gl2_LabelGeometry(&g)) return;
    double along0, up0;
    Gl2_OriginOffset(g, Gl2_FirstLineWidth(g, length), &along0, &up0);
    Gl2Point pen = Gl2_PlotterToPage(GL2.Pen);
    Gl2Point start = {pen.X + g.Along.X * along0 + g.Up.X * up0, pen.Y + g.Along.Y * along0 + g.Up.Y * up0};

    int drawing = Gl2_Drawing();
    if (drawing) PDF_EndText();
    Stream *s = drawing ? PDF_BeginDrawing() : nullptr;
    if (s) {
        Gl2_WriteClip(s);
        Gl2_WriteCharacterFill(s);
        g.Font->UseCount++;
    }
    double along = 0, down = 0;
    int runStart = 0;
    double runAlong = 0, runDown = 0;
    auto at = [&](double a, double d) {
        return Gl2Point{start.X + g.Along.X * a - g.Up.X * d, start.Y + g.Along.Y * a - g.Up.Y * d};
    };
    auto flush = [&](int end) {
        if (s && GL2.TextPath == 0) Gl2_WriteRun(s, g, at(runAlong, runDown), LabelText + runStart, end - runStart);
    };
    int vertical = GL2.TextPath == 1 || GL2.TextPath == 3;
    /* A carriage return goes back to the pen's place before the labels
       since its last move, as seen along and across the label. */
    Gl2Point back = Gl2_PlotterToPage(GL2.ReturnPoint);
    double returnAlong = (back.X - start.X) * g.Along.X + (back.Y - start.Y) * g.Along.Y;
    double returnDown = -((back.X - start.X) * g.Up.X + (back.Y - start.Y) * g.Up.Y);
    for (int i = 0; i < length; i++) {
        int c = LabelText[i];
        if (c >= 32 || GL2.TransparentData) {
            /* Along the label direction a run of characters is one piece
               of text; the other text paths place each character. */
            double advance = Gl2_CharAdvance(g, c);
            switch (GL2.TextPath) {
            case 1: if (s) Gl2_WriteRun(s, g, at(along, down), LabelText + i, 1); down += g.Line; break;
            case 2: along -= advance; if (s) Gl2_WriteRun(s, g, at(along, down), LabelText + i, 1); break;
            case 3: if (s) Gl2_WriteRun(s, g, at(along, down), LabelText + i, 1); down -= g.Line; break;
            default: along += advance; break;
            }
            continue;
        }
        flush(i);
        switch (c) {
        case '\r':
            if (vertical) down = returnDown;
            else along = returnAlong;
            break;
        case '\n':
            if (vertical) along -= g.Cell;
            else down += g.Line;
            break;
        case '\b': along -= g.Fixed ? g.Cell : 0.5 * g.Size; break;
        case SHIFT_OUT:
        case SHIFT_IN:
            /* The alternate and the standard font take turns within a label. */
            GL2.Alternate = c == SHIFT_OUT;
            if (!Gl2_LabelGeometry(&g)) GL2.Alternate = 0, Gl2_LabelGeometry(&g);
            if (s) g.Font->UseCount++;
            break;
        default: break;
        }
        runStart = i + 1;
        runAlong = along;
        runDown = down;
    }
    flush(length);
    if (s) PDF_EndDrawing();

    /* The pen ends behind the last character. */
    GL2.Pen = Gl2_PageToPlotter(at(along, down));
}

/* SM c: the character marks every point that PA, PR, PD and PU move to,
   centred on it; SM alone ends symbol mode. */
void Gl2_SymbolModeInstruction()
{
    int c = Gl2_PeekByte();
    GL2.SymbolChar = 0;
    if (c == EOF || c == ESC_BYTE || c == ';' || c <= 32) return;
    GL2.SymbolChar = Gl2_ReadParameterByte();
}

void Gl2_DrawSymbol()
{
    LabelGeometry g;
    if (!GL2.SymbolChar || !Gl2_Drawing() || !Gl2_LabelGeometry(&g)) return;
    uint8_t text = (uint8_t)GL2.SymbolChar;
    double cap = CapHeightShare * g.Size, half = Gl2_CharAdvance(g, text) / 2;
    Gl2Point pen = Gl2_PlotterToPage(GL2.Pen);
    Gl2Point at = {pen.X - g.Along.X * half - g.Up.X * cap / 2, pen.Y - g.Along.Y * half - g.Up.Y * cap / 2};
    PDF_EndText();
    Stream *s = PDF_BeginDrawing();
    Gl2_WriteClip(s);
    Gl2_WriteColour(s, 0, 1);
    g.Font->UseCount++;
    Gl2_WriteRun(s, g, at, &text, 1);
    PDF_EndDrawing();
}

/* CP spaces,lines: moves the pen by character cells and lines; without
   parameters a carriage return and line feed. */
void Gl2_CharacterPlot()
{
    double spaces = 0, lines = -1;
    if (Gl2_Number(&spaces)) {
        lines = 0;
        Gl2_Number(&lines);
    }
    Gl2_FlushPath();
    LabelGeometry g;
    if (!Gl2_LabelGeometry(&g)) return;
    Gl2Point pen = Gl2_PlotterToPage(GL2.Pen);
    double along = spaces * g.Cell, up = lines * g.Line;
    GL2.Pen = Gl2_PageToPlotter(
        {pen.X + g.Along.X * along + g.Up.X * up, pen.Y + g.Along.Y * along + g.Up.Y * up});
}
