// Writes a model of a benchmark family to standard output, for the bench
// scripts: vorlak-modelgen FAMILY N [faulty]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "families/families.h"

int main(int argc, char** argv)
{
    // Exit code 2 means bad arguments, 1 an exception from a generator, and 0 success.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s fischer|csma|traingate|fddi|counters|timedcounters N [faulty]\n", argv[0]);
        return 2;
    }
    const char* family = argv[1];
    // N is read with atoi, so a non-number gives 0. "faulty" is recognised only as the third
    // argument and passed only to the fischer generator.
    int n = std::atoi(argv[2]);
    bool variant = argc > 3 && std::strcmp(argv[3], "faulty") == 0;
    try {
        std::string xml;
        if (std::strcmp(family, "fischer") == 0)
            xml = families::fischerModel(n, variant);
        else if (std::strcmp(family, "csma") == 0)
            xml = families::csmaModel(n);
        else if (std::strcmp(family, "traingate") == 0)
            xml = families::trainGateModel(n);
        else if (std::strcmp(family, "counters") == 0)
            xml = families::countersModel(n, 5);
        else if (std::strcmp(family, "timedcounters") == 0)
            xml = families::countersModel(n, 5, true);
        else if (std::strcmp(family, "fddi") == 0)
            xml = families::fddiModel(n);
        else {
            std::fprintf(stderr, "unknown family %s\n", family);
            return 2;
        }
        // The XML is written as raw bytes, with nothing appended.
        std::fwrite(xml.data(), 1, xml.size(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
