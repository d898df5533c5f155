/*
 * gl2_draw.cpp -- HP-GL/2 drawn on the page: the instruction table, pen
 * moves and the stroked path, arcs and circles, the polygon buffer with
 * its edge and fill, and the pen, line and fill attributes.
 *
 * Each stroked path and each fill is one saved graphics state on the
 * page's main content stream, clipped to the picture frame and soft-clip
 * window, so the text and fills of the PCL job keep their own state and
 * the drawing lands between them in job order.
 */
#include "gl2.h"

#include "../base/base.h"
#include "../fonts/fonts.h"
#include "../graphics/graphics.h"
#include "../pdf/pdf.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

enum { ESC_BYTE = 27 };

static const double Pi = 3.14159265358979323846;
static const double PointsPerMm = 72 / 25.4;

/* ------------------------------------------------------------------------
 * Writing points
 * ------------------------------------------------------------------------ */

/* Page coordinates beyond what a PDF reader takes are brought into its
   range by the stream writer. */
static void Gl2_WritePoint(Stream *stream, Gl2Point plotter, const char *op)
{
    Gl2Point p = Gl2_PlotterToPage(plotter);
    StreamPrintf(stream, "%.2f %.2f %s\r\n", p.X, p.Y, op);
}

static Gl2Point Gl2_ClampPoint(Gl2Point p)
{
    return {Gl2_ClampCoordinate(p.X), Gl2_ClampCoordinate(p.Y)};
}

/* ------------------------------------------------------------------------
 * Pens and colours
 * ------------------------------------------------------------------------ */

static void Gl2_PenRgb(int pen, double rgb[3])
{
    if (pen >= 0 && pen < GL2_PENS && GL2.PenColourSet[pen]) {
        for (int i = 0; i < 3; i++) rgb[i] = GL2.PenColour[pen][i];
        return;
    }
    PCL_PaletteColour(pen, rgb);
}

static int Gl2_PenIsWhite()
{
    double rgb[3];
    Gl2_PenRgb(GL2.SelectedPen, rgb);
    return rgb[0] >= 1 && rgb[1] >= 1 && rgb[2] >= 1;
}

/* In transparent mode (TR1, the default) white paints nothing, as white
   source pixels leave the page as it is; TR0 paints it. */
int Gl2_Drawing()
{
    return !(GL2.Transparent && Gl2_PenIsWhite());
}

/* The pen's colour at level (1 the full colour, 0 white) for stroking
   ("RG") or filling ("rg"); black is the saved state's own colour. */
void Gl2_WriteColour(Stream *stream, int stroking, double level)
{
    double rgb[3];
    Gl2_PenRgb(GL2.SelectedPen, rgb);
    for (double &c : rgb) c = 1 - level * (1 - c);
    if (rgb[0] == 0 && rgb[1] == 0 && rgb[2] == 0) return;
    StreamPrintf(stream, "%.2f %.2f %.2f %s\r\n", rgb[0], rgb[1], rgb[2], stroking ? "RG" : "rg");
}

static double Gl2_PenWidthPoints()
{
    int pen = GL2.SelectedPen >= 0 && GL2.SelectedPen < GL2_PENS ? GL2.SelectedPen : 1;
    double w = GL2.PenWidth[pen];
    if (GL2.WidthRelative) return w / 100 * Gl2_Diagonal() * Gl2_PointsPerPlotterUnit();
    return w * PointsPerMm;
}

/* ---- line types: dash and gap lengths in percent of the pattern, dash
   first; a dash of 0 is a dot.  UL replaces rows 1 to 8 for the job. */
enum { LINE_TYPE_PARTS = 20 };
struct LineTypeRow {
    int Count;
    double Part[LINE_TYPE_PARTS];
};
static const LineTypeRow DefaultLineTypes[9] = {
    {2, {0, 100}},                        /* 0: dots only at the points, drawn as type 1 */
    {2, {0, 100}},                        /* 1: dots */
    {2, {50, 50}},
    {2, {70, 30}},
    {4, {80, 10, 0, 10}},
    {4, {70, 10, 10, 10}},
    {6, {50, 10, 10, 10, 10, 10}},
    {6, {70, 10, 0, 10, 0, 10}},
    {8, {50, 10, 0, 10, 10, 10, 0, 10}},
};
static LineTypeRow LineTypes[9];

static void Gl2_DefaultLineTypes()
{
    for (int i = 0; i < 9; i++) LineTypes[i] = DefaultLineTypes[i];
}

/* UL index[,gap,...]: up to 20 dash and gap lengths, in parts of the
   pattern (taken relative to their sum); UL index alone, or UL alone,
   brings back the default rows. */
static void Gl2_UserLineType()
{
    double index;
    if (!Gl2_Number(&index)) {
        Gl2_DefaultLineTypes();
        return;
    }
    int row = (int)std::fabs(index);
    LineTypeRow user = {0, {}};
    double value, sum = 0;
    while (Gl2_Number(&value)) {
        if (user.Count < LINE_TYPE_PARTS && value >= 0) {
            user.Part[user.Count++] = value;
            sum += value;
        }
    }
    if (row < 1 || row > 8) return;
    Gl2_FlushPath();
    if (user.Count < 2 || !(sum > 0)) {
        LineTypes[row] = DefaultLineTypes[row];
        return;
    }
    for (int i = 0; i < user.Count; i++) user.Part[i] = user.Part[i] / sum * 100;
    LineTypes[row] = user;
}

static double Gl2_PatternLengthPoints()
{
    if (GL2.PatternAbsolute) return GL2.PatternLength * PointsPerMm;
    return GL2.PatternLength / 100 * Gl2_Diagonal() * Gl2_PointsPerPlotterUnit();
}

static double Gl2_ClampedPatternLength()
{
    double length = Gl2_PatternLengthPoints();
    return length > 0.5 ? length : 0.5;
}

static int Gl2_Adaptive()
{
    return GL2.LineType < 0;
}

/* The dash array of the line type for a pattern of length points. */
static void Gl2_WriteDash(Stream *stream, double length)
{
    int type = GL2.LineType < 0 ? -GL2.LineType : GL2.LineType;
    if (GL2.LineType == GL2_SOLID || type > 8) return;
    double dot = std::fmax(Gl2_PenWidthPoints(), 0.5);
    const LineTypeRow &row = LineTypes[type];
    StreamWriteText(stream, "[");
    for (int i = 0; i < row.Count; i++) {
        double part = row.Part[i] / 100 * length;
        if (i % 2 == 0 && part < dot) part = dot;
        StreamPrintf(stream, "%s%.2f", i ? " " : "", part);
    }
    StreamWriteText(stream, "] 0 d\r\n");
}

static void Gl2_WriteStrokeAttributes(Stream *stream)
{
    StreamPrintf(stream, "%.2f w %i J %i j %.2f M\r\n", Gl2_PenWidthPoints(), GL2.LineEnd, GL2.LineJoin,
                 GL2.MiterLimit);
    /* An adaptive line type gets its dashes line by line. */
    if (!Gl2_Adaptive()) Gl2_WriteDash(stream, Gl2_ClampedPatternLength());
    Gl2_WriteColour(stream, 1, 1);
}

/* ------------------------------------------------------------------------
 * The stroked path: pen-down moves outside polygon mode
 * ------------------------------------------------------------------------ */

static int PathOpen;
static int PathPoints;
static int PathNeedsMove;
static Stream *PathStream;

static void Gl2_OpenPath()
{
    PDF_EndText();
    PathStream = PDF_BeginDrawing();
    Gl2_WriteClip(PathStream);
    Gl2_WriteStrokeAttributes(PathStream);
    PathOpen = 1;
    PathPoints = 0;
    PathNeedsMove = 1;
}

void Gl2_FlushPath()
{
    if (!PathOpen) return;
    StreamWriteText(PathStream, "S\r\n");
    PDF_EndDrawing();
    PathOpen = 0;
}

/* Adaptive line types (negative numbers) fit whole patterns into each
   line: every line is stroked on its own, its pattern stretched or
   shrunk to the nearest whole number of patterns. */
static void Gl2_StrokeAdaptive(Gl2Point from, Gl2Point to)
{
    Gl2Point a = Gl2_PlotterToPage(from), b = Gl2_PlotterToPage(to);
    double length = std::hypot(b.X - a.X, b.Y - a.Y), pattern = Gl2_ClampedPatternLength();
    double count = std::fmax(1, std::round(length / pattern));
    if (!(count < 1e6)) count = 1e6;
    if (PathPoints > 0) StreamWriteText(PathStream, "S\r\n"); /* the dashes change between paths only */
    Gl2_WriteDash(PathStream, length > 0 ? length / count : pattern);
    Gl2_WritePoint(PathStream, from, "m");
    Gl2_WritePoint(PathStream, to, "l");
    PathNeedsMove = 0;
    PathPoints++;
}

static void Gl2_StrokeSegment(Gl2Point from, Gl2Point to)
{
    if (!Gl2_Drawing()) return;
    if (!PathOpen) Gl2_OpenPath();
    if (PathPoints >= GL2_PATH_POINTS) {
        /* A long path is stroked in parts; viewers handle short paths
           better, and the join at the cut is not visible at this size. */
        StreamWriteText(PathStream, "S\r\n");
        PathPoints = 0;
        PathNeedsMove = 1;
    }
    if (from.X == to.X && from.Y == to.Y && GL2.LineEnd == 0) {
        /* A pen-down move that stays in place prints a dot; a butt-ended
           PDF line of no length would print nothing, so the dot is a line
           one pen width long. */
        double half = Gl2_PenWidthPoints() / 2;
        Gl2Point p = Gl2_PlotterToPage(to);
        StreamPrintf(PathStream, "%.2f %.2f m %.2f %.2f l\r\n", p.X - half, p.Y, p.X + half, p.Y);
        PathNeedsMove = 1;
        PathPoints++;
        return;
    }
    if (Gl2_Adaptive()) {
        Gl2_StrokeAdaptive(from, to);
        return;
    }
    if (PathNeedsMove) {
        Gl2_WritePoint(PathStream, from, "m");
        PathNeedsMove = 0;
    }
    Gl2_WritePoint(PathStream, to, "l");
    PathPoints++;
}

/* ------------------------------------------------------------------------
 * The polygon buffer
 * ------------------------------------------------------------------------ */

static int PolygonCapacity;
static int PolygonNeedsMove;    /* the next point starts a subpolygon (after PM1) */
static int PolygonFullReported;

void Gl2_ClearPolygon()
{
    GL2.PolygonCount = 0;
    GL2.PolygonStart = 0;
    PolygonNeedsMove = 1;
    PolygonFullReported = 0;
}

static void Gl2_PolygonAdd(Gl2Point p, int kind)
{
    if (GL2.PolygonCount >= PolygonCapacity) {
        int capacity = PolygonCapacity ? PolygonCapacity * 2 : 256;
        if (capacity > GL2_POLYGON_POINTS) capacity = GL2_POLYGON_POINTS;
        void *block = GL2.Polygon;
        if (capacity <= PolygonCapacity ||
            !MemRealloc(&block, sizeof(Gl2PolyPoint) * (size_t)capacity, "Gl2_PolygonAdd/GL2.Polygon")) {
            if (!PolygonFullReported)
                LogMessage(LOG_TECH, "HP-GL/2 polygon buffer full: further points dropped");
            PolygonFullReported = 1;
            return;
        }
        GL2.Polygon = static_cast<Gl2PolyPoint *>(block);
        PolygonCapacity = capacity;
    }
    if (kind == GL2_MOVE) GL2.PolygonStart = GL2.PolygonCount;
    GL2.Polygon[GL2.PolygonCount++] = {p, kind};
}

/* PM1 and PM2 close the open subpolygon when it has edges; the closing
   edge is drawn as the pen is. */
static void Gl2_ClosePolygon()
{
    if (!PolygonNeedsMove && GL2.PolygonCount > GL2.PolygonStart + 1)
        Gl2_PolygonAdd(GL2.Pen, GL2.PenDown ? GL2_CLOSE : GL2_CLOSE_UP);
    PolygonNeedsMove = 1;
}

static void Gl2_PolygonPoint(Gl2Point to, int down)
{
    if (PolygonNeedsMove) {
        Gl2_PolygonAdd(to, GL2_MOVE);
        PolygonNeedsMove = 0;
        return;
    }
    Gl2_PolygonAdd(to, down ? GL2_EDGE_DOWN : GL2_EDGE_UP);
}

void PCL_ReleaseHPGL2()
{
    MemFree(GL2.Polygon);
    GL2.Polygon = nullptr;
    PolygonCapacity = 0;
    GL2.PolygonCount = 0;
}

/* ------------------------------------------------------------------------
 * Pen moves
 * ------------------------------------------------------------------------ */

/* In polygon mode every move is a point of the polygon; otherwise
   pen-down moves are stroked. */
void Gl2_MoveTo(Gl2Point plotter, int down)
{
    plotter = Gl2_ClampPoint(plotter);
    if (GL2.PolygonMode) {
        Gl2_PolygonPoint(plotter, down);
    } else if (down) {
        Gl2_StrokeSegment(GL2.Pen, plotter);
    } else {
        PathNeedsMove = 1;
    }
    GL2.Pen = GL2.ReturnPoint = plotter;
}

static void Gl2_PlotCoordinates()
{
    double x, y;
    while (Gl2_Number(&x) && Gl2_Number(&y)) {
        Gl2Point target;
        if (GL2.Relative) {
            Gl2Point step = Gl2_UserVector({x, y});
            target = {GL2.Pen.X + step.X, GL2.Pen.Y + step.Y};
        } else {
            target = Gl2_UserToPlotter({x, y});
        }
        Gl2_MoveTo(target, GL2.PenDown);
        if (GL2.SymbolChar && !GL2.PolygonMode) {
            Gl2_FlushPath();
            Gl2_DrawSymbol();
        }
    }
}

static void Gl2_PenDownInstruction()
{
    GL2.PenDown = 1;
    Gl2_PlotCoordinates();
}

static void Gl2_PenUpInstruction()
{
    GL2.PenDown = 0;
    Gl2_PlotCoordinates();
}

static void Gl2_PlotAbsolute()
{
    GL2.Relative = 0;
    Gl2_PlotCoordinates();
}

static void Gl2_PlotRelative()
{
    GL2.Relative = 1;
    Gl2_PlotCoordinates();
}

/* ------------------------------------------------------------------------
 * Arcs, circles and curves (computed in user units, so that unequal
 * scaling turns a circle into an ellipse)
 * ------------------------------------------------------------------------ */

/* The chord angle of an arc or circle: the instruction's own, or the
   default; with CT1 the given value is the largest distance of a chord
   from the circle (user units), turned into an angle by the radius. */
static double Gl2_ChordAngle(double given, int present, double radius)
{
    double chord = GL2.ChordAngle;
    if (present && GL2.ChordDeviation) {
        double r = std::fabs(radius), d = std::fabs(given);
        chord = r > 0 && d < r ? 2 * std::acos(1 - d / r) * 180 / Pi : 180;
    } else if (present) {
        chord = std::fabs(given);
    }
    if (!(chord >= 0.5)) chord = 0.5;
    if (chord > 180) chord = 180;
    return chord;
}

static void Gl2_ChordTolerance()
{
    double mode = 0;
    if (Gl2_Number(&mode)) Gl2_SkipParameters();
    GL2.ChordDeviation = (int)mode == 1;
}

static int Gl2_ArcSegments(double sweep, double chord)
{
    double n = std::ceil(std::fabs(sweep) / chord);
    if (!(n >= 1)) n = 1;
    if (n > GL2_ARC_SEGMENTS) n = GL2_ARC_SEGMENTS;
    return (int)n;
}

static double Gl2_ClampSweep(double sweep)
{
    if (!(sweep >= -360)) return -360;
    if (!(sweep <= 360)) return 360;
    return sweep;
}

static Gl2Point Gl2_ArcPoint(Gl2Point centre, double radius, double degrees)
{
    double a = degrees * Pi / 180;
    return Gl2_UserToPlotter({centre.X + radius * std::cos(a), centre.Y + radius * std::sin(a)});
}

/* The arc from the pen about a centre (user units), drawn with the pen's
   up or down state; the pen ends at the arc's end. */
static void Gl2_Arc(Gl2Point centre, double sweep, double givenChord, int chordGiven)
{
    Gl2Point pen = Gl2_PlotterToUser(GL2.Pen);
    double radius = std::hypot(pen.X - centre.X, pen.Y - centre.Y);
    double chord = Gl2_ChordAngle(givenChord, chordGiven, radius);
    double start = std::atan2(pen.Y - centre.Y, pen.X - centre.X) * 180 / Pi;
    sweep = Gl2_ClampSweep(sweep);
    int n = Gl2_ArcSegments(sweep, chord);
    for (int i = 1; i <= n; i++) Gl2_MoveTo(Gl2_ArcPoint(centre, radius, start + sweep * i / n), GL2.PenDown);
}

static void Gl2_ArcInstruction(int relative)
{
    double v[4];
    int n = 0;
    while (n < 4 && Gl2_Number(&v[n])) n++;
    if (n < 3) return;
    Gl2Point centre = {v[0], v[1]};
    if (relative) {
        Gl2Point pen = Gl2_PlotterToUser(GL2.Pen);
        centre = {pen.X + v[0], pen.Y + v[1]};
    }
    Gl2_Arc(centre, v[2], v[3], n == 4);
}

static void Gl2_ArcAbsolute() { Gl2_ArcInstruction(0); }
static void Gl2_ArcRelative() { Gl2_ArcInstruction(1); }

/* AT / RT: the arc from the pen through an intermediate point to an end
   point; three points in a line give a straight line. */
static void Gl2_ThreePointInstruction(int relative)
{
    double v[5];
    int n = 0;
    while (n < 5 && Gl2_Number(&v[n])) n++;
    if (n < 4) return;
    Gl2Point a = Gl2_PlotterToUser(GL2.Pen);
    Gl2Point b = {v[0], v[1]}, c = {v[2], v[3]};
    if (relative) {
        b = {a.X + v[0], a.Y + v[1]};
        c = {a.X + v[2], a.Y + v[3]};
    }
    double d = 2 * (a.X * (b.Y - c.Y) + b.X * (c.Y - a.Y) + c.X * (a.Y - b.Y));
    double scale = std::fmax(std::fabs(c.X - a.X) + std::fabs(c.Y - a.Y), 1e-9);
    if (std::fabs(d) < 1e-9 * scale * scale) {
        Gl2_MoveTo(Gl2_UserToPlotter(c), GL2.PenDown);
        return;
    }
    double a2 = a.X * a.X + a.Y * a.Y, b2 = b.X * b.X + b.Y * b.Y, c2 = c.X * c.X + c.Y * c.Y;
    Gl2Point centre = {(a2 * (b.Y - c.Y) + b2 * (c.Y - a.Y) + c2 * (a.Y - b.Y)) / d,
                       (a2 * (c.X - b.X) + b2 * (a.X - c.X) + c2 * (b.X - a.X)) / d};
    auto angle = [&](Gl2Point p) { return std::atan2(p.Y - centre.Y, p.X - centre.X) * 180 / Pi; };
    auto turn = [](double t) { return std::fmod(std::fmod(t, 360) + 360, 360); };
    double start = angle(a);
    double toEnd = turn(angle(c) - start), toMiddle = turn(angle(b) - start);
    double sweep = toMiddle < toEnd ? toEnd : toEnd - 360;
    Gl2_Arc(centre, sweep, v[4], n == 5);
    GL2.Pen = Gl2_ClampPoint(Gl2_UserToPlotter(c));
}

static void Gl2_ArcThreePoint() { Gl2_ThreePointInstruction(0); }
static void Gl2_ArcThreePointRelative() { Gl2_ThreePointInstruction(1); }

/* The circle's chords as a subpolygon of points (plotter units). */
static void Gl2_CirclePoints(Gl2Point centre, double radius, double chord, void (*add)(Gl2Point, int))
{
    int n = Gl2_ArcSegments(360, chord);
    for (int i = 0; i <= n; i++) add(Gl2_ArcPoint(centre, radius, 360.0 * i / n), i == 0 ? GL2_MOVE : GL2_EDGE_DOWN);
    add(Gl2_ArcPoint(centre, radius, 0), GL2_CLOSE);
}

static Gl2Point CircleLast;
static void Gl2_StrokeCirclePoint(Gl2Point p, int kind)
{
    if (kind == GL2_EDGE_DOWN) Gl2_StrokeSegment(CircleLast, p);
    CircleLast = p;
}

static void Gl2_PolygonCirclePoint(Gl2Point p, int kind)
{
    Gl2_PolygonAdd(p, kind);
}

/* CI: drawn with the pen down whatever its state; the pen stays at the
   centre.  In polygon mode the circle is a subpolygon of its own. */
static void Gl2_Circle()
{
    double radius, chord = 0;
    if (!Gl2_Number(&radius)) return;
    int hasChord = Gl2_Number(&chord);
    Gl2Point centre = Gl2_PlotterToUser(GL2.Pen);
    chord = Gl2_ChordAngle(chord, hasChord, radius);
    if (GL2.PolygonMode) {
        Gl2_ClosePolygon();
        Gl2_CirclePoints(centre, radius, chord, Gl2_PolygonCirclePoint);
        PolygonNeedsMove = 1;
        return;
    }
    Gl2_FlushPath();
    Gl2_CirclePoints(centre, radius, chord, Gl2_StrokeCirclePoint);
    Gl2_FlushPath();
    PathNeedsMove = 1;
}

/* BZ / BR: cubic Bezier curves, three points each; relative points are
   taken from the start of their curve.  Each curve is drawn as chords. */
enum { BEZIER_CHORDS = 24 };
static void Gl2_BezierInstruction(int relative)
{
    double v[6];
    for (;;) {
        int n = 0;
        while (n < 6 && Gl2_Number(&v[n])) n++;
        if (n < 6) return;
        Gl2Point p0 = Gl2_PlotterToUser(GL2.Pen);
        Gl2Point c[3];
        for (int i = 0; i < 3; i++)
            c[i] = relative ? Gl2Point{p0.X + v[2 * i], p0.Y + v[2 * i + 1]} : Gl2Point{v[2 * i], v[2 * i + 1]};
        for (int k = 1; k <= BEZIER_CHORDS; k++) {
            double t = (double)k / BEZIER_CHORDS, s = 1 - t;
            double w0 = s * s * s, w1 = 3 * s * s * t, w2 = 3 * s * t * t, w3 = t * t * t;
            Gl2Point q = {w0 * p0.X + w1 * c[0].X + w2 * c[1].X + w3 * c[2].X,
                          w0 * p0.Y + w1 * c[0].Y + w2 * c[1].Y + w3 * c[2].Y};
            Gl2_MoveTo(Gl2_UserToPlotter(q), GL2.PenDown);
        }
    }
}

static void Gl2_BezierAbsolute() { Gl2_BezierInstruction(0); }
static void Gl2_BezierRelative() { Gl2_BezierInstruction(1); }

/* ------------------------------------------------------------------------
 * Edging and filling the polygon buffer
 * ------------------------------------------------------------------------ */

/* The polygon as a fill path: every point an edge. */
static void Gl2_WriteFillPath(Stream *stream)
{
    for (int i = 0; i < GL2.PolygonCount; i++) {
        const Gl2PolyPoint &p = GL2.Polygon[i];
        if (p.Kind == GL2_CLOSE || p.Kind == GL2_CLOSE_UP) StreamWriteText(stream, "h\r\n");
        else Gl2_WritePoint(stream, p.P, p.Kind == GL2_MOVE ? "m" : "l");
    }
}

/* The polygon as a stroked path: pen-up edges become moves, and a
   subpolygon broken by one is closed by a line back to its start. */
static void Gl2_WriteEdgePath(Stream *stream)
{
    Gl2Point start = {0, 0};
    int broken = 0;
    for (int i = 0; i < GL2.PolygonCount; i++) {
        const Gl2PolyPoint &p = GL2.Polygon[i];
        switch (p.Kind) {
        case GL2_MOVE:
            start = p.P;
            broken = 0;
            Gl2_WritePoint(stream, p.P, "m");
            break;
        case GL2_EDGE_DOWN: Gl2_WritePoint(stream, p.P, "l"); break;
        case GL2_EDGE_UP:
            broken = 1;
            Gl2_WritePoint(stream, p.P, "m");
            break;
        case GL2_CLOSE:
            if (broken) Gl2_WritePoint(stream, start, "l");
            else StreamWriteText(stream, "h\r\n");
            break;
        default: break;
        }
    }
}

static void Gl2_EdgePolygon()
{
    Gl2_FlushPath();
    if (GL2.PolygonCount == 0 || !Gl2_Drawing()) return;
    PDF_EndText();
    Stream *s = PDF_BeginDrawing();
    Gl2_WriteClip(s);
    Gl2_WriteStrokeAttributes(s);
    Gl2_WriteEdgePath(s);
    StreamWriteText(s, "S\r\n");
    PDF_EndDrawing();
}

/* RF patterns are drawn as the share of their cells that a pen paints:
   a page description has no pattern of device dots to match them. */
enum { RASTER_FILLS = 8 };
static double RasterFillLevel[RASTER_FILLS + 1];

/* Hatch lines across the bounding box of the filled path, which clips
   them; spacing and angle as the page sees them.  The lines run through
   the anchor corner (AC), so that neighbouring areas hatch as one. */
static void Gl2_WriteHatch(Stream *s, double spacing, double degrees)
{
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (int i = 0; i < GL2.PolygonCount; i++) {
        Gl2Point p = Gl2_PlotterToPage(GL2.Polygon[i].P);
        minX = std::fmin(minX, p.X), maxX = std::fmax(maxX, p.X);
        minY = std::fmin(minY, p.Y), maxY = std::fmax(maxY, p.Y);
    }
    /* The direction of the angle in the HP-GL/2 axes, seen on the page. */
    Gl2Point o = Gl2_PlotterToPage({0, 0});
    double a = degrees * Pi / 180;
    Gl2Point d = Gl2_PlotterToPage({std::cos(a) * 1000, std::sin(a) * 1000});
    double dx = d.X - o.X, dy = d.Y - o.Y, len = std::hypot(dx, dy);
    if (!(len > 0)) return;
    dx /= len, dy /= len;
    /* Offsets of the box's corners across the lines, from the anchor. */
    Gl2Point anchor = Gl2_PlotterToPage(GL2.AnchorCorner);
    double low = 1e300, high = -1e300;
    for (double x : {minX, maxX})
        for (double y : {minY, maxY}) {
            double across = -(x - anchor.X) * dy + (y - anchor.Y) * dx;
            low = std::fmin(low, across), high = std::fmax(high, across);
        }
    double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    double along = (cx - anchor.X) * dx + (cy - anchor.Y) * dy;
    /* Lines longer than any page reaches need not be drawn longer. */
    double reach = std::hypot(maxX - minX, maxY - minY) / 2;
    if (!(reach < 32767)) reach = 32767;
    double first = std::ceil(low / spacing);
    int lines = 0;
    for (double k = first; k * spacing <= high && lines < GL2_HATCH_LINES; k++, lines++) {
        double off = k * spacing;
        double px = anchor.X - dy * off + dx * along, py = anchor.Y + dx * off + dy * along;
        StreamPrintf(s, "%.2f %.2f m %.2f %.2f l\r\n", px - dx * reach, py - dy * reach, px + dx * reach,
                     py + dy * reach);
    }
    StreamWriteText(s, "S\r\n");
}

/* AC x,y: the anchor corner of hatch fills (user units); AC alone puts it
   at the plotter origin. */
static void Gl2_AnchorCornerInstruction()
{
    double x, y;
    if (Gl2_Number(&x) && Gl2_Number(&y)) GL2.AnchorCorner = Gl2_ClampPoint(Gl2_UserToPlotter({x, y}));
    else GL2.AnchorCorner = {0, 0};
}

/* Fill types; type 2 (bidirectional solid) and unknown ones fill solid. */
enum { FT_SOLID = 1, FT_HATCH = 3, FT_CROSS_HATCH = 4, FT_SHADING = 10, FT_RASTER_FILL = 11, FT_PCL_HATCH = 21,
       FT_PCL_PATTERN = 22 };

/* PCL cross-hatch patterns 1 to 6 as hatch angles (a second angle for the
   crossed ones, -1 for none). */
static const double PclHatchAngles[6][2] = {{0, -1}, {90, -1}, {45, -1}, {135, -1}, {0, 90}, {45, 135}};

double Gl2_FillLevel()
{
    double level;
    switch (GL2.FillType) {
    case FT_SHADING: level = GL2.FillLevel / 100; break;
    case FT_RASTER_FILL: level = RasterFillLevel[(int)GL2.FillSpacing]; break;
    case FT_PCL_PATTERN: level = 0.5; break;
    default: level = 1; break;
    }
    return level < 0 ? 0 : level > 1 ? 1 : level;
}

static double Gl2_HatchSpacingPoints()
{
    double ppu = Gl2_PointsPerPlotterUnit();
    double spacing = GL2.FillSpacing > 0 ? std::fabs(Gl2_UserVector({GL2.FillSpacing, 0}).X) * ppu
                                         : Gl2_Diagonal() / 100 * ppu;
    return spacing > 0.5 ? spacing : 0.5;
}

static void Gl2_FillPolygon(int evenOdd)
{
    Gl2_FlushPath();
    if (GL2.PolygonCount == 0 || !Gl2_Drawing()) return;
    PDF_EndText();
    Stream *s = PDF_BeginDrawing();
    Gl2_WriteClip(s);
    const char *fill = evenOdd ? "f*" : "f";
    int hatch = 0;
    double angles[2] = {GL2.FillAngle, -1}, spacing = 0;
    switch (GL2.FillType) {
    case FT_HATCH:
    case FT_CROSS_HATCH:
        hatch = 1;
        spacing = Gl2_HatchSpacingPoints();
        if (GL2.FillType == FT_CROSS_HATCH) angles[1] = GL2.FillAngle + 90;
        break;
    case FT_PCL_HATCH: {
        int id = (int)GL2.FillSpacing;
        hatch = 1;
        spacing = 72.0 / 18;
        angles[0] = PclHatchAngles[id >= 1 && id <= 6 ? id - 1 : 0][0];
        angles[1] = PclHatchAngles[id >= 1 && id <= 6 ? id - 1 : 0][1];
        break;
    }
    default: break;
    }
    if (!hatch) {
        Gl2_WriteColour(s, 0, Gl2_FillLevel());
        Gl2_WriteFillPath(s);
        StreamPrintf(s, "%s\r\n", fill);
    } else {
        Gl2_WriteFillPath(s);
        StreamPrintf(s, "W%s n\r\n", evenOdd ? "*" : "");
        StreamPrintf(s, "%.2f w 0 J\r\n", Gl2_PenWidthPoints());
        Gl2_WriteColour(s, 1, 1);
        for (double angle : angles)
            if (angle >= 0) Gl2_WriteHatch(s, spacing, angle);
    }
    PDF_EndDrawing();
}

static void Gl2_PolygonModeInstruction()
{
    double mode = 0;
    if (Gl2_Number(&mode)) Gl2_SkipParameters();
    switch ((int)mode) {
    case 0:
        /* The pen's position is the polygon's first point. */
        Gl2_FlushPath();
        Gl2_ClearPolygon();
        Gl2_PolygonPoint(GL2.Pen, 0);
        GL2.PolygonMode = 1;
        break;
    case 1:
        if (GL2.PolygonMode) Gl2_ClosePolygon();
        break;
    case 2:
        if (GL2.PolygonMode) Gl2_ClosePolygon();
        GL2.PolygonMode = 0;
        PathNeedsMove = 1;
        break;
    default:
        break;
    }
}

static void Gl2_EdgePolygonInstruction()
{
    Gl2_SkipParameters();
    Gl2_EdgePolygon();
}

static void Gl2_FillPolygonInstruction()
{
    double method = 0;
    if (Gl2_Number(&method)) Gl2_SkipParameters();
    Gl2_FillPolygon((int)method != 1);
}

/* ---- rectangles and wedges: built in the polygon buffer, then edged or
   filled; the pen does not move. */

static int Gl2_ShapeAllowed()
{
    if (!GL2.PolygonMode) return 1;
    LogMessage(LOG_TECH, "HP-GL/2 rectangle or wedge in polygon mode ignored");
    return 0;
}

static void Gl2_Rectangle(int relative, int filled)
{
    double x, y;
    if (!Gl2_Number(&x) || !Gl2_Number(&y) || !Gl2_ShapeAllowed()) return;
    Gl2Point a = Gl2_PlotterToUser(GL2.Pen);
    Gl2Point b = relative ? Gl2Point{a.X + x, a.Y + y} : Gl2Point{x, y};
    Gl2Point corners[4] = {a, {b.X, a.Y}, b, {a.X, b.Y}};
    Gl2_ClearPolygon();
    for (int i = 0; i < 4; i++) Gl2_PolygonAdd(Gl2_ClampPoint(Gl2_UserToPlotter(corners[i])), i ? GL2_EDGE_DOWN : GL2_MOVE);
    Gl2_PolygonAdd(Gl2_UserToPlotter(a), GL2_CLOSE);
    if (filled) Gl2_FillPolygon(1);
    else Gl2_EdgePolygon();
}

static void Gl2_FillRectangleAbsolute() { Gl2_Rectangle(0, 1); }
static void Gl2_FillRectangleRelative() { Gl2_Rectangle(1, 1); }
static void Gl2_EdgeRectangleAbsolute() { Gl2_Rectangle(0, 0); }
static void Gl2_EdgeRectangleRelative() { Gl2_Rectangle(1, 0); }

static void Gl2_Wedge(int filled)
{
    double v[4];
    int n = 0;
    while (n < 4 && Gl2_Number(&v[n])) n++;
    if (n < 3 || !Gl2_ShapeAllowed()) return;
    Gl2Point centre = Gl2_PlotterToUser(GL2.Pen);
    double chord = Gl2_ChordAngle(v[3], n == 4, v[0]), sweep = Gl2_ClampSweep(v[2]);
    Gl2_ClearPolygon();
    if (std::fabs(sweep) >= 360) {
        Gl2_CirclePoints(centre, v[0], chord, Gl2_PolygonCirclePoint);
    } else {
        Gl2_PolygonAdd(GL2.Pen, GL2_MOVE);
        int segments = Gl2_ArcSegments(sweep, chord);
        for (int i = 0; i <= segments; i++)
            Gl2_PolygonAdd(Gl2_ArcPoint(centre, v[0], v[1] + sweep * i / segments), GL2_EDGE_DOWN);
        Gl2_PolygonAdd(GL2.Pen, GL2_CLOSE);
    }
    if (filled) Gl2_FillPolygon(1);
    else Gl2_EdgePolygon();
}

static void Gl2_FillWedge() { Gl2_Wedge(1); }
static void Gl2_EdgeWedge() { Gl2_Wedge(0); }

/* ------------------------------------------------------------------------
 * Attributes
 * ------------------------------------------------------------------------ */

static int Gl2_ClampPen(double v)
{
    return v < 0 ? 0 : v >= GL2_PENS ? GL2_PENS - 1 : (int)v;
}

static void Gl2_SelectPen()
{
    double pen = 0;
    if (Gl2_Number(&pen)) Gl2_SkipParameters();
    Gl2_FlushPath();
    GL2.SelectedPen = Gl2_ClampPen(pen);
}

static void Gl2_NumberOfPens()
{
    double pens = 8;
    if (Gl2_Number(&pens)) Gl2_SkipParameters();
    GL2.Pens = Gl2_ClampPen(pens);
}

static void Gl2_ColourRange()
{
    double v[6] = {0, 255, 0, 255, 0, 255};
    int n = 0;
    while (n < 6 && Gl2_Number(&v[n])) n++;
    for (int i = 0; i < 6; i++) GL2.ColourRange[i] = n == 6 ? v[i] : (i % 2 ? 255 : 0);
}

/* PC pen,r,g,b in the CR ranges; a pen without colours, or PC alone,
   goes back to the palette's colour. */
static void Gl2_PenColour()
{
    double v[4];
    int n = 0;
    while (n < 4 && Gl2_Number(&v[n])) n++;
    Gl2_FlushPath();
    if (n == 0) {
        for (int &set : GL2.PenColourSet) set = 0;
        return;
    }
    int pen = Gl2_ClampPen(v[0]);
    if (n < 4) {
        GL2.PenColourSet[pen] = 0;
        return;
    }
    for (int i = 0; i < 3; i++) {
        double low = GL2.ColourRange[2 * i], high = GL2.ColourRange[2 * i + 1];
        double c = high != low ? (v[i + 1] - low) / (high - low) : 0;
        GL2.PenColour[pen][i] = c < 0 ? 0 : c > 1 ? 1 : c;
    }
    GL2.PenColourSet[pen] = 1;
}

/* 0.35 mm, or 0.1 percent of the P1-P2 diagonal with WU1. */
void Gl2_DefaultPenWidths()
{
    for (double &w : GL2.PenWidth) w = GL2.WidthRelative ? 0.1 : 0.35;
}

static void Gl2_PenWidthInstruction()
{
    double width = 0, pen = -1;
    int given = Gl2_Number(&width);
    if (given && Gl2_Number(&pen)) Gl2_SkipParameters();
    Gl2_FlushPath();
    if (!given) {
        Gl2_DefaultPenWidths();
        return;
    }
    if (!(width >= 0)) width = 0;
    if (width > 1000) width = 1000;
    if (pen >= 0) {
        GL2.PenWidth[Gl2_ClampPen(pen)] = width;
        return;
    }
    for (double &w : GL2.PenWidth) w = width;
}

static void Gl2_WidthUnit()
{
    double unit = 0;
    if (Gl2_Number(&unit)) Gl2_SkipParameters();
    Gl2_FlushPath();
    GL2.WidthRelative = (int)unit == 1;
    Gl2_DefaultPenWidths();
}

static void Gl2_LineTypeInstruction()
{
    double v[3];
    int n = 0;
    while (n < 3 && Gl2_Number(&v[n])) n++;
    Gl2_FlushPath();
    if (n == 0) {
        GL2.LineType = GL2_SOLID;
        return;
    }
    int type = (int)v[0];
    if (type < -8 || type > 8) return; /* 99 and others: the line type stays */
    GL2.LineType = type;
    if (n >= 2 && v[1] > 0) GL2.PatternLength = v[1];
    if (n >= 3) GL2.PatternAbsolute = (int)v[2] == 1;
}

/* LA kind,value pairs: 1 line ends, 2 joins, 3 miter limit.  Triangular
   ends and joins have no PDF form: round ends and bevelled joins come
   closest. */
static const int PdfLineEnds[5] = {0, 0, 2, 1, 1};      /* by LA value 1..4 */
static const int PdfLineJoins[7] = {0, 0, 0, 2, 1, 2, 2}; /* by LA value 1..6 */

static void Gl2_LineAttributes()
{
    Gl2_FlushPath();
    double kind, value;
    int any = 0;
    while (Gl2_Number(&kind) && Gl2_Number(&value)) {
        any = 1;
        int v = (int)value;
        if ((int)kind == 1 && v >= 1 && v <= 4) GL2.LineEnd = PdfLineEnds[v];
        else if ((int)kind == 2 && v >= 1 && v <= 6) GL2.LineJoin = PdfLineJoins[v];
        else if ((int)kind == 3) GL2.MiterLimit = value < 1 ? 1 : value > 1000 ? 1000 : value;
    }
    if (!any) {
        GL2.LineEnd = 0;
        GL2.LineJoin = 0;
        GL2.MiterLimit = 5;
    }
}

static void Gl2_FillTypeInstruction()
{
    double v[3] = {1, 0, 0};
    int n = 0;
    while (n < 3 && Gl2_Number(&v[n])) n++;
    int type = n ? (int)v[0] : FT_SOLID;
    switch (type) {
    case FT_HATCH:
    case FT_CROSS_HATCH:
        GL2.FillType = type;
        GL2.FillSpacing = n >= 2 ? std::fabs(v[1]) : 0;
        GL2.FillAngle = n >= 3 ? std::fmod(std::fabs(v[2]), 360) : 0;
        break;
    case FT_SHADING:
        GL2.FillType = type;
        GL2.FillLevel = n >= 2 ? (v[1] < 0 ? 0 : v[1] > 100 ? 100 : v[1]) : 100;
        break;
    case FT_RASTER_FILL:
    case FT_PCL_HATCH:
    case FT_PCL_PATTERN:
        GL2.FillType = type;
        GL2.FillSpacing = n >= 2 && v[1] >= 0 && v[1] <= RASTER_FILLS ? (int)v[1] : 1;
        break;
    default:
        GL2.FillType = FT_SOLID;
        break;
    }
}

/* RF index,width,height,pens...: the share of cells with a pen other than
   0 becomes the pattern's level. */
void Gl2_DefaultPatterns()
{
    for (double &level : RasterFillLevel) level = 0.5;
    Gl2_DefaultLineTypes();
}

static void Gl2_RasterFill()
{
    double index, width = 0, height = 0;
    if (!Gl2_Number(&index)) {
        for (double &level : RasterFillLevel) level = 0.5;
        return;
    }
    if (!Gl2_Number(&width) || !Gl2_Number(&height)) return;
    double cells = 0, painted = 0, pen;
    while (Gl2_Number(&pen)) {
        cells++;
        if (pen != 0) painted++;
    }
    int i = (int)index;
    if (i >= 1 && i <= RASTER_FILLS && cells > 0) RasterFillLevel[i] = painted / cells;
}

static void Gl2_Transparency()
{
    double mode = 1;
    if (Gl2_Number(&mode)) Gl2_SkipParameters();
    Gl2_FlushPath();
    GL2.Transparent = (int)mode != 0;
}

static void Gl2_NoteOnce(const char *mnemonic, const char *text);

static void Gl2_MergeControl()
{
    Gl2_SkipParameters();
    Gl2_NoteOnce("MC", "HP-GL/2 merge control (MC) drawn as plain painting");
}

static void Gl2_InitialiseInstruction()
{
    Gl2_SkipParameters();
    Gl2_Initialise();
}

static void Gl2_DefaultsInstruction()
{
    Gl2_SkipParameters();
    Gl2_FlushPath();
    Gl2_Defaults();
}

static void Gl2_Comment()
{
    /* Up to and including the second double quote. */
    for (int quotes = 0; quotes < 2;) {
        int c = Gl2_ReadByte();
        if (c == EOF) return;
        if (c == '"') quotes++;
    }
}

static void Gl2_Scale() { Gl2_FlushPath(); Gl2_SetScaling(); }
static void Gl2_InputP1P2Absolute() { Gl2_FlushPath(); Gl2_InputP1P2(0); }
static void Gl2_InputP1P2Relative() { Gl2_FlushPath(); Gl2_InputP1P2(1); }

/* ------------------------------------------------------------------------
 * The instruction table
 * ------------------------------------------------------------------------ */

struct Gl2Instruction {
    char Mnemonic[3];
    const char *Name;
    void (*Run)();
};

static const Gl2Instruction Instructions[] = {
    {"AA", "Arc Absolute", Gl2_ArcAbsolute},
    {"AC", "Anchor Corner", Gl2_AnchorCornerInstruction},
    {"AR", "Arc Relative", Gl2_ArcRelative},
    {"AT", "Absolute Arc Three Point", Gl2_ArcThreePoint},
    {"BR", "Bezier Relative", Gl2_BezierRelative},
    {"BZ", "Bezier Absolute", Gl2_BezierAbsolute},
    {"CI", "Circle", Gl2_Circle},
    {"CO", "Comment", Gl2_Comment},
    {"CP", "Character Plot", Gl2_CharacterPlot},
    {"CR", "Set Colour Range", Gl2_ColourRange},
    {"CT", "Chord Tolerance Mode", Gl2_ChordTolerance},
    {"CF", "Character Fill Mode", Gl2_CharacterFill},
    {"DF", "Default Values", Gl2_DefaultsInstruction},
    {"EA", "Edge Rectangle Absolute", Gl2_EdgeRectangleAbsolute},
    {"EP", "Edge Polygon", Gl2_EdgePolygonInstruction},
    {"ER", "Edge Rectangle Relative", Gl2_EdgeRectangleRelative},
    {"EW", "Edge Wedge", Gl2_EdgeWedge},
    {"FP", "Fill Polygon", Gl2_FillPolygonInstruction},
    {"FT", "Fill Type", Gl2_FillTypeInstruction},
    {"IN", "Initialize", Gl2_InitialiseInstruction},
    {"IP", "Input P1 and P2", Gl2_InputP1P2Absolute},
    {"IR", "Input Relative P1 and P2", Gl2_InputP1P2Relative},
    {"IW", "Input Window", Gl2_InputWindow},
    {"LA", "Line Attributes", Gl2_LineAttributes},
    {"LB", "Label", Gl2_Label},
    {"LT", "Line Type", Gl2_LineTypeInstruction},
    {"MC", "Merge Control", Gl2_MergeControl},
    {"NP", "Number of Pens", Gl2_NumberOfPens},
    {"PA", "Plot Absolute", Gl2_PlotAbsolute},
    {"PC", "Pen Colour Assignment", Gl2_PenColour},
    {"PD", "Pen Down", Gl2_PenDownInstruction},
    {"PE", "Polyline Encoded", Gl2_EncodedPolyline},
    {"PM", "Polygon Mode", Gl2_PolygonModeInstruction},
    {"PR", "Plot Relative", Gl2_PlotRelative},
    {"PU", "Pen Up", Gl2_PenUpInstruction},
    {"PW", "Pen Width", Gl2_PenWidthInstruction},
    {"RA", "Fill Rectangle Absolute", Gl2_FillRectangleAbsolute},
    {"RF", "Raster Fill Definition", Gl2_RasterFill},
    {"RO", "Rotate Coordinate System", Gl2_Rotate},
    {"RR", "Fill Rectangle Relative", Gl2_FillRectangleRelative},
    {"RT", "Relative Arc Three Point", Gl2_ArcThreePointRelative},
    {"SC", "Scale", Gl2_Scale},
    {"SM", "Symbol Mode", Gl2_SymbolModeInstruction},
    {"SP", "Select Pen", Gl2_SelectPen},
    {"TD", "Transparent Data", Gl2_TransparentDataInstruction},
    {"TR", "Transparency Mode", Gl2_Transparency},
    {"UL", "User-Defined Line Type", Gl2_UserLineType},
    {"WG", "Fill Wedge", Gl2_FillWedge},
    {"WU", "Pen Width Unit Selection", Gl2_WidthUnit},
    {"DT", "Define Label Terminator", Gl2_DefineTerminator},
    {"SI", "Absolute Character Size", Gl2_AbsoluteCharacterSize},
    {"SR", "Relative Character Size", Gl2_RelativeCharacterSize},
    {"DI", "Absolute Direction", Gl2_AbsoluteDirection},
    {"DR", "Relative Direction", Gl2_RelativeDirection},
    {"LO", "Label Origin", Gl2_LabelOriginInstruction},
    {"SD", "Standard Font Definition", Gl2_StandardFont},
    {"AD", "Alternate Font Definition", Gl2_AlternateFont},
    {"SS", "Select Standard Font", Gl2_SelectStandard},
    {"SA", "Select Alternate Font", Gl2_SelectAlternate},
    {"ES", "Extra Space", Gl2_ExtraSpace},
    {"DV", "Define Variable Text Path", Gl2_TextPathInstruction},
    {"SL", "Character Slant", Gl2_CharacterSlant},
};

static const Gl2Instruction *Gl2_FindInstruction(const char m[2])
{
    for (const Gl2Instruction &i : Instructions)
        if (i.Mnemonic[0] == m[0] && i.Mnemonic[1] == m[1]) return &i;
    return nullptr;
}

/* Instructions not drawn, or drawn only in part, are named in the log
   once per run each. */
static uint8_t Noted[26 * 26];

static void Gl2_NoteOnce(const char *mnemonic, const char *text)
{
    uint8_t &seen = Noted[(mnemonic[0] - 'A') * 26 + (mnemonic[1] - 'A')];
    if (!seen) LogMessage(LOG_TECH, "%s", text);
    seen = 1;
}

static void Gl2_Unsupported(const char m[2])
{
    char text[40];
    snprintf(text, sizeof text, "HP-GL/2 instruction %c%c not drawn", m[0], m[1]);
    Gl2_NoteOnce(m, text);
}

void PCL_InitHPGL2()
{
    memset(Noted, 0, sizeof Noted);
    PathOpen = 0;
    PCL_ReleaseHPGL2();
    PCL_ResetHPGL2();
}

int PCL_DrawHPGL2(Stream *source, int atCursor)
{
    PDF_EndText();
    if (atCursor) Gl2_PenToCursor();
    PathNeedsMove = 1;
    for (;;) {
        char m[2];
        if (!HPGL2_ReadMnemonic(source, m)) {
            /* Separators, line breaks and stray bytes start no instruction. */
            int c = StreamPeekByte(source);
            if (c == EOF || c == ESC_BYTE) {
                Gl2_FlushPath();
                return c == EOF;
            }
            StreamReadByte(source);
            continue;
        }
        Gl2_BeginInstruction(source, m);
        if (const Gl2Instruction *i = Gl2_FindInstruction(m)) i->Run();
        else Gl2_Unsupported(m);
        Gl2_EndInstruction();
    }
}
