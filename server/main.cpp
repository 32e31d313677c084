#include <cstdlib>

#include "server/commands.h"

int main()
{
    // First of all: memory may run out before the greeting where not even
    // its exception can be made.
    guardStartUp();
    const int status = runCommandLoop();
    // Only memory that ran out before the greeting ends the loop so; the
    // standard streams may then be half made, and nothing was written to
    // them: they are not flushed on the way out.
    if (status != 0)
        std::_Exit(status);
    return status;
}
