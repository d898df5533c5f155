/*
 * gl2.h -- the HP-GL/2 interpreter's own state and the helpers its files
 * share (gl2_read.cpp, gl2_frame.cpp, gl2_draw.cpp, gl2_label.cpp).  Only
 * pcl.h's HP-GL/2 operations are seen by the rest of the converter.
 *
 * Positions are kept in plotter units (1/1016 inch, 0.025 mm) of the
 * current HP-GL/2 coordinate system: origin at the lower-left corner of
 * the picture frame as the current rotation (RO) sees it, Y upwards.  User
 * units are mapped onto plotter units by the scaling (SC over P1/P2), and
 * plotter units onto the page through the rotation, the plot size and the
 * picture frame.
 */
#ifndef KESTRAN_GL2_H
#define KESTRAN_GL2_H

#include "pcl.h"

constexpr double GL2_UNITS_PER_INCH = 1016.0;

/* Coordinates beyond +-2^30 are outside the HP-GL/2 number range; they are
   clamped there so that no arithmetic on them overflows or turns into a
   NaN (the PDF page is far smaller anyway). */
constexpr double GL2_COORDINATE_LIMIT = 1073741823.0;

inline double Gl2_ClampCoordinate(double v)
{
    if (!(v > -GL2_COORDINATE_LIMIT)) return -GL2_COORDINATE_LIMIT;
    if (!(v < GL2_COORDINATE_LIMIT)) return GL2_COORDINATE_LIMIT;
    return v;
}

enum {
    GL2_POLYGON_POINTS = 65536, /* points of the polygon buffer */
    GL2_PATH_POINTS = 65536,    /* points of one stroked path before it is stroked and begun anew */
    GL2_ARC_SEGMENTS = 3600,    /* chords of one arc or circle */
    GL2_HATCH_LINES = 10000,    /* lines of one hatch direction */
    GL2_LABEL_BYTES = 4096,     /* characters of one label drawn; the rest is read and dropped */
    GL2_PENS = 256              /* pens with their own colour (PC, NP) */
};

/* The line type of LT without parameters: no dashes. */
enum { GL2_SOLID = 100 };

struct Gl2Point {
    double X, Y;
};

enum { GL2_SCALE_OFF = -1, GL2_SCALE_ANISOTROPIC = 0, GL2_SCALE_ISOTROPIC = 1, GL2_SCALE_POINT_FACTOR = 2 };

/* The picture frame in points of the logical page (X right, Y down from
   its top-left corner); a size of 0 stands for the default. */
struct Gl2Frame {
    double AnchorX, AnchorY;
    double Width, Height;       /* 0: the logical page's width, its length less 1 inch */
    double PlotWidth, PlotHeight; /* 0: the frame's size, no scaling */
};

/* One point of the polygon buffer.  A subpolygon starts with a move (the
   pen before PM0, or the first point after PM1); pen-down and pen-up points
   are edges that FP fills by, while EP draws only the pen-down ones; a
   close ends a subpolygon, drawn by EP when the pen was down. */
enum { GL2_MOVE = 0, GL2_EDGE_DOWN = 1, GL2_EDGE_UP = 2, GL2_CLOSE = 3, GL2_CLOSE_UP = 4 };
struct Gl2PolyPoint {
    Gl2Point P;
    int Kind;
};

struct Gl2State {
    Gl2Frame Frame;
    int Rotation;               /* RO: 0, 90, 180, 270 */
    Gl2Point P1, P2;            /* plotter units */
    int ScaleType;              /* GL2_SCALE_* */
    double Scale[6];            /* SC parameters as given */
    Gl2Point UserOrigin;        /* user = (plotter - offset) / factor */
    Gl2Point UserFactor;
    int WindowSet;
    Gl2Point WindowLow, WindowHigh; /* IW, plotter units */

    Gl2Point Pen;               /* plotter units */
    int PenDown;
    int Relative;               /* PR */
    int PolygonMode;            /* PM0 until PM2 */
    Gl2PolyPoint *Polygon;      /* GL2_POLYGON_POINTS entries once allocated */
    int PolygonCount;
    int PolygonStart;           /* index of the open subpolygon's move */

    int SelectedPen;            /* SP; 0 draws nothing */
    int Pens;                   /* NP: kept, the palette gives the colours */
    double PenColour[GL2_PENS][3];
    int PenColourSet[GL2_PENS];
    double ColourRange[6];      /* CR */
    double PenWidth[GL2_PENS];  /* PW in mm, or in thousandths of the P1-P2 diagonal with WU1 */
    int WidthRelative;          /* WU1 */
    int Transparent;            /* TR */
    int LineType;               /* LT -8..8, or GL2_SOLID */
    double PatternLength;       /* LT percent of the diagonal, or mm */
    int PatternAbsolute;        /* LT mode 1 */
    int LineEnd, LineJoin;      /* LA, as PDF's J and j */
    double MiterLimit;
    int FillType;               /* FT */
    double FillSpacing, FillAngle, FillLevel;
    Gl2Point AnchorCorner;      /* AC, plotter units */
    double ChordAngle;          /* chord angle of circles and arcs without one, degrees */
    int ChordDeviation;         /* CT1: a given chord value is a distance, not an angle */

    /* labels */
    int LabelTerminator;        /* DT */
    int TerminatorPrinted;      /* DT mode 0 */
    int LabelOrigin;            /* LO */
    int Alternate;              /* SA: the alternate font is selected */
    double FontValue[2][8];     /* SD / AD kinds 1..7, primary and alternate */
    double CharWidth, CharHeight; /* SI in cm, or SR in percent; 0: from the font */
    int CharRelative;           /* SR */
    Gl2Point Direction;         /* DI run and rise */
    int DirectionRelative;      /* DR */
    double ExtraSpace, ExtraLine; /* ES */
    int TextPath;               /* DV */
    int CharFill, EdgePen;      /* CF mode and edge pen */
    int TransparentData;        /* TD1 */
    int SymbolChar;             /* SM: the character that marks points, 0 none */
    double Slant;               /* SL, as a tangent */
    Gl2Point ReturnPoint;       /* where a label's carriage return goes back to: the
                                   pen's place after its last move */
};

extern Gl2State GL2;

/* ---- gl2_read.cpp: instructions from the byte source */

/* Reads the next number of the current instruction's parameters.  Returns
   0 at the end of the parameters (";" consumed, a letter, ESC or the end of
   input left in the input).  Values are clamped to the coordinate limit. */
int Gl2_Number(double *value);
/* Reads the rest of the parameters and drops them. */
void Gl2_SkipParameters();
/* The next byte of a label or comment: EOF at the end of input. */
int Gl2_ReadByte();
int Gl2_PeekByte();
/* The next parameter byte taken whatever it is (DT's terminator). */
int Gl2_ReadParameterByte();
/* Called by the drawing loop before and after each instruction: -2 logs
   it with its parameter text as the reading mode does. */
void Gl2_BeginInstruction(Stream *source, const char mnemonic[2]);
void Gl2_EndInstruction();
/* Encoded polyline data up to ";" or ESC (PE). */
void Gl2_EncodedPolyline();

/* ---- gl2_frame.cpp: coordinate systems */

void Gl2_Initialise();            /* IN */
void Gl2_Defaults();              /* DF */
Gl2Point Gl2_UserToPlotter(Gl2Point user);
Gl2Point Gl2_PlotterToUser(Gl2Point plotter);
Gl2Point Gl2_UserVector(Gl2Point delta); /* a user-unit displacement in plotter units */
/* A plotter-unit point in PDF page points, and back. */
Gl2Point Gl2_PlotterToPage(Gl2Point plotter);
Gl2Point Gl2_PageToPlotter(Gl2Point page);
/* ESC % 1 B: the pen to the PCL cursor. */
void Gl2_PenToCursor();
double Gl2_Diagonal();            /* P1 to P2, plotter units */
double Gl2_PointsPerPlotterUnit();
/* The clip rectangle (window within the frame) as "x y w h re W n". */
void Gl2_WriteClip(Stream *stream);
void Gl2_SetScaling();            /* SC */
void Gl2_InputP1P2(int relative); /* IP, IR */
void Gl2_InputWindow();           /* IW */
void Gl2_Rotate();                /* RO */

/* ---- gl2_draw.cpp */

void Gl2_FlushPath();             /* strokes what the pen has drawn so far */
void Gl2_ClearPolygon();
void Gl2_DefaultPenWidths();      /* PW without parameters */
void Gl2_DefaultPatterns();       /* the RF fills and the UL line types of IN */
void Gl2_MoveTo(Gl2Point plotter, int down);
int Gl2_Drawing();                /* the selected pen paints */
void Gl2_WriteColour(Stream *stream, int stroking, double level);
/* The share of the pen's colour that the fill type paints an area with
   (1 solid; hatches count as solid where a level is wanted). */
double Gl2_FillLevel();

/* ---- gl2_label.cpp: the label instructions */

void Gl2_DefaultLabels();
void Gl2_Label();
void Gl2_CharacterPlot();
void Gl2_DefineTerminator();
void Gl2_AbsoluteCharacterSize();
void Gl2_RelativeCharacterSize();
void Gl2_AbsoluteDirection();
void Gl2_RelativeDirection();
void Gl2_LabelOriginInstruction();
void Gl2_StandardFont();
void Gl2_AlternateFont();
void Gl2_SelectStandard();
void Gl2_SelectAlternate();
void Gl2_ExtraSpace();
void Gl2_TextPathInstruction();
void Gl2_CharacterSlant();
void Gl2_CharacterFill();
void Gl2_TransparentDataInstruction();
void Gl2_SymbolModeInstruction();
void Gl2_DrawSymbol();            /* SM's mark at the pen */

/* hpgl2.cpp */
int HPGL2_ReadMnemonic(Stream *source, char mnemonic[2]);

#endif
