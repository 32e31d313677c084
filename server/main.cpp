#include <iostream>

#include "server/commands.h"

int main()
{
    std::ios::sync_with_stdio(false);
    return runCommandLoop();
}
