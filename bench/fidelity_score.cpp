/*
 * fidelity_score -- scores one converted document against its reference.
 *
 *   fidelity_score REF_TEXT OUT_TEXT REF_PAGES_DIR OUT_PAGES_DIR [HELD_TEXT|-]
 *
 * REF_TEXT is the reference's plain text (UTF-8) or "-" when the document
 * has none (raster jobs); OUT_TEXT is pdftotext's output.  The two folders
 * hold one binary PGM (P5) per page, in page order by file name.  Prints
 * one line: reference pages, output pages, text score (or "-"), page
 * similarity, and the characters of the output that the reference lacks
 * (and HELD_TEXT, another rendering of the same source, lacks too).
 * bench/README.md explains the scores.
 */
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

/* ---- text */

std::vector<char32_t> DecodeUtf8(const std::string &s)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + extra >= s.size()) {
            out.push_back(0xFFFD);
            i++;
            continue;
        }
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; k++) cp = (cp << 6) | (s[i + k] & 0x3F);
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

/* The pieces of built-up delimiters, as the Adobe Glyph List gives
   Symbol's private-use codes (what pdftotext reads from the PostScript
   rendering) and as Unicode has them: F8E5 is the radical extender, F8E6
   and F8E7 the vertical and horizontal arrow extenders. */
const char32_t SymbolPieces[][2] = {
    {0xF8E5, 0x203E}, {0xF8E6, 0x23D0}, {0xF8E7, 0x23AF}, {0xF8EB, 0x239B}, {0xF8EC, 0x239C}, {0xF8ED, 0x239D}, {0xF8EE, 0x23A1},
    {0xF8EF, 0x23A2}, {0xF8F0, 0x23A3}, {0xF8F1, 0x23A7}, {0xF8F2, 0x23A8}, {0xF8F3, 0x23A9},
    {0xF8F4, 0x23AA}, {0xF8F5, 0x23AE}, {0xF8F6, 0x239E}, {0xF8F7, 0x239F}, {0xF8F8, 0x23A0},
    {0xF8F9, 0x23A4}, {0xF8FA, 0x23A5}, {0xF8FB, 0x23A6}, {0xF8FC, 0x23AB}, {0xF8FD, 0x23AC},
    {0xF8FE, 0x23AD},
};

/* Pieces that a LaserJet prints with one glyph (groff's LaserJet fonts
   give each shared glyph all these names), so that nothing in a job tells
   them apart: a brace hook is a parenthesis hook, a ceiling or floor a
   bracket corner.  (Their shared extensions are dropped as extenders.) */
const char32_t SharedPieces[][2] = {
    {0x23A7, 0x239B}, {0x23A9, 0x239D}, {0x23AB, 0x239E}, {0x23AD, 0x23A0},
    {0x2308, 0x23A1}, {0x230A, 0x23A3}, {0x2309, 0x23A4}, {0x230B, 0x23A6},
};

/* Extenders: the pieces repeated to fill a length (the bar of a root,
   the straight middle of a tall bracket, brace or integral, the shaft of
   an arrow), as many as the device's glyph size needs, so that two
   faithful renderings of one equation hold different numbers of them.
   They are rules, not text. */
bool IsExtender(char32_t c)
{
    switch (c) {
    case 0x203E: case 0x239C: case 0x239F: case 0x23A2: case 0x23A5:
    case 0x23AA: case 0x23AE: case 0x23AF: case 0x23D0: return true;
    default: return false;
    }
}

char32_t Replaced(char32_t c, const char32_t (*pairs)[2], size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (pairs[i][0] == c) return pairs[i][1];
    return c;
}

/* Typographic variants that two renderings may choose differently for the
   same source character count as one; box drawing, which a terminal uses
   for pictures that a printer draws, and extenders are dropped. */
char32_t NormaliseChar(char32_t c)
{
    c = Replaced(c, SymbolPieces, sizeof SymbolPieces / sizeof SymbolPieces[0]);
    c = Replaced(c, SharedPieces, sizeof SharedPieces / sizeof SharedPieces[0]);
    if (IsExtender(c)) return ' ';
    switch (c) {
    case 0x2329: case 0x3008: return 0x27E8;    /* angle brackets: the old, the CJK and */
    case 0x232A: case 0x3009: return 0x27E9;    /* the mathematical code of one shape */
    case 0x2010: case 0x2011: case 0x2212: return '-';
    case 0x2018: case 0x2019: case 0x2032: return '\'';
    case 0x201C: case 0x201D: case 0x2033: return '"';
    case 0x02DC: return '~';    /* groff's LaserJet fonts print ~ and ^ as the */
    case 0x02C6: return '^';    /* small accents, its terminal as ASCII */
    case 0x00A0: case 0x2002: case 0x2003: case 0x2009: case '\f': case '\t': case '\r': return ' ';
    default: return c >= 0x2500 && c <= 0x259F ? ' ' : c;
    }
}

std::string ReadFile(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool IsLetterOrDigit(char32_t c)
{
    return (c < 128 && isalnum((int)c)) || c >= 0xC0;
}

/* A word as it is compared: without the hyphens inside it, since a
   hyphen at a line end cannot tell a compound ("left-justified") from a
   hyphenated word, and each rendering breaks its lines elsewhere. */
std::u32string WordKey(const std::u32string &word)
{
    std::u32string key;
    for (size_t i = 0; i < word.size(); i++)
        if (!(word[i] == '-' && i > 0 && i + 1 < word.size() && IsLetterOrDigit(word[i - 1]) &&
              IsLetterOrDigit(word[i + 1])))
            key += word[i];
    return key;
}

/* Words of a text (as WordKey gives them), with a word hyphenated at a
   line end joined again. */
std::vector<std::u32string> Words(const std::vector<char32_t> &text)
{
    std::vector<std::u32string> words;
    std::u32string word;
    bool joinNext = false;
    for (size_t i = 0; i <= text.size(); i++) {
        char32_t c = i < text.size() ? text[i] : ' ';
        if (c != ' ' && c != '\n') {
            word += c;
            continue;
        }
        if (word.empty()) continue;
        if (c == '\n' && word.size() > 1 && word.back() == '-' && word[word.size() - 2] != '-') {
            word.pop_back();
            if (joinNext && !words.empty()) words.back() += word;
            else words.push_back(word);
            joinNext = true;
            word.clear();
            continue;
        }
        if (joinNext && !words.empty()) words.back() += word;
        else words.push_back(word);
        joinNext = false;
        word.clear();
    }
    for (std::u32string &w : words) w = WordKey(w);
    return words;
}

std::vector<char32_t> NormalisedText(const char *path)
{
    std::vector<char32_t> text = DecodeUtf8(ReadFile(path));
    for (char32_t &c : text) c = NormaliseChar(c);
    return text;
}

/* Length of the longest common subsequence of two word lists. */
size_t CommonWordsInOrder(const std::vector<std::u32string> &a, const std::vector<std::u32string> &b)
{
    std::vector<size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
    for (size_t i = 1; i <= a.size(); i++) {
        for (size_t j = 1; j <= b.size(); j++)
            cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

std::string EncodeUtf8(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | (c >> 6));
        s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += (char)(0xE0 | (c >> 12));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xF0 | (c >> 18));
        s += (char)(0x80 | ((c >> 12) & 0x3F));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
    return s;
}

/* The output's characters that the reference never uses. */
std::string ForeignChars(const std::vector<char32_t> &ref, const std::vector<char32_t> &out)
{
    std::set<char32_t> known(ref.begin(), ref.end()), foreign;
    for (char32_t c : out)
        if (c != ' ' && c != '\n' && !known.count(c)) foreign.insert(c);
    std::string s;
    for (char32_t c : foreign) s += EncodeUtf8(c);
    return s;
}

/* ---- pages */

struct Grey {
    int Width = 0, Height = 0;
    std::vector<float> Ink;     /* 0 white to 1 black, row by row */
};

bool ReadPgm(const std::string &path, Grey *page)
{
    std::string data = ReadFile(path.c_str());
    /* Header: "P5", width, height, maximum value, separated by white space
       and "#" comments (Ghostscript names itself in one), then one byte of
       white space before the pixels. */
    size_t pos = 2;
    long fields[3] = {0, 0, 0};
    if (data.compare(0, 2, "P5") != 0) return false;
    for (long &field : fields) {
        while (pos < data.size() && (isspace((unsigned char)data[pos]) || data[pos] == '#')) {
            if (data[pos] == '#') pos = data.find('\n', pos);
            if (pos == std::string::npos) return false;
            pos++;
        }
        while (pos < data.size() && isdigit((unsigned char)data[pos]) && field < 100000) field = field * 10 + (data[pos++] - '0');
    }
    page->Width = (int)fields[0];
    page->Height = (int)fields[1];
    if (page->Width <= 0 || page->Height <= 0 || fields[2] != 255) return false;
    size_t start = pos + 1, n = (size_t)page->Width * page->Height;
    if (data.size() < start + n) return false;
    page->Ink.resize(n);
    for (size_t i = 0; i < n; i++) page->Ink[i] = 1.0f - (unsigned char)data[start + i] / 255.0f;
    return true;
}

std::vector<std::string> PageFiles(const char *dir)
{
    std::vector<std::string> files;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pgm") == 0) files.push_back(std::string(dir) + "/" + name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

/* One pass of a box blur of radius r along rows (step 1) or columns. */
void BoxBlur(std::vector<float> &v, int w, int h, int r, bool rows)
{
    int lines = rows ? h : w, len = rows ? w : h;
    std::vector<float> line(len);
    for (int l = 0; l < lines; l++) {
        auto at = [&](int k) -> float & { return rows ? v[(size_t)l * w + k] : v[(size_t)k * w + l]; };
        double sum = 0;
        for (int k = 0; k < std::min(r, len); k++) sum += at(k);
        for (int k = 0; k < len; k++) {
            if (k + r < len) sum += at(k + r);
            if (k - r - 1 >= 0) sum -= at(k - r - 1);
            line[k] = (float)(sum / (2 * r + 1));
        }
        for (int k = 0; k < len; k++) at(k) = line[k];
    }
}

/* The page on a canvas of the given size (white beyond its edges),
   blurred three times with a box of radius BlurRadius: close to a Gaussian
   of 2.4 pixels (1.2 mm at 50 dpi), so that a stroke moved by a fraction of
   its width still overlaps itself. */
enum { BlurRadius = 2, BlurPasses = 3 };
std::vector<float> Canvas(const Grey &page, int w, int h)
{
    std::vector<float> v((size_t)w * h, 0.0f);
    for (int y = 0; y < std::min(h, page.Height); y++)
        for (int x = 0; x < std::min(w, page.Width); x++) v[(size_t)y * w + x] = page.Ink[(size_t)y * page.Width + x];
    for (int pass = 0; pass < BlurPasses; pass++) {
        BoxBlur(v, w, h, BlurRadius, true);
        BoxBlur(v, w, h, BlurRadius, false);
    }
    return v;
}

/* Blurred ink overlap: the sum of the smaller ink over the sum of the
   larger, 1 for equal pages (two blank pages included), 0 for disjoint. */
double PageSimilarity(const Grey &a, const Grey &b)
{
    int w = std::max(a.Width, b.Width), h = std::max(a.Height, b.Height);
    std::vector<float> va = Canvas(a, w, h), vb = Canvas(b, w, h);
    double lo = 0, hi = 0;
    for (size_t i = 0; i < va.size(); i++) {
        lo += std::min(va[i], vb[i]);
        hi += std::max(va[i], vb[i]);
    }
    return hi < 1e-9 ? 1.0 : lo / hi;
}

/* Mean over the pages of both renderings; a page that only one of them
   has counts 0. */
double DocumentSimilarity(const std::vector<std::string> &ref, const std::vector<std::string> &out)
{
    size_t pages = std::max(ref.size(), out.size()), both = std::min(ref.size(), out.size());
    if (pages == 0) return 1.0;
    double sum = 0;
    for (size_t i = 0; i < both; i++) {
        Grey a, b;
        if (ReadPgm(ref[i], &a) && ReadPgm(out[i], &b)) sum += PageSimilarity(a, b);
    }
    return sum / pages;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: fidelity_score REF_TEXT|- OUT_TEXT REF_PAGES_DIR OUT_PAGES_DIR [HELD_TEXT|-]\n");
        return 2;
    }
    std::vector<std::string> refPages = PageFiles(argv[3]), outPages = PageFiles(argv[4]);
    double similarity = DocumentSimilarity(refPages, outPages);
    printf("%zu %zu ", refPages.size(), outPages.size());
    if (std::string(argv[1]) == "-") {
        printf("- %.3f -\n", similarity);
        return 0;
    }
    std::vector<char32_t> ref = NormalisedText(argv[1]), out = NormalisedText(argv[2]);
    std::vector<std::u32string> refWords = Words(ref), outWords = Words(out);
    double text = refWords.empty() ? 1.0 : (double)CommonWordsInOrder(refWords, outWords) / refWords.size();
    std::vector<char32_t> held = ref;
    if (argc == 6 && std::string(argv[5]) != "-") {
        std::vector<char32_t> other = NormalisedText(argv[5]);
        held.insert(held.end(), other.begin(), other.end());
    }
    std::string foreign = ForeignChars(held, out);
    printf("%.3f %.3f %s\n", text, similarity, foreign.empty() ? "-" : foreign.c_str());
    return 0;
}
