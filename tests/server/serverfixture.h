// What the handler tests share: the server's streams pointed at strings for
// the life of one object, so a test can hand a handler its request and read
// the reply it wrote; and a fixture that starts and ends each test with the
// server's globals empty and its streams the standard ones.
#ifndef TESTS_SERVER_SERVERFIXTURE_H
#define TESTS_SERVER_SERVERFIXTURE_H

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "modellang/system.h"
#include "server/globals.h"
#include "server/lineio.h"

class Streams
{
public:
    explicit Streams(const std::string& input) : in(input) { setServerStreams(in, out); }
    ~Streams() { setServerStreams(std::cin, std::cout); }
    std::string reply() const { return out.str(); }

private:
    std::istringstream in;
    std::ostringstream out;
};

class CleanServerTest : public ::testing::Test
{
protected:
    void SetUp() override { resetServerGlobals(); }
    void TearDown() override
    {
        setServerStreams(std::cin, std::cout);
        resetServerGlobals();
        delete currentModel;
        currentModel = nullptr;
    }
};

#endif
