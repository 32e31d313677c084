// The checker against the explicit-state oracle of oracle_fixture.h on
// properties whose clock comparisons (and some discrete atoms) divide by v,
// which is 0 on some reachable states, over models whose guards divide by v
// too: under E<>, A[], E[], A<> and leads-to and every option group, the
// checker raises "Division by zero" where the property's own order meets
// the error on a state the search evaluates it on, and answers the oracle's
// verdict where it meets none.  Some invariants are strict, and formulas
// compare with their bounds or put deadlock beside a raising atom; the
// liveness searches run again past a lowered limit of the property's forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "oracle_fixture.h"

namespace {

using namespace oracletest;

// What one query may answer.  A search ends at its first witness or
// counterexample, so an error it would meet later may stay unmet: the
// error is certain only where nothing can end the search before it.
struct Expected
{
    std::string prefix;
    bool errorPossible;  // the property raises on a state the search may evaluate it on
    bool errorCertain;   // ... and no witness or counterexample ends the search first
    bool holds;          // the verdict where no error is met
    bool found;          // a witness or counterexample exists
    bool loop;           // which may end in a loop
};

using Predicate = std::function<Value(const OState&)>;

bool hasRaisingAtom(const F& f)
{
    if (f->kind == Formula::Raising)
        return true;
    return (f->l && hasRaisingAtom(f->l)) || (f->r && hasRaisingAtom(f->r));
}

// Gives two nets in three one more location in one process, without edges,
// entered from a location of the process: a deadlock, where time passes for
// ever or, under an invariant, stops (a timelock).  There the liveness
// searches decide on the future of a deadlocked state.
void addDeadEnds(std::mt19937& rng, Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    if (pick(3) == 0)
        return;
    {
        Proc& proc = net.procs[static_cast<size_t>(pick(static_cast<int>(net.procs.size())))];
        const int end = proc.locations++;
        proc.kind.push_back(0);
        const bool timed = net.clocks > 0;
        proc.invariant.push_back(timed && pick(2) == 0 ? 1 + pick(largest) : -1);
        proc.invariantClock.push_back(timed ? pick(net.clocks) : 0);
        Edge e;
        e.from = pick(end);
        e.to = end;
        if (timed && pick(2) == 0) {
            e.clockOp = 1 + pick(3);
            e.clock = pick(net.clocks);
            e.clockConst = pick(largest + 1);
        }
        if (timed && pick(2) == 0)
            e.resets = net.clocks == 1 ? 1 : 1 + pick(3);
        proc.edges.push_back(e);
    }
}

// (x < a) || (x > b && R), b >= a, R an atom that raises where v == 0, the
// comparisons' operators and clock at random: the formula fails between a
// and b, where E[] and A<> stop following it.
F failsBeforeRaising(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto clock = [&](int op, int bound) {
        auto f = std::make_shared<Formula>();
        f->kind = Formula::ClockOp;
        f->a = op;
        f->b = bound;
        f->c = pick(net.clocks);
        return f;
    };
    const int a = pick(largest);
    const int b = a + pick(largest + 1 - a);
    // Operators: 1 >=, 2 <=, 4 <, 5 >.
    const F before = clock(pick(2) == 0 ? 2 : 4, a);
    const F after = clock(pick(2) == 0 ? 1 : 5, b);
    return join(Formula::Or, before, join(Formula::And, after, raisingAtom(rng, net)));
}

// A comparison with an invariant's bound (time never reaches a strict
// one's) beside a raising atom, which the formula reaches only at that
// bound, or, at the invariant's location, past it; null when the net has
// no invariant.
F atInvariantBound(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    struct Bound
    {
        int proc, location, clock, value;
    };
    std::vector<Bound> bounds;
    for (size_t p = 0; p < net.procs.size(); ++p)
        for (int l = 0; l < net.procs[p].locations; ++l)
            if (net.procs[p].invariant[static_cast<size_t>(l)] >= 0)
                bounds.push_back({static_cast<int>(p), l, net.procs[p].invariantClock[static_cast<size_t>(l)],
                                  net.procs[p].invariant[static_cast<size_t>(l)]});
    if (bounds.empty())
        return nullptr;
    const Bound b = bounds[static_cast<size_t>(pick(static_cast<int>(bounds.size())))];
    // Operators: 1 >=, 3 ==, 4 <.
    auto notAt = [&] {
        auto f = std::make_shared<Formula>();
        f->kind = Formula::Not;
        f->l = clockAtom(3, b.value, b.clock);
        return F(f);
    };
    const F r = raisingAtom(rng, net);
    switch (pick(4)) {
    case 0:
        return join(Formula::Or, notAt(), r);
    case 1:
        return join(Formula::And, clockAtom(3, b.value, b.clock), r);
    case 2:
        return join(Formula::Or, clockAtom(4, b.value, b.clock), r);
    default: {
        auto at = std::make_shared<Formula>();
        at->kind = Formula::Loc;
        at->a = b.proc;
        at->b = b.location;
        const F left = join(Formula::Or, notAt(), clockAtom(1, b.value + 1, b.clock));
        return join(Formula::Or, left, join(Formula::And, at, r));
    }
    }
}

// (x <= a) || (deadlock && R): the deadlocked states may come only after
// the formula has failed along every delay.
F deadlockBesideRaising(std::mt19937& rng, const Net& net)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto dead = std::make_shared<Formula>();
    dead->kind = Formula::Deadlock;
    const F r = join(Formula::And, dead, raisingAtom(rng, net));
    const F before = clockAtom(pick(2) == 0 ? 2 : 4, pick(largest + 1), pick(net.clocks));
    return pick(3) == 0 ? join(Formula::Or, r, before) : join(Formula::Or, before, r);
}

class RaisingBoundOracle : public OracleTest
{
protected:
    // Whether phi raises where the liveness search for E[] phi from the
    // starts evaluates it.  The restricted delay tests it on each start and
    // on each successor of the states reached from them while phi holds
    // (kept): an error there comes once the search runs to its end.  The
    // deadlock detector evaluates it nowhere else: along a delay no further
    // than where it first fails.
    struct Liveness
    {
        bool raises = false;
        bool mayRaise = false;
    };

    static Liveness liveness(const Oracle& oracle, const std::vector<OState>& starts, const Predicate& phi)
    {
        Liveness out;
        std::set<OState> kept;
        std::vector<OState> work;
        auto meet = [&](const OState& s) {
            const Value v = phi(s);
            out.raises = out.raises || v == Value::Raises;
            if (v == Value::True && kept.insert(s).second)
                work.push_back(s);
        };
        for (const OState& s : starts)
            meet(s);
        while (!work.empty()) {
            const OState s = work.back();
            work.pop_back();
            for (const OState& t : oracle.successors(s))
                meet(t);
        }
        out.mayRaise = out.raises;
        return out;
    }

    static std::vector<Expected> expectations(const Oracle& oracle, const std::vector<OState>& states, const F& phi,
                                              const F& premise)
    {
        const Predicate value = [&](const OState& s) { return evaluate(phi, oracle, s); };
        const Predicate negated = [&](const OState& s) {
            const Value v = value(s);
            return v == Value::Raises ? v : v == Value::True ? Value::False : Value::True;
        };
        auto any = [&](const Predicate& p, Value v) {
            return std::any_of(states.begin(), states.end(), [&](const OState& s) { return p(s) == v; });
        };
        auto isTrue = [](const Predicate& p) { return [p](const OState& s) { return p(s) == Value::True; }; };
        const bool raises = any(value, Value::Raises);
        const bool some = any(value, Value::True);
        const bool none = any(value, Value::False);
        std::vector<Expected> out;
        out.push_back({"E<> ", raises, raises && !some, some, some, false});
        out.push_back({"A[] ", raises, raises && !none, !none, none, false});
        // E[] phi and A<> phi, that is not E[] not phi.
        for (const bool always : {true, false}) {
            const Predicate& p = always ? value : negated;
            const Liveness l = liveness(oracle, {oracle.initial()}, p);
            const bool witness = oracle.alwaysStates(states, isTrue(p)).count(oracle.initial()) != 0;
            out.push_back({always ? "E[] " : "A<> ", l.mayRaise, l.raises && !witness, always ? witness : !witness,
                           witness, true});
        }
        // premise --> phi: E[] not phi from every state where the premise holds.
        const Predicate before = [&](const OState& s) { return evaluate(premise, oracle, s); };
        std::vector<OState> starts;
        for (const OState& s : states)
            if (before(s) == Value::True)
                starts.push_back(s);
        const Liveness l = liveness(oracle, starts, negated);
        const std::set<OState> never = oracle.alwaysStates(states, isTrue(negated));
        const bool counterexample =
            std::any_of(starts.begin(), starts.end(), [&](const OState& s) { return never.count(s) != 0; });
        const bool premiseRaises = any(before, Value::Raises);
        out.push_back({text(premise) + " --> ", premiseRaises || l.mayRaise,
                       (premiseRaises || l.raises) && !counterexample, !counterexample, counterexample, true});
        return out;
    }

    // Per outcome, how many checks gave it: each kind must come up.
    struct Counts
    {
        int checks = 0;
        int certain = 0;   // an error was due and came
        int possible = 0;  // an error could come and did
        int verdicts = 0;  // no error could come
    };

    void run(int clocks, unsigned seed, int models, int formulas, Counts& counts)
    {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        for (int m = 0; m < models; ++m) {
            Net net = randomNet(rng, clocks);
            addRaisingGuards(rng, net);
            addDeadEnds(rng, net);
            makeSomeInvariantsStrict(rng, net);
            const std::string xml = toXml(net, guardedDeclarations);
            load(xml);
            const Oracle oracle(net);
            const std::vector<OState> states = oracle.reachable();
            auto leaf = [&] {
                const int k = pick(10);
                return k < 4 ? raisingAtom(rng, net) : k < 9 ? atom(rng, net) : guardedAtom(rng, net);
            };
            for (int k = 0; k < formulas; ++k) {
                // At least one raising atom, on either side when joined.
                F phi = randomFormula(rng, net, 2, leaf);
                // Once a model, with clocks: a formula that time makes fail
                // before it reaches the raising atom, on a clock bound that
                // holds at first and one that holds only later.
                if (k == 0 && clocks > 0)
                    phi = failsBeforeRaising(rng, net);
                // And at an invariant's bound, and beside deadlock.
                if (k == 1 && clocks > 0)
                    if (F at = atInvariantBound(rng, net))
                        phi = at;
                if (k == 2 && clocks > 0)
                    phi = deadlockBesideRaising(rng, net);
                if (!hasRaisingAtom(phi)) {
                    const F r = raisingAtom(rng, net);
                    const Formula::Kind kind = pick(2) == 0 ? Formula::And : Formula::Or;
                    phi = pick(2) == 0 ? join(kind, r, phi) : join(kind, phi, r);
                }
                const F premise = randomFormula(rng, net, 1, leaf);
                const std::vector<Expected> expected = expectations(oracle, states, phi, premise);
                for (size_t g = 0; g < optionGroups().size(); ++g) {
                    const OptionGroup& group = optionGroups()[g];
                    makeChecker(optionsOf(group));
                    for (const Expected& e : expected) {
                        check(oracle, states, e, e.prefix + text(phi), group, g, xml, counts, maxPropertyDisjuncts);
                        // The liveness searches again with every form of
                        // the property past a lowered limit: taken whole,
                        // it answers the same.
                        if (e.prefix != "E<> " && e.prefix != "A[] ")
                            check(oracle, states, e, e.prefix + text(phi), group, g, xml, counts, 1);
                    }
                }
            }
        }
    }

    void check(const Oracle& oracle, const std::vector<OState>& states, const Expected& e, const std::string& query,
               const OptionGroup& group, size_t g, const std::string& xml, Counts& counts, std::size_t limit)
    {
        SCOPED_TRACE(query + " group " + std::to_string(g) + " limit " + std::to_string(limit) + "\n" + xml);
        ++counts.checks;
        propertyDisjunctLimit = limit;
        struct Restore
        {
            ~Restore() { propertyDisjunctLimit = maxPropertyDisjuncts; }
        } restore;
        const int32_t representation = group.representation;
        // The convex hull adds valuations no run reaches, where the property
        // may raise.
        const bool over = representation == Representation::ConvexHull;
        auto job = std::make_unique<TestJob>(checker.get(), property(query));
        try {
            checker->check(job.get());
        } catch (const CannotEvaluateExpression& error) {
            EXPECT_TRUE(e.errorPossible || over) << "raised " << error.what();
            EXPECT_NE(std::string(error.what()).find("Division by zero"), std::string::npos) << error.what();
            counts.certain += e.errorCertain ? 1 : 0;
            counts.possible += e.errorPossible && !e.errorCertain ? 1 : 0;
            return;
        }
        EXPECT_TRUE(job->errors.empty()) << job->errors.front();
        const JobResult exact = e.holds ? JOB_SATISFIED : JOB_NOT_SATISFIED;
        // An approximation may miss the raising state or end early on a
        // witness no run has.
        std::vector<JobResult> allowed;
        if (!e.errorCertain)
            allowed = allowedResults(representation, exact, e.found);
        else if (representation == Representation::BitState || over)
            allowed = {JOB_MAYBE};
        EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), job->result) != allowed.end())
            << "result " << job->result << (e.errorCertain ? ", an error was due" : "");
        counts.verdicts += e.errorPossible ? 0 : 1;
        if (e.found && job->result == exact && group.trace != TraceOption::None && !over)
            checkWitness(oracle, states, *job, e.loop);
    }
};

}  // namespace

// Clock comparisons and discrete atoms whose bound divides by v, under
// every quantifier and option group: the error where the property's own
// order meets it, the oracle's verdict elsewhere.
TEST_F(RaisingBoundOracle, ErrorsWhereThePropertysOrderMeetsThem)
{
    Counts counts;
    run(0, 41, 20, 5, counts);
    run(1, 43, 60, 5, counts);
    run(2, 47, 60, 5, counts);
    // Five queries a formula, the three liveness ones also past the limit.
    EXPECT_EQ(counts.checks, 140 * 5 * 8 * 8);
    // Each kind of outcome comes up often.
    EXPECT_GT(counts.certain, 1000);
    EXPECT_GT(counts.possible, 50);
    EXPECT_GT(counts.verdicts, 5000);
}
