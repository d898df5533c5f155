/*
 * kestran.h -- the records the converter's subsystems share.
 *
 * The converter is plain procedures over global state: the run settings,
 * the PDF writer's record `PDF`, the interpreter's record `PCL` and the font
 * table.  Each record is declared here and nowhere else; each subsystem's own
 * header (frontend/, pdf/, pcl/, fonts/, graphics/) declares the operations
 * the others may call.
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
 * Byte streams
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
    uint32_t Failed;     /* a write, read or close of File failed (pdf/stream.cpp, StreamFail) */
};

/* ------------------------------------------------------------------------
 * Run settings: set by SetDefaults and the command line, read-only after.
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
 * PDF writer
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
 * Fonts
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
 * Interpreter state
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
    /* input and line termination */
    Stream InStream;
    uint64_t InputCount;        /* bytes consumed from InStream */
    int LineTermination;
    int MacroRecording;
    int OverlayRunning;

    /* geometry and cursor */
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

    /* macros */
    Macro *pMacro[MAX_MACROS];
    int MacroCount;
    int MacroId;
    int OverlayMacroId;         /* -1 none */
    int MacroDepth;             /* nesting of running macro bodies */
    uint64_t MacroBytesReplayed;/* macro body bytes replayed in this job */

    /* font requests */
    FontRecord Primary;
    FontRecord Secondary;
    int PrimaryActive;
    int CurrentFont;
    int FontId;
    int CharCode;

    /* text state */
    int TextOpen;
    int TextInPreStream;
    int GreyActive;
    double LastAdvance;         /* PCL units */
    int Underline;
    double UnderlineStartX, UnderlineStartY; /* -999 while no character printed */

    /* raster graphics */
    RasterState Raster;

    /* area fill, patterns and colour */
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

/* The active font request: Primary unless shift out selected Secondary. */
inline FontRecord *ActiveRequest() { return PCL.PrimaryActive ? &PCL.Primary : &PCL.Secondary; }

#endif
