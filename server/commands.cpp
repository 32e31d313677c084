#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include <unistd.h>

#include "model/errors.h"
#include "modellang/loader.h"
#include "server/commands.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/modelcommands.h"
#include "server/perfecthash.h"
#include "server/simulationcommands.h"
#include "server/verificationcommands.h"
#include "server/options.h"

namespace {

// Perfect hash over the command words: words of shortestWord to longestWord
// characters, at the slot of their length plus a value of the character at
// hashedPosition (the fourth).
constexpr std::size_t shortestWord = 4;
constexpr std::size_t longestWord = 15;
constexpr std::size_t hashedPosition = 3;

constexpr CommandEntry commandSlots[26] = {
    {"", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"quit", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"version", CommandVersion, handleVersion},
    {"", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"setOptions", CommandSetOptions, handleSetOptions},
    {"syntaxCheck", CommandSyntaxCheck, handleSyntaxCheck},
    {"getSuccessor", CommandGetSuccessor, handleGetSuccessor},
    {"newXMLSystem2", CommandNewXMLSystem2, handleNewXMLSystem2},
    {"getOptionsInfo", CommandGetOptionsInfo, handleGetOptionsInfo},
    {"startState", CommandStartState, handleStartState},
    {"", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"getTransitions", CommandGetTransitions, handleGetTransitions},
    {"modelCheck", CommandModelCheck, handleModelCheck},
    {"", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"", CommandQuit, nullptr},
    {"getInitialState", CommandGetInitialState, handleGetInitialState},
};

constexpr unsigned fourthCharacterValue(unsigned char c)
{
    switch (c) {
    case 'S':
    case 'O':
    case 'X':
    case 's':
    case 't':
        return 0;
    case 'T':
    case 'r':
        return 5;
    case 'I':
    case 'e':
        return 10;
    default:
        return 26;
    }
}

static_assert(perfectHashPlaced(commandSlots, shortestWord, longestWord, hashedPosition, fourthCharacterValue),
              "every word of commandSlots is in the slot lookupCommand computes for it");

enum class Step { Continue, Quit, End };

struct LoopContext
{
    Step step = Step::Continue;
};

// One turn of the loop: read a command line and run its command.
void serveOneCommand(void* context)
{
    LoopContext& loop = *static_cast<LoopContext*>(context);
    char line[commandLineLimit + 1];
    std::size_t length = 0;
    if (!readLine(line, commandLineLimit, length)) {
        loop.step = Step::End;
        return;
    }
    if (length == 0)
        return;
    line[length] = '\0';
    const CommandEntry* command = lookupCommand(line, length);
    if (command == nullptr)
        throw ProtocolError("%s: Unknown command", line);
    if (command->handler == nullptr) {
        loop.step = Step::Quit;
        return;
    }
    command->handler();
}

void writeOutOfMemoryReply(std::ostream& out)
{
    out << "error\n"
        << "Out of memory. See \n"
        << outOfMemoryAddress << "\n"
        << "for more information.\n"
        << ".\n";
}

}  // namespace

const char* const outOfMemoryAddress = "https://bugs.example.org/vorlak/out-of-memory";

const CommandEntry* lookupCommand(const char* word, std::size_t length)
{
    return perfectHashLookup(commandSlots, word, length, shortestWord, longestWord, hashedPosition,
                             fourthCharacterValue);
}

bool runGuarded(void (*handler)(void*), void* context)
{
    std::ostream& out = clientOutput();
    // An exhausted memory and a refused choice skip what the handler left
    // unread: the request was whole and valid.  After a protocol or input
    // error the rest of a request is read as commands, as it always was.
    forgetUnreadRequest();
    // The replies below are written with no composition open, so they go
    // to the client at once and allocate nothing.
    try {
        ReplyComposition reply;
        handler(context);
        reply.commit();
    } catch (const ProtocolError& e) {
        writeErrorReply(e.what());
    } catch (const InputError& e) {
        writeErrorReply(e.what());
    } catch (const SystemException& e) {
        // Options, model or property the checker refuses before its search
        // changes anything: the model, the start state and any checker stay,
        // and the one reply answers the whole request.
        skipUnreadRequest();
        writeErrorReply(e.what());
    } catch (const InvalidOptionsException& e) {
        skipUnreadRequest();
        writeErrorReply(e.what());
    } catch (const BoundOutOfRange& e) {
        // The model computed a bound the zones cannot hold; whatever
        // exploration met it may be half updated.
        resetChecker();
        writeErrorReply(e.what());
    } catch (const std::bad_alloc&) {
        // The client sent the whole request: what its handler did not read
        // is dropped, so the next command is read where it was sent.
        skipUnreadRequest();
        // A search that ran out may be half updated; the rest of the
        // server's state, the start state included, stands.
        dropSearchAfterExhaustion();
        writeOutOfMemoryReply(out);
    } catch (const std::exception& e) {
        writeErrorReply("CAUGHT EXCEPTION: ", e.what());
        out.flush();
        std::cout.flush();
        // Leave at once: destructors of a checker in an unknown state could
        // fail on the way out.
        std::_Exit(1);
    }
    out.flush();
    return true;
}

namespace {

// What the loop needs before it greets the client: the standard streams'
// own buffers and, like the process-wide tables, the loader's.  Memory that
// runs out here has no client to answer yet: false.
bool prepareBeforeGreeting()
{
    try {
        std::ios::sync_with_stdio(false);
        KLOB::prepareLoading();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The handler guardStartUp replaced; constant-initialised, so reading it
// needs nothing made.
std::terminate_handler handlerBeforeStartUp = nullptr;

// Straight to the descriptor: no stream, no buffer, nothing allocated.
void writeOutOfMemoryBeforeGreeting() noexcept
{
    static const char line[] = "vorlak-server: out of memory before the first request\n";
    std::size_t written = 0;
    while (written < sizeof line - 1) {
        const ssize_t n = ::write(STDERR_FILENO, line + written, sizeof line - 1 - written);
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void endOutOfMemoryBeforeGreeting() noexcept
{
    writeOutOfMemoryBeforeGreeting();
    _exit(1);
}

}  // namespace

void guardStartUp() noexcept
{
    handlerBeforeStartUp = std::set_terminate(endOutOfMemoryBeforeGreeting);
}

int runCommandLoop()
{
    if (!prepareBeforeGreeting()) {
        writeOutOfMemoryBeforeGreeting();
        return 1;
    }
    // From here a terminate is the fault it says, not memory that ran out
    // before the start.
    if (std::get_terminate() == endOutOfMemoryBeforeGreeting)
        std::set_terminate(handlerBeforeStartUp);
    std::ostream& out = serverOutput();
    out << "ok\n.\n";
    out.flush();
    LoopContext loop;
    while (loop.step == Step::Continue)
        runGuarded(serveOneCommand, &loop);
    // The checker goes before the process-wide tables it uses.
    resetChecker();
    return 0;
}
