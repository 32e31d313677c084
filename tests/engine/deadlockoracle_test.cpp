// The checker against the explicit-state oracle of oracle_fixture.h: random
// small networks, clock-free ones and ones with one or two clocks (some
// invariants strict), with deadlock in the properties (the liveness ones also past a lowered limit
// of the disjunctive form), and properties with many disjuncts below and
// above the limit of their disjunctive form.
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "oracle_fixture.h"

namespace {

using namespace oracletest;

class DeadlockOracle : public OracleTest
{
protected:
    void run(int clocks, unsigned seed, int models, int formulas)
    {
        std::mt19937 rng(seed);
        int checked = 0;
        for (int m = 0; m < models; ++m) {
            Net net = randomNet(rng, clocks);
            makeSomeInvariantsStrict(rng, net);
            const std::string xml = toXml(net);
            load(xml);
            CheckerOptions options;
            options.trace = TraceOption::Some;
            // Breadth-first, depth-first and random depth-first in turn.
            options.order = m % 3;
            makeChecker(options);
            const Oracle oracle(net);
            const std::vector<OState> states = oracle.reachable();
            for (int k = 0; k < formulas; ++k) {
                const F phi = clocks == 2 && k % 2 == 0 ? boxes(rng, net) : randomFormula(rng, net, 2);
                const F psi = randomFormula(rng, net, 1);
                auto phiHolds = [&](const OState& s) { return holds(phi, oracle, s); };
                auto psiFails = [&](const OState& s) { return !holds(psi, oracle, s); };
                bool some = false;
                bool all = true;
                for (const OState& s : states) {
                    some = some || phiHolds(s);
                    all = all && phiHolds(s);
                }
                const std::set<OState> always = oracle.alwaysStates(states, phiHolds);
                const std::set<OState> notPhi =
                    oracle.alwaysStates(states, [&](const OState& s) { return !phiHolds(s); });
                const std::set<OState> neverPsi = oracle.alwaysStates(states, psiFails);
                bool leads = true;
                for (const OState& s : states)
                    leads = leads && !(phiHolds(s) && neverPsi.count(s) != 0);
                struct Expected
                {
                    std::string property;
                    bool holds;
                    bool witnessWhenHolds;  // a trace comes when the verdict is T
                    bool loopPart;
                };
                const std::vector<Expected> expected = {
                    {"E<> " + text(phi), some, true, false},
                    {"A[] " + text(phi), all, false, false},
                    {"E[] " + text(phi), always.count(oracle.initial()) != 0, true, true},
                    {"A<> " + text(phi), notPhi.count(oracle.initial()) == 0, false, true},
                    {text(phi) + " --> " + text(psi), leads, false, true},
                };
                for (const Expected& e : expected) {
                    // The liveness searches also past a lowered limit, where
                    // the restricted delay takes the property as a whole.
                    for (std::size_t limit : {maxPropertyDisjuncts, std::size_t{1}}) {
                        if (limit != maxPropertyDisjuncts && !e.loopPart)
                            continue;
                        SCOPED_TRACE(e.property + " limit " + std::to_string(limit) + "\n" + xml);
                        propertyDisjunctLimit = limit;
                        auto job = verify(e.property);
                        propertyDisjunctLimit = maxPropertyDisjuncts;
                        ASSERT_EQ(job->result, e.holds ? JOB_SATISFIED : JOB_NOT_SATISFIED);
                        if (e.holds == e.witnessWhenHolds)
                            checkWitness(oracle, states, *job, e.loopPart);
                    }
                    ++checked;
                }
            }
        }
        EXPECT_EQ(checked, models * formulas * 5);
    }

    // E<> and A[] of properties with many disjuncts, with their disjunctive
    // form and, past a lowered limit, without it, under every
    // representation and trace option, the orders and reductions in turn.
    void runManyDisjuncts(int clocks, unsigned seed, int models, int formulas)
    {
        std::mt19937 rng(seed);
        int combination = 0;
        for (int m = 0; m < models; ++m) {
            const Net net = randomNet(rng, clocks);
            const std::string xml = toXml(net);
            load(xml);
            const Oracle oracle(net);
            const std::vector<OState> states = oracle.reachable();
            std::vector<F> phis;
            for (int k = 0; k < formulas; ++k)
                phis.push_back(manyDisjuncts(rng, net));
            for (int representation = Representation::Dbm; representation <= Representation::ConvexHull;
                 ++representation)
                for (int trace = TraceOption::None; trace <= TraceOption::Fastest; ++trace) {
                    CheckerOptions options;
                    options.representation = representation;
                    options.trace = trace;
                    options.order = combination % 3;
                    options.reduction = (combination / 3) % 3;
                    // A small table: these state spaces are tiny.
                    options.passedListSize = 1 << 20;
                    ++combination;
                    makeChecker(options);
                    for (const F& phi : phis) {
                        bool some = false;
                        bool all = true;
                        for (const OState& s : states) {
                            some = some || holds(phi, oracle, s);
                            all = all && holds(phi, oracle, s);
                        }
                        for (std::size_t limit : {maxPropertyDisjuncts, std::size_t{2}}) {
                            propertyDisjunctLimit = limit;
                            for (bool reachability : {true, false}) {
                                const std::string property = (reachability ? "E<> " : "A[] ") + text(phi);
                                const bool holdsExactly = reachability ? some : all;
                                SCOPED_TRACE(property + " limit " + std::to_string(limit) + " representation " +
                                             std::to_string(representation) + " trace " + std::to_string(trace) + "\n" +
                                             xml);
                                auto job = verify(property);
                                propertyDisjunctLimit = maxPropertyDisjuncts;
                                const bool found = reachability ? holdsExactly : !holdsExactly;
                                JobResult expected = holdsExactly ? JOB_SATISFIED : JOB_NOT_SATISFIED;
                                if ((representation == Representation::BitState && !found) ||
                                    (representation == Representation::ConvexHull && found))
                                    expected = JOB_MAYBE;
                                ASSERT_EQ(job->result, expected);
                                if (found && expected != JOB_MAYBE && trace != TraceOption::None)
                                    checkWitness(oracle, states, *job, false);
                            }
                        }
                    }
                }
        }
    }
};

}  // namespace

TEST_F(DeadlockOracle, ClockFreeNetworks)
{
    run(0, 14, 150, 6);
}

TEST_F(DeadlockOracle, OneClockClosedConstraints)
{
    run(1, 41, 150, 6);
}

TEST_F(DeadlockOracle, TwoClocksClosedConstraints)
{
    run(2, 59, 300, 8);
}

// Verdicts and traces of large properties do not depend on whether the
// query and the bounds use the disjunctive form.
TEST_F(DeadlockOracle, PropertiesWithManyDisjunctsBelowAndAboveTheLimit)
{
    // Fewer models under the sanitizers, which run the same code ten times slower.
#if defined(__SANITIZE_ADDRESS__)
    const int models = 3;
#else
    const int models = 20;
#endif
    runManyDisjuncts(1, 73, models, 3);
    runManyDisjuncts(2, 97, models, 3);
}
