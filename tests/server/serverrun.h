// Runs the real server binary (VORLAK_SERVER_BINARY) on a whole request and
// answers its exit status and standard output, for the tests whose sessions
// are too large or too many for transcript files.  The request and the reply
// go through temporary files, so neither side of a pipe can block the other.
#ifndef TESTS_SERVER_SERVERRUN_H
#define TESTS_SERVER_SERVERRUN_H

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

struct ServerRun
{
    int status = -1;
    std::string reply;
};

inline ServerRun runServer(const std::string& request)
{
    char inputName[] = "/tmp/vorlak-server-in-XXXXXX";
    char outputName[] = "/tmp/vorlak-server-out-XXXXXX";
    int input = mkstemp(inputName);
    int output = mkstemp(outputName);
    ServerRun run;
    if (input < 0 || output < 0) {
        ADD_FAILURE() << "cannot make temporary files";
        return run;
    }
    close(output);
    size_t written = 0;
    while (written < request.size()) {
        ssize_t n = write(input, request.data() + written, request.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    close(input);
    std::string command = std::string(VORLAK_SERVER_BINARY) + " < " + inputName + " > " + outputName + " 2>/dev/null";
    int result = std::system(command.c_str());
    run.status = WIFEXITED(result) ? WEXITSTATUS(result) : 128 + WTERMSIG(result);
    std::ifstream in(outputName);
    std::ostringstream text;
    text << in.rdbuf();
    run.reply = text.str();
    std::remove(inputName);
    std::remove(outputName);
    return run;
}

#endif
