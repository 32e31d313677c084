/*
 * Checks the error classes: messages are formatted printf-style and cut to 255 characters,
 * InputError keeps its text without formatting, and each class can be caught as std::exception
 * with its message.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/errors.h"

TEST(Errors, LongMessageKeepsFirst255Characters)
{
    std::string text(300, 'a');
    // Passing the text through "%s" makes this a test of truncation, not of format characters.
    Bug bug("%s", text.c_str());
    EXPECT_EQ(std::string(bug.what()), std::string(255, 'a'));
}

TEST(Errors, FormatsArguments)
{
    ProtocolError error("%s: Unknown command", "hello");
    EXPECT_STREQ(error.what(), "hello: Unknown command");
    RuntimeError limit("Cannot handle systems with more than %d locations", 65535);
    EXPECT_STREQ(limit.what(), "Cannot handle systems with more than 65535 locations");
}

TEST(Errors, InputErrorCopiesTextVerbatim)
{
    std::string exact(255, 'x');
    EXPECT_EQ(std::string(InputError(exact.c_str()).what()), exact);
    std::string longer = exact + "y";
    // One character past 255 is dropped, as with the formatted errors.
    EXPECT_EQ(std::string(InputError(longer.c_str()).what()), exact);
    EXPECT_STREQ(InputError("100% %s %d").what(), "100% %s %d");
}

TEST(Errors, AllDeriveFromStdException)
{
    auto message = [](auto&& error) -> std::string {
        try {
            throw error;
        } catch (const std::exception& e) {
            return e.what();
        }
    };
    EXPECT_EQ(message(Bug("b")), "b");
    EXPECT_EQ(message(CannotEvaluateExpression("c")), "c");
    EXPECT_EQ(message(SystemException("s")), "s");
    EXPECT_EQ(message(InvalidOptionsException("i")), "i");
    EXPECT_EQ(message(InputError("in")), "in");
}
