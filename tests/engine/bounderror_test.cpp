#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "engine/checkers/checkeroptions.h"
#include "engine/checkers/tracesimulation.h"
#include "engine/lists/passedlist.h"
#include "engine/stages/tracestore.h"
#include "foundation/scopeguard.h"
#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/transition.h"

namespace {

// A (x <= k) raises k by 10 on each lap (x >= 1, x reset); with exit, A also
// leads to B once x > 3.  From k = 1073741778 the fifth lap's invariant
// x <= 1073741828 is beyond what the zones hold.
std::string lapModel(int k, bool exit)
{
    std::string edges = R"(<transition><source ref="a"/><target ref="a"/>
    <label kind="guard">x &gt;= 1</label><label kind="assignment">k = k + 10, x = 0</label></transition>)";
    if (exit)
        edges += R"(<transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt; 3</label></transition>)";
    return xmlModel("clock x; int[0,2147483647] k = " + std::to_string(k) + ";", {R"(<template><name>P</name>
  <location id="a"><name>A</name><label kind="invariant">x &lt;= k</label></location>
  <location id="b"><name>B</name></location>
  <init ref="a"/>)" + edges + "</template>"},
                    "system P;");
}

// A -(x <= n)-> B with n beyond what the zones hold.
const std::string guardModel = xmlModel("clock x; int[0,2000000000] n = 2000000000;", {R"(<template><name>P</name>
  <location id="a"><name>A</name></location>
  <location id="b"><name>B</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="b"/><label kind="guard">x &lt;= n</label></transition>
</template>)"},
                                        "system P;");

// P: A loops while k < 1073741923, raising k by 10; A may lead to B under
// guard, and has invariant.  k's declared range is narrow, so that the
// difference forms are not refused for a range too wide to split zones at.
std::string climbModel(const std::string& guard, const std::string& invariant)
{
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text)
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
        return out;
    };
    std::string a = R"(<location id="a"><name>A</name>)";
    if (!invariant.empty())
        a += R"(<label kind="invariant">)" + escaped(invariant) + "</label>";
    a += "</location>";
    std::string toB = guard.empty() ? ""
                                    : R"(<transition><source ref="a"/><target ref="b"/><label kind="guard">)" +
                                          escaped(guard) + "</label></transition>";
    return xmlModel("clock x, y; int[1073741778,1073741933] k = 1073741778;",
                    {"<template><name>P</name>" + a + R"(<location id="b"><name>B</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="a"/>
    <label kind="guard">k &lt; 1073741923</label><label kind="assignment">k = k + 10</label></transition>)" +
                     toB + "</template>"},
                    "system P;");
}

class BoundErrorTest : public CheckerTest
{
protected:
    // A copy of the initial state with k set to value.
    GlobalState* initialWith(int32_t value)
    {
        GlobalState* s = checker->getInitialState();
        s->integers->getValues()[0] = value;
        return s;
    }

    // The lap edge of A as a one-step trace.
    ObjectHandle<Trace> lap()
    {
        edges = {checker->getSystem()->getProcess(0)->getTransitions()[0].get(), nullptr};
        return ObjectHandle<Trace>(new OneStepTrace(edges.data()));
    }

    std::vector<const Transition*> edges;
};

}  // namespace

// Whatever meets the bound, the error reaches the caller and every state
// block the system made is back in its pool once the checker is gone.  A
// page of the bit-state table that cannot be made (memory running out,
// message null) is checked the same way.
TEST_F(BoundErrorTest, NoStateIsLostOnABoundError)
{
    const std::string laps = lapModel(1073741778, true);
    const std::string lapsOnly = lapModel(1073741778, false);
    const std::string initialOut = lapModel(1073741830, true);
    const std::string chain = chainModel();
    const char* const lapBound = "Clock bound out of range: 1073741828";
    const char* const initialBound = "Clock bound out of range: 1073741830";
    struct Case
    {
        const char* name;
        const std::string* model;
        int order;
        std::function<void()> run;
        const char* message;
        int32_t representation = Representation::MinimalConstraint;
    };
    auto check = [this](const char* property) { return [this, property] { verify(property); }; };
    // The first page the bit-state table makes fails.
    auto starved = [this](const char* property) {
        return [this, property] {
            BitTable::failPageAfter(0);
            ScopeGuard restore([] { BitTable::failPageAfter(-1); });
            verify(property);
        };
    };
    const std::vector<Case> cases = {
        // The delay stage of the search meets the invariant of a successor.
        {"reachability", &laps, SearchOrder::BreadthFirst, check("E<> k > 2000000000"), lapBound},
        {"reachability depth first", &laps, SearchOrder::DepthFirst, check("A[] k < 2000000000"), lapBound},
        {"reachability random order", &laps, SearchOrder::RandomDepthFirst, check("E<> k > 2000000000"), lapBound},
        // The deadlock predicate meets it on the successors it looks at.
        {"deadlock predicate", &lapsOnly, SearchOrder::BreadthFirst, check("E<> deadlock"), lapBound},
        // The restricted delay or the deadlock detector of the liveness
        // search meets it.
        {"liveness", &lapsOnly, SearchOrder::BreadthFirst, check("E[] k < 2000000000"), lapBound},
        {"liveness universal", &lapsOnly, SearchOrder::BreadthFirst, check("A<> k > 2000000000"), lapBound},
        {"leads to", &lapsOnly, SearchOrder::BreadthFirst, check("P.A --> k > 2000000000"), lapBound},
        // The initial state's own invariant, in every kind of search.
        {"initial reachability", &initialOut, SearchOrder::BreadthFirst, check("E<> P.B"), initialBound},
        {"initial invariance", &initialOut, SearchOrder::DepthFirst, check("A[] k > 0"), initialBound},
        {"initial liveness", &initialOut, SearchOrder::BreadthFirst, check("E[] k > 0"), initialBound},
        {"initial liveness universal", &initialOut, SearchOrder::BreadthFirst, check("A<> P.B"), initialBound},
        {"initial leads to", &initialOut, SearchOrder::BreadthFirst, check("P.A --> P.B"), initialBound},
        {"initial deadlock", &initialOut, SearchOrder::BreadthFirst, check("E<> deadlock"), initialBound},
        // The replay of a step, from a state whose successor breaks the
        // bound and from one that breaks it itself.
        {"successor", &laps, SearchOrder::BreadthFirst,
         [this] {
             PooledState s(initialWith(1073741818));
             PooledState next(checker->getSuccessor(s.get(), lap()));
         },
         lapBound},
        {"successor from out of range", &laps, SearchOrder::BreadthFirst,
         [this] {
             PooledState s(initialWith(1073741828));
             PooledState next(checker->getSuccessor(s.get(), lap()));
         },
         lapBound},
        {"replay", &laps, SearchOrder::BreadthFirst,
         [this] {
             PooledState s(initialWith(1073741818));
             std::vector<GlobalState*> states;
             checker->simulateTrace(s.get(), lap(), states);
             EXPECT_TRUE(states.empty());
         },
         lapBound},
        {"replay tree", &laps, SearchOrder::BreadthFirst,
         [this] {
             PooledState s(initialWith(1073741818));
             ObjectHandle<TraversableTraceSimulation> tree(
                 new TraversableTraceSimulation(lap(), s.get(), &checker->getRegistry()));
         },
         lapBound},
        // The enabled steps of a state, whose guard breaks the bound.
        {"transitions", &guardModel, SearchOrder::BreadthFirst,
         [this] {
             PooledState s(checker->getInitialState());
             std::vector<CollectedSuccessor> out;
             checker->getTransitions(s.get(), out);
             for (CollectedSuccessor& c : out)
                 c.state->release();
         },
         "Clock bound out of range: 2000000000"},
        // The list marks an explored state while the search holds its copy.
        {"bit-state page", &chain, SearchOrder::BreadthFirst, starved("E<> P.D"), nullptr, Representation::BitState},
        {"bit-state page depth first", &chain, SearchOrder::DepthFirst, starved("A[] n < 2"), nullptr,
         Representation::BitState},
        {"bit-state page liveness", &chain, SearchOrder::BreadthFirst, starved("E[] n < 2"), nullptr,
         Representation::BitState},
        {"bit-state page leads to", &chain, SearchOrder::BreadthFirst, starved("P.A --> P.D"), nullptr,
         Representation::BitState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(*c.model);
        CheckerOptions options;
        options.order = c.order;
        options.representation = c.representation;
        makeChecker(options);
        ObjectHandle<System> system = checker->getSystem();
        try {
            c.run();
            ADD_FAILURE() << "no error";
        } catch (const BoundOutOfRange& e) {
            EXPECT_STREQ(e.what(), c.message);
        } catch (const std::bad_alloc&) {
            EXPECT_EQ(c.message, nullptr) << "out of memory";
        }
        checker.reset();
        EXPECT_EQ(system->statesOut(), 0u);
    }
}

// A bound out of range is named as the model computed it, whichever side
// of the comparison it stands on and whichever way it points: never as the
// negation the zones keep it by.  Each form is applied as a guard, an
// invariant and a property to a state where k is 1073741848.
TEST_F(BoundErrorTest, BoundErrorNamesTheBoundAsWritten)
{
    const int32_t k = 1073741848;
    struct Case
    {
        const char* form;
        bool guard;
        bool invariant;
        int32_t bound;
    };
    const std::vector<Case> cases = {
        {"x < k", true, true, k},
        {"x <= k", true, true, k},
        {"x > k", true, false, k},
        {"x >= k", true, false, k},
        {"x == k", true, false, k},
        {"x != k", false, false, k},
        {"k < x", true, false, k},
        {"k <= x", true, false, k},
        {"k > x", true, true, k},
        {"k >= x", true, true, k},
        {"k == x", true, false, k},
        {"k != x", false, false, k},
        {"x - y < k", true, true, k},
        {"x - y > k", true, true, k},
        {"x - y >= k", true, true, k},
        {"x - y == k", true, false, k},
        {"k < x - y", true, true, k},
        {"k >= x - y", true, true, k},
        {"x - k < y", true, true, k},
        {"x - k > y", true, true, k},
        // Integer terms on both sides: the bound of the clocks.
        {"x + 1 > k", true, false, k - 1},
        {"k - 1 < x", true, false, k - 1},
        {"x <= k - 1", true, true, k - 1},
        // Inside other operators.
        {"!(x > k)", false, false, k},
        {"x > k || k == 0", false, false, k},
        {"k > 5 imply x > k", false, false, k},
    };
    auto expectError = [](const std::function<void()>& run, int32_t bound) {
        try {
            run();
            ADD_FAILURE() << "no bound error";
        } catch (const BoundOutOfRange& e) {
            EXPECT_EQ(e.what(), "Clock bound out of range: " + std::to_string(bound));
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        if (c.guard) {
            SCOPED_TRACE("guard");
            load(climbModel(c.form, ""));
            makeChecker(CheckerOptions());
            PooledState s(initialWith(k));
            s.get()->delay();
            const Transition* toB = checker->getSystem()->getProcess(0)->getTransitions()[1].get();
            // The enabledness test meets the bound first, the clock guard
            // when the successor is made.
            expectError([&] { toB->isEnabled(s.get()); }, c.bound);
            expectError([&] { toB->applyGuard(s.get()); }, c.bound);
        }
        if (c.invariant) {
            SCOPED_TRACE("invariant");
            load(climbModel("", c.form));
            makeChecker(CheckerOptions());
            PooledState s(initialWith(k));
            expectError([&] { checker->getSystem()->delayAndCheckInvariants(s.get()); }, c.bound);
        }
        SCOPED_TRACE("property");
        load(climbModel("", ""));
        makeChecker(CheckerOptions());
        TestJob job(checker.get(), property(std::string("E<> ") + c.form));
        TCTLHandle formula = checker->compileProperty(&job);
        PooledStates states;
        states.states.push_back(initialWith(k));
        states.states.front()->delay();
        expectError([&] { formula->filter(states.states); }, c.bound);
    }
}
