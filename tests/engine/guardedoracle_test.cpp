// The checker against the explicit-state oracle of oracle_fixture.h on
// E<>, A[], E[], A<> and leads-to whose guarded operands would raise errors
// outside their guards: each answers what the oracle answers, as the same
// property without the errors does, and raises nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "oracle_fixture.h"

namespace {

using namespace oracletest;

class GuardedOperandOracle : public OracleTest
{
protected:
    // E<>, A[], E[], A<> and leads-to with guarded atoms (in the goal of leads-to:
    // its premise is a reachability property), in their guarded and their
    // safe form, each option group in turn: both forms answer what the
    // oracle answers, with traces that replay, and neither raises an error.
    void runGuarded(int clocks, unsigned seed, int models, int formulas)
    {
        const std::vector<OptionGroup>& groups = optionGroups();
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        size_t turn = 0;
        int checked = 0;
        for (int m = 0; m < models; ++m) {
            const Net net = randomNet(rng, clocks);
            const std::string xml = toXml(net, guardedDeclarations);
            load(xml);
            const Oracle oracle(net);
            const std::vector<OState> states = oracle.reachable();
            auto leaf = [&] { return pick(2) == 0 ? guardedAtom(rng, net) : atom(rng, net); };
            for (int k = 0; k < formulas; ++k) {
                // At least one guarded atom, joined at the top when the
                // random formula has none.
                F phi = randomFormula(rng, net, 2, leaf);
                if (text(phi) == text(phi, true))
                    phi = join(pick(2) == 0 ? Formula::And : Formula::Or, phi, guardedAtom(rng, net));
                const F premise = randomFormula(rng, net, 1);
                auto phiHolds = [&](const OState& s) { return holds(phi, oracle, s); };
                const std::set<OState> always = oracle.alwaysStates(states, phiHolds);
                const std::set<OState> never =
                    oracle.alwaysStates(states, [&](const OState& s) { return !phiHolds(s); });
                bool leads = true;
                for (const OState& s : states)
                    leads = leads && !(holds(premise, oracle, s) && never.count(s) != 0);
                struct Expected
                {
                    std::string prefix;
                    bool holds;
                    bool found;  // a witness or counterexample exists
                    bool loop;   // which may end in a loop
                };
                const bool some = std::any_of(states.begin(), states.end(), phiHolds);
                const bool all = std::all_of(states.begin(), states.end(), phiHolds);
                const bool eg = always.count(oracle.initial()) != 0;
                const bool af = never.count(oracle.initial()) == 0;
                const std::vector<Expected> expected = {
                    {"E<> ", some, some, false},
                    {"A[] ", all, !all, false},
                    {"E[] ", eg, eg, true},
                    {"A<> ", af, !af, true},
                    {text(premise) + " --> ", leads, !leads, true},
                };
                for (int g = 0; g < 2; ++g, ++turn) {
                    const OptionGroup& group = groups[turn % groups.size()];
                    makeChecker(optionsOf(group));
                    const int32_t representation = group.representation;
                    for (const Expected& e : expected) {
                        JobResult exact = e.holds ? JOB_SATISFIED : JOB_NOT_SATISFIED;
                        const std::vector<JobResult> allowed = allowedResults(representation, exact, e.found);
                        for (bool safe : {false, true}) {
                            const std::string query = e.prefix + text(phi, safe);
                            SCOPED_TRACE(query + " group " + std::to_string(turn % groups.size()) + "\n" + xml);
                            auto job = std::make_unique<TestJob>(checker.get(), property(query));
                            try {
                                checker->check(job.get());
                            } catch (const CannotEvaluateExpression& error) {
                                ADD_FAILURE() << error.what();
                                continue;
                            }
                            EXPECT_TRUE(job->errors.empty()) << job->errors.front();
                            EXPECT_NE(std::find(allowed.begin(), allowed.end(), job->result), allowed.end())
                                << "result " << job->result;
                            // The witness or counterexample replays.
                            if (e.found && job->result == exact && group.trace != TraceOption::None &&
                                representation != Representation::ConvexHull)
                                checkWitness(oracle, states, *job, e.loop);
                            ++checked;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(checked, models * formulas * 2 * 5 * 2);
    }
};

}  // namespace

// E<>, A[], E[], A<> and leads-to whose guarded operands would raise errors
// outside their guards: the verdicts of the same properties without the
// errors.
TEST_F(GuardedOperandOracle, GuardedOperandsRaiseNoError)
{
    runGuarded(0, 23, 20, 3);
    runGuarded(1, 29, 40, 3);
    runGuarded(2, 31, 40, 3);
}
