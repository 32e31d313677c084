// The command loop and its table.  lookupCommand finds a command word in a
// perfect-hash table (perfecthash.h) of CommandEntry records, each with its
// handler ("quit" has none).  runCommandLoop greets the client and serves
// commands until "quit" or end of input, each inside runGuarded: protocol
// and input errors and exhausted memory (which also drops the checker) get
// their error reply and the loop goes on; any other exception is answered
// "CAUGHT EXCEPTION: " with its message and ends the process with status 1.
// main.cpp, the executable, only runs the loop.
#ifndef SERVER_COMMANDS_H
#define SERVER_COMMANDS_H

#include <cstddef>
#include <cstdint>

enum CommandCode : int32_t {
    CommandNewXMLSystem2 = 0,
    CommandSyntaxCheck = 1,
    CommandGetInitialState = 2,
    CommandGetTransitions = 3,
    CommandModelCheck = 4,
    CommandSetOptions = 5,
    CommandStartState = 6,
    CommandQuit = 7,
    CommandVersion = 8,
    CommandGetSuccessor = 9,
    CommandGetOptionsInfo = 10,
};

using CommandHandler = void (*)();

struct CommandEntry
{
    const char* name;
    CommandCode code;
    CommandHandler handler;  // null for "quit"
};

// The command of exactly that word, or null.
const CommandEntry* lookupCommand(const char* word, std::size_t length);

// Where the reply of the out-of-memory error sends the user.
extern const char* const outOfMemoryAddress;

// Runs `handler` inside the exception guard of the command loop: protocol
// and input errors and exhausted memory are answered and the loop goes on
// (true); any other standard exception is answered with "CAUGHT EXCEPTION: "
// and ends the process with status 1.
bool runGuarded(void (*handler)(void*), void* context);

// Sets up the standard streams and the loader's tables, greets the client
// and serves commands until "quit" or end of input; answers the process exit
// status: 0, or 1 with one line on standard error when memory ran out
// before the greeting.
int runCommandLoop();

#endif
