/* The escape-sequence parser: which commands reach the dispatcher, what
   stays in the input, and how macro bodies are recorded. */
#include "interp_support.h"

namespace {

struct ParseCase {
    const char *Name;
    std::string Input;                  /* the bytes after the ESC */
    std::vector<Dispatched> Expected;
    int Result;                         /* of ReadEscapeCode */
    std::string Rest;                   /* left for the loop */
};

const std::string Digits100(100, '7');

/* A sequence that ends the input stops the loop (result 0), even when its
   last part was complete. */
const ParseCase ParseCases[] = {
    {"two-character command", "E", {{"", "", 'E'}}, 1, ""},
    {"simple sequence", "&l26A", {{"&l", "26", 'A'}}, 0, ""},
    {"sequence followed by text", "&l26Aabc", {{"&l", "26", 'A'}}, 1, "abc"},
    {"two group characters", "(s12H", {{"(s", "12", 'H'}}, 0, ""},
    {"combined sequence", "&l1o2A", {{"&l", "1", 'O'}, {"&l", "2", 'A'}}, 0, ""},
    {"three parts", "(s1p12v0T", {{"(s", "1", 'P'}, {"(s", "12", 'V'}, {"(s", "0", 'T'}}, 0, ""},
    {"repeated group is skipped", "*r1a*r2B", {{"*r", "1", 'A'}, {"*r", "2", 'B'}}, 0, ""},
    {"repeated group that does not match", "*r1a*t2B", {{"*r", "1", 'A'}}, 1, "t2B"},
    {"hash in value is dropped", "*c#5A", {{"*c", "5", 'A'}}, 0, ""},
    {"spaces in value are dropped", "*c 1 2 A", {{"*c", "12", 'A'}}, 0, ""},
    {"signs and point stay", "&a+10.5C", {{"&a", "+10.5", 'C'}}, 0, ""},
    {"bare ( keeps lower-case terminator", "(8u\n", {{"(", "8", 'u'}}, 1, "\n"},
    {"( with capital", "(10U", {{"(", "10", 'U'}}, 0, ""},
    {"minus cannot be a group character", "%-12345X@PJL", {{"%", "-12345", 'X'}}, 1, "@PJL"},
    {"ESC space drops the ESC", " x", {}, 1, " x"},
    {"ESC ESC drops the first", "\x1b&l1O", {}, 1, "\x1b&l1O"},
    {"part without terminator", "&l2\nabc", {}, 1, "\nabc"},
    {"later part without terminator", "&l1o2\x1b" "E", {{"&l", "1", 'O'}}, 1, "\x1b" "E"},
    {"underscore is no terminator", "&l1o_", {{"&l", "1", 'O'}}, 1, "_"},
    {"payload is left to the command", "*b2Wxy", {{"*b", "2", 'W'}}, 1, "xy"},
    {"long value is cut at 79", "*c" + Digits100 + "A", {{"*c", std::string(79, '7'), 'A'}}, 0, ""},
    {"end right after ESC", "", {}, 0, ""},
    {"end after a group character", "&", {}, 0, ""},
    {"end after the group", "&l", {}, 0, ""},
    {"end inside a value", "&l12", {}, 0, ""},
    {"end after a lower-case terminator", "&l1o", {{"&l", "1", 'O'}}, 0, ""},
    {"end inside a repeated group", "*r1a*", {{"*r", "1", 'A'}}, 0, ""},
};

TEST(EscapeParser, DispatchesTheCommandsOfEachSequence)
{
    for (const ParseCase &c : ParseCases) {
        SCOPED_TRACE(c.Name);
        CommandCapture capture;
        ByteSource source(c.Input);
        int result = ReadEscapeCode(&source.S, nullptr);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(capture.Commands, c.Expected);
        EXPECT_EQ(source.Rest(), c.Rest);
    }
}

TEST(EscapeParser, ValuesCutByTheInputBufferParseAsWhole)
{
    /* A value that stands whole in the input buffer is taken in one go,
       else a byte at a time: with every buffer size, and so with every
       place a refill can fall, the commands are the same. */
    for (const ParseCase &c : ParseCases) {
        for (size_t size = 1; size <= c.Input.size() + 1; size++) {
            SCOPED_TRACE(std::string(c.Name) + ", buffer of " + std::to_string(size));
            CommandCapture capture;
            ByteSource source(c.Input, size);
            EXPECT_EQ(ReadEscapeCode(&source.S, nullptr), c.Result);
            EXPECT_EQ(capture.Commands, c.Expected);
            EXPECT_EQ(source.Rest(), c.Rest);
        }
    }
}

TEST(EscapeParser, InputCountFollowsReadsAndPushBacks)
{
    CommandCapture capture;
    Stream saved = PCL.InStream;
    const std::string bytes = "&l1o2A\nrest";
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    PCL.InStream = Stream();
    PCL.InStream.File = f;
    PCL.InputCount = 0;
    EXPECT_EQ(ReadEscapeCode(&PCL.InStream, nullptr), 1);
    /* Six bytes consumed; the peeked line feed was pushed back. */
    EXPECT_EQ(PCL.InputCount, 6);
    EXPECT_EQ(StreamReadByte(&PCL.InStream), '\n');
    EXPECT_EQ(PCL.InputCount, 7);
    fclose(f);
    PCL.InStream = saved;
}

/* ---- the loop */

class InterpreterLoop : public InterpreterTest {};

TEST_F(InterpreterLoop, EscapeSequencesBetweenTextReachTheDispatcher)
{
    CommandCapture capture;
    Interpret("ab\x1b&l1o2Acd\x1b(8u\x1b*r1a*t2B\x1b");
    std::vector<Dispatched> expected = {{"&l", "1", 'O'}, {"&l", "2", 'A'}, {"(", "8", 'u'}, {"*r", "1", 'A'}};
    EXPECT_EQ(capture.Commands, expected);
}

TEST_F(InterpreterLoop, RepeatedGroupMismatchIsLogged)
{
    CommandCapture capture;
    Interpret("\x1b*r1a*t2B");
    EXPECT_NE(Log().find("ParseComplexEscapeCode RTL logic failed for <esc>*r1A with *t"), std::string::npos) << Log();
}

struct LineEndCase {
    int Mode;
    const char *Input;
    double X, Y;    /* in columns and lines from the start position */
};

TEST_F(InterpreterLoop, LineTerminationModes)
{
    const LineEndCase cases[] = {
        {0, "\r", 0, 0}, {0, "\n", 5, 1}, {1, "\r", 0, 1}, {1, "\n", 5, 1}, {2, "\r", 0, 0},
        {2, "\n", 0, 1}, {3, "\r", 0, 1}, {3, "\n", 0, 1}, {5, "\r", 0, 0}, {5, "\n", 5, 1},
    };
    for (const LineEndCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.Mode << " byte " << (int)c.Input[0]);
        PCL.LineTermination = c.Mode;
        PCL.HMI = 0.1;
        PCL.VMI = 1.0 / 6;
        PCL.CursorX = 150;
        PCL.CursorY = 1000;
        Interpret(c.Input);
        EXPECT_DOUBLE_EQ(PCL.CursorX, c.X * 30);
        EXPECT_DOUBLE_EQ(PCL.CursorY, 1000 + c.Y * 50);
    }
}

TEST_F(InterpreterLoop, ShiftOutAndInSwitchTheActiveRequest)
{
    Interpret("\x0e");
    EXPECT_EQ(PCL.PrimaryActive, 0);
    Interpret("\x0f");
    EXPECT_EQ(PCL.PrimaryActive, 1);
}

TEST_F(InterpreterLoop, WhichBytesPrint)
{
    const struct {
        std::string Bytes;
        int Substitute;     /* of the current font */
        int Prints;
    } cases[] = {
        {"A", 1, 1},       {"\x1a", 1, 1},    {"\x01\x07\x0b", 1, 1}, {"\x7f\xfe", 1, 1},
        {"\x11", 1, 0},    {"\xff", 1, 0},    {"\x11", 0, 1},          {"\xff", 0, 1},
        {std::string(1, '\0'), 1, 0},
    };
    FontRecord *font = PointToBestFont();
    ASSERT_NE(font, nullptr);
    for (const auto &c : cases) {
        font->Substitute = c.Substitute;
        PDF_EndText();
        Interpret(c.Bytes);
        EXPECT_EQ(PCL.TextOpen, c.Prints) << "byte " << (int)(unsigned char)c.Bytes[0] << " substitute " << c.Substitute;
    }
    font->Substitute = 1;
}

TEST_F(InterpreterLoop, UnfinishedPictureIsDiscardedAtTheEndOfTheRun)
{
    /* Rows enough for the picture to go on in a temporary file. */
    std::string job = "\x1b*r1A";
    for (int i = 0; i < 1100; i++) {
        job += "\x1b*b1050W";
        for (int k = 0; k < 1050; k++) job.push_back(static_cast<char>(i + k));
    }
    int open = FilesOpen;
    Interpret(job);
    ASSERT_TRUE(PCL_RasterInProgress());
    ASSERT_EQ(FilesOpen, open + 1);
    PCL_ReleaseState();
    EXPECT_FALSE(PCL_RasterInProgress());
    EXPECT_EQ(FilesOpen, open);
    PCL_InitState();    /* for the fixture's own release */
}

TEST_F(InterpreterLoop, StopsAtThePageLimit)
{
    /* With a limit of 2 the loop stops before the byte after the second
       page was filed. */
    Settings.PageLimit = 2;
    ByteSource source("\f\fX\f");
    PCL_Interpret(&source.S, nullptr);
    EXPECT_EQ(PDF.Pages, 2);
    EXPECT_EQ(source.Rest(), "X\f");
}

/* ---- recording a macro body */

class MacroRecording : public InterpreterTest {
protected:
    /* Records bytes as the body of a definition started with the loop on
       source; returns what went into the body. */
    std::string Record(const std::string &bytes, std::string *rest = nullptr, int *stillRecording = nullptr)
    {
        Stream body = Stream();
        snprintf(body.Name, sizeof body.Name, "%s", Dir.Path("body").c_str());
        EXPECT_EQ(StreamOpen(&body, "wb", "test/body"), 1);
        ByteSource source(bytes);
        PCL.MacroRecording = 1;
        PCL_Interpret(&source.S, &body);
        if (stillRecording) *stillRecording = PCL.MacroRecording;
        if (body.File) StreamClose(&body);
        PCL.MacroRecording = 0;
        if (rest) *rest = source.Rest();
        return ReadFileBytes(Dir.Path("body"));
    }
};

TEST_F(MacroRecording, NormalisesSequencesAndStopsAtTheEndCommand)
{
    CommandCapture capture;
    std::string rest;
    int still = -1;
    std::string body = Record("Hi\r\n\x1b&l1o2A\x1b*c#5 0A\x1b" "E\x1b \x1b&f1Xafter", &rest, &still);
    EXPECT_EQ(body, "Hi\r\n\x1b&l1O\x1b&l2A\x1b*c50A\x1b" "E\x1b ");
    EXPECT_EQ(rest, "after");
    EXPECT_EQ(still, 0);
    EXPECT_TRUE(capture.Commands.empty());
}

TEST_F(MacroRecording, EndCommandWithValue01EndsTheDefinition)
{
    std::string rest;
    EXPECT_EQ(Record("x\x1b&f01Xy", &rest), "x");
    EXPECT_EQ(rest, "y");
}

TEST_F(MacroRecording, PartsAfterTheEndCommandAreExecuted)
{
    CommandCapture capture;
    std::string rest;
    EXPECT_EQ(Record("x\x1b&f1x5Yz", &rest), "x");
    std::vector<Dispatched> expected = {{"&f", "5", 'Y'}};
    EXPECT_EQ(capture.Commands, expected);
    EXPECT_EQ(rest, "z");
}

TEST_F(MacroRecording, PayloadBytesAreRecordedAsInput)
{
    /* The row after ESC * b # W is not known to be a payload while it is
       recorded; its ESC byte starts a sequence that is normalised. */
    EXPECT_EQ(Record("\x1b*b3Wa\x1b*c#1A\x1b&f1X"), "\x1b*b3Wa\x1b*c1A");
}

TEST_F(MacroRecording, UnterminatedPartIsRecordedWithoutATerminator)
{
    /* Replaying the body meets the same unfinished sequence as the job did;
       the previous part's terminator is not repeated. */
    EXPECT_EQ(Record("\x1b&l2\n\x1b&l1o3\n\x1b&f1X"), "\x1b&l2\n\x1b&l1O\x1b&l3\n");
}

TEST_F(MacroRecording, UniversalExitEndsTheRecordingAndTheRestIsInterpreted)
{
    std::string rest;
    int still = -1;
    EXPECT_EQ(Record("a\x1b%-12345X@PJL EOJ\r\n\x1b&f5Yb\x1b&l1O", &rest, &still), "a");
    EXPECT_EQ(still, 0);
    EXPECT_EQ(PCL.MacroId, 5);
    EXPECT_EQ(PDF_CurrentPage()->Landscape, 1);
    EXPECT_EQ(rest, "");
}

TEST_F(MacroRecording, EndOfInputEndsTheRecording)
{
    int still = -1;
    EXPECT_EQ(Record("abc\x1b&l1", nullptr, &still), "abc");
    EXPECT_EQ(still, 1);
}

} // namespace
