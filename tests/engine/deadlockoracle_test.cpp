// The checker against the explicit-state oracle of deadlock_oracle.h on its
// random small networks, with deadlock in the properties.  The liveness
// properties also take atoms whose right operand raises an error outside
// the guard on their left (an index or a divisor read only where the guard
// holds), checked against the same properties with the error removed.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "checker_fixture.h"
#include "deadlock_oracle.h"
#include "engine/stages/normalisationinfo.h"
#include "engine/stages/reduction.h"
#include "engine/stages/tracestore.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/state.h"

namespace {

using namespace oracletest;

// ---------------------------------------------------------------- formulas

struct Formula
{
    enum Kind { Loc, VarEq, VarLe, ClockOp, Deadlock, Not, And, Or, Guarded } kind;
    int a = 0;
    int b = 0;
    int c = 0;  // the clock of a clock atom
    // A guarded atom: its shape; a, c: the operator and clock it compares;
    // b: the process and location it reads, as b / 8 and b % 8.
    int shape = 0;
    std::shared_ptr<Formula> l;
    std::shared_ptr<Formula> r;
};
using F = std::shared_ptr<Formula>;

F atom(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto f = std::make_shared<Formula>();
    // Two clocks: more clock atoms, so that disjuncts meet along faces.
    const int k = pick(net.clocks == 2 ? 14 : net.clocks > 0 ? 10 : 8);
    if (k < 3) {
        f->kind = Formula::Deadlock;
    } else if (k < 5) {
        f->kind = Formula::Loc;
        f->a = pick(static_cast<int>(net.procs.size()));
        f->b = pick(net.procs[static_cast<size_t>(f->a)].locations);
    } else if (k < 7) {
        f->kind = k == 5 ? Formula::VarEq : Formula::VarLe;
        f->a = pick(3);
    } else if (k == 7) {
        f->kind = Formula::VarEq;
        f->a = pick(3);
    } else {
        f->kind = Formula::ClockOp;
        // Strict bounds too: the crossing between disjuncts must get each
        // boundary point right.
        f->a = 1 + pick(5);
        f->b = pick(largest + 1);
        f->c = pick(net.clocks);
    }
    return f;
}

F randomFormula(std::mt19937& rng, const Net& net, int depth, const std::function<F()>& leaf)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int k = depth == 0 ? 0 : pick(5);
    if (k <= 1)
        return leaf();
    auto f = std::make_shared<Formula>();
    if (k == 2) {
        f->kind = Formula::Not;
        f->l = randomFormula(rng, net, depth - 1, leaf);
    } else {
        f->kind = k == 3 ? Formula::And : Formula::Or;
        f->l = randomFormula(rng, net, depth - 1, leaf);
        f->r = randomFormula(rng, net, depth - 1, leaf);
    }
    return f;
}

F randomFormula(std::mt19937& rng, const Net& net, int depth)
{
    return randomFormula(rng, net, depth, [&] { return atom(rng, net); });
}

// The array and the divisor of the guarded atoms: TB[v - 1] is out of
// range and 2 / v divides by zero where v == 0, as at the start.
const char* const guardedDeclarations = " const int TB[2] = {1, 3};";
const int tb[2] = {1, 3};

// The shapes of guarded atoms; K stands for "clock op", L for a location.
// Each raises where v == 0 unless its guard keeps the operand unevaluated.
const char* const guardedShapes[] = {
    "(v > 0 && K TB[v - 1])",      "(v == 0 || K TB[v - 1])",
    "(v > 0 imply K TB[v - 1])",   "(v != 0 && K 2 / v)",
    "(v > 0 && TB[v - 1] == 1)",   "(v == 0 || TB[v - 1] == 3)",
    "(L && v > 0 && K TB[v - 1])", "(v > 0 && TB[v - 1] == 1 || K 2)",
    "(v != 0 imply 2 / v == 1)",   "(v > 0 ? TB[v - 1] == 3 : v == 0)",
};
constexpr int shapeCount = sizeof(guardedShapes) / sizeof(guardedShapes[0]);

bool clockFreeShape(int shape)
{
    return shape == 4 || shape == 5 || shape == 8 || shape == 9;
}

F guardedAtom(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto f = std::make_shared<Formula>();
    f->kind = Formula::Guarded;
    do
        f->shape = pick(shapeCount);
    while (net.clocks == 0 && !clockFreeShape(f->shape));
    f->a = 1 + pick(5);
    f->c = net.clocks > 0 ? pick(net.clocks) : 0;
    const int p = pick(static_cast<int>(net.procs.size()));
    f->b = p * 8 + pick(net.procs[static_cast<size_t>(p)].locations);
    return f;
}

// The guarded atom's text; with safe, the index and the divisor are ones
// that never raise and are equal to them where v > 0.
std::string guardedText(const Formula& f, bool safe)
{
    static const char* const ops[] = {"", " >= ", " <= ", " == ", " < ", " > "};
    std::string t = guardedShapes[f.shape];
    auto replace = [&t](const std::string& what, const std::string& by) {
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + by.size()))
            t.replace(at, what.size(), by);
    };
    replace("K ", clockNames[f.c] + std::string(ops[f.a]));
    replace("L ", "P" + std::to_string(f.b / 8) + ".L" + std::to_string(f.b % 8) + " ");
    if (safe) {
        replace("TB[v - 1]", "TB[v > 0 ? v - 1 : 0]");
        replace("2 / v", "2 / (v > 0 ? v : 1)");
    }
    return t;
}

bool guardedHolds(const Formula& f, const OState& s)
{
    const bool in = s.v > 0;
    const int at = in ? tb[s.v - 1] : 0;
    const auto clock = [&](int bound) { return clockHolds(f.a, bound, s.r[static_cast<size_t>(f.c)]); };
    switch (f.shape) {
    case 0:
        return in && clock(at);
    case 1:
    case 2:
        return !in || clock(at);
    case 3:
        return in && clock(2 / s.v);
    case 4:
        return in && at == 1;
    case 5:
        return !in || at == 3;
    case 6:
        return s.locs[static_cast<size_t>(f.b / 8)] == f.b % 8 && in && clock(at);
    case 7:
        return (in && at == 1) || clock(2);
    case 8:
        return !in || 2 / s.v == 1;
    default:
        return in ? at == 3 : true;
    }
}

// A connective over two formulas.
F join(Formula::Kind kind, F l, F r)
{
    auto f = std::make_shared<Formula>();
    f->kind = kind;
    f->l = std::move(l);
    f->r = std::move(r);
    return f;
}

// With two clocks: a disjunction of boxes, each a location or deadlock
// condition with bounds on one or both clocks, whose faces meet as time
// passes from one into another.
F boxes(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    F all;
    for (int n = 2 + pick(2); n > 0; --n) {
        F box = atom(rng, net);
        for (int c = 0; c < maxClocks; ++c) {
            if (pick(3) == 0)
                continue;
            auto bound = std::make_shared<Formula>();
            bound->kind = Formula::ClockOp;
            bound->a = 1 + pick(5);
            bound->b = pick(largest + 1);
            bound->c = c;
            box = join(Formula::And, box, bound);
        }
        all = all ? join(Formula::Or, all, box) : box;
    }
    return all;
}

// A conjunction of several short disjunctions of location, integer and
// clock atoms, now and then negated: many disjuncts once multiplied out.
F manyDisjuncts(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto plainAtom = [&]() {
        F a = atom(rng, net);
        while (a->kind == Formula::Deadlock)
            a = atom(rng, net);
        return a;
    };
    F all;
    for (int n = 3 + pick(4); n > 0; --n) {
        F factor = plainAtom();
        for (int k = 1 + pick(2); k > 0; --k)
            factor = join(pick(4) == 0 ? Formula::And : Formula::Or, factor, plainAtom());
        all = all ? join(Formula::And, all, factor) : factor;
    }
    if (pick(3) == 0) {
        auto negation = std::make_shared<Formula>();
        negation->kind = Formula::Not;
        negation->l = all;
        return negation;
    }
    return all;
}

// With safe, guarded atoms in their form that raises no error.
std::string text(const F& f, bool safe = false)
{
    switch (f->kind) {
    case Formula::Loc:
        return "P" + std::to_string(f->a) + ".L" + std::to_string(f->b);
    case Formula::VarEq:
        return "v == " + std::to_string(f->a);
    case Formula::VarLe:
        return "v <= " + std::to_string(f->a);
    case Formula::ClockOp: {
        static const char* const ops[] = {"", " >= ", " <= ", " == ", " < ", " > "};
        return clockNames[f->c] + std::string(ops[f->a]) + std::to_string(f->b);
    }
    case Formula::Deadlock:
        return "deadlock";
    case Formula::Not:
        return "(not " + text(f->l, safe) + ")";
    case Formula::And:
        return "(" + text(f->l, safe) + " && " + text(f->r, safe) + ")";
    case Formula::Or:
        return "(" + text(f->l, safe) + " || " + text(f->r, safe) + ")";
    case Formula::Guarded:
        return guardedText(*f, safe);
    }
    return "";
}

bool holds(const F& f, const Oracle& o, const OState& s)
{
    switch (f->kind) {
    case Formula::Loc:
        return s.locs[static_cast<size_t>(f->a)] == f->b;
    case Formula::VarEq:
        return s.v == f->a;
    case Formula::VarLe:
        return s.v <= f->a;
    case Formula::ClockOp:
        return clockHolds(f->a, f->b, s.r[static_cast<size_t>(f->c)]);
    case Formula::Deadlock:
        return o.deadlocked(s);
    case Formula::Not:
        return !holds(f->l, o, s);
    case Formula::And:
        return holds(f->l, o, s) && holds(f->r, o, s);
    case Formula::Or:
        return holds(f->l, o, s) || holds(f->r, o, s);
    case Formula::Guarded:
        return guardedHolds(*f, s);
    }
    return false;
}

// ---------------------------------------------------------------- checks

class DeadlockOracle : public CheckerTest
{
protected:
    struct Discrete
    {
        std::vector<int> locs;
        int v;
        bool operator==(const Discrete& o) const { return locs == o.locs && v == o.v; }
    };

    Discrete discrete(GlobalState* s, size_t processes)
    {
        Discrete d{{}, s->getIntegers()[0]};
        for (size_t p = 0; p < processes; ++p)
            d.locs.push_back(std::stoi(s->getLocation(static_cast<int>(p))->name.substr(1)));
        return d;
    }

    // The discrete parts along the replay of the trace from the initial
    // state; empty when the replay gets stuck.
    std::vector<Discrete> replayDiscrete(const ObjectHandle<Trace>& trace, size_t processes)
    {
        std::vector<Discrete> parts;
        GlobalState* start = checker->getInitialState();
        ObjectHandle<TraceSimulation> simulation = checker->createTraceSimulation(trace, start);
        start->release();
        if (simulation->getState() == nullptr)
            return {};
        parts.push_back(discrete(simulation->getState(), processes));
        while (!simulation->atEnd()) {
            simulation->step();
            if (simulation->getState() == nullptr)
                return {};
            parts.push_back(discrete(simulation->getState(), processes));
        }
        return parts;
    }

    // Every step of the replay is a step of the oracle from some state of
    // that discrete part; a loop part starts and ends on one discrete state.
    void checkWitness(const Oracle& oracle, const std::vector<OState>& states, const TestJob& job, bool loopPart)
    {
        ASSERT_TRUE(job.first.get() != nullptr);
        const size_t n = oracle.net.procs.size();
        const int firstLength = job.first->length();
        const int secondLength = job.second ? job.second->length() : 0;
        std::vector<Discrete> parts = replayDiscrete(concatenateTraces(job.first, job.second), n);
        ASSERT_EQ(parts.size(), static_cast<size_t>(firstLength + secondLength + 1)) << "the trace replays";
        for (size_t k = 0; k + 1 < parts.size(); ++k) {
            bool step = false;
            for (const OState& s : states) {
                if (!(Discrete{s.locs, s.v} == parts[k]))
                    continue;
                for (const OState& t : oracle.actions(s))
                    step = step || Discrete{t.locs, t.v} == parts[k + 1];
            }
            EXPECT_TRUE(step) << "step " << k << " of the trace";
        }
        if (loopPart && secondLength > 0) {
            EXPECT_TRUE(parts[static_cast<size_t>(firstLength)] == parts.back()) << "the loop closes";
        }
    }

    void run(int clocks, unsigned seed, int models, int formulas)
    {
        std::mt19937 rng(seed);
        int checked = 0;
        for (int m = 0; m < models; ++m) {
            const Net net = randomNet(rng, clocks);
            const std::string xml = toXml(net);
            load(xml);
            CheckerOptions options;
            options.trace = 1;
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
                    SCOPED_TRACE(e.property + "\n" + xml);
                    auto job = verify(e.property);
                    ASSERT_EQ(job->result, e.holds ? JOB_SATISFIED : JOB_NOT_SATISFIED);
                    if (e.holds == e.witnessWhenHolds)
                        checkWitness(oracle, states, *job, e.loopPart);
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
            for (int representation = 0; representation <= 3; ++representation)
                for (int trace = 0; trace <= 3; ++trace) {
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
                                if (found && expected != JOB_MAYBE && trace != 0)
                                    checkWitness(oracle, states, *job, false);
                            }
                        }
                    }
                }
        }
    }

    // E[], A<> and leads-to with guarded atoms (in the goal of leads-to:
    // its premise is a reachability property), in their guarded and their
    // safe form, each option group in turn: both forms answer what the
    // oracle answers, with traces that replay, and neither raises an error.
    void runGuarded(int clocks, unsigned seed, int models, int formulas)
    {
        // Each value of each option in some group (fastest traces and the
        // extrapolation of lower and upper bounds apart refuse these
        // properties).
        struct Group
        {
            int32_t representation;
            int32_t order;
            int32_t reduction;
            int32_t trace;
            int32_t normalisation;
            uint8_t reuse;
            uint8_t sweepLine;
        };
        const std::vector<Group> groups = {
            {Representation::Dbm, 0, 0, 1, 0, 0, 0},
            {Representation::MinimalConstraint, 1, 1, 0, 1, 1, 0},
            {Representation::BitState, 2, 2, 2, 2, 0, 0},
            {Representation::ConvexHull, 0, 1, 2, 0, 1, 0},
            {Representation::MinimalConstraint, 2, 2, 1, 2, 0, 1},
            {Representation::Dbm, 1, 0, 2, 2, 0, 0},
            {Representation::MinimalConstraint, 0, 1, 1, 0, 0, 1},
            {Representation::Dbm, 2, 0, 0, 1, 1, 0},
        };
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
                };
                const bool eg = always.count(oracle.initial()) != 0;
                const bool af = never.count(oracle.initial()) == 0;
                const std::vector<Expected> expected = {
                    {"E[] ", eg, eg},
                    {"A<> ", af, !af},
                    {text(premise) + " --> ", leads, !leads},
                };
                for (int g = 0; g < 2; ++g, ++turn) {
                    const Group& group = groups[turn % groups.size()];
                    CheckerOptions options;
                    options.representation = group.representation;
                    options.order = group.order;
                    options.reduction = group.reduction;
                    options.trace = group.trace;
                    options.normalisation = group.normalisation;
                    options.reuse = group.reuse;
                    options.sweepLine = group.sweepLine;
                    options.passedListSize = 1 << 20;
                    makeChecker(options);
                    const int32_t representation = group.representation;
                    for (const Expected& e : expected) {
                        JobResult exact = e.holds ? JOB_SATISFIED : JOB_NOT_SATISFIED;
                        std::vector<JobResult> allowed{exact};
                        if (representation == Representation::BitState)
                            allowed = e.found ? std::vector<JobResult>{exact, JOB_MAYBE} : std::vector{JOB_MAYBE};
                        if (representation == Representation::ConvexHull)
                            allowed = e.found ? std::vector{JOB_MAYBE} : std::vector<JobResult>{exact, JOB_MAYBE};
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
                                checkWitness(oracle, states, *job, true);
                            ++checked;
                        }
                    }
                }
            }
        }
        EXPECT_EQ(checked, models * formulas * 2 * 3 * 2);
    }

    void TearDown() override
    {
        propertyDisjunctLimit = maxPropertyDisjuncts;
        CheckerTest::TearDown();
        reductionOption = Reduction::None;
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

// E[], A<> and leads-to whose guarded operands would raise errors outside
// their guards: the verdicts of the same properties without the errors.
TEST_F(DeadlockOracle, GuardedOperandsRaiseNoErrorInLivenessProperties)
{
    runGuarded(0, 23, 20, 3);
    runGuarded(1, 29, 40, 3);
    runGuarded(2, 31, 40, 3);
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
