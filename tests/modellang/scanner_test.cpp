/*
 * Drives the scanner directly, without the parser. It sets the language mask, attaches a builder
 * and collector to parserState(), starts yylloc at 1.1-1.1, hands over the text and pulls tokens
 * from scannerLex until it returns 0. Each token is rendered as its tokenName, with the name or
 * number in parentheses and, on request, its span. The cases cover operator splitting, numbers,
 * unknown characters, comments, keyword renaming per language, newlines, positions, keyword lookup
 * and block-wise file reading. TearDown resets Scanner::instance() and parserState(), because scan
 * leaves them pointing at fixture members.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "modellang/grammar.hh"
#include "modellang/parser.h"
#include "modellang/scanner.h"
#include "parse_helpers.h"

using namespace KLOB;
using testing_support::errorText;
using testing_support::RecordingBuilder;
using testing_support::spanText;

namespace {

// Model masks join a syntax flag with LangModel. Property cases use LangProperty alone.
constexpr int32_t OldModel = LangOld | LangModel;
constexpr int32_t NewModel = LangNew | LangModel;

// Scans a whole text the way a parse would and renders the tokens.
class ScannerTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Without these resets the shared scanner and parserState() would keep pointers to this
        // fixture's builder and collector, which are destroyed with the fixture.
        Scanner::instance().reset();
        parserState().reset();
    }

    std::string scan(const std::string& text, int32_t language, bool withSpans = false)
    {
        Scanner::instance().language = language;
        parserState().builder = &builder;
        parserState().collector = &errors;
        // All four fields start at 1, as at the start of a parse, so the first token's span begins
        // at 1.1.
        yylloc.first_line = yylloc.first_column = yylloc.last_line = yylloc.last_column = 1;
        Scanner::instance().scanText(text.c_str());
        std::string tokens;
        // A token value of 0 means end of input.
        for (int token = scannerLex(); token != 0; token = scannerLex()) {
            if (!tokens.empty())
                tokens += ' ';
            tokens += tokenName(token);
            if (token == T_ID || token == T_TYPENAME)
                tokens += std::string("(") + yylval.text + ")";
            if (token == T_NAT)
                tokens += "(" + std::to_string(yylval.number) + ")";
            if (withSpans)
                tokens += "@" + spanText(SourcePosition{yylloc.first_line, yylloc.first_column, yylloc.last_line,
                                                        yylloc.last_column});
        }
        // Releases the buffer set up by scanText, so that the next scan can set up its own.
        Scanner::instance().deleteBuffer();
        return tokens;
    }

    RecordingBuilder builder;
    ErrorCollector errors;
};

struct LexCase
{
    std::string text;
    int32_t language;
    std::string tokens;
    std::string errors;
};

TEST_F(ScannerTest, LexesEdgeCases)
{
    const std::string name70(70, 'n');
    const std::string name63(63, 'n');
    // Starts with "while" but is 70 characters long, so no keyword matches it and it is not
    // renamed.
    const std::string renamed70 = "while" + std::string(65, 'w');
    const LexCase cases[] = {
        {"x-->y", NewModel, "T_ID(x) T_LEADSTO T_ID(y)", ""},
        {"x--y", NewModel, "T_ID(x) T_DECREMENT T_ID(y)", ""},
        {"a->b", NewModel, "T_ID(a) T_ARROW T_ID(b)", ""},
        {"a<?=b", NewModel, "T_ID(a) T_MIN T_ASSIGNMENT T_ID(b)", ""},
        {"a>?b", NewModel, "T_ID(a) T_MAX T_ID(b)", ""},
        {"a!==b", NewModel, "T_ID(a) T_NEQ T_ASSIGNMENT T_ID(b)", ""},
        {"a&&&b", NewModel, "T_ID(a) T_BOOL_AND '&' T_ID(b)", ""},
        {"!a", NewModel, "T_EXCLAM T_ID(a)", ""},
        {"+= -= *= /= %= |= &= ^= <<= >>= = :=", NewModel,
         "T_ASSPLUS T_ASSMINUS T_ASSMULT T_ASSDIV T_ASSMOD T_ASSOR T_ASSAND T_ASSXOR T_ASSLSHIFT T_ASSRSHIFT "
         "T_ASSIGNMENT T_ASSIGNMENT",
         ""},
        {"+ - * / % | ^ << >> || && < <= == != >= > ++ --", NewModel,
         "T_PLUS T_MINUS T_MULT T_DIV T_MOD T_OR T_XOR T_LSHIFT T_RSHIFT T_BOOL_OR T_BOOL_AND T_LT T_LEQ T_EQ "
         "T_NEQ T_GEQ T_GT T_INCREMENT T_DECREMENT",
         ""},
        {". , ; : { } [ ] ( ) ? '", NewModel, "'.' ',' ';' ':' '{' '}' '[' ']' '(' ')' '?' '''", ""},
        {"A<> A[] E<> E[] A<B E", NewModel, "T_AF T_AG T_EF T_EG T_ID(A) T_LT T_ID(B) T_ID(E)", ""},
        {"0x1f", NewModel, "T_NAT(0) T_ID(x1f)", ""},
        {"1.5", NewModel, "T_NAT(1) '.' T_NAT(5)", ""},
        {"007 2147483647 2147483648 99999999999999999999", NewModel,
         "T_NAT(7) T_NAT(2147483647) T_NAT(2147483647) T_NAT(2147483647)", ""},
        {"a#b x$ _y1", NewModel, "T_ID(a#b) T_ID(x$) T_ID(_y1)", ""},
        {"#depth", NewModel, "T_ERROR T_ID(depth)", "Unknown symbol @1.1-1.2"},
        {"$ \" @ ~ ` \x01 \xc3", NewModel, "T_ERROR T_ERROR T_ERROR T_ERROR T_ERROR T_ERROR T_ERROR",
         "Unknown symbol @1.1-1.2 | Unknown symbol @1.3-1.4 | Unknown symbol @1.5-1.6 | Unknown symbol @1.7-1.8 | "
         "Unknown symbol @1.9-1.10 | Unknown symbol @1.11-1.12 | Unknown symbol @1.13-1.14"},
        {"a\rb", NewModel, "T_ID(a) T_ERROR T_ID(b)", "Unknown symbol @1.2-1.3"},
        {"\\x", NewModel, "T_ERROR T_ID(x)", "Unknown symbol @1.1-1.2"},
        {"x =< y => z", OldModel, "T_ID(x) T_LEQ T_ID(y) T_GEQ T_ID(z)", ""},
        {"x =< y", NewModel, "T_ID(x) T_ERROR T_ID(y)", "Unknown symbol @1.3-1.5"},
        {"x => y", LangProperty, "T_ID(x) T_ERROR T_ID(y)", "Unknown symbol @1.3-1.5"},
        {"/* a // b */ c\n d */ e", NewModel, "T_ID(e)", ""},
        {"a /* x * / */ b", NewModel, "T_ID(a) T_ID(b)", ""},
        {"a /* /* */ b */", NewModel, "T_ID(a) T_ID(b) T_MULT T_DIV", ""},
        {"x /* never\nclosed", NewModel, "T_ID(x)", "Unclosed comment. @2.6-2.7"},
        {"x // rest */ y\nz", NewModel, "T_ID(x) T_ID(z)", ""},
        {"while for const deadlock quit commit", OldModel,
         "T_ID(_while) T_ID(_for) T_OLDCONST T_ID(_deadlock) "
         "T_ID(_quit) T_COMMIT",
         ""},
        {"while for const deadlock quit commit", NewModel,
         "T_WHILE T_FOR T_CONST T_ID(_deadlock) T_ID(_quit) "
         "T_COMMIT",
         ""},
        {"while const deadlock quit commit imply", LangProperty,
         "T_ID(_while) T_ID(_const) T_DEADLOCK T_QUIT T_ID(_commit) T_KW_IMPLY", ""},
        {"not or and true false", LangProperty, "T_KW_NOT T_KW_OR T_KW_AND T_TRUE T_FALSE", ""},
        {"int x clock Int", NewModel, "T_TYPENAME(int) T_ID(x) T_TYPENAME(clock) T_ID(Int)", ""},
        {"a\n\n\nb", LangProperty, "T_ID(a) '\\n' T_ID(b)", ""},
        {"a\n\n\nb", NewModel, "T_ID(a) T_ID(b)", ""},
        {"a\r\n\r\nb", LangProperty, "T_ID(a) '\\n' T_ID(b)", ""},
        {"a\n\r\nb", LangProperty, "T_ID(a) '\\n' '\\n' T_ID(b)", ""},
        {"a \\ \t\nb", LangProperty, "T_ID(a) T_ID(b)", ""},
        {"a // c \\\nb", LangProperty, "T_ID(a) '\\n' T_ID(b)", ""},
        {name70, NewModel, "T_ID(" + name63 + ")", ""},
    };
    for (const LexCase& c : cases) {
        // The fixture's collector is shared by every row, so it is emptied before each one.
        errors.clear();
        EXPECT_EQ(scan(c.text, c.language), c.tokens) << c.text;
        EXPECT_EQ(errorText(errors), c.errors) << c.text;
    }
    // A long name that is a keyword nowhere keeps 63 characters; a renamed
    // keyword cannot be longer than 13, so "_" plus the text always fits.
    EXPECT_EQ(scan(renamed70, OldModel), "T_ID(" + renamed70.substr(0, 63) + ")");
}

TEST_F(ScannerTest, LongTypeNamesAreCutTo63Characters)
{
    const std::string name(70, 't');
    // The scanner asks the attached builder, so adding the name here makes it a type name.
    builder.typeNames.insert(name);
    EXPECT_EQ(scan(name, NewModel), "T_TYPENAME(" + name.substr(0, 63) + ")");
}

TEST_F(ScannerTest, TracksPositionsAcrossTabsAndNewlines)
{
    // A tab counts as one column ("a\tb" puts b at 1.3). In property text the '\n' token runs from
    // the end of a to the start of b, 1.2-3.1, across both newlines.
    const LexCase cases[] = {
        {"ab  c", NewModel, "T_ID(ab)@1.1-1.3 T_ID(c)@1.5-1.6", ""},
        {"a\tb", NewModel, "T_ID(a)@1.1-1.2 T_ID(b)@1.3-1.4", ""},
        {"a\n  bc", NewModel, "T_ID(a)@1.1-1.2 T_ID(bc)@2.3-2.5", ""},
        {"/*\n\n*/x", NewModel, "T_ID(x)@3.3-3.4", ""},
        {"a\r\n\r\nb", NewModel, "T_ID(a)@1.1-1.2 T_ID(b)@3.1-3.2", ""},
        {"a \\\n b", NewModel, "T_ID(a)@1.1-1.2 T_ID(b)@2.2-2.3", ""},
        {"a\n\nb", LangProperty, "T_ID(a)@1.1-1.2 '\\n'@1.2-3.1 T_ID(b)@3.1-3.2", ""},
        {"x<<=y", NewModel, "T_ID(x)@1.1-1.2 T_ASSLSHIFT@1.2-1.5 T_ID(y)@1.5-1.6", ""},
    };
    for (const LexCase& c : cases)
        EXPECT_EQ(scan(c.text, c.language, true), c.tokens) << c.text;
}

TEST_F(ScannerTest, UnclosedCommentIsReportedOnceAndEndsTheInput)
{
    RecordingBuilder parseBuilder;
    ErrorCollector parseErrors;
    // The unclosed comment is reported once, at the last character of the input (1.16-1.17). The
    // parse still returns 0 with x declared, and y, which lies inside the comment, is never seen.
    EXPECT_EQ(readModelText("int x; /* int y;", &parseBuilder, &parseErrors, true, ParseDeclarations), 0);
    EXPECT_EQ(errorText(parseErrors), "Unclosed comment. @1.16-1.17");
    EXPECT_EQ(parseBuilder.trace(), "pushNamedType 0 int 0; declareVariable x 0 0; endVariableDeclaration");
}

TEST(Keywords, LookupAndReservedWords)
{
    ASSERT_NE(lookupKeyword("before_update", 13), nullptr);
    EXPECT_EQ(lookupKeyword("before_update", 13)->token, T_BEFORE);
    EXPECT_EQ(lookupKeyword("do", 2)->mask, LangNew);
    EXPECT_EQ(lookupKeyword("not", 3)->mask, LangOld | LangNew | LangProperty);
    EXPECT_EQ(lookupKeyword("d", 1), nullptr);
    // Only the first length characters are compared, so "dox" with length 2 finds "do".
    EXPECT_EQ(lookupKeyword("dox", 2)->token, T_DO);  // the length decides
    EXPECT_EQ(lookupKeyword("Int", 3), nullptr);
    EXPECT_EQ(lookupKeyword("int", 3), nullptr);  // type names are not keywords

    const int32_t xmlMask = LangOld | LangProperty;
    // isReservedWord checks a word against the given language mask: "while" is reserved under
    // LangNew but not under this mask.
    EXPECT_TRUE(isReservedWord("deadlock", xmlMask));
    EXPECT_TRUE(isReservedWord("commit", xmlMask));
    EXPECT_FALSE(isReservedWord("while", xmlMask));
    EXPECT_TRUE(isReservedWord("while", LangNew));
    EXPECT_FALSE(isReservedWord("x", LangOld | LangNew | LangProperty));
    // A flex yywrap that returns 1 reports that no further input follows the current buffer.
    EXPECT_EQ(scannerWrap(), 1);
}

// A file is read in blocks; lexemes that straddle or exceed a block still
// come out whole.
TEST(ScannerFile, ReadsInBlocksAndGrowsForLongLexemes)
{
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::string text = "process P() { state a; init a; }\n";
    // The 20000-character comment and, below, the 40000-character name are longer than one read
    // block, so the scanner must grow its buffer to keep each lexeme whole.
    text += "// " + std::string(20000, 'c') + "\n";
    for (int i = 0; i < 2000; ++i)
        text += "int v" + std::to_string(i) + ";\n";
    const std::string longName(40000, 'q');
    text += "int " + longName + "; system P;";
    std::fputs(text.c_str(), file);
    std::rewind(file);

    RecordingBuilder builder;
    ErrorCollector errors;
    EXPECT_EQ(readModelFile(file, &builder, &errors, true), 0);
    std::fclose(file);
    EXPECT_EQ(errorText(errors), "");
    ASSERT_GE(builder.calls.size(), 8u);
    EXPECT_EQ(builder.calls[builder.calls.size() - 4].text, "declareVariable " + longName.substr(0, 63) + " 0 0");
    EXPECT_EQ(builder.calls[builder.calls.size() - 4].span.firstLine, 2003);
    EXPECT_EQ(builder.calls.back().text, "modelEnd");
}

TEST(ScannerFile, ReadFailureLeavesTheParseAndTheNextParseStartsClean)
{
    // A stream opened for writing only fails on reading, so the scanner reports the flex input
    // error.
    FILE* file = std::fopen("/dev/null", "w");
    ASSERT_NE(file, nullptr);
    RecordingBuilder builder;
    ErrorCollector errors;
    try {
        readModelFile(file, &builder, &errors, true);
        ADD_FAILURE() << "expected a TypeException";
    } catch (const TypeException& failure) {
        // The flex read error reaches the caller as a TypeException with flex's message, and no
        // collector message is written for it.
        EXPECT_STREQ(failure.what(), "input in flex scanner failed");
    }
    std::fclose(file);
    EXPECT_EQ(parserState().builder, nullptr);
    EXPECT_EQ(parserState().collector, nullptr);

    RecordingBuilder next;
    // The collector from the failed parse is reused, and the next parse still starts cleanly.
    EXPECT_EQ(readModelText("x", &next, &errors, true, ParseExpression), 0);
    EXPECT_EQ(next.trace(), "pushIdentifier x");
}

}  // namespace
