#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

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
    char line[commandLineLimit + 1];
    std::size_t length = 0;
    EXPECT_TRUE(readLine(line, commandLineLimit, length));
    EXPECT_EQ(std::string(line, length), "last");
    EXPECT_FALSE(readLine(line, commandLineLimit, length));
    EXPECT_EQ(readRequestLine(), "");
}

TEST_F(Lines, ErrorReplyNeverCarriesARawNewline)
{
    feed("");
    writeErrorReply("two\nlines");
    EXPECT_EQ(out.str(), "error\ntwo lines\n.\n");
}

// What a handler left unread when memory ran out is read to its end, so the
// next command is where the client sent it; a request cut short by the end
// of input ends the skip there.
TEST_F(Lines, UnreadRequestPartsAreSkippedToTheirEnds)
{
    const std::string state = "0\n1\n.\n1\n0\n6\n.\n0\n1\n-4\n.\n.\n3\n.\n";
    struct Case
    {
        const char* name;
        RequestPart first;
        RequestPart second;
        bool firstRead;  // the handler read the first part before it failed
        std::string input;
        std::string rest;
    };
    const std::vector<Case> cases = {
        {"text block", RequestPart::TextBlock, RequestPart::None, false, "a\n.b\n.\nnext\n", "next\n"},
        {"option lines", RequestPart::OptionLines, RequestPart::None, false, "order 1\ntrace 0\n.\nnext\n", "next\n"},
        {"state text", RequestPart::StateText, RequestPart::None, false, state + "next\n", "next\n"},
        {"state and edges", RequestPart::StateText, RequestPart::EdgeList, false, state + "2\n0\n1\n2\n1\n.\nnext\n",
         "next\n"},
        {"edges after a read state", RequestPart::StateText, RequestPart::EdgeList, true, "0\n.\nnext\n", "next\n"},
        {"a bad edge count", RequestPart::EdgeList, RequestPart::None, false, "x\nnext\n", "next\n"},
        {"nothing expected", RequestPart::None, RequestPart::None, false, "next\n", "next\n"},
        {"a text block cut short", RequestPart::TextBlock, RequestPart::None, false, "a\nb", ""},
        {"a state text cut short", RequestPart::StateText, RequestPart::EdgeList, false, "0\n.\n1\n0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.input);
        expectRequest(c.first, c.second);
        if (c.firstRead)
            requestPartRead(c.first);
        skipUnreadRequest();
        std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rest, c.rest);
        // Skipped once: a second skip reads nothing.
        feed("next\n");
        skipUnreadRequest();
        EXPECT_EQ(readRequestLine(), "next");
    }
    feed("order 1\n.\n");
    expectRequest(RequestPart::OptionLines);
    forgetUnreadRequest();
    skipUnreadRequest();
    EXPECT_EQ(readRequestLine(), "order 1");
}

// A reply reaches the client whole at its commit, or not at all.
TEST_F(Lines, ComposedReplyGoesOutWholeOrNotAtAll)
{
    feed("");
    {
        ReplyComposition reply;
        serverOutput() << "ok\n";
        EXPECT_EQ(out.str(), "");
        serverOutput() << "1\n.\n";
        reply.commit();
    }
    EXPECT_EQ(out.str(), "ok\n1\n.\n");
    {
        ReplyComposition dropped;
        serverOutput() << "ok\npart";
    }
    EXPECT_EQ(out.str(), "ok\n1\n.\n");
    // With no composition open the client's stream is written at once.
    writeErrorReply("Out of memory");
    EXPECT_EQ(out.str(), "ok\n1\n.\nerror\nOut of memory\n.\n");
}
