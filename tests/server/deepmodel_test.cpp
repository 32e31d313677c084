// Models too large for a transcript file, fed to the real server binary:
// deep types are checked without a crash and answered in full.
#include <gtest/gtest.h>

#include <string>

#include "server/serverrun.h"

namespace {

std::string syntaxCheck(const std::string& declaration)
{
    return "syntaxCheck\n<nta><declaration>" + declaration +
           "</declaration><template><name>P</name><location id=\"a\"/><init ref=\"a\"/></template>"
           "<system>system P;</system></nta>\n.\n";
}

// The greeting, then the reply to a model without errors: no records, no
// variables or clocks (syntaxCheck compiles nothing), process P of P.
const char* const accepted = "ok\n.\nok\n.\n\n\nP\nP\n.\n.\n";

TEST(DeepModels, SyntaxCheckAnswersWithoutACrash)
{
    std::string dimensions = "int a";
    for (int i = 0; i < 60000; ++i)
        dimensions += "[1]";
    std::string chain = "typedef int T0;";
    for (int i = 1; i < 100000; ++i)
        chain += "typedef T" + std::to_string(i - 1) + " T" + std::to_string(i) + "[1];\n";

    ServerRun deep = runServer(syntaxCheck(dimensions + ";"));
    EXPECT_EQ(deep.status, 0);
    EXPECT_EQ(deep.reply, accepted);

    ServerRun typedefs = runServer(syntaxCheck(chain + "T99999 v;"));
    EXPECT_EQ(typedefs.status, 0);
    EXPECT_EQ(typedefs.reply, accepted);

    // A fault at the bottom of the chain is found, and the server goes on.
    ServerRun faulty = runServer(syntaxCheck(chain + "T99999 v[0];") + "version\n");
    EXPECT_EQ(faulty.status, 0);
    const std::string records =
        "ok\n.\nok\nerror\n/nta/declaration\n100000 10 100000 11\nInvalid array size\n.\n.\n.\n";
    EXPECT_EQ(faulty.reply.substr(0, records.size()), records);
    EXPECT_EQ(faulty.reply.substr(records.size(), 3), "ok\n") << "the version command is answered";
}

}  // namespace
