/*
 * gl2_frame.cpp -- where HP-GL/2 draws: the PCL picture frame and plot
 * size, P1 and P2, scaling, the soft-clip window and the rotation, and the
 * mapping of HP-GL/2 positions onto the PDF page and the PCL cursor.
 *
 * The picture frame's top-left corner is its anchor point on the logical
 * page.  The plot size (ESC * c # K / # L) is the size of the HP-GL/2 plot
 * that is fitted into the frame; by default it is the frame's size.
 */
#include "gl2.h"

#include "../base/base.h"
#include "../graphics/graphics.h"
#include "../pdf/pdf.h"

#include <cmath>

Gl2State GL2;

/* Default anchor: the left edge of the logical page at the default top
   margin of 1/2 inch. */
static const double DefaultAnchorY = 36.0;

static double Gl2_LogicalWidth()
{
    return PCL_PageWidth(PDF_CurrentPage()) - 2 * PCL.LogicalLeft;
}

static double Gl2_FrameWidth()
{
    return GL2.Frame.Width > 0 ? GL2.Frame.Width : Gl2_LogicalWidth();
}

/* The default frame is the logical page less the 1/2-inch top and bottom
   margins. */
static double Gl2_FrameHeight()
{
    if (GL2.Frame.Height > 0) return GL2.Frame.Height;
    double h = PCL_PageHeight(PDF_CurrentPage()) - 2 * PCL.LogicalTop - 72;
    return h > 72 ? h : 72;
}

/* The plot's size in plotter units, unrotated. */
static Gl2Point Gl2_PlotExtent()
{
    double w = GL2.Frame.PlotWidth > 0 ? GL2.Frame.PlotWidth : Gl2_FrameWidth();
    double h = GL2.Frame.PlotHeight > 0 ? GL2.Frame.PlotHeight : Gl2_FrameHeight();
    return {w / 72 * GL2_UNITS_PER_INCH, h / 72 * GL2_UNITS_PER_INCH};
}

/* Size of the frame in plotter units as the current rotation sees it. */
static Gl2Point Gl2_FrameExtent()
{
    Gl2Point e = Gl2_PlotExtent();
    if (GL2.Rotation == 90 || GL2.Rotation == 270) return {e.Y, e.X};
    return e;
}

/* Current (rotated) plotter units to unrotated ones, and back. */
static Gl2Point Gl2_Unrotate(Gl2Point p)
{
    Gl2Point e = Gl2_PlotExtent();
    switch (GL2.Rotation) {
    case 90: return {e.X - p.Y, p.X};
    case 180: return {e.X - p.X, e.Y - p.Y};
    case 270: return {p.Y, e.Y - p.X};
    default: return p;
    }
}

static Gl2Point Gl2_Rerotate(Gl2Point u)
{
    Gl2Point e = Gl2_PlotExtent();
    switch (GL2.Rotation) {
    case 90: return {u.Y, e.X - u.X};
    case 180: return {e.X - u.X, e.Y - u.Y};
    case 270: return {e.Y - u.Y, u.X};
    default: return u;
    }
}

/* Unrotated plotter units to points of the logical page (Y down). */
static Gl2Point Gl2_PlotToLogical(Gl2Point u)
{
    Gl2Point e = Gl2_PlotExtent();
    double x = GL2.Frame.AnchorX + u.X / e.X * Gl2_FrameWidth();
    double y = GL2.Frame.AnchorY + Gl2_FrameHeight() - u.Y / e.Y * Gl2_FrameHeight();
    return {x, y};
}

static Gl2Point Gl2_LogicalToPlot(Gl2Point l)
{
    Gl2Point e = Gl2_PlotExtent();
    double x = (l.X - GL2.Frame.AnchorX) / Gl2_FrameWidth() * e.X;
    double y = (GL2.Frame.AnchorY + Gl2_FrameHeight() - l.Y) / Gl2_FrameHeight() * e.Y;
    return {x, y};
}

Gl2Point Gl2_PlotterToPage(Gl2Point plotter)
{
    Gl2Point l = Gl2_PlotToLogical(Gl2_Unrotate(plotter));
    double u = PCL.UnitsPerInch;
    return {PCL_PageX(l.X * u / 72), PCL_PageY(l.Y * u / 72)};
}

Gl2Point Gl2_PageToPlotter(Gl2Point page)
{
    Gl2Point l = {page.X - PCL_PageX(0), PCL_PageY(0) - page.Y};
    return Gl2_Rerotate(Gl2_LogicalToPlot(l));
}

double Gl2_PointsPerPlotterUnit()
{
    Gl2Point e = Gl2_PlotExtent();
    return (Gl2_FrameWidth() / e.X + Gl2_FrameHeight() / e.Y) / 2;
}

/* ---- the PCL cursor and the pen */

static Gl2Point Gl2_CursorInPlotterUnits()
{
    double k = 72 / PCL.UnitsPerInch;
    return Gl2_Rerotate(Gl2_LogicalToPlot({PCL.CursorX * k, PCL.CursorY * k}));
}

void Gl2_PenToCursor()
{
    GL2.Pen = GL2.ReturnPoint = Gl2_CursorInPlotterUnits();
}

void PCL_LeaveHPGL2(int value)
{
    if (value != 1) return;
    Gl2Point l = Gl2_PlotToLogical(Gl2_Unrotate(GL2.Pen));
    double k = PCL.UnitsPerInch / 72;
    PCL.CursorX = l.X * k;
    PCL.CursorY = l.Y * k;
}

/* ---- scaling */

static double Gl2_Sign(double v)
{
    return v < 0 ? -1 : 1;
}

/* user = (plotter - origin) / factor; a scaling that would divide by zero
   leaves plotter units in force. */
static void Gl2_UpdateScaling()
{
    GL2.UserOrigin = {0, 0};
    GL2.UserFactor = {1, 1};
    const double *s = GL2.Scale;
    double dx = GL2.P2.X - GL2.P1.X, dy = GL2.P2.Y - GL2.P1.Y;
    switch (GL2.ScaleType) {
    case GL2_SCALE_ANISOTROPIC:
    case GL2_SCALE_ISOTROPIC: {
        if (s[1] == s[0] || s[3] == s[2]) return;
        double fx = dx / (s[1] - s[0]), fy = dy / (s[3] - s[2]);
        double ox = GL2.P1.X, oy = GL2.P1.Y;
        if (GL2.ScaleType == GL2_SCALE_ISOTROPIC) {
            double f = std::fmin(std::fabs(fx), std::fabs(fy));
            if (f == 0) return;
            /* The room left over on the longer side is shared out as the
               left and bottom percentages say (50 each by default). */
            ox += Gl2_Sign(dx) * (std::fabs(dx) - f * std::fabs(s[1] - s[0])) * s[4] / 100;
            oy += Gl2_Sign(dy) * (std::fabs(dy) - f * std::fabs(s[3] - s[2])) * s[5] / 100;
            fx = Gl2_Sign(fx) * f;
            fy = Gl2_Sign(fy) * f;
        }
        if (fx == 0 || fy == 0) return;
        GL2.UserFactor = {fx, fy};
        GL2.UserOrigin = {ox - s[0] * fx, oy - s[2] * fy};
        return;
    }
    case GL2_SCALE_POINT_FACTOR:
        if (s[1] == 0 || s[3] == 0) return;
        GL2.UserFactor = {s[1], s[3]};
        GL2.UserOrigin = {GL2.P1.X - s[0] * s[1], GL2.P1.Y - s[2] * s[3]};
        return;
    default:
        return;
    }
}

Gl2Point Gl2_UserToPlotter(Gl2Point user)
{
    return {GL2.UserOrigin.X + user.X * GL2.UserFactor.X, GL2.UserOrigin.Y + user.Y * GL2.UserFactor.Y};
}

Gl2Point Gl2_PlotterToUser(Gl2Point plotter)
{
    return {(plotter.X - GL2.UserOrigin.X) / GL2.UserFactor.X, (plotter.Y - GL2.UserOrigin.Y) / GL2.UserFactor.Y};
}

Gl2Point Gl2_UserVector(Gl2Point delta)
{
    return {delta.X * GL2.UserFactor.X, delta.Y * GL2.UserFactor.Y};
}

double Gl2_Diagonal()
{
    return std::hypot(GL2.P2.X - GL2.P1.X, GL2.P2.Y - GL2.P1.Y);
}

/* SC xmin,xmax,ymin,ymax[,type[,left,bottom]]; point-factor scaling
   reads the four as x origin, x factor, y origin, y factor. */
void Gl2_SetScaling()
{
    double v[7];
    int n = 0;
    while (n < 7 && Gl2_Number(&v[n])) n++;
    Gl2_SkipParameters();
    if (n < 4) {
        GL2.ScaleType = GL2_SCALE_OFF;
    } else {
        int type = n >= 5 ? (int)v[4] : GL2_SCALE_ANISOTROPIC;
        GL2.ScaleType = type >= 0 && type <= 2 ? type : GL2_SCALE_ANISOTROPIC;
        for (int i = 0; i < 4; i++) GL2.Scale[i] = v[i];
        GL2.Scale[4] = n >= 6 ? v[5] : 50;
        GL2.Scale[5] = n >= 7 ? v[6] : 50;
    }
    Gl2_UpdateScaling();
}

/* ---- P1 and P2, window, rotation */

static void Gl2_DefaultP1P2()
{
    GL2.P1 = {0, 0};
    GL2.P2 = Gl2_FrameExtent();
}

void Gl2_InputP1P2(int relative)
{
    double v[4];
    int n = 0;
    while (n < 4 && Gl2_Number(&v[n])) n++;
    Gl2_SkipParameters();
    if (n < 2) {
        Gl2_DefaultP1P2();
    } else {
        Gl2Point e = Gl2_FrameExtent();
        Gl2Point p1 = relative ? Gl2Point{v[0] / 100 * e.X, v[1] / 100 * e.Y} : Gl2Point{v[0], v[1]};
        Gl2Point p2;
        if (n >= 4) {
            p2 = relative ? Gl2Point{v[2] / 100 * e.X, v[3] / 100 * e.Y} : Gl2Point{v[2], v[3]};
        } else {
            /* P2 follows P1 at the same distance. */
            p2 = {GL2.P2.X + p1.X - GL2.P1.X, GL2.P2.Y + p1.Y - GL2.P1.Y};
        }
        GL2.P1 = p1;
        GL2.P2 = p2;
    }
    Gl2_UpdateScaling();
}

void Gl2_InputWindow()
{
    double v[4];
    int n = 0;
    while (n < 4 && Gl2_Number(&v[n])) n++;
    Gl2_SkipParameters();
    Gl2_FlushPath();
    if (n < 4) {
        GL2.WindowSet = 0;
        return;
    }
    Gl2Point a = Gl2_UserToPlotter({v[0], v[1]}), b = Gl2_UserToPlotter({v[2], v[3]});
    GL2.WindowLow = {std::fmin(a.X, b.X), std::fmin(a.Y, b.Y)};
    GL2.WindowHigh = {std::fmax(a.X, b.X), std::fmax(a.Y, b.Y)};
    GL2.WindowSet = 1;
}

/* The pen stays where it is on the page; its coordinates change with the
   axes.  P1, P2 and the window keep their coordinates. */
void Gl2_Rotate()
{
    double angle = 0;
    if (Gl2_Number(&angle)) Gl2_SkipParameters();
    int a = (int)angle;
    if (a != 0 && a != 90 && a != 180 && a != 270) return;
    Gl2_FlushPath();
    Gl2Point unrotated = Gl2_Unrotate(GL2.Pen);
    GL2.Rotation = a;
    GL2.Pen = Gl2_Rerotate(unrotated);
}

void Gl2_WriteClip(Stream *stream)
{
    Gl2Point low = {0, 0}, high = Gl2_FrameExtent();
    if (GL2.WindowSet) {
        low = {std::fmax(low.X, GL2.WindowLow.X), std::fmax(low.Y, GL2.WindowLow.Y)};
        high = {std::fmin(high.X, GL2.WindowHigh.X), std::fmin(high.Y, GL2.WindowHigh.Y)};
        if (high.X < low.X) high.X = low.X;
        if (high.Y < low.Y) high.Y = low.Y;
    }
    Gl2Point a = Gl2_PlotterToPage(low), b = Gl2_PlotterToPage(high);
    StreamPrintf(stream, "%.2f %.2f %.2f %.2f re W n\r\n", std::fmin(a.X, b.X), std::fmin(a.Y, b.Y),
                 std::fabs(b.X - a.X), std::fabs(b.Y - a.Y));
}

/* ---- defaults */

/* IP, IW, the polygon buffer and the pen at P1. */
static void Gl2_DefaultPositions()
{
    Gl2_DefaultP1P2();
    Gl2_UpdateScaling();
    GL2.WindowSet = 0;
    Gl2_ClearPolygon();
    GL2.PolygonMode = 0;
    GL2.Pen = GL2.ReturnPoint = GL2.P1;
}

void Gl2_Defaults()
{
    GL2.ScaleType = GL2_SCALE_OFF;
    Gl2_UpdateScaling();
    GL2.Relative = 0;
    GL2.WindowSet = 0;
    Gl2_ClearPolygon();
    GL2.PolygonMode = 0;
    GL2.LineType = GL2_SOLID;
    GL2.PatternLength = 4;
    GL2.PatternAbsolute = 0;
    GL2.LineEnd = 0;
    GL2.LineJoin = 0;
    GL2.MiterLimit = 5;
    GL2.FillType = 1;
    GL2.FillSpacing = 0;
    GL2.FillAngle = 0;
    GL2.FillLevel = 100;
    GL2.AnchorCorner = {0, 0};
    GL2.ChordAngle = 5;
    GL2.ChordDeviation = 0;
    GL2.Transparent = 1;
    Gl2_DefaultLabels();
}

void Gl2_Initialise()
{
    Gl2_FlushPath();
    GL2.Rotation = 0;
    Gl2_DefaultPositions();
    Gl2_Defaults();
    GL2.PenDown = 0;
    GL2.SelectedPen = 1;
    GL2.Pens = 2;
    GL2.WidthRelative = 0;
    Gl2_DefaultPenWidths();
    Gl2_DefaultPatterns();
    for (int &set : GL2.PenColourSet) set = 0;
    for (int i = 0; i < 3; i++) {
        GL2.ColourRange[2 * i] = 0;
        GL2.ColourRange[2 * i + 1] = 255;
    }
}

/* ---- the PCL commands of the picture frame */

static void Gl2_FrameChanged()
{
    Gl2_FlushPath();
    Gl2_DefaultPositions();
}

void PCL_PictureFrameSize(int vertical, double decipoints)
{
    double points = decipoints > 0 && decipoints <= 32767 ? decipoints / 10 : 0;
    if (vertical) GL2.Frame.Height = points;
    else GL2.Frame.Width = points;
    /* A new frame size is also the plot size until one is given. */
    GL2.Frame.PlotWidth = GL2.Frame.PlotHeight = 0;
    Gl2_FrameChanged();
}

void PCL_PlotSize(int vertical, double inches)
{
    double points = inches > 0 && inches <= 32767 ? inches * 72 : 0;
    if (vertical) GL2.Frame.PlotHeight = points;
    else GL2.Frame.PlotWidth = points;
    Gl2_UpdateScaling();
}

void PCL_PictureFrameAnchor(int value)
{
    if (value != 0) return;
    double k = 72 / PCL.UnitsPerInch;
    GL2.Frame.AnchorX = PCL.CursorX * k;
    GL2.Frame.AnchorY = PCL.CursorY * k;
    Gl2_FrameChanged();
}

static void Gl2_DefaultFrame()
{
    GL2.Frame = Gl2Frame();
    GL2.Frame.AnchorY = DefaultAnchorY;
}

void PCL_DefaultPictureFrame()
{
    Gl2_DefaultFrame();
    Gl2_FrameChanged();
}

void PCL_ResetHPGL2()
{
    Gl2_DefaultFrame();
    Gl2_Initialise();
}
