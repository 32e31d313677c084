/*
 * Checks the model-language parser end to end: the return code and joined error messages of each
 * parse mode, the builder call traces, the parser stack limit, the reset of shared parser state
 * between parses, how builder exceptions are handled, property files, and a seeded fuzz run. Most
 * cases go through parseModel or parseProperties, which give back a ParseOutcome holding result,
 * errors and trace. Others call readModelText, readPropertyText or a file reader with their own
 * RecordingBuilder and ErrorCollector. Several tests read parserState() after a parse returns, so
 * they depend on each parse clearing builder and collector on every exit path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "modellang/builder.h"
#include "modellang/parser.h"
#include "parse_helpers.h"

using namespace KLOB;
using testing_support::errorText;
using testing_support::parseModel;
using testing_support::ParseOutcome;
using testing_support::parseProperties;
using testing_support::RecordingBuilder;
using testing_support::spanText;

namespace {

struct MessageCase
{
    bool newSyntax;
    // Held as a plain int so the table can also carry values outside the named Parse* modes, such
    // as 12 and -1, which give a syntax error on the first token.
    int mode;
    std::string text;
    // Expected return value: 0 or -1 in most rows, and for ParseParameters a count, e.g. 2 for
    // "int a, bool &b".
    int result;
    // Each message is "text @firstLine.firstColumn-lastLine.lastColumn", and the messages are
    // joined by " | ". For "int x = ;" the ';' is the ninth character, so its span is @1.9-1.10
    // and the end column lies one past the token.
    std::string errors;
};

TEST(ParserMessages, ResultsAndMessages)
{
    // A parse that recovers and reaches the end of its text still returns 0 while it records the
    // message, as "int x = ; int y;" shows, so both result and errors are compared. An error at
    // $end is placed at the span of the last token read: "x >" gives @1.3-1.4.
    const MessageCase cases[] = {
        {true, ParseParameters, "int a, bool &b", 2, ""},
        {true, ParseParameters, "", -1, "syntax error, unexpected $end, expecting T_STRUCT or T_TYPENAME @1.1-1.1"},
        {true, ParseDeclarations, "int x = ; int y;", 0, "syntax error, unexpected ';' @1.9-1.10"},
        {true, ParseGuard, "x >", -1, "syntax error, unexpected $end @1.3-1.4"},
        {true, ParseSystem, "system P Q;", 0,
         "syntax error, unexpected T_ID, expecting ';' or ',' @1.10-1.11 | ';' expected @1.10-1.11"},
        {true, ParseSystem, "P;", -1,
         "syntax error, unexpected T_ID, expecting T_CHAN_PRIORITY or T_PROC_PRIORITY or T_SYSTEM @1.1-1.2 | "
         "'system' expected @1.1-1.2"},
        {true, ParseDeclarations, "int x =< 3;", 0,
         "Unknown symbol @1.7-1.9 | syntax error, unexpected T_ERROR, expecting ';' or ',' @1.7-1.9"},
        {true, ParseExpression, "a b", -1, "syntax error, unexpected T_ID, expecting $end @1.3-1.4"},
        {true, 12, "x", -1, "syntax error, unexpected T_ID @1.1-1.2"},
        {true, -1, "", -1, "syntax error, unexpected $end @1.1-1.1"},
        // Within three shifted tokens after an error no new one is reported...
        {true, ParseDeclarations, "int a = 1 ) ) ; int b;", 0,
         "syntax error, unexpected ')', expecting ';' or ',' @1.11-1.12"},
        // ...but after them it is.
        {true, ParseDeclarations, "int a = ); int b; int c = ); int d;", 0,
         "syntax error, unexpected ')' @1.9-1.10 | syntax error, unexpected ')' @1.27-1.28"},
        // The scanner reports a bad character even while the parser recovers.
        {true, ParseDeclarations, "int x = 1 $ 2 @ 3; int y;", 0,
         "Unknown symbol @1.11-1.12 | syntax error, unexpected T_ERROR, expecting ';' or ',' @1.11-1.12 | "
         "Unknown symbol @1.15-1.16"},
        // A property list read as a model text: newlines are blanks there.
        {true, ParseProperties, "E<> x\nA[] y", -1, "syntax error, unexpected T_AG, expecting $end @2.1-2.4"},
        {true, ParseProperties, "E<> quit", 0, ""},
    };
    // Streaming c.text into each expectation names the failing row in the output.
    for (const MessageCase& c : cases) {
        ParseOutcome outcome = parseModel(c.text, c.newSyntax, c.mode);
        EXPECT_EQ(outcome.result, c.result) << c.text;
        EXPECT_EQ(outcome.errors, c.errors) << c.text;
    }
    // Recovery drops the broken declaration after its type: x never reaches declareVariable, while
    // "int y;" produces its full sequence.
    EXPECT_EQ(parseModel("int x = ; int y;", true, ParseDeclarations).trace,
              "pushNamedType 0 int 0; pushNamedType 0 int 0; declareVariable y 0 0; endVariableDeclaration");
    // In a model parse "quit" is scanned as the renamed identifier _quit (see the scanner tests),
    // so no requestQuit call appears. The second addProperty argument is the property's line.
    EXPECT_EQ(parseModel("E<> quit", true, ParseProperties).trace, "pushIdentifier _quit; addProperty 60 1");
}

TEST(ParserMessages, PropertyErrors)
{
    ParseOutcome bad = parseProperties("E<> x ==\nA[] y");
    EXPECT_EQ(bad.result, -1);
    EXPECT_EQ(bad.errors, "syntax error, unexpected '\\n' @1.9-2.1");
    ParseOutcome end = parseProperties("E<>");
    EXPECT_EQ(end.result, -1);
    EXPECT_EQ(end.errors, "syntax error, unexpected $end @1.1-1.4");
}

TEST(ParserStack, DeepNestingOverflowsCleanly)
{
    // Only the parentheses nest; they reach the builder as nothing, which leaves the trace at a
    // single pushIdentifier.
    auto nested = [](int depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); };
    ParseOutcome fine = parseModel(nested(150), true, ParseExpression);
    EXPECT_EQ(fine.result, 0);
    EXPECT_EQ(fine.errors, "");
    EXPECT_EQ(fine.trace, "pushIdentifier a");

    ParseOutcome deep = parseModel(nested(200), true, ParseExpression);
    EXPECT_EQ(deep.result, -1);
    // The overflow is reported at the 198th '(' while it is being shifted, so the stack limit lies
    // between these two depths.
    EXPECT_EQ(deep.errors, "parser stack overflow @1.198-1.199");

    ParseOutcome negations = parseProperties("E<> " + std::string(500, '!') + "a");
    EXPECT_EQ(negations.result, -1);
    // rfind(prefix, 0) == 0 checks only that the message starts with the overflow text, wherever
    // it is placed.
    EXPECT_EQ(negations.errors.rfind("parser stack overflow", 0), 0u);
}

TEST(ParserState, EveryParseStartsFresh)
{
    RecordingBuilder first;
    ErrorCollector errors;
    EXPECT_EQ(readModelText("\n\n  x", &first, &errors, true, ParseExpression), 0);
    EXPECT_EQ(spanText(first.calls[0].span), "3.3-3.4");
    // The collector is attached once per parse and is the one that was passed in.
    EXPECT_EQ(first.attachCount, 1);
    EXPECT_EQ(first.errors, &errors);

    RecordingBuilder second;
    EXPECT_EQ(readModelText("y", &second, &errors, true, ParseExpression), 0);
    EXPECT_EQ(spanText(second.calls[0].span), "1.1-1.2");

    // A property parse scans newlines as tokens, a model parse after it not.
    RecordingBuilder properties;
    EXPECT_EQ(readPropertyText("E<> a\nE<> b", &properties, &errors), 0);
    EXPECT_EQ(properties.trace(), "pushIdentifier a; addProperty 60 1; pushIdentifier b; addProperty 60 2");
    RecordingBuilder model;
    // The newline between a and "+ b" is a blank here, so the scanner's newline mode is not left
    // over from the property parse.
    EXPECT_EQ(readModelText("a\n+ b", &model, &errors, true, ParseExpression), 0);
    EXPECT_EQ(model.trace(), "pushIdentifier a; pushIdentifier b; makeBinary 0");
    EXPECT_FALSE(errors.hasErrors());

    // The builder and the collector are never left behind, property parses
    // included, and an error of an earlier parse leaves no position behind.
    EXPECT_EQ(parserState().builder, nullptr);
    EXPECT_EQ(parserState().collector, nullptr);
    readModelText("a b", &model, &errors, true, ParseExpression);
    // The failed parse records b, the second token, as its last error position.
    EXPECT_EQ(spanText(parserState().lastErrorPosition), "1.3-1.4");
    readPropertyText("E<> a", &properties, &errors);
    EXPECT_EQ(parserState().builder, nullptr);
    EXPECT_EQ(parserState().collector, nullptr);
    // After the clean property parse the position is back at 1.1-1.1, so the reset covers it too.
    EXPECT_EQ(spanText(parserState().lastErrorPosition), "1.1-1.1");
}

// A recovery message that needs no syntax error of its own (a stray ";" in
// an old parameter list) is placed at the start of its text, never at an
// error of an earlier one.
TEST(ParserState, RecoveryMessagesNeverPointIntoEarlierTexts)
{
    RecordingBuilder builder;
    ErrorCollector earlier;
    readModelText("\n\nint x = ;", &builder, &earlier, true, ParseDeclarations);
    EXPECT_EQ(errorText(earlier), "syntax error, unexpected ';' @3.9-3.10");
    ErrorCollector errors;
    // An old-syntax parameter parse of "int a;" returns 1, the parameter count. Its recovery
    // message is placed at 1.1-1.1, not at 3.9-3.10 from the previous parse.
    EXPECT_EQ(readModelText("int a;", &builder, &errors, false, ParseParameters), 1);
    EXPECT_EQ(errorText(errors), "one more parameter declaration expected @1.1-1.1");
}

// The last source of an edge list outlives the parse that set it.
TEST(ParserState, LastSourceSurvivesBetweenParses)
{
    RecordingBuilder builder;
    ErrorCollector errors;
    readModelText("process P() { state a, b; init a; trans a -> b {}; } system P;", &builder, &errors, true,
                  ParseModel);
    // EXPECT_STREQ reads lastSource as a C string, and that string is still set after
    // readModelText has returned.
    EXPECT_STREQ(parserState().lastSource, "a");
}

TEST(ParserBuilderErrors, TypeExceptionsAreRecordedAtTheRuleSpan)
{
    RecordingBuilder builder;
    // log records each call before it throws, so the failing calls still appear in the trace.
    builder.failing = {"pushIdentifier", "declareVariable"};
    ErrorCollector errors;
    EXPECT_EQ(readModelText("int v = a + b;", &builder, &errors, true, ParseDeclarations), 0);
    EXPECT_EQ(builder.trace(),
              "pushNamedType 0 int 0; pushIdentifier a; pushIdentifier b; makeBinary 0; declareVariable v 0 1; "
              "endVariableDeclaration");
    // Each TypeException becomes a message at the span of the rule being reduced. declareVariable
    // covers "v = a + b", columns 5 to 14, and parsing goes on after each failure, as the later
    // makeBinary shows.
    EXPECT_EQ(errorText(errors),
              "pushIdentifier failed @1.9-1.10 | pushIdentifier failed @1.13-1.14 | declareVariable failed @1.5-1.14");
}

TEST(ParserBuilderErrors, OtherExceptionsLeaveTheParse)
{
    AbstractBuilder refusing;
    ErrorCollector errors;
    // NotSupportedException is not turned into a message: it leaves readModelText, whose state is
    // still cleared.
    EXPECT_THROW(readModelText("1 + 2", &refusing, &errors, true, ParseExpression), NotSupportedException);
    EXPECT_EQ(parserState().builder, nullptr);
    EXPECT_EQ(parserState().collector, nullptr);
    // The next parse is not disturbed by what the failed one left.
    EXPECT_EQ(parseModel("x + 1", true, ParseExpression).trace, "pushIdentifier x; pushInteger 1; makeBinary 0");
}

TEST(ParserFiles, PropertyAndModelFiles)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("E<> a\n\nA[] b --> c\n", file);
    std::rewind(file);
    RecordingBuilder builder;
    ErrorCollector errors;
    EXPECT_EQ(readPropertyFile(file, &builder, &errors), -1);
    EXPECT_EQ(errorText(errors), "syntax error, unexpected T_LEADSTO, expecting $end @3.7-3.10");
    std::fclose(file);

    file = std::tmpfile();
    std::fputs("E<> a\n\nb --> c\n", file);
    std::rewind(file);
    RecordingBuilder fine;
    ErrorCollector none;
    EXPECT_EQ(readPropertyFile(file, &fine, &none), 0);
    EXPECT_EQ(fine.trace(), "pushIdentifier a; addProperty 60 1; pushIdentifier b; pushIdentifier c; "
                            "addProperty 64 3");
    std::fclose(file);
}

// Random token strings and cut-off valid texts, in every mode and syntax:
// the parse always ends, with 0 or -1, and -1 always comes with an error.
TEST(ParserFuzz, RandomTextsNeverBreakTheParser)
{
    // These are single lexemes and fragments: comment openers, a newline, a backslash-newline and
    // CRLF, plus 2147483648, one past the int32 maximum.
    const std::vector<std::string> lexemes = {
        "int",
        "bool",
        "clock",
        "chan",
        "x",
        "y",
        "P",
        "Q",
        "0",
        "7",
        "2147483648",
        "(",
        ")",
        "[",
        "]",
        "{",
        "}",
        ";",
        ",",
        ":",
        "?",
        "!",
        ".",
        "'",
        "&",
        "=",
        ":=",
        "+=",
        "<<=",
        "+",
        "-",
        "*",
        "/",
        "%",
        "<",
        "<=",
        "==",
        "!=",
        ">=",
        ">",
        "=<",
        "=>",
        "&&",
        "||",
        "<?",
        ">?",
        "++",
        "--",
        "->",
        "-->",
        "and",
        "or",
        "not",
        "imply",
        "true",
        "false",
        "const",
        "urgent",
        "broadcast",
        "meta",
        "struct",
        "typedef",
        "process",
        "state",
        "commit",
        "init",
        "trans",
        "guard",
        "sync",
        "assign",
        "system",
        "for",
        "while",
        "do",
        "if",
        "else",
        "return",
        "before_update",
        "after_update",
        "chan_priority",
        "proc_priority",
        "progress",
        "E<>",
        "A[]",
        "E[]",
        "A<>",
        "deadlock",
        "quit",
        "\n",
        "/*",
        "*/",
        "//",
        "@",
        "#",
        "\\\n",
        "\r\n",
    };
    const std::vector<std::string> valid = {
        "const int[0,5] a[3] = 1, b; typedef struct { int a; bool b[2]; } T; int f(int &x) { return x; }",
        "process P(int a) { state s0, s1 {x<5}; commit s1; init s0; trans s0 -> s1 { guard g; sync c!; "
        "assign u; }, -> s0 {}; } Q = P(3); system P, Q;",
        "void f() { for (i = 0; i < 3; i++) { if (a) b(); else c = d ? e : f; } while (x) do ; while (y); }",
        "E<> x == 1\n\nA[] not deadlock\np --> q imply r\nquit",
    };
    // The fixed seed makes mt19937 produce the same 10000 texts on every run, so a failure can be
    // reproduced.
    std::mt19937 random(12345);
    for (int i = 0; i < 10000; ++i) {
        std::string text;
        if (i % 4 == 0) {
            const std::string& source = valid[random() % valid.size()];
            // random() % (size + 1) picks a cut from 0 up to the whole text, so both the empty
            // text and the full text can occur.
            text = source.substr(0, random() % (source.size() + 1));
        } else {
            // Up to 29 lexemes; each one gets a following blank only two times in three, so
            // neighbours can merge into other tokens, e.g. "<" and "=" into "<=".
            int length = static_cast<int>(random() % 30);
            for (int k = 0; k < length; ++k)
                text += lexemes[random() % lexemes.size()] + (random() % 3 == 0 ? "" : " ");
        }
        // Modes 0 to 12 are drawn, and 12 is sent to parseProperties, where newSyntax plays no
        // part.
        int mode = static_cast<int>(random() % 13);
        bool newSyntax = random() % 2 == 0;
        ParseOutcome outcome = mode == 12 ? parseProperties(text) : parseModel(text, newSyntax, mode);
        // Only a parameter parse may return a positive value, its count.
        ASSERT_TRUE(outcome.result == 0 || outcome.result == -1 || (mode == ParseParameters && outcome.result > 0))
            << text;
        if (outcome.result == -1) {
            ASSERT_FALSE(outcome.errors.empty()) << text;
        }
    }
}

}  // namespace
