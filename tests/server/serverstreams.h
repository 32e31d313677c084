// Points the server's streams at strings for the life of one object, so a
// test can hand a handler its request and read the reply it wrote.
#ifndef TESTS_SERVER_SERVERSTREAMS_H
#define TESTS_SERVER_SERVERSTREAMS_H

#include <iostream>
#include <sstream>
#include <string>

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

#endif
