#!/usr/bin/env python3
"""Generate symboltables.cpp: the Unicode character of every code of the
symbol sets that real jobs select beyond Roman-8, PC-8 and PC-850, and the
glyphs beyond WinAnsi that those characters are drawn with.

Sources, all on a Debian 12 machine with groff, ghostscript and
fonts-urw-base35:

- groff's LaserJet 4 font descriptions (font/devlj4): every glyph line
  gives a troff glyph name and its code as symbol set * 256 + character;
  groff itself says which Unicode character a glyph name stands for
  (groff -Tutf8), and font/devlj4/generate/text.map for the ligatures that
  the terminal device spells out.
- Python's codecs for the sets that are code pages: Windows Latin 1 (19U,
  cp1252), Windows Latin 2 (9E, cp1250), Latin 5 (5T, cp1254), ISO 8859-2
  (2N) and ASCII (0U).
- Ghostscript's StandardEncoding (PS Text, 10J) and SymbolEncoding (PS
  Math, 5M) with its copy of the Adobe Glyph List.
- Legal (1U) is ASCII with eleven codes replaced (LEGAL_CHANGES below),
  as the Legal map of Chris Hutchinson's PCL Paraphernalia lists them;
  the copyright sign at 94 agrees with a LaserJet nroff driver table of
  the 1980s ("(1U", 0136 for the copyright sign).  No file on the machine
  lists the set.
- The URW base-35 AFM files for the glyph names, and groff's LaserJet
  metrics (or, where groff has none, the URW ones) for their widths.

Where two sources give one code different characters, the first in
the order above wins and the difference is reported.  Run from the repository
root:

    python3 converter/fonts/gen_symbolsets.py > converter/fonts/symboltables.cpp
"""

import glob
import os
import re
import subprocess
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_widths import ROMAN8_TO_ANSI  # noqa: E402

GROFF_FONTS = sorted(glob.glob("/usr/share/groff/*/font/devlj4"))[-1]
GS_INIT = sorted(glob.glob("/usr/share/ghostscript/*/Resource/Init"))[-1]
AFM_DIR = "/usr/share/fonts/type1/urw-base35"

# (PCL identifier, name), in the order of the generated tables.
SETS = [
    ("0U", "ASCII"),
    ("1U", "Legal"),
    ("2N", "ISO 8859-2 Latin 2"),
    ("5M", "PS Math"),
    ("5T", "Windows Latin 5"),
    ("6J", "Microsoft Publishing"),
    ("7J", "DeskTop"),
    ("8M", "Math-8"),
    ("9E", "Windows Latin 2"),
    ("10J", "PS Text"),
    ("15U", "Pi Font"),
    ("19U", "Windows Latin 1"),
]
CODEPAGES = {"0U": "ascii", "2N": "iso8859_2", "5T": "cp1254", "9E": "cp1250", "19U": "cp1252"}
# The codes where Legal differs from ASCII: double prime, prime, double
# low line, cent, registered, copyright, degree, section, pilcrow, dagger
# and trade mark.  (Its 127, a shaded box, stays unprinted like every
# set's 127 here.)
LEGAL_CHANGES = {0x22: 0x2033, 0x27: 0x2032, 0x3C: 0x2017, 0x3E: 0x00A2, 0x5C: 0x00AE, 0x5E: 0x00A9,
                 0x60: 0x00B0, 0x7B: 0x00A7, 0x7C: 0x00B6, 0x7D: 0x2020, 0x7E: 0x2122}
GS_ENCODINGS = {"10J": ("gs_std_e.ps", "StandardEncoding"), "5M": ("gs_sym_e.ps", "SymbolEncoding")}

# BaseFont index (family * 4 + bold + 2 * italic) to the URW design drawn
# for it, for the widths of glyphs beyond WinAnsi.
BASE_AFMS = [
    "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic",
    "NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic",
    "NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusRoman-BoldItalic",
]
SYMBOL_AFM = "StandardSymbolsPS"


def set_value(ident):
    return int(ident[:-1]) * 32 + ord(ident[-1]) - 64


def read_afm(name):
    """({glyph name: width}, {glyph name: code}) of one AFM file."""
    widths, codes = {}, {}
    with open(os.path.join(AFM_DIR, name + ".afm"), encoding="latin-1") as f:
        for line in f:
            if line.startswith("C "):
                fields = dict(p.split()[:2] for p in line.split(";") if len(p.split()) >= 2)
                widths[fields["N"]] = int(round(float(fields["WX"])))
                codes[fields["N"]] = int(fields["C"])
    return widths, codes


def adobe_glyph_pairs():
    """[(glyph name, Unicode)] of Ghostscript's copy of the AGL; a name may
    stand for several characters (Delta for U+0394 and U+2206)."""
    with open(os.path.join(GS_INIT, "gs_agl.ps"), encoding="latin-1") as f:
        return [(m.group(1), int(m.group(2), 16))
                for m in re.finditer(r"^/(\S+)\s+16#([0-9A-Fa-f]{4})\b", f.read(), re.M)]


def adobe_glyph_list():
    """{glyph name: its first Unicode character in the AGL}."""
    names = {}
    for name, uni in adobe_glyph_pairs():
        names.setdefault(name, uni)
    return names


def gs_encoding(file, name):
    """The 256 glyph names of a Ghostscript encoding vector."""
    with open(os.path.join(GS_INIT, file), encoding="latin-1") as f:
        text = f.read()
    body = text[text.index("/" + name):]
    body = re.sub(r"%[^\n]*", "", body)
    # 32 undefined codes, copied from the start of StandardEncoding
    body = body.replace("StandardEncoding 0 32 getinterval aload pop", " /.notdef" * 32)
    glyphs = re.findall(r"/([^\s/\[\]]+)", body)[1:257]
    assert len(glyphs) == 256, (file, len(glyphs))
    return glyphs


def devlj4_glyphs():
    """[(troff name, set value, code)] of every devlj4 font description."""
    glyphs = []
    for path in sorted(glob.glob(os.path.join(GROFF_FONTS, "*"))):
        if not os.path.isfile(path) or os.path.basename(path) == "DESC":
            continue
        in_charset = False
        with open(path, encoding="latin-1") as f:
            for line in f:
                fields = line.split()
                if fields[:1] == ["charset"]:
                    in_charset = True
                elif in_charset and len(fields) >= 4 and fields[1] != '"':
                    code = int(fields[3])
                    glyphs.append((fields[0], code >> 8, code & 255))
    return glyphs


def troff_unicode(names):
    """{troff glyph name: Unicode} as groff's terminal device prints them."""
    result = {}
    text_map = {}
    with open(os.path.join(GROFF_FONTS, "generate", "text.map"), encoding="latin-1") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3 and not line.startswith("#"):
                for n in fields[2:]:
                    text_map.setdefault(n, int(fields[1], 16))
    # A one-character name is the glyph of that input character.
    for n in names:
        if len(n) == 1 and 32 < ord(n) < 127:
            result[n] = ord(n)
    plain = sorted(n for n in names if n not in result and not re.fullmatch(r"u[0-9A-F]{4,5}(_[0-9A-F]{4,5})*", n))
    # One numbered line per glyph; a name such as \- is its own escape.
    source = ".nf\n" + "".join("G%d:%s\n" % (k, n if n.startswith("\\") else "\\[%s]" % n)
                                for k, n in enumerate(plain))
    out = subprocess.run(["groff", "-Tutf8", "-P-cbou"], input=source.encode(), capture_output=True).stdout
    printed_of = {}
    for line in out.decode("utf-8").split("\n"):
        m = re.match(r"G(\d+):(.*)$", line)
        if m:
            printed_of[plain[int(m.group(1))]] = m.group(2).strip()
    for n in plain:
        printed = printed_of.get(n, "")
        if len(printed) == 1:
            result[n] = ord(printed)
        elif n in text_map:
            result[n] = text_map[n]   # ligatures, spelled out by the terminal
    agl = adobe_glyph_list()
    for n in names:
        if n not in result and n in agl:
            result[n] = agl[n]   # a PostScript name that the terminal cannot print
        if n not in result and n.startswith("u"):
            chars = "".join(chr(int(p, 16)) for p in n[1:].split("_"))
            composed = unicodedata.normalize("NFC", chars)
            if len(composed) == 1:
                result[n] = ord(composed)
    return result


# Math-8 prints the pieces of built-up delimiters with shared glyphs: one
# hook for the parenthesis and the brace, one corner for the bracket and
# the ceiling or floor, one vertical for every extension of a parenthesis
# or brace.  groff names each shared glyph first by whichever use it
# lists first (the left hook as a parenthesis, the right one as a brace),
# so a pair of delimiters would extract half as one and half as the
# other.  The hooks are troff's curly bracket pieces (lt, lb, rt, rb, with
# the extension bv: groff_char(7)), which eqn also builds tall parentheses
# from; they extract and draw as the brace's, whose Symbol glyphs join
# the brace middle and the extension where the parenthesis hooks do not.
# A corner extracts as the bracket's, the vertical as the plain extension.
ONE_GLYPH_NAMES = {
    "lc": "bracketlefttp", "lf": "bracketleftbt", "rc": "bracketrighttp", "rf": "bracketrightbt",
    "parenlefttp": "bracelefttp", "parenleftbt": "braceleftbt", "rt": "bracerighttp", "rb": "bracerightbt",
    "parenrightex": "braceex",
}


def build_sets():
    """Tables by set, filled from the sources in order of authority: the
    code pages and Legal's stated changes (a set's definition), groff's font descriptions (the codes
    a LaserJet prints), Ghostscript's encodings.  A later source that
    disagrees with an earlier one is reported and not taken: groff's names
    for two Latin 2 codes are off (MSL 410 is C caron, not A caron), and
    groff reads PS Math's angle brackets as the mathematical ones."""
    tables = {ident: [0] * 256 for ident, _ in SETS}
    origin, reported = {}, set()

    def put(ident, code, uni, source):
        old = tables[ident][code]
        if old and old != uni:
            if (ident, code) not in reported:
                sys.stderr.write("%s code %d: %s gives U+%04X, kept %s's U+%04X\n"
                                 % (ident, code, source, uni, origin[ident, code], old))
                reported.add((ident, code))
            return
        tables[ident][code] = uni
        origin[ident, code] = source

    for code in range(32, 127):
        put("1U", code, LEGAL_CHANGES.get(code, code), "Legal")
    for ident, codec in CODEPAGES.items():
        for code in range(32, 256):
            try:
                ch = bytes([code]).decode(codec)
            except UnicodeDecodeError:
                continue
            if code != 127 and unicodedata.category(ch) != "Cc":
                put(ident, code, ord(ch), codec)
    wanted = {set_value(ident): ident for ident, _ in SETS}
    glyphs = sorted({g for g in devlj4_glyphs() if g[1] in wanted})
    unicode_of = troff_unicode({ONE_GLYPH_NAMES.get(g[0], g[0]) for g in glyphs})
    for name, value, code in glyphs:
        name = ONE_GLYPH_NAMES.get(name, name)
        if name in unicode_of:
            put(wanted[value], code, unicode_of[name], "devlj4 " + name)
    agl = adobe_glyph_list()
    for ident, (file, name) in GS_ENCODINGS.items():
        for code, glyph in enumerate(gs_encoding(file, name)):
            if glyph != ".notdef" and glyph in agl:
                put(ident, code, agl[glyph], name)
    return tables


def winansi():
    """{Unicode: WinAnsi code} for the codes 32-255 that WinAnsi defines."""
    table = {}
    for code in range(32, 256):
        try:
            table.setdefault(ord(bytes([code]).decode("cp1252")), code)
        except UnicodeDecodeError:
            pass
    return table


def roman8_winansi():
    """The WinAnsi characters that Roman-8 also holds: the built-in fonts'
    width tables know only these, so every other character is drawn as a
    glyph beyond WinAnsi, with the design's own width."""
    held = set(range(32, 127)) | {a for a in ROMAN8_TO_ANSI[32:] if a >= 160}
    return {u: a for u, a in winansi().items() if a in held}


LIGATURES = {0xFB00: "ff", 0xFB01: "fi", 0xFB02: "fl", 0xFB03: "ffi", 0xFB04: "ffl"}
# Characters whose glyph the fonts hold under the name of an older
# Unicode character of the same shape.
SAME_SHAPE = {0x27E8: 0x2329, 0x27E9: 0x232A, 0x0394: 0x2206, 0x03A9: 0x2126, 0x03BC: 0x00B5,
              0x23B7: 0x221A}
# The pieces of built-up brackets, braces, integrals and roots, which
# Symbol holds under names the AGL gives private-use characters.
PIECES = {
    0x239B: 0xF8EB, 0x239C: 0xF8EC, 0x239D: 0xF8ED, 0x239E: 0xF8F6, 0x239F: 0xF8F7, 0x23A0: 0xF8F8,
    0x23A1: 0xF8EE, 0x23A2: 0xF8EF, 0x23A3: 0xF8F0, 0x23A4: 0xF8F9, 0x23A5: 0xF8FA, 0x23A6: 0xF8FB,
    0x23A7: 0xF8F1, 0x23A8: 0xF8F2, 0x23A9: 0xF8F3, 0x23AA: 0xF8F4, 0x23AB: 0xF8FC, 0x23AC: 0xF8FD,
    0x23AD: 0xF8FE, 0x23AE: 0xF8F5, 0x203E: 0xF8E5, 0x23D0: 0xF8E6, 0x23AF: 0xF8E7,
}
SAME_SHAPE.update(PIECES)
# Ceilings and floors are drawn with the bracket corners.
SAME_SHAPE.update({0x2308: 0xF8EE, 0x2309: 0xF8F9, 0x230A: 0xF8F0, 0x230B: 0xF8FB})
# What a character extracts as, where that differs from itself: a minus
# copied from a man page must work as an option's hyphen-minus in a shell,
# and a piece extracts as its standard character, not a private-use one.
EXTRACTS_AS = {0x2212: 0x002D}
EXTRACTS_AS.update({pua: piece for piece, pua in PIECES.items()})


def drawable(tables):
    """The tables with each character that no glyph draws replaced by its
    compatibility form (an em space by a space) when that is a WinAnsi
    character, else by 0; and the characters so dropped."""
    ansi = winansi()
    names = glyph_names()
    fonts = [read_afm(a)[0] for a in BASE_AFMS]
    symbol = {n: c for n, c in read_afm(SYMBOL_AFM)[1].items() if 32 <= c <= 255}  # encoded glyphs only

    def has_glyph(uni):
        shape = names.get(SAME_SHAPE.get(uni, uni), [])
        return (uni in ansi or uni in LIGATURES or any(all(n in f for f in fonts) for n in shape)
                or any(n in symbol for n in shape))

    result, dropped = {}, set()
    for ident, table in tables.items():
        row = []
        for uni in table:
            if uni and not has_glyph(uni):
                compat = unicodedata.normalize("NFKC", chr(uni))
                if len(compat) == 1 and ord(compat) in ansi:
                    uni = ord(compat)
                else:
                    dropped.add(uni)
                    uni = 0
            row.append(uni)
        result[ident] = row
    return result, sorted(dropped)


def glyph_names():
    """{Unicode: [glyph names]} from the AGL, with the uniXXXX form last."""
    names = {}
    for name, uni in adobe_glyph_pairs():
        names.setdefault(uni, []).append(name)
    return names


# The LaserJet faces groff describes for each BaseFont (Courier, Univers
# for Helvetica, CG Times for Times), and its special font, whose math
# glyphs a LaserJet prints from the math sets.
DEVLJ4_FACES = ["CR", "CB", "CI", "CBI", "UR", "UB", "UI", "UBI", "TR", "TB", "TI", "TBI"]
DEVLJ4_SPECIAL = "S"


def devlj4_widths():
    """{face: {Unicode: width in 1/1000 em}} of the LaserJet fonts, the
    printer's own advances: a groff width is in units of 1/res inch at
    unitwidth / sizescale points."""
    desc = {}
    with open(os.path.join(GROFF_FONTS, "DESC"), encoding="latin-1") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2:
                desc[fields[0]] = fields[1]
    em = int(desc["unitwidth"]) / int(desc.get("sizescale", "1")) / 72 * int(desc["res"])
    entries = {}
    for face in DEVLJ4_FACES + [DEVLJ4_SPECIAL]:
        rows, last = [], None
        with open(os.path.join(GROFF_FONTS, face), encoding="latin-1") as f:
            in_charset = False
            for line in f:
                fields = line.split()
                if fields[:1] == ["charset"]:
                    in_charset = True
                elif in_charset and len(fields) >= 2:
                    width = last if fields[1] == '"' else int(fields[1].split(",")[0])
                    rows.append((fields[0], width))
                    last = width
        entries[face] = rows
    unicode_of = troff_unicode({n for rows in entries.values() for n, _ in rows})
    widths = {}
    for face, rows in entries.items():
        widths[face] = {}
        for name, width in rows:
            if name in unicode_of:
                widths[face].setdefault(unicode_of[name], int(round(width * 1000 / em)))
    return widths


def extra_glyphs(tables):
    """The characters beyond WinAnsi and Roman-8: (Unicode, what it
    extracts as, glyph name, Symbol code or 0, 12 widths, letters).  Math
    comes from Symbol; any other glyph in every URW text design is drawn in
    the job's font, else from Symbol; ligatures are drawn as their
    letters.  The widths are the LaserJet's where groff knows the character
    in that face (for Symbol glyphs: in its special font), else the URW
    design's."""
    ansi = roman8_winansi()
    names = glyph_names()
    fonts = [read_afm(a)[0] for a in BASE_AFMS]
    symbol_widths, symbol_codes = read_afm(SYMBOL_AFM)
    laserjet = devlj4_widths()
    faces = [laserjet[face] for face in DEVLJ4_FACES]
    special = laserjet[DEVLJ4_SPECIAL]
    wanted = sorted({u for t in tables.values() for u in t if u and u not in ansi})
    glyphs = []
    for uni in wanted:
        text = EXTRACTS_AS.get(uni, uni)
        if uni in LIGATURES:
            glyphs.append((uni, text, "", 0, [0] * 12, LIGATURES[uni]))
            continue
        shape = names.get(SAME_SHAPE.get(uni, uni), [])
        text_name = next((n for n in shape if all(n in f for f in fonts)), None)
        symbol_name = next((n for n in shape if 32 <= symbol_codes.get(n, -1) <= 255), None)
        if symbol_name and (is_math(uni) or not text_name):
            width = special.get(uni, symbol_widths[symbol_name])
            glyphs.append((uni, text, symbol_name, symbol_codes[symbol_name], [width] * 12, ""))
        else:
            widths = [face.get(uni, f[text_name]) for face, f in zip(faces, fonts)]
            glyphs.append((uni, text, text_name, 0, widths, ""))
    return glyphs


def is_math(uni):
    """Mathematical signs, arrows and Greek letters come from Symbol, as a
    LaserJet's math sets print them, wherever Symbol has them; the minus
    stays with the text, where a man page's options use it."""
    return uni != 0x2212 and (unicodedata.category(chr(uni)) == "Sm" or 0x0370 <= uni <= 0x03FF
                              or 0x2190 <= uni <= 0x21FF)


def main():
    tables, dropped = drawable(build_sets())
    glyphs = extra_glyphs(tables)
    out = sys.stdout
    out.write("/*\n * symboltables.cpp -- generated by gen_symbolsets.py: do not edit by hand.\n *\n"
              " * The Unicode character of every code of the symbol sets below (0: the\n"
              " * set has no character there), from groff's LaserJet 4 font descriptions,\n"
              " * the code pages of the same name and Ghostscript's PostScript encodings;\n"
              " * and the glyphs beyond WinAnsi those characters are drawn with.\n")
    if dropped:
        out.write(" *\n * Characters that no URW text design nor Symbol holds, left out\n"
                  " * (their codes print as codes that no table knows):\n *  ")
        out.write(" ".join("U+%04X" % u for u in dropped) + "\n")
    out.write(" */\n#include \"fonts.h\"\n\n")
    out.write("const UnicodeSymbolSet UnicodeSymbolSets[UNICODE_SYMBOL_SETS] = {\n")
    for ident, name in SETS:
        table = tables[ident]
        out.write("    /* %s %s */\n    {%d, {\n" % (ident, name, set_value(ident)))
        for row in range(0, 256, 8):
            out.write("        " + ", ".join("0x%04X" % u for u in table[row:row + 8]) + ",\n")
        out.write("    }},\n")
    out.write("};\n\n")
    out.write("const ExtraGlyph ExtraGlyphs[EXTRA_GLYPHS] = {\n")
    for uni, text, name, symbol, widths, letters in glyphs:
        out.write('    {0x%04X, 0x%04X, "%s", %d, {%s}, "%s"},\n'
                  % (uni, text, name, symbol, ", ".join(str(w) for w in widths), letters))
    out.write("};\n")
    sys.stderr.write("%d sets, %d glyphs beyond WinAnsi (%d drawn from Symbol), %d left out\n"
                     % (len(SETS), len(glyphs), sum(1 for g in glyphs if g[3]), len(dropped)))
    sys.stderr.write("EXTRA_GLYPHS = %d, UNICODE_SYMBOL_SETS = %d\n" % (len(glyphs), len(SETS)))


if __name__ == "__main__":
    main()
