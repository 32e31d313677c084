#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "server/replybuffer.h"

namespace {

// Composes text in a reply buffer as the handlers do, through a stream, and
// tells whether exactly that text goes out; else what went wrong.
::testing::AssertionResult writtenWhole(const std::string& text)
{
    ReplyBuffer buffer;
    std::ostream composing(&buffer);
    composing.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::ostringstream written;
    try {
        buffer.writeTo(written);
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure()
               << "raised \"" << e.what() << "\" after " << written.str().size() << " of " << text.size() << " bytes";
    }
    const std::string out = written.str();
    if (out == text)
        return ::testing::AssertionSuccess();
    const std::size_t common =
        static_cast<std::size_t>(std::mismatch(out.begin(), out.end(), text.begin(), text.end()).first - out.begin());
    return ::testing::AssertionFailure() << out.size() << " bytes written of " << text.size() << ", the first "
                                         << common << " right";
}

// Where each deflation of a staged chunk but the last leaves the deflated
// text, counted back from the end of the chunk it ends in (0: it fills the
// chunk exactly).  The buffer deflates each full staging chunk as it
// overflows, with the same settings, so the ends are the same.
std::vector<std::size_t> flushEndsBeforeChunkEnd(const std::string& text)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, replyDeflateLevel, Z_DEFLATED, replyWindowBits, replyMemoryLevel, Z_DEFAULT_STRATEGY),
              Z_OK);
    std::vector<unsigned char> sink(replyChunkBytes * 2);
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at + replyChunkBytes < text.size(); at += replyChunkBytes) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + at));
        z.avail_in = static_cast<uInt>(replyChunkBytes);
        while (z.avail_in != 0) {
            z.next_out = sink.data();
            z.avail_out = static_cast<uInt>(sink.size());
            deflate(&z, Z_NO_FLUSH);
        }
        const std::size_t into = z.total_out % replyChunkBytes;
        ends.push_back(into == 0 ? 0 : replyChunkBytes - into);
    }
    deflateEnd(&z);
    return ends;
}

// Bytes that do not deflate, then from `letters` on characters of a
// 64-letter alphabet into the second chunk, then blanks.  The more random
// bytes, the longer the deflated text at the end of the second chunk's
// deflation, by about a bit per byte: a sweep of `letters` moves that end
// over a chunk's last bytes one at a time.
std::string incompressibleUpTo(std::size_t letters)
{
    std::mt19937 draw(56);
    std::string text(2 * replyChunkBytes + 10, ' ');
    for (std::size_t k = 0; k < replyChunkBytes + 2000; ++k) {
        const uint32_t value = draw();
        text[k] = k < letters ? static_cast<char>(value & 0xff) : static_cast<char>(' ' + (value & 63));
    }
    return text;
}

// A trace-like text of about `bytes` bytes, cut to exactly that.
std::string traceLike(std::size_t bytes)
{
    std::string text;
    uint32_t value = 7;
    for (int k = 0; text.size() < bytes; ++k) {
        value = value * 1103515245u + 12345u;
        text +=
            "P" + std::to_string(k % 5) + ".l" + std::to_string(k % 17) + " x<=" + std::to_string(value >> 20) + "\n";
    }
    text.resize(bytes);
    return text;
}

}  // namespace

// A deflation that ends on one of a chunk's last bytes, or exactly at its
// end, is followed by the next one in the same chunk or a fresh one; the
// text goes out byte for byte either way.
TEST(ReplyBuffer, DeflatedTextEndingOnAChunksLastBytesGoesOutWhole)
{
    std::set<std::size_t> reached;
    for (std::size_t letters = replyChunkBytes - 3680; letters <= replyChunkBytes - 3620; ++letters) {
        const std::string text = incompressibleUpTo(letters);
        for (std::size_t before : flushEndsBeforeChunkEnd(text))
            reached.insert(before);
        ASSERT_TRUE(writtenWhole(text)) << "random bytes up to " << letters;
    }
    for (std::size_t before = 0; before <= 5; ++before)
        EXPECT_EQ(reached.count(before), 1u) << "no deflation ended " << before << " bytes before a chunk's end";
}

// Text that deflates well, of lengths around each of the first staging
// chunks' ends, and around the length that fills two deflated chunks.
TEST(ReplyBuffer, TextOfEveryLengthAroundAChunkGoesOutWhole)
{
    std::vector<std::size_t> lengths;
    for (std::size_t chunks = 1; chunks <= 3; ++chunks)
        for (std::size_t n = chunks * replyChunkBytes - 3; n <= chunks * replyChunkBytes + 3; ++n)
            lengths.push_back(n);
    for (std::size_t n : lengths) {
        const std::string text = traceLike(n);
        ASSERT_TRUE(writtenWhole(text)) << n << " bytes";
    }
    for (std::size_t letters : {std::size_t(0), replyChunkBytes + 2000}) {
        const std::string text = incompressibleUpTo(letters);
        ASSERT_TRUE(writtenWhole(text)) << "random bytes up to " << letters;
    }
}
