/*
 * Tests the server's fixed lookup tables for commands and option keys, the check those tables'
 * placement must pass, and how the guard around a handler turns each kind of exception into an
 * error reply. The fixture points the server's streams at string streams and resets the server
 * globals before and after each test, so options stored by one test never reach another.
 * Exceptions the guard treats as fatal are run in a forked child, because the guard ends that
 * process with status 1. Whole sessions go through runCommandLoop, which answers a greeting before
 * the first request.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "model/errors.h"
#include "server/commands.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/options.h"
#include "server/perfecthash.h"

TEST(LookupCommand, FindsEveryCommandAndNothingElse)
{
    struct Case
    {
        const char* word;
        CommandCode code;
    };
    const Case cases[] = {
        {"newXMLSystem2", CommandNewXMLSystem2},
        {"syntaxCheck", CommandSyntaxCheck},
        {"getInitialState", CommandGetInitialState},
        {"getTransitions", CommandGetTransitions},
        {"modelCheck", CommandModelCheck},
        {"setOptions", CommandSetOptions},
        {"startState", CommandStartState},
        {"quit", CommandQuit},
        {"version", CommandVersion},
        {"getSuccessor", CommandGetSuccessor},
        {"getOptionsInfo", CommandGetOptionsInfo},
    };
    for (const Case& c : cases) {
        // The lookup gets the word and its length, not a terminated string, so each case passes
        // strlen of the word.
        const CommandEntry* entry = lookupCommand(c.word, std::strlen(c.word));
        ASSERT_NE(entry, nullptr) << c.word;
        EXPECT_EQ(entry->code, c.code);
        // Of these codes, only quit has no handler in its entry.
        EXPECT_EQ(entry->handler == nullptr, c.code == CommandQuit);
    }
    // Near misses: a prefix, other letter cases, a trailing space, one letter more or less. Each
    // lands in some slot, so the lookup must compare the whole word and not just trust the hash.
    for (const char* word : {"", "qui", "Quit", "QUIT", "quitt", "versioN", "version ", "getInitialStates",
                             "modelcheck", "getSuccessors", "zzzz"})
        EXPECT_EQ(lookupCommand(word, std::strlen(word)), nullptr) << word;
}

TEST(LookupOption, FindsEveryKeyAndNothingElse)
{
    struct Case
    {
        const char* key;
        OptionType type;
    };
    const Case cases[] = {
        {"order", OptionOrder},           {"reduction", OptionReduction}, {"representation", OptionRepresentation},
        {"reuse", OptionReuse},           {"trace", OptionTrace},         {"normalise", OptionNormalise},
        {"zoneFormat", OptionZoneFormat}, {"storeFlag", OptionStoreFlag},
    };
    for (const Case& c : cases) {
        const OptionEntry* entry = lookupOption(c.key, std::strlen(c.key));
        ASSERT_NE(entry, nullptr) << c.key;
        EXPECT_EQ(entry->type, c.type);
    }
    // "normalize" and "zoneformat" differ from real keys only in spelling or case, so each must be
    // compared in full.
    for (const char* key : {"", "ord", "Order", "orders", "normalize", "zoneformat", "representations", "trac"})
        EXPECT_EQ(lookupOption(key, std::strlen(key)), nullptr) << key;
}

namespace {

struct NamedEntry
{
    const char* name;
};

// Hash value of the character at the checked position: 'a' gives 0 and any other character 1, so
// "xa" and "xb" get neighbouring slots.
constexpr std::size_t secondCharacterValue(unsigned char c)
{
    return c == 'a' ? 0 : 1;
}

}  // namespace

// The check the tables' static_asserts run: a key the lookup would not find
// where it is, and constants under which the lookup would read past the end
// of a short word, are refused.
TEST(PerfectHashPlaced, RefusesATableTheLookupWouldMiss)
{
    // "xa" at 2 + value('a'), "xb" at 2 + value('b').
    constexpr NamedEntry table[] = {{""}, {""}, {"xa"}, {"xb"}};
    // The arguments after the table are the shortest key length, the longest key length and the
    // checked character position. A slot is the length plus the value, so "xa" gives 2 + 0 = 2.
    EXPECT_TRUE(perfectHashPlaced(table, 2, 2, 1, secondCharacterValue));
    constexpr NamedEntry swapped[] = {{""}, {""}, {"xb"}, {"xa"}};
    // Here "xb" sits in slot 2 but hashes to 2 + 1 = 3, so the lookup would miss it.
    EXPECT_FALSE(perfectHashPlaced(swapped, 2, 2, 1, secondCharacterValue));
    EXPECT_FALSE(perfectHashPlaced(table, 3, 3, 1, secondCharacterValue)) << "a key shorter than the shortest";
    EXPECT_FALSE(perfectHashPlaced(table, 1, 1, 1, secondCharacterValue)) << "a key longer than the longest";
    // Every key is long enough, but a one-character word has no character at 1.
    EXPECT_FALSE(perfectHashPlaced(table, 1, 2, 1, secondCharacterValue)) << "position not below the shortest length";
}

namespace {

class ServerFixture : public ::testing::Test
{
protected:
    void SetUp() override { resetServerGlobals(); }
    void TearDown() override
    {
        // Restored before the reset so the server's streams no longer refer to this fixture's
        // string streams once it is destroyed.
        setServerStreams(std::cin, std::cout);
        resetServerGlobals();
    }
    // Runs one handler in the guard over `input`; answers the reply.
    std::string guarded(void (*handler)(void*), const std::string& input = "")
    {
        in.str(input);
        // Clears the end-of-file flag left by the previous read, which would otherwise stop the
        // new input from being read.
        in.clear();
        out.str("");
        setServerStreams(in, out);
        // The guard returns true for every exception this helper is used with; the fatal ones go
        // through runGuardInChild instead.
        EXPECT_TRUE(runGuarded(handler, nullptr));
        return out.str();
    }
    std::string session(const std::string& input)
    {
        in.str(input);
        in.clear();
        out.str("");
        setServerStreams(in, out);
        // The input has no quit, so the loop ends at end of input, and 0 is expected there.
        EXPECT_EQ(runCommandLoop(), 0);
        return out.str();
    }

    std::istringstream in;
    std::ostringstream out;
};

}  // namespace

TEST_F(ServerFixture, ProtocolAndInputErrorsAreAnsweredAndTheLoopGoesOn)
{
    EXPECT_EQ(guarded([](void*) { throw ProtocolError("%s: Unknown command", "x"); }),
              "error\nx: Unknown command\n.\n");
    EXPECT_EQ(guarded([](void*) { throw InputError("bad property"); }), "error\nbad property\n.\n");
}

// Options, model or property the checker refuses before its search starts.
TEST_F(ServerFixture, RefusalsOfTheCheckerAreAnsweredAndTheLoopGoesOn)
{
    EXPECT_EQ(guarded([](void*) { throw SystemException("%s", "Cannot use LU extrapolation for this property"); }),
              "error\nCannot use LU extrapolation for this property\n.\n");
    EXPECT_EQ(guarded([](void*) { throw InvalidOptionsException("%s", "Representation not supported"); }),
              "error\nRepresentation not supported\n.\n");
}

TEST_F(ServerFixture, ExhaustedMemoryIsAnsweredWithItsOwnReply)
{
    EXPECT_EQ(guarded([](void*) { throw std::bad_alloc(); }),
              std::string("error\nOut of memory. See \n") + outOfMemoryAddress + "\nfor more information.\n.\n");
}

namespace {

struct ChildResult
{
    int status = -1;
    std::string output;
};

// Runs the guard over `handler` in a child process whose standard output is
// a pipe, so that the reply and the exit status of a fatal error are seen.
ChildResult runGuardInChild(void (*handler)(void*))
{
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    // Flushed before fork so text buffered in std::cout is not written a second time by the child.
    std::cout.flush();
    pid_t child = fork();
    if (child == 0) {
        // The child's standard output becomes the pipe, and std::cout with it, so the parent reads
        // the reply.
        dup2(fds[1], 1);
        close(fds[0]);
        setServerStreams(std::cin, std::cout);
        runGuarded(handler, nullptr);
        // _exit skips the test framework's exit handling in the child. Status 0 here means the
        // guard returned, whereas the fatal cases expect 1.
        _exit(0);
    }
    // The parent closes its write end so read returns 0 once the child exits, ending the loop
    // below.
    close(fds[1]);
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal leaves status at -1.
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

}  // namespace

TEST_F(ServerFixture, OtherExceptionsAreAnsweredAndEndTheProcessWithStatusOne)
{
    struct Case
    {
        void (*handler)(void*);
        const char* reply;
    };
    const Case cases[] = {
        {[](void*) { throw Bug("%s", "Invalid property type"); },
         "error\nCAUGHT EXCEPTION: Invalid property type\n.\n"},
        {[](void*) { throw RuntimeError("Index out of range in VariableInfo."); },
         "error\nCAUGHT EXCEPTION: Index out of range in VariableInfo.\n.\n"},
        {[](void*) { throw std::logic_error("deep"); }, "error\nCAUGHT EXCEPTION: deep\n.\n"},
        // Only the building of a checker knows that nothing of such a model
        // was left current.
        {[](void*) { throw TableLimitExceeded("locations", 65535); },
         "error\nCAUGHT EXCEPTION: Cannot handle systems with more than 65535 locations\n.\n"},
    };
    for (const Case& c : cases) {
        // A fresh child for each case, since every one of these ends its process.
        ChildResult result = runGuardInChild(c.handler);
        EXPECT_EQ(result.status, 1) << c.reply;
        EXPECT_EQ(result.output, c.reply);
    }
}

TEST_F(ServerFixture, OptionsAreStoredAsTheTableSays)
{
    // The first request leaves order at 2, yet after the second request, order 7, it reads 0.
    // Representation 9 is stored as given even though checking later refuses it.
    std::string reply = session("setOptions\norder 2\nrepresentation 9\nreuse T\ntrace 3\n"
                                "normalise 1\nstoreFlag 1\nzoneFormat 0\nreduction 2\n.\n"
                                "setOptions\norder 7\n.\n");
    // The greeting, then one ok for each setOptions request.
    EXPECT_EQ(reply, "ok\n.\nok\n.\nok\n.\n");
    EXPECT_EQ(checkerOptions.order, 0);
    EXPECT_EQ(checkerOptions.representation, 9);
    EXPECT_EQ(checkerOptions.reuse, 1);
    EXPECT_EQ(checkerOptions.trace, 3);
    EXPECT_EQ(checkerOptions.reduction, 2);
    EXPECT_EQ(zoneFormat, 0);
    EXPECT_TRUE(normaliseFlag);
    EXPECT_TRUE(storeFlag);
}

TEST_F(ServerFixture, LinesBeforeARefusedLineStayApplied)
{
    // trace 4 is refused and ends the request, so the unread "trace 1" and "." lines are each read
    // as a command and answered with Unknown command.
    std::string reply = session("setOptions\norder 1\ntrace 4\ntrace 1\n.\n");
    EXPECT_EQ(reply, "ok\n.\nerror\nInvalid setting for trace option\n.\n"
                     "error\ntrace 1: Unknown command\n.\nerror\n.: Unknown command\n.\n");
    EXPECT_EQ(checkerOptions.order, 1);
    // order 1, read before the refusal, stays applied, while trace keeps its initial 0.
    EXPECT_EQ(checkerOptions.trace, 0);
}

// The initial values, and the same again after resetServerGlobals whatever
// setOptions stored before, so that no test sees the options of another.
TEST_F(ServerFixture, InitialValues)
{
    // Each key, a value away from its initial one, where it is stored and
    // that initial value.
    struct Row
    {
        const char* key;
        const char* away;
        int32_t (*read)();
        // The value expected both before any setOptions and after resetServerGlobals.
        int32_t initial;
    };
    const Row rows[] = {
        {"order", "1", [] { return checkerOptions.order; }, SearchOrder::BreadthFirst},
        {"reduction", "2", [] { return checkerOptions.reduction; }, static_cast<int32_t>(Reduction::Conservative)},
        {"representation", "0", [] { return checkerOptions.representation; }, Representation::MinimalConstraint},
        {"reuse", "1", [] { return static_cast<int32_t>(checkerOptions.reuse); }, 0},
        {"trace", "2", [] { return checkerOptions.trace; }, TraceOption::None},
        {"normalise", "1", [] { return static_cast<int32_t>(normaliseFlag); }, 0},
        {"zoneFormat", "0", [] { return zoneFormat; }, 1},
        {"storeFlag", "1", [] { return static_cast<int32_t>(storeFlag); }, 0},
    };
    auto expectInitial = [&] {
        for (const Row& row : rows)
            EXPECT_EQ(row.read(), row.initial) << row.key;
        // Fields that setOptions cannot set are checked too, so the reset must restore them as
        // well.
        EXPECT_EQ(checkerOptions.passedListSize, 134217728);
        EXPECT_EQ(checkerOptions.spare, 0);
        EXPECT_EQ(checkerOptions.verbose | checkerOptions.progress | checkerOptions.sweepLine, 0);
        EXPECT_EQ(checkerOptions.normalisation, NormalisationOption::Automatic);
        EXPECT_EQ(currentModel, nullptr);
        EXPECT_EQ(currentState, nullptr);
    };
    expectInitial();
    std::string request = "setOptions\n";
    for (const Row& row : rows)
        request += std::string(row.key) + " " + row.away + "\n";
    // The greeting, then the single setOptions reply, which shows every key was accepted.
    EXPECT_EQ(session(request + ".\n"), "ok\n.\nok\n.\n");
    // A row whose value is not away from the initial one would test nothing.
    for (const Row& row : rows)
        EXPECT_NE(row.read(), row.initial) << row.key;
    resetServerGlobals();
    expectInitial();
}
