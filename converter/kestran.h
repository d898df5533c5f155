/*
 * kestran.h -- the records the converter's subsystems share.
 *
 * The converter is plain procedures over global state: the run settings,
 * the PDF writer's record `PDF`, the interpreter's record `PCL` and the font
 * table.  Each record is declared here and nowhere else, below every layer,
 * so that any layer may read it; each group of fields names the file that
 * owns it (sets its start values and writes it), which is the file to open
 * before changing the field.  Each folder's own header (base/, pdf/,
 * graphics/, fonts/, pcl/, frontend/) declares the operations the layers
 * above it may call.
 *
 * Operations return 1 for success and 0 for failure, as in the rest of the
 * converter.
 */
#ifndef KESTRAN_H
#define KESTRAN_H

#include <cstdint>
#include <cstdio>

/* Text settings and file names are buffers of 144 bytes: at most 143
   characters.  Longer values are cut (see CopyBounded in base/). */
enum { TEXT_SIZE = 144 };

/* ------------------------------------------------------------------------
 * Byte streams: base/stream.cpp
 * ------------------------------------------------------------------------ */

enum { STREAM_FILE = 0, STREAM_MEMORY = 1 };

struct Stream {
    FILE *File;          /* open disk file or standard stream; null otherwise */
    uint8_t *Memory;     /* buffer of a memory stream */
    uint32_t Kind;       /* STREAM_FILE or STREAM_MEMORY */
    uint32_t Deflate;    /* nonzero while writes pass through the Compressor */
    uint64_t Size;       /* bytes written since the stream was opened for writing */
    char Name[TEXT_SIZE];/* path of the bound file; empty for standard and memory streams */
    uint32_t Counted;    /* opened by StreamOpen, so its close counts in FilesOpen */
    uint32_t Capacity;   /* bytes of Memory: a memory stream holds at most Capacity - 1 */
    uint32_t Failed;     /* a write, read or close of File failed (StreamFail) */
};

/* ------------------------------------------------------------------------
 * Run settings: set by SetDefaults and the command line
 * (frontend/settings.cpp), read-only after.
 * ------------------------------------------------------------------------ */

enum { COMPRESS_NONE = 0, COMPRESS_DEFAULT = 1, COMPRESS_SPEED = 2, COMPRESS_SIZE = 3 };

/* The page content a job may make unless -MB:# says otherwise: far beyond
   any real job, and small enough that a runaway job cannot fill a disk. */
enum { OUTPUT_LIMIT_DEFAULT_MB = 2048 };

struct RunSettings {
    int Debug;              /* -DEBUG */
    int PageReport;         /* -PAGES */
    int KeepTempFiles;      /* -NOUNLINK */
    int SymbolSetReport;    /* -SYM */
    int WinFontHandling;    /* on; -NOWIN turns it off */
    int UnicodeShift;       /* on; -NOUNI turns it off (9U code shift) */
    int OutlineChars;       /* -OUTLINE */
    int FirstLandscape;     /* 0 portrait (-P), 1 landscape (-L) */
    int DefaultPaper;       /* index into PageSize, 4 (A4) by default */
    int InterpretHPGL2;     /* -2 */
    int LeaveOutHPGL2;      /* -NOGL: HP-GL/2 is passed over, not drawn */
    int ShadesBeneath;      /* on; -NOPRE turns it off */
    int TrueTypeNames;      /* on; -MM turns it off */
    int Compression;        /* COMPRESS_* */
    double SubstituteMin;   /* points, -RL:# and -RA */
    double SubstituteMax;   /* points, -RU:# and -RA */
    char Title[TEXT_SIZE];
    char Author[TEXT_SIZE];
    char Creator[TEXT_SIZE];
    char Subject[TEXT_SIZE];
    char Keywords[TEXT_SIZE];
    int PageLimit;          /* -M:# */
    int OutputLimitMB;      /* -MB:#, page content in MB beyond which no PDF is written */
    int MemoryStreamKB;     /* -R:# */
    int LineTermination;    /* -LT:# */
    double BottomMargin;    /* points, -BM:# */
    double Scale;           /* -SC:# */
    int ScaleGiven;
    double RightMargin;     /* points, no switch */
    int LittleEndian;       /* host byte order, found at start-up */
};

extern RunSettings Settings;

/* ------------------------------------------------------------------------
 * PDF writer: pdf/page.cpp files the pages, pdf/document.cpp writes the
 * file from them.
 * ------------------------------------------------------------------------ */

struct PageRecord {
    PageRecord *Next;
    int32_t Landscape;          /* 0 portrait, 1 landscape */
    int32_t PaperSize;          /* row of PageSize */
    uint64_t PreObjectPos;      /* offsets in the working streams */
    uint64_t PreLengthPos;
    uint64_t ContentObjectPos;
    uint64_t ContentLengthPos;
    uint64_t PageObjectPos;
    uint64_t PreLength;         /* start offset while open, length once filed */
    uint64_t ContentLength;
};

struct PdfState {
    ::Stream Stream;            /* the output PDF file */
    ::Stream PagePreStream;     /* pre-stream objects of all pages */
    ::Stream PageStream;        /* content-stream and page objects of all pages */
    int Pages;                  /* pages filed */
    PageRecord *PageList;       /* first record; the current page is the last */
    int PageHasContent;         /* something was drawn on the current page */
};

extern PdfState PDF;

/* ------------------------------------------------------------------------
 * Fonts: the table is fonts/fonttable.cpp's; soft fonts
 * (fonts/softfont.cpp) add records and their character bitmaps.
 * ------------------------------------------------------------------------ */

enum { MAX_FONTS = 1000 };

struct CharBitmap {
    int32_t LeftOffset;         /* never positive: bitmap left edge at X - LeftOffset */
    int32_t TopOffset;          /* dots above the baseline */
    uint32_t Width;             /* dots */
    uint32_t Height;            /* dots, at most 2000 */
    uint32_t BytesPerRow;       /* (Width + 7) / 8 */
    int32_t Orientation;        /* 0 portrait, 1 landscape */
    uint8_t *Bits;              /* Height x BytesPerRow, top row first, MSB leftmost */
};

struct FontRecord {
    int32_t Deleted;
    int32_t BaseFont;           /* 0..11, index into the base font names */
    int32_t UseCount;           /* text objects that used the font */
    int32_t SymbolSet;          /* number * 32 + (letter - 64) */
    int32_t Scalable;
    int32_t Spacing;            /* 0 fixed, 1 proportional */
    double Pitch;               /* characters per inch */
    double Height;              /* points */
    int32_t Style;
    int32_t StrokeWeight;
    int32_t Typeface;
    int32_t Id;                 /* soft-font identifier, -1 built in */
    double Resolution;          /* dots per inch of Widths and bitmaps */
    char Name[16];              /* space padded, not terminated */
    int32_t Permanent;
    int32_t Substitute;         /* codes up to 127 drawn as PDF text */
    int32_t CodeShift;          /* 9U codes shifted by three */
    int32_t Widths[256];        /* dots at Resolution for Height; 0 absent, -1 zero width */
    CharBitmap *Chars[256];     /* downloaded bitmaps, owned by the record */
};

extern FontRecord *Fonts[MAX_FONTS];
extern int MaxFont;

/* ------------------------------------------------------------------------
 * Interpreter state (the record itself: pcl/state.cpp).  Each group names
 * the file that owns its fields: their start and reset values and most of
 * the writes; the command handlers in pcl/dispatch.cpp set many of them
 * from command values.
 * ------------------------------------------------------------------------ */

enum { MAX_MACROS = 1024, CURSOR_STACK_SIZE = 20, RASTER_ROW_BYTES = 1050 };

enum {
    COLOUR_SIMPLE_BW = 0,
    COLOUR_SIMPLE_RGB = 1,
    COLOUR_SIMPLE_CMY = 2,
    COLOUR_PALETTE = 3
};

/* A macro body held in memory (pcl/macro.cpp).  Each run that replays it
   holds a reference, so a body that deletes or redefines its own macro
   reads on to its end; the last reference frees it. */
struct MacroBody {
    uint32_t References;
    uint32_t Size;
    uint8_t Bytes[1];           /* Size bytes */
};

/* Macro records: pcl/macro.cpp. */
struct Macro {
    int Id;
    int Permanent;
    MacroBody *Body;            /* the body in memory, or null when it is in MacroStream */
    Stream MacroStream;         /* a body beyond the memory bound: its temporary file, kept by name */
};

struct RasterState {
    int32_t Resolution;         /* dots per inch, 75 at start */
    int32_t InProgress;         /* a picture has started and not ended */
    ::Stream Stream;            /* the rows beyond what memory keeps; made when needed */
    int32_t Rows;
    int32_t RowBytes;           /* longest decoded row */
    double StartY;
    int32_t Presentation;
    int32_t Compression;        /* 0..3 */
    int32_t SourceHeight;       /* -1 unset */
    int32_t SourceWidth;        /* -1 unset */
    uint8_t SeedRow[RASTER_ROW_BYTES];
};

struct PclState {
    /* input and line termination: pcl/reader.cpp; the reads themselves
       count in StreamReadByte (base/base.h) */
    Stream InStream;
    uint64_t InputCount;        /* bytes consumed from InStream */
    int LineTermination;

    /* geometry and cursor: pcl/geometry.cpp; graphics/coordinates.cpp maps
       them onto the PDF page and keeps the duplex side */
    double UnitsPerInch;
    double CursorX, CursorY;    /* PCL units from the logical page's top-left */
    double LogicalLeft;         /* points */
    double LogicalTop;          /* points */
    double LeftRegistration;    /* points */
    double TopRegistration;     /* points */
    double LeftMargin;          /* PCL units */
    double TopMargin;           /* PCL units */
    double HMI;                 /* inches per column */
    double VMI;                 /* inches per line */
    int PrintDirection;         /* quarter turns counter-clockwise */
    double CursorStack[CURSOR_STACK_SIZE][2];
    int CursorDepth;
    int Duplex;
    int DuplexFrontPage;        /* index of a page printed on a front side */

    /* macros: pcl/macro.cpp; the reader records while MacroRecording is set */
    int MacroRecording;
    int OverlayRunning;
    Macro *pMacro[MAX_MACROS];
    int MacroCount;
    int MacroId;
    int OverlayMacroId;         /* -1 none */
    int MacroDepth;             /* nesting of running macro bodies */
    uint64_t MacroBytesReplayed;/* macro body bytes replayed in this job */

    /* font requests: fonts/fonttable.cpp */
    FontRecord Primary;
    FontRecord Secondary;
    int PrimaryActive;
    int CurrentFont;
    int FontId;
    int CharCode;

    /* text state: fonts/textout.cpp, which opens and closes the text
       objects */
    int TextOpen;
    int TextInPreStream;
    int GreyActive;
    double LastAdvance;         /* PCL units */
    int Underline;
    double UnderlineStartX, UnderlineStartY; /* -999 while no character printed */

    /* raster graphics: graphics/raster.cpp */
    RasterState Raster;

    /* area fill, patterns and colour: graphics/fill.cpp */
    int32_t RectWidth;
    int32_t RectHeight;
    int32_t PatternId;
    int32_t SourceTransparency;
    int32_t PatternTransparency;
    int32_t Pattern;
    int32_t PaletteMode;
    int32_t ColourMode;
    int32_t Pen;
};

extern PclState PCL;

/* The modal state that a macro call and the automatic overlay save before
   they run and put back afterwards, one part per owner: each owner's save
   and restore (walked from the owners' list in pcl/state.cpp) touch only
   their own part.  The cursor position is not part of it. */
struct Environment {
    struct {                    /* pcl/geometry.cpp */
        int32_t Landscape;      /* of the current page */
        int32_t PaperSize;
        double UnitsPerInch;
        double LeftRegistration, TopRegistration;
        double LeftMargin, TopMargin;
        double HMI, VMI;
        int PrintDirection;
    } Geometry;
    struct {                    /* pcl/macro.cpp */
        int MacroId;
    } Macros;
    struct {                    /* graphics/raster.cpp */
        int32_t Resolution;
        int32_t Presentation;
        int32_t Compression;
        int32_t SourceHeight;
        int32_t SourceWidth;
    } Raster;
    struct {                    /* graphics/fill.cpp */
        int32_t SourceTransparency;
        int32_t PatternTransparency;
        int32_t Pattern;
    } Fill;
    struct {                    /* fonts/fonttable.cpp */
        int PrimaryActive;
        FontRecord Primary;
        FontRecord Secondary;
        int FontId;
        int CharCode;
    } Fonts;
};

/* The active font request: Primary unless shift out selected Secondary. */
inline FontRecord *ActiveRequest() { return PCL.PrimaryActive ? &PCL.Primary : &PCL.Secondary; }

#endif
