#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "model/errors.h"
#include "model/transition.h"
#include "server/globals.h"
#include "server/lineio.h"
#include "server/tracetext.h"
#include "tests/model/model_fixture.h"
#include "tests/server/statetexts.h"

namespace {

TEST(ResultLetter, KnownResultsAndInternalError)
{
    EXPECT_STREQ(resultLetter(2), "T");
    EXPECT_STREQ(resultLetter(3), "F");
    EXPECT_STREQ(resultLetter(4), "M");
    for (int32_t unknown : {0, 1, 5, -1}) {
        SCOPED_TRACE(unknown);
        try {
            resultLetter(unknown);
            ADD_FAILURE() << "no exception";
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), "Internal error");
        }
    }
}

// The fixture's process P (locations A and B, clocks x and y, integers a
// and b) with one edge A -> B.
class TraceTextTest : public SystemTest
{
protected:
    void SetUp() override
    {
        SystemTest::SetUp();
        ObjectHandle<Transition> t(new Transition());
        t->source = process->locations[0];
        t->target = process->locations[1];
        t->setProcess(process.get());
        process->addTransition(t);
        process->numberTransitions(0);
        setServerStreams(in, out);
    }
    void TearDown() override
    {
        setServerStreams(std::cin, std::cout);
        zoneFormat = 1;
        SystemTest::TearDown();
    }
    std::istringstream in;
    std::ostringstream out;
};

TEST_F(TraceTextTest, LengthsStepsInMinimalFormAndEnd)
{
    GlobalState* first = system->getInitialState();
    GlobalState* second = system->getInitialState();
    second->setLocation(0, process->locations[1]);
    second->delay();
    second->getIntegers()[0] = 5;
    const Transition* edges[] = {process->getTransitions()[0].get(), nullptr};
    const Transition* none[] = {nullptr};
    struct Step
    {
        const GlobalState* state;
        const Transition* const* edges;
    };
    const Step steps[] = {{first, edges}, {second, none}};
    // The zone format option does not choose the form of a trace.
    zoneFormat = 0;
    size_t taken = 0;
    writeTraceText(2, 1, [&](const GlobalState*& state, const Transition* const*& stepEdges) {
        if (taken == 2)
            return false;
        state = steps[taken].state;
        stepEdges = steps[taken].edges;
        ++taken;
        return true;
    });
    // x = y = 0 as three constraints; after the delay x = y.
    const int32_t x = 1;
    const int32_t y = 2;
    const std::string firstText = stateText({0}, {atMost(0, x, 0), atMost(x, y, 0), atMost(y, 0, 0)}, {3, -2});
    const std::string secondText = stateText({1}, {atMost(0, x, 0), atMost(x, y, 0), atMost(y, x, 0)}, {5, -2});
    // The lengths, each step with its edge lines and ".", then the end.
    EXPECT_EQ(out.str(), "2\n1\n" + firstText + "0 1\n.\n" + secondText + ".\n" + ".\n");
    first->release();
    second->release();
}

TEST_F(TraceTextTest, ReplayEndingEarlyKeepsTheCountedLengths)
{
    writeTraceText(3, 0, [](const GlobalState*&, const Transition* const*&) { return false; });
    EXPECT_EQ(out.str(), "3\n0\n.\n");
}

}  // namespace
