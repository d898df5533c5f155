/*
 * pdf_check.cpp -- the structural check of one PDF file (pdf_check.h).
 *
 * The file is read the way a strict reader reads it: through startxref and
 * the cross-reference table only, never by searching for keywords, so an
 * offset that is off by one byte or a length that covers too much or too
 * little shows up as a fault instead of being repaired silently.
 */
#include "pdf_check.h"

#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

/* PDF readers keep integers in 32 bits; a number beyond that is not one a
   reader can be relied on to take. */
const double NUMBER_LIMIT = 2147483647.0;

/* Inflated content beyond this is not looked at any further: it bounds the
   check's own memory, not the file. */
const size_t INFLATE_LIMIT = size_t(512) << 20;

bool IsWhite(char c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsDelimiter(char c)
{
    return c && strchr("()<>[]{}/%", c) != nullptr;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

/* A plain PDF number: optional sign, digits with at most one decimal point
   and at least one digit, no exponent, within NUMBER_LIMIT. */
bool IsPdfNumber(const std::string &t)
{
    size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
    int digits = 0, points = 0;
    for (; i < t.size(); i++) {
        if (IsDigit(t[i])) digits++;
        else if (t[i] == '.' && ++points == 1) continue;
        else return false;
    }
    return digits > 0 && std::abs(strtod(t.c_str(), nullptr)) <= NUMBER_LIMIT;
}

bool LooksNumeric(const std::string &t)
{
    return IsDigit(t[0]) || t[0] == '+' || t[0] == '-' || t[0] == '.';
}

enum TokenKind { TOKEN_END, TOKEN_NUMBER, TOKEN_NAME, TOKEN_WORD, TOKEN_STRING, TOKEN_PUNCT };

struct Token {
    TokenKind Kind;
    std::string Text;   /* number, name (with its "/"), word or punctuation */
    size_t End;         /* offset just behind the token */
};

/* Splits a range of the file into PDF tokens.  A fault (unterminated
   string, malformed number) ends the scan with Fault set. */
class Lexer
{
public:
    Lexer(const std::string &s, size_t begin, size_t end) : S(s), Pos(begin), Limit(end) {}

    Token Next()
    {
        SkipWhiteAndComments();
        if (Pos >= Limit) return {TOKEN_END, "", Pos};
        char c = S[Pos];
        if (c == '(') return LiteralString();
        if (c == '<' && Peek(1) == '<') return Punct(2);
        if (c == '>' && Peek(1) == '>') return Punct(2);
        if (c == '<') return HexString();
        if (c == '[' || c == ']' || c == '{' || c == '}') return Punct(1);
        if (c == '>' || c == ')') return Failed(std::string("stray '") + c + "'");
        size_t start = Pos;
        if (c == '/') Pos++;
        while (Pos < Limit && !IsWhite(S[Pos]) && !IsDelimiter(S[Pos])) Pos++;
        std::string text = S.substr(start, Pos - start);
        if (c == '/') return {TOKEN_NAME, text, Pos};
        if (LooksNumeric(text)) {
            if (!IsPdfNumber(text)) return Failed("bad number '" + text + "'");
            return {TOKEN_NUMBER, text, Pos};
        }
        return {TOKEN_WORD, text, Pos};
    }

    size_t Position() const { return Pos; }
    void MoveTo(size_t pos) { Pos = pos; }
    const std::string &Fault() const { return Error; }

private:
    const std::string &S;
    size_t Pos, Limit;
    std::string Error;

    char Peek(size_t ahead) const { return Pos + ahead < Limit ? S[Pos + ahead] : 0; }

    void SkipWhiteAndComments()
    {
        while (Pos < Limit) {
            if (IsWhite(S[Pos])) Pos++;
            else if (S[Pos] == '%')
                while (Pos < Limit && S[Pos] != '\r' && S[Pos] != '\n') Pos++;
            else break;
        }
    }

    Token Punct(size_t n)
    {
        Token t = {TOKEN_PUNCT, S.substr(Pos, n), Pos + n};
        Pos += n;
        return t;
    }

    Token Failed(const std::string &why)
    {
        Error = why + " at offset " + std::to_string(Pos);
        Pos = Limit;
        return {TOKEN_END, "", Pos};
    }

    /* Parentheses nest unless escaped. */
    Token LiteralString()
    {
        size_t start = Pos++;
        int depth = 1;
        while (Pos < Limit && depth > 0) {
            char c = S[Pos++];
            if (c == '\\') Pos++;
            else if (c == '(') depth++;
            else if (c == ')') depth--;
        }
        if (depth > 0) {
            Pos = start;
            return Failed("unterminated string");
        }
        return {TOKEN_STRING, "", Pos};
    }

    Token HexString()
    {
        size_t start = Pos++;
        while (Pos < Limit && S[Pos] != '>') {
            if (!isxdigit((unsigned char)S[Pos]) && !IsWhite(S[Pos])) return Failed("bad hex string");
            Pos++;
        }
        if (Pos >= Limit) {
            Pos = start;
            return Failed("unterminated hex string");
        }
        Pos++;
        return {TOKEN_STRING, "", Pos};
    }
};

/* One inline image's header: its size and its one filter, if any. */
struct InlineImage {
    double Width = 0, Height = 0;
    std::string Filter;
};

/* Reads the image dictionary after BI up to ID; returns false on a fault
   (set in fault) or when the dictionary does not end in ID. */
bool ReadInlineHeader(Lexer &lex, InlineImage *image, std::string *fault)
{
    for (;;) {
        Token key = lex.Next();
        if (key.Kind == TOKEN_WORD && key.Text == "ID") return true;
        if (key.Kind != TOKEN_NAME) {
            *fault = lex.Fault().empty() ? "inline image without ID" : lex.Fault();
            return false;
        }
        Token value = lex.Next();
        if (value.Kind == TOKEN_PUNCT && value.Text == "<<") {
            /* A dictionary value (the decode parameters): skipped whole. */
            for (int depth = 1; depth > 0;) {
                Token t = lex.Next();
                if (t.Kind == TOKEN_END) {
                    *fault = lex.Fault().empty() ? "inline image dictionary not closed" : lex.Fault();
                    return false;
                }
                if (t.Kind == TOKEN_PUNCT && t.Text == "<<") depth++;
                if (t.Kind == TOKEN_PUNCT && t.Text == ">>") depth--;
            }
            continue;
        }
        if (value.Kind == TOKEN_PUNCT && value.Text == "[") {
            value = lex.Next();
            Token close = lex.Next();
            if (close.Text != "]") {
                *fault = "inline image filter list not closed";
                return false;
            }
        }
        if (value.Kind == TOKEN_END) {
            *fault = lex.Fault().empty() ? "inline image without ID" : lex.Fault();
            return false;
        }
        if (key.Text == "/W") image->Width = strtod(value.Text.c_str(), nullptr);
        if (key.Text == "/H") image->Height = strtod(value.Text.c_str(), nullptr);
        if (key.Text == "/F") image->Filter = value.Text;
    }
}

/* Whether the bytes of s before end finish CCITT fax data: the
   end-of-block code (two end-of-line codes, 000000000001 twice) and at
   most seven zero bits to the byte. */
bool EndsWithFaxEndOfBlock(const std::string &s, size_t start, size_t end)
{
    if (end < start + 4) return false;
    uint32_t last = 0;
    for (size_t i = end - 4; i < end; i++) last = last << 8 | (unsigned char)s[i];
    for (int pad = 0; pad < 8; pad++)
        if ((last & ((1u << pad) - 1)) == 0 && ((last >> pad) & 0xFFFFFF) == 0x001001) return true;
    return false;
}

/* The decoded size of the image data starting at pos, and where its data
   ends; false when the data runs past end or is not valid for its filter. */
bool MeasureInlineData(const std::string &s, size_t pos, size_t end, const InlineImage &image, uint64_t expected,
                       uint64_t *decoded, size_t *dataEnd)
{
    uint64_t n = 0;
    if (image.Filter == "/AHx") {
        while (pos < end && s[pos] != '>') {
            if (isxdigit((unsigned char)s[pos])) n++;
            else if (!IsWhite(s[pos])) return false;
            pos++;
        }
        if (pos >= end) return false;
        *decoded = (n + 1) / 2;
        *dataEnd = pos + 1;
        return true;
    }
    if (image.Filter == "/RL") {
        for (;;) {
            if (pos >= end) return false;
            unsigned length = (unsigned char)s[pos++];
            if (length == 128) break;
            size_t take = length < 128 ? length + 1 : 1;
            n += length < 128 ? length + 1 : 257 - length;
            if (end - pos < take) return false;
            pos += take;
        }
        *decoded = n;
        *dataEnd = pos;
        return true;
    }
    if (image.Filter == "/CCF") {
        /* Fax data is not decoded here: it must end in its end-of-block
           code, then white space and EI.  Its last bytes may themselves be
           white-space bytes, so each end within the white space before EI
           is tried. */
        for (size_t at = pos; (at = s.find("EI", at)) != std::string::npos && at < end; at++) {
            for (size_t last = at; last > pos && IsWhite(s[last - 1]); last--) {
                if (!EndsWithFaxEndOfBlock(s, pos, last - 1)) continue;
                *decoded = expected;
                *dataEnd = last - 1;
                return true;
            }
        }
        return false;
    }
    if (!image.Filter.empty()) return false;
    if (end - pos < expected) return false;
    *decoded = expected;
    *dataEnd = pos + expected;
    return true;
}

/* BI has been read: checks the image and leaves the lexer behind its EI. */
std::string CheckInlineImage(const std::string &s, Lexer &lex, size_t end)
{
    InlineImage image;
    std::string fault;
    if (!ReadInlineHeader(lex, &image, &fault)) return fault;
    if (image.Width < 1 || image.Height < 1) return "inline image without a size";
    const uint64_t expected = (uint64_t)image.Height * (((uint64_t)image.Width + 7) / 8);
    /* ID is followed by exactly one white-space byte, then the data. */
    size_t pos = lex.Position();
    if (pos >= end || !IsWhite(s[pos])) return "no white space after ID";
    uint64_t decoded = 0;
    size_t dataEnd = 0;
    if (!MeasureInlineData(s, pos + 1, end, image, expected, &decoded, &dataEnd))
        return "inline image data broken or cut off (filter '" + image.Filter + "')";
    if (decoded != expected)
        return "inline image holds " + std::to_string(decoded) + " bytes, its size needs " + std::to_string(expected);
    lex.MoveTo(dataEnd);
    Token ei = lex.Next();
    if (ei.Kind != TOKEN_WORD || ei.Text != "EI") return "inline image data not followed by EI";
    return "";
}

std::string CheckContent(const std::string &content)
{
    Lexer lex(content, 0, content.size());
    for (;;) {
        Token t = lex.Next();
        if (t.Kind == TOKEN_END) return lex.Fault();
        if (t.Kind == TOKEN_WORD && t.Text == "BI") {
            std::string fault = CheckInlineImage(content, lex, content.size());
            if (!fault.empty()) return "content: " + fault;
        }
    }
}

std::string Inflate(const std::string &data, std::string *out)
{
    z_stream z = z_stream();
    if (inflateInit(&z) != Z_OK) return "inflateInit failed";
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = (uInt)data.size();
    char buffer[65536];
    int result;
    do {
        z.next_out = reinterpret_cast<Bytef *>(buffer);
        z.avail_out = sizeof buffer;
        result = inflate(&z, Z_NO_FLUSH);
        out->append(buffer, sizeof buffer - z.avail_out);
    } while (result == Z_OK && out->size() < INFLATE_LIMIT);
    size_t left = z.avail_in;
    inflateEnd(&z);
    if (result == Z_OK) return "";   /* stopped at INFLATE_LIMIT */
    if (result != Z_STREAM_END)
        return std::string("Flate data does not inflate to its end (") + (z.msg ? z.msg : "zlib error " + std::to_string(result)) + ")";
    for (size_t i = data.size() - left; i < data.size(); i++)
        if (!IsWhite(data[i])) return "bytes behind the end of the Flate data";
    return "";
}

class PdfFile
{
public:
    explicit PdfFile(const std::string &pdf) : S(pdf) {}

    std::string Check()
    {
        std::string fault = ReadHeaderAndTrailer();
        if (fault.empty()) fault = ReadXref();
        for (size_t i = 1; fault.empty() && i < Offsets.size(); i++) fault = CheckObject((int)i);
        return fault;
    }

private:
    const std::string &S;
    size_t XrefAt = 0;
    std::vector<size_t> Offsets;   /* by object number; [0] is the free head */

    bool At(size_t pos, const char *text) const
    {
        return S.compare(pos, strlen(text), text) == 0;
    }

    std::string ReadHeaderAndTrailer()
    {
        if (!At(0, "%PDF-1.")) return "no %PDF header";
        size_t eof = S.rfind("%%EOF");
        if (eof == std::string::npos) return "no %%EOF";
        for (size_t i = eof + 5; i < S.size(); i++)
            if (!IsWhite(S[i])) return "bytes behind %%EOF";
        size_t sx = S.rfind("startxref", eof);
        if (sx == std::string::npos) return "no startxref";
        Lexer lex(S, sx + 9, eof);
        Token n = lex.Next();
        if (n.Kind != TOKEN_NUMBER || lex.Next().Kind != TOKEN_END) return "startxref without one offset";
        XrefAt = (size_t)strtoull(n.Text.c_str(), nullptr, 10);
        if (XrefAt >= S.size() || !At(XrefAt, "xref")) return "startxref does not point at xref";
        return "";
    }

    /* One subsection "0 N", then N entries of exactly 20 bytes. */
    std::string ReadXref()
    {
        Lexer lex(S, XrefAt + 4, S.size());
        Token first = lex.Next(), count = lex.Next();
        if (first.Text != "0" || count.Kind != TOKEN_NUMBER) return "xref without subsection 0 N";
        size_t n = (size_t)strtoull(count.Text.c_str(), nullptr, 10);
        size_t pos = count.End;
        while (pos < S.size() && (S[pos] == '\r' || S[pos] == '\n')) pos++;
        if (n == 0 || (S.size() - pos) / 20 < n) return "xref table cut off";
        for (size_t i = 0; i < n; i++, pos += 20) {
            const std::string entry = S.substr(pos, 20);
            bool shape = entry[10] == ' ' && entry[16] == ' ' && IsWhite(entry[18]) && IsWhite(entry[19]);
            for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15}) shape = shape && IsDigit(entry[k]);
            if (!shape) return "xref entry " + std::to_string(i) + " malformed";
            char type = entry[17];
            if (type != (i == 0 ? 'f' : 'n')) return "xref entry " + std::to_string(i) + " of wrong type";
            Offsets.push_back((size_t)strtoull(entry.c_str(), nullptr, 10));
        }
        Lexer trailer(S, pos, S.size());
        Token word = trailer.Next(), open = trailer.Next(), key = trailer.Next(), size = trailer.Next();
        if (word.Text != "trailer" || open.Text != "<<" || key.Text != "/Size" || size.Text != count.Text)
            return "trailer does not start with /Size " + count.Text;
        return "";
    }

    /* The object header "n 0 obj" at the object's offset. */
    std::string ObjectHeader(int n, size_t *bodyAt) const
    {
        size_t at = Offsets[(size_t)n];
        std::string header = std::to_string(n) + " 0 obj";
        if (at >= S.size() || !At(at, header.c_str()))
            return "xref offset " + std::to_string(at) + " of object " + std::to_string(n) + " does not point at '" +
                   header + "'";
        *bodyAt = at + header.size();
        if (*bodyAt < S.size() && !IsWhite(S[*bodyAt]) && !IsDelimiter(S[*bodyAt]))
            return "object " + std::to_string(n) + " header runs on";
        return "";
    }

    /* The value of a length object: "n 0 obj <number> endobj". */
    std::string ResolveLength(int n, uint64_t *length) const
    {
        if (n <= 0 || (size_t)n >= Offsets.size()) return "/Length names missing object " + std::to_string(n);
        size_t body;
        std::string fault = ObjectHeader(n, &body);
        if (!fault.empty()) return fault;
        Lexer lex(S, body, S.size());
        Token value = lex.Next(), end = lex.Next();
        if (value.Kind != TOKEN_NUMBER || end.Text != "endobj") return "length object " + std::to_string(n) + " is not a number";
        *length = strtoull(value.Text.c_str(), nullptr, 10);
        return "";
    }

    std::string CheckObject(int n)
    {
        size_t body;
        std::string fault = ObjectHeader(n, &body);
        if (!fault.empty()) return fault;
        const std::string where = "object " + std::to_string(n) + ": ";

        /* The object's tokens up to "stream" or "endobj", remembering
           /Length and /Filter of its dictionary. */
        Lexer lex(S, body, XrefAt);
        std::vector<Token> seen;
        for (;;) {
            Token t = lex.Next();
            if (t.Kind == TOKEN_END)
                return where + (lex.Fault().empty() ? std::string("no endobj") : lex.Fault());
            if (t.Kind == TOKEN_WORD && t.Text == "endobj") return "";
            if (t.Kind == TOKEN_WORD && t.Text == "stream") return CheckStream(where, seen, t.End);
            seen.push_back(t);
        }
    }

    std::string CheckStream(const std::string &where, const std::vector<Token> &dict, size_t keywordEnd)
    {
        uint64_t length = 0;
        bool haveLength = false, flate = false;
        for (size_t i = 0; i + 1 < dict.size(); i++) {
            if (dict[i].Text == "/Filter") flate = dict[i + 1].Text == "/FlateDecode";
            if (dict[i].Text != "/Length") continue;
            if (i + 3 < dict.size() && dict[i + 2].Text == "0" && dict[i + 3].Text == "R") {
                std::string fault = ResolveLength(atoi(dict[i + 1].Text.c_str()), &length);
                if (!fault.empty()) return where + fault;
            } else {
                length = strtoull(dict[i + 1].Text.c_str(), nullptr, 10);
            }
            haveLength = dict[i + 1].Kind == TOKEN_NUMBER;
        }
        if (!haveLength) return where + "stream without /Length";

        /* "stream" is followed by CR LF or LF, then the data. */
        size_t start = keywordEnd;
        if (At(start, "\r\n")) start += 2;
        else if (At(start, "\n")) start += 1;
        else return where + "stream keyword not followed by an end of line";
        if (length > S.size() - start) return where + "/Length runs past the end of the file";
        size_t end = start + (size_t)length, after = end;
        while (after < S.size() && (S[after] == '\r' || S[after] == '\n')) after++;
        if (!At(after, "endstream"))
            return where + "/Length " + std::to_string(length) + " does not end right before endstream";

        std::string data = S.substr(start, (size_t)length), content;
        if (flate) {
            std::string fault = Inflate(data, &content);
            if (!fault.empty()) return where + fault;
        } else {
            content.swap(data);
        }
        std::string fault = CheckContent(content);
        if (!fault.empty()) return where + fault;

        Lexer lex(S, after + 9, XrefAt);
        if (lex.Next().Text != "endobj") return where + "endstream not followed by endobj";
        return "";
    }
};

}  // namespace

std::string PdfCheck(const std::string &pdf)
{
    return PdfFile(pdf).Check();
}
