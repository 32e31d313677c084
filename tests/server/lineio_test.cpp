#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "model/errors.h"
#include "server/lineio.h"

namespace {

// Points the server's streams at strings for one test.
class StreamFixture : public ::testing::Test
{
protected:
    void feed(const std::string& text)
    {
        in.str(text);
        in.clear();
        setServerStreams(in, out);
    }
    void TearDown() override { setServerStreams(std::cin, std::cout); }

    std::istringstream in;
    std::ostringstream out;
};

using TextBlock = StreamFixture;
using Lines = StreamFixture;

}  // namespace

TEST(ParseInteger, ReadsLikePercentD)
{
    struct Case
    {
        const char* line;
        int32_t value;
    };
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"  -17", -17},
        {"+5", 5},
        {"12abc", 12},
        {"\t7 8", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"007", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseInteger(c.line), c.value) << c.line;
}

TEST(ParseInteger, RefusesLinesWithoutNumber)
{
    for (const char* line : {"", "   ", "x1", "-", "+ 1", "2147483648", "-2147483649", "99999999999999999999"}) {
        try {
            parseInteger(line);
            ADD_FAILURE() << "accepted '" << line << "'";
        } catch (const ProtocolError& e) {
            EXPECT_STREQ(e.what(), "Bad integer value") << line;
        }
    }
}

TEST(ParseBoolean, AcceptsFourCharacters)
{
    EXPECT_TRUE(parseBoolean('T'));
    EXPECT_TRUE(parseBoolean('1'));
    EXPECT_FALSE(parseBoolean('F'));
    EXPECT_FALSE(parseBoolean('0'));
    for (char c : {'t', 'f', 'x', ' ', '2'})
        EXPECT_THROW(parseBoolean(c), ProtocolError) << c;
}

TEST_F(TextBlock, CopiesUpToDotLineWithCarriageReturnsSkipped)
{
    struct Case
    {
        const char* input;
        bool ok;
        const char* text;
        const char* rest;
    };
    const Case cases[] = {
        {"<nta>\n</nta>\n.\nversion\n", true, "<nta>\n</nta>\n", "version\n"},
        {"a\r\nb\r\n.\r\nnext", true, "a\nb\n", "next"},
        // A "." right after the command line does not end the block.
        {".\nx\n.\n", true, ".\nx\n", ""},
        {"\n.\n", true, "\n", ""},
        {"abc\n.", false, nullptr, nullptr},
        {"ab", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        feed(c.input);
        std::string text;
        ASSERT_EQ(readTextBlock(text), c.ok) << c.input;
        if (c.ok) {
            EXPECT_EQ(text, c.text);
            std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(rest, c.rest);
        }
    }
}

TEST_F(Lines, LongLinesKeepTheirStartAndDropTheRest)
{
    std::string input(150, 'a');
    input += "\nnext\nlast";
    feed(input);
    EXPECT_EQ(readRequestLine(), std::string(requestLineLimit, 'a'));
    EXPECT_EQ(readRequestLine(), "next");
    std::string line;
    EXPECT_TRUE(readLine(line, commandLineLimit));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(readLine(line, commandLineLimit));
    EXPECT_EQ(readRequestLine(), "");
}

TEST_F(Lines, ErrorReplyNeverCarriesARawNewline)
{
    feed("");
    writeErrorReply("two\nlines");
    EXPECT_EQ(out.str(), "error\ntwo lines\n.\n");
}
