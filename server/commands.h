// The command loop and its table.  lookupCommand finds a command word in a
// perfect-hash table (perfecthash.h) of CommandEntry records, each with its
// handler ("quit" has none).  runCommandLoop greets the client and serves
// commands until "quit" or end of input, each inside runGuarded, which
// answers what a request may meet and goes on: protocol and input errors,
// choices the checker refuses before its search starts, a bound the zones
// cannot hold, exhausted memory (which drops the search that ran out).  Any
// other standard exception, an internal fault, is answered "CAUGHT
// EXCEPTION: " with its message and ends the process with status 1.  main.cpp, the
// executable, guards the start (guardStartUp) and runs the loop.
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

// Runs `handler` inside the exception guard of the command loop and answers
// true when the loop goes on.  Each of these gets its error reply and the
// loop goes on: a protocol or input error (the rest of the request is read
// as commands); a refused choice, SystemException or
// InvalidOptionsException (the rest of the request is skipped; model, start
// state and checker stay); BoundOutOfRange (the checker and the start
// state are dropped); and std::bad_alloc (the rest of the request is skipped and the search that
// ran out dropped; the model and the start state stay).  Any other standard
// exception is answered with "CAUGHT EXCEPTION: " and ends the process with
// status 1.
bool runGuarded(void (*handler)(void*), void* context);

// main's first statement.  Until runCommandLoop is ready to greet, a
// terminate can only be memory that ran out where not even its exception
// could be made: it then ends the process as runCommandLoop does, with its
// line on standard error (written without allocating) and status 1.
void guardStartUp() noexcept;

// Sets up the standard streams and the loader's tables, greets the client
// and serves commands until "quit" or end of input; answers the process exit
// status: 0, or 1 with one line on standard error when memory ran out
// before the greeting.  The terminate handler guardStartUp replaced is put
// back before the greeting.
int runCommandLoop();

#endif
