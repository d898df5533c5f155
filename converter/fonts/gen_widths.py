#!/usr/bin/env python3
"""Generate widths.cpp: the advance-width tables of the built-in fonts.

Each table gives, for each of the 256 codes of a font, the advance of the
character in dots at 300 dpi for a 250-point font.  An AFM width is in
1/1000 em, so dots = AFM width * 250 / 72 * 300 / 1000 (one em of a
250-point font is 250/72 inch).

The metrics come from the URW base-35 Type 1 fonts as Debian ships them
(package fonts-urw-base35).  Run from the repository root:

    python3 converter/fonts/gen_widths.py \
        [/usr/share/fonts/type1/urw-base35] > converter/fonts/widths.cpp

The fonts with Roman-8 (8U) codes are measured through the Roman-8 to
WinAnsi table and the WinAnsi glyph names; Symbol and Wingdings by their
own codes.  A few entries are fixed by the printer's own metrics: the
space and "A" of every table, and the codes that are empty in each family.
"""

import os
import sys

AFM_DIR = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/type1/urw-base35"

# Roman-8 codes 128-255 as WinAnsi codes (the same table as Roman8ToAnsi).
ROMAN8_TO_ANSI = [
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    160, 192, 194, 200, 202, 203, 206, 207, 180, 96, 94, 168, 126, 217, 219, 163,
    175, 221, 253, 176, 199, 231, 209, 241, 161, 191, 164, 163, 165, 167, 131, 162,
    226, 234, 244, 251, 225, 233, 243, 250, 224, 232, 242, 249, 228, 235, 246, 252,
    197, 238, 216, 198, 229, 237, 248, 230, 196, 236, 214, 220, 201, 239, 223, 212,
    193, 195, 227, 208, 100, 205, 204, 211, 210, 213, 245, 138, 154, 218, 159, 255,
    222, 254, 183, 181, 182, 190, 173, 188, 189, 170, 186, 171, 127, 187, 177, 160,
]

# WinAnsi glyph names for codes 32-255.  Codes that WinAnsi leaves unused
# (127, 129, 141, 143, 144, 157) show the bullet in PDF viewers, so they are
# measured as the bullet; 160 (no-break space) and 173 (soft hyphen) as the
# space and the hyphen.
_LETTERS_UPPER = [chr(c) for c in range(ord("A"), ord("Z") + 1)]
_LETTERS_LOWER = [chr(c) for c in range(ord("a"), ord("z") + 1)]
WINANSI_NAMES = (
    ["space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand",
     "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen",
     "period", "slash", "zero", "one", "two", "three", "four", "five", "six", "seven",
     "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question", "at"]
    + _LETTERS_UPPER
    + ["bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave"]
    + _LETTERS_LOWER
    + ["braceleft", "bar", "braceright", "asciitilde", "bullet",
       "Euro", "bullet", "quotesinglbase", "florin", "quotedblbase", "ellipsis",
       "dagger", "daggerdbl", "circumflex", "perthousand", "Scaron", "guilsinglleft",
       "OE", "bullet", "Zcaron", "bullet",
       "bullet", "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet",
       "endash", "emdash", "tilde", "trademark", "scaron", "guilsinglright", "oe",
       "bullet", "zcaron", "Ydieresis",
       "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar",
       "section", "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot",
       "hyphen", "registered", "macron", "degree", "plusminus", "twosuperior",
       "threesuperior", "acute", "mu", "paragraph", "periodcentered", "cedilla",
       "onesuperior", "ordmasculine", "guillemotright", "onequarter", "onehalf",
       "threequarters", "questiondown",
       "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE",
       "Ccedilla", "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute",
       "Icircumflex", "Idieresis", "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex",
       "Otilde", "Odieresis", "multiply", "Oslash", "Ugrave", "Uacute", "Ucircumflex",
       "Udieresis", "Yacute", "Thorn", "germandbls",
       "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae",
       "ccedilla", "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute",
       "icircumflex", "idieresis", "eth", "ntilde", "ograve", "oacute", "ocircumflex",
       "otilde", "odieresis", "divide", "oslash", "ugrave", "uacute", "ucircumflex",
       "udieresis", "yacute", "thorn", "ydieresis"]
)
assert len(WINANSI_NAMES) == 224

# Codes that are empty, besides 0-31, by family.
ZERO_ROMAN8 = list(range(128, 160)) + [255]
ZERO_WIN = list(range(128, 161)) + [255]
ZERO_SYMBOL = list(range(127, 161)) + [240, 255]
ZERO_WINGDINGS = [127]

# Narrow condensing, as Nimbus Sans Narrow is to Nimbus Sans: no condensed
# slab serif is among the URW fonts, so Clarendon Condensed is C059 Bold
# drawn at this width.
CONDENSED = 0.82

# (font number, design, AFM file, scale, zero codes, space, "A", by code)
TABLES = [
    (8, "CG Times", "NimbusRoman-Regular", 1.0, ZERO_ROMAN8, 307, 749, False),
    (9, "CG Times bold", "NimbusRoman-Bold", 1.0, ZERO_ROMAN8, 307, 749, False),
    (10, "CG Times italic", "NimbusRoman-Italic", 1.0, ZERO_ROMAN8, 307, 634, False),
    (11, "CG Times bold italic", "NimbusRoman-BoldItalic", 1.0, ZERO_ROMAN8, 307, 692, False),
    (12, "CG Univers", "NimbusSans-Regular", 1.0, ZERO_ROMAN8, 346, 768, False),
    (13, "CG Univers bold", "NimbusSans-Bold", 1.0, ZERO_ROMAN8, 346, 768, False),
    (14, "CG Univers italic", "NimbusSans-Italic", 1.0, ZERO_ROMAN8, 346, 768, False),
    (15, "CG Univers bold italic", "NimbusSans-BoldItalic", 1.0, ZERO_ROMAN8, 346, 768, False),
    (16, "CG Univers Condensed", "NimbusSansNarrow-Regular", 1.0, ZERO_ROMAN8, 231, 538, False),
    (17, "CG Univers Condensed bold", "NimbusSansNarrow-Bold", 1.0, ZERO_ROMAN8, 231, 576, False),
    (18, "CG Univers Condensed italic", "NimbusSansNarrow-Oblique", 1.0, ZERO_ROMAN8, 231, 538, False),
    (19, "CG Univers Condensed bold italic", "NimbusSansNarrow-BoldOblique", 1.0, ZERO_ROMAN8, 231, 576, False),
    (20, "Garamond", "P052-Roman", 1.0, ZERO_ROMAN8, 269, 788, False),
    (21, "Garamond bold", "P052-Bold", 1.0, ZERO_ROMAN8, 288, 788, False),
    (22, "Garamond italic", "P052-Italic", 1.0, ZERO_ROMAN8, 250, 730, False),
    (23, "Garamond bold italic", "P052-BoldItalic", 1.0, ZERO_ROMAN8, 269, 768, False),
    (24, "Antique Olive", "NimbusSans-Regular", 1.0, ZERO_ROMAN8, 307, 730, False),
    (25, "Antique Olive bold", "NimbusSans-Bold", 1.0, ZERO_ROMAN8, 346, 788, False),
    (26, "Antique Olive italic", "NimbusSans-Italic", 1.0, ZERO_ROMAN8, 307, 711, False),
    (27, "CG Omega", "NimbusSans-Regular", 1.0, ZERO_ROMAN8, 288, 692, False),
    (28, "CG Omega bold", "NimbusSans-Bold", 1.0, ZERO_ROMAN8, 288, 692, False),
    (29, "CG Omega italic", "NimbusSans-Italic", 1.0, ZERO_ROMAN8, 288, 692, False),
    (30, "CG Omega bold italic", "NimbusSans-BoldItalic", 1.0, ZERO_ROMAN8, 288, 692, False),
    (31, "Albertus medium", "URWBookman-Light", 1.0, ZERO_ROMAN8, 327, 826, False),
    (32, "Albertus extra bold", "URWBookman-Demi", 1.0, ZERO_ROMAN8, 384, 807, False),
    (33, "Coronet", "Z003-MediumItalic", 1.0, ZERO_ROMAN8, 211, 922, False),
    (34, "Marigold", "Z003-MediumItalic", 1.0, ZERO_ROMAN8, 231, 480, False),
    (35, "Clarendon Condensed bold", "C059-Bold", CONDENSED, ZERO_ROMAN8, 231, 538, False),
    (36, "Arial", "NimbusSans-Regular", 1.0, ZERO_WIN, 288, 695, False),
    (37, "Arial bold", "NimbusSans-Bold", 1.0, ZERO_WIN, 290, 752, False),
    (38, "Arial italic", "NimbusSans-Italic", 1.0, ZERO_WIN, 288, 695, False),
    (39, "Arial bold italic", "NimbusSans-BoldItalic", 1.0, ZERO_WIN, 290, 752, False),
    (40, "Times New Roman", "NimbusRoman-Regular", 1.0, ZERO_WIN, 260, 752, False),
    (41, "Times New Roman bold", "NimbusRoman-Bold", 1.0, ZERO_WIN, 263, 752, False),
    (42, "Times New Roman italic", "NimbusRoman-Italic", 1.0, ZERO_WIN, 260, 636, False),
    (43, "Times New Roman bold italic", "NimbusRoman-BoldItalic", 1.0, ZERO_WIN, 260, 695, False),
    (44, "Symbol", "StandardSymbolsPS", 1.0, ZERO_SYMBOL, 260, 752, True),
    (45, "Wingdings", "D050000L", 1.0, ZERO_WINGDINGS, 1042, 612, True),
]

MAX_WIDTH = 1503


def read_afm(name):
    """Returns ({glyph name: width}, {code: width}) of one AFM file."""
    by_name, by_code = {}, {}
    with open(os.path.join(AFM_DIR, name + ".afm"), encoding="latin-1") as f:
        for line in f:
            if not line.startswith("C "):
                continue
            fields = {}
            for part in line.split(";"):
                words = part.split()
                if len(words) >= 2:
                    fields[words[0]] = words[1]
            width = int(round(float(fields["WX"])))
            code = int(fields["C"])
            by_name.setdefault(fields.get("N", ""), width)
            if 0 <= code <= 255:
                by_code[code] = width
    return by_name, by_code


def to_dots(width, scale):
    """AFM width (1/1000 em) to dots at 300 dpi for a 250-point font."""
    return int(width * scale * 250 * 300 / 72 / 1000 + 0.5)


def build_table(afm, scale, zeros, space, a_width, by_code):
    by_name, codes = read_afm(afm)
    mean = sum(codes.values()) / len(codes)
    table = [0] * 256
    for code in range(32, 256):
        if by_code:
            # The font's own code; a code the design leaves empty is given
            # the mean advance of the design's glyphs.
            width = codes.get(code, mean)
        else:
            ansi = code if code < 128 else ROMAN8_TO_ANSI[code - 128]
            name = WINANSI_NAMES[ansi - 32] if ansi >= 32 else "space"
            if name not in by_name:
                sys.exit("%s has no glyph %s (code %d)" % (afm, name, code))
            width = by_name[name]
        table[code] = max(to_dots(width, scale), 1)
    for code in zeros:
        table[code] = 0
    table[32] = space
    table[65] = a_width
    assert max(table) <= MAX_WIDTH, afm
    return table


def main():
    out = sys.stdout
    out.write("/*\n * widths.cpp -- advance widths of the built-in fonts, generated by\n"
              " * gen_widths.py from the URW base-35 AFM metrics: do not edit by hand.\n"
              " *\n * Each table holds, by the font's own code, the advance in dots at 300 dpi\n"
              " * of a 250-point font; 0 means the code has no character.  Designs:\n")
    for number, design, afm, scale, *_ in TABLES:
        note = "" if scale == 1.0 else " at %d%% width" % round(scale * 100)
        out.write(" *   %2d %-34s %s%s\n" % (number, design, afm, note))
    out.write(" */\n#include \"fonts.h\"\n\n")
    out.write("const int32_t BuiltinWidths[BUILTIN_WIDTH_TABLES][256] = {\n")
    for number, design, afm, scale, zeros, space, a_width, by_code in TABLES:
        table = build_table(afm, scale, zeros, space, a_width, by_code)
        out.write("    /* %d %s (%s) */\n    {\n" % (number, design, afm))
        for row in range(0, 256, 16):
            out.write("        " + ", ".join("%4d" % w for w in table[row:row + 16]) + ",\n")
        out.write("    },\n")
    out.write("};\n")


if __name__ == "__main__":
    main()
