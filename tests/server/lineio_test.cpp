#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "model/errors.h"
#include "server/lineio.h"
#include "server/replybuffer.h"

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
        // A count no reader takes: the skip ends at the request's ".", not
        // 2 * 9 lines into the requests that follow.
        {"an edge count too large", RequestPart::EdgeList, RequestPart::None, false, "9\n.\nnext\n1\n2\n",
         "next\n1\n2\n"},
        {"a huge edge count", RequestPart::EdgeList, RequestPart::None, false, "1000000000\n0\n.\nnext\n", "next\n"},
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

namespace {

// A chunk source for the composition that counts what it hands out and
// answers null (exhausted memory) from the chunk numbered refuseFrom on.
struct ChunkBudget
{
    static inline long handed = 0;
    static inline long refuseFrom = -1;
    static inline std::size_t bytes = 0;
    static void* take(std::size_t size)
    {
        if (refuseFrom >= 0 && handed >= refuseFrom)
            return nullptr;
        ++handed;
        bytes += size;
        return ::operator new(size);
    }
    static void start(long refuse)
    {
        handed = 0;
        bytes = 0;
        refuseFrom = refuse;
        setReplyChunkSource(take);
    }
};

class Composition : public StreamFixture
{
protected:
    void TearDown() override
    {
        setReplyChunkSource(nullptr);
        StreamFixture::TearDown();
    }

    // Lines of a long trace-like reply, numbered so a lost or doubled piece
    // shows, with values that do not repeat, so it deflates to many chunks.
    static std::string longReply(int lines)
    {
        std::string text = "ok\n";
        uint32_t value = 12345;
        for (int k = 0; k < lines; ++k) {
            value = value * 1103515245u + 12345u;
            text += "P0.l" + std::to_string(k) + " x<=" + std::to_string(value >> 8) + " n=" + std::to_string(k) + "\n";
        }
        return text + ".\n";
    }

    // Composes the text in pieces of several sizes, as the handlers write.
    static void compose(const std::string& text)
    {
        std::size_t at = 0;
        for (std::size_t piece = 1; at < text.size(); piece = piece % 300 + 7) {
            const std::size_t n = std::min(piece, text.size() - at);
            if (n == 1)
                serverOutput().put(text[at]);
            else
                serverOutput().write(text.data() + at, static_cast<std::streamsize>(n));
            at += n;
        }
    }
};

}  // namespace

// A reply many chunks long goes out whole, in order, and the composition
// holds no more than the reply and one chunk while it grows.
TEST_F(Composition, LongReplyIsWrittenWholeWithinItsOwnSize)
{
    feed("");
    const std::string text = longReply(40000);
    ASSERT_GT(text.size(), 8 * replyChunkBytes);
    ChunkBudget::start(-1);
    {
        ReplyComposition reply;
        compose(text);
        EXPECT_EQ(out.str(), "");
        reply.commit();
    }
    EXPECT_EQ(out.str(), text);
    EXPECT_LE(ChunkBudget::bytes, text.size() + replyChunkBytes + replyArenaBytes + 1024);
    // A second reply reuses the chunk that was kept, and is written alone.
    const long before = ChunkBudget::handed;
    {
        ReplyComposition reply;
        serverOutput() << "ok\n.\n";
        reply.commit();
    }
    EXPECT_EQ(ChunkBudget::handed, before);
    EXPECT_EQ(out.str(), text + "ok\n.\n");
}

// Memory that runs out in the middle of a reply, at whichever chunk, raises
// std::bad_alloc and nothing of that reply reaches the client; the next
// reply is composed and written as if nothing had happened.
TEST_F(Composition, ExhaustionPartWayWritesNothing)
{
    const std::string text = longReply(40000);
    feed("");
    // The composition's first chunk, kept between replies, is made by a
    // short reply first, so the count below is the same whichever test ran
    // before.
    {
        ReplyComposition reply;
        serverOutput() << "ok\n.\n";
        reply.commit();
    }
    out.str("");
    // How many blocks the reply takes: the last one is taken at the commit,
    // for the end of the deflated text.
    ChunkBudget::start(-1);
    {
        ReplyComposition reply;
        compose(text);
        reply.commit();
    }
    const long taken = ChunkBudget::handed;
    ASSERT_GT(taken, 6);
    for (long refuse : {0L, 1L, 2L, 5L, taken - 1}) {
        SCOPED_TRACE(refuse);
        feed("");
        out.str("");
        // The composition keeps its first chunk: refusal 0 is the next block.
        ChunkBudget::start(refuse);
        bool raised = false;
        try {
            ReplyComposition reply;
            compose(text);
            reply.commit();
        } catch (const std::bad_alloc&) {
            raised = true;
        }
        EXPECT_TRUE(raised);
        EXPECT_EQ(out.str(), "");
        ChunkBudget::start(-1);
        {
            ReplyComposition reply;
            serverOutput() << "ok\nT\n.\n";
            reply.commit();
        }
        EXPECT_EQ(out.str(), "ok\nT\n.\n");
    }
}
