#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagrams/cdd.h"
#include "engine/stages/deadlock.h"
#include "engine/stages/normalisationinfo.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/restricteddelay.h"
#include "model/errors.h"
#include "norm_fixture.h"
#include "zones/bounds.h"

namespace {

using namespace normtest;

// Keeps the states of the pairs pushed into it and checks the edge array.
class PairSink : public pipeline::PureSink<SuccessorPair>
{
public:
    ~PairSink() override { clear(); }
    bool push(SuccessorPair* pair) override
    {
        states.push_back(pair->state);
        edges.push_back(pair->edges);
        return true;
    }
    void clear()
    {
        for (GlobalState* s : states)
            s->release();
        states.clear();
        edges.clear();
    }
    std::vector<GlobalState*> states;
    std::vector<const Transition* const*> edges;
};

// Clocks x, y; integer a.  P: A, B (committed), C (x <= 2), D (urgent).
class RestrictedDelay : public HandBuilt
{
protected:
    void SetUp() override
    {
        HandBuilt::SetUp();
        addClocks({"x", "y"});
        // The pieces taken are kept as a diagram.
        ASSERT_EQ(dd_startPackage(64, 1000, 1000), 0);
        ASSERT_EQ(dd_addClocks(3), 3);
        VariableInfo::integers().add("a", 0, 1, 0);
        makeSystem({{"A", "!B", "C", "^D"}});
        location(0, 2)->setInvariant(clockExpr(1, 0, 2, false), "x<=2");
        finishSystem();
        filter.connect(&sink);
        filter.setProperty(PropertyKey::SYSTEM, system.get());
    }
    void TearDown() override
    {
        sink.clear();
        filter.setProperty(PropertyKey::EXPRESSION, nullptr);
        dd_stopPackage();
        HandBuilt::TearDown();
    }

    static TCTLHandle aIs(int value)
    {
        return TCTLHandle(new TCTLExpressionAdaptor(
            function([value](PublicState* s) { return s->getIntegers()[0] == value ? 1 : 0; })));
    }
    static TCTLHandle either(const TCTLHandle& a, const TCTLHandle& b) { return TCTLHandle(new OrExpr(a, b)); }
    static TCTLHandle both(const TCTLHandle& a, const TCTLHandle& b) { return TCTLHandle(new AndExpr(a, b)); }

    RestrictedDelayFilter filter;
    PairSink sink;
};

TEST_F(RestrictedDelay, DelaysInsideTheProperty)
{
    struct Case
    {
        const char* name;
        TCTLHandle phi;  // empty: true
        int location;
        int a;
        // Upper bound of x = y in each output, in order (ZONE_INFINITY for none).
        std::vector<RawBound> outputs;
    };
    const RawBound inf = ZONE_INFINITY;
    const std::vector<Case> cases = {
        {"true: delayed as far as possible", {}, 0, 0, {inf}},
        {"true: delayed up to the invariant", {}, 2, 0, {le(1, 0, 2).bound}},
        {"x <= 3 cuts the delay", clockExpr(1, 0, 3, false), 0, 0, {le(1, 0, 3).bound}},
        {"x <= 3 and the invariant x <= 2", clockExpr(1, 0, 3, false), 2, 0, {le(1, 0, 2).bound}},
        // Each piece once: what time reaches from the successor in each
        // disjunct is taken first, in order, and the chain from disjunct 0
        // lands inside disjunct 1's piece, so it is not followed again.
        {"x <= 3 or y <= 5 chains both ways",
         either(clockExpr(1, 0, 3, false), clockExpr(2, 0, 5, false)),
         0,
         0,
         {le(1, 0, 3).bound, le(1, 0, 5).bound}},
        {"x < 3 or x >= 3 crosses the strict boundary",
         either(clockExpr(1, 0, 3, true), clockExpr(0, 1, -3, false)),
         0,
         0,
         {inf, lt(1, 0, 3).bound}},
        {"committed: not delayed", clockExpr(1, 0, 3, false), 1, 0, {le(1, 0, 0).bound}},
        {"urgent: not delayed", {}, 3, 0, {le(1, 0, 0).bound}},
        {"failing clock-free conjunct excludes its disjunct",
         either(both(aIs(1), clockExpr(1, 0, 3, false)), clockExpr(2, 0, 5, false)),
         0,
         0,
         {le(1, 0, 5).bound}},
        {"the same disjunct holding",
         either(both(aIs(1), clockExpr(1, 0, 3, false)), clockExpr(2, 0, 5, false)),
         0,
         1,
         {le(1, 0, 3).bound, le(1, 0, 5).bound}},
        {"a successor satisfying no disjunct gives nothing", clockExpr(0, 1, -1, false), 1, 0, {}},
    };
    const Transition* const edges[] = {nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filter.setProperty(PropertyKey::EXPRESSION, c.phi.get());
        GlobalState* s = state({c.location}, {le(1, 0, 0), le(2, 0, 0)});
        s->getIntegers()[0] = c.a;
        SuccessorPair pair{s, edges};
        EXPECT_TRUE(filter.push(&pair));
        ASSERT_EQ(sink.states.size(), c.outputs.size());
        for (size_t k = 0; k < c.outputs.size(); ++k) {
            const Zone* z = sink.states[k]->zone;
            EXPECT_EQ(z->at(1, 0), c.outputs[k]) << "output " << k;
            EXPECT_EQ(z->at(1, 2), ZONE_ZERO_BOUND) << "output " << k;
            EXPECT_EQ(z->at(2, 1), ZONE_ZERO_BOUND) << "output " << k;
            EXPECT_EQ(sink.edges[k], edges);
            EXPECT_EQ(sink.states[k]->getLocation(0), location(0, c.location));
        }
        sink.clear();
    }
}

TEST_F(RestrictedDelay, EvaluationErrorPassesOnAndLeavesNoStateBehind)
{
    // Each place a condition is tested: the clock-free part, the clock part
    // before and after the delay, and the boundary between two disjuncts.
    // Whatever was emitted stays with the sink; every other state goes back
    // to the pool (the sanitizer run checks that nothing leaks).
    const TCTLHandle throwing(new TCTLExpressionAdaptor(
        function([](PublicState*) -> int32_t { throw CannotEvaluateExpression("Division by zero at line %d", 3); })));
    // A clock bound that cannot be evaluated once the zone is delayed.
    auto boundFailingAfterDelay = [] {
        return TCTLHandle(
            new ClockExpr(ClockConstraint(constant(1), constant(0), function([](PublicState* s) -> int32_t {
                                              if (s->getGlobalState()->zone->at(1, 0) != le(1, 0, 0).bound)
                                                  throw CannotEvaluateExpression("Division by zero at line %d", 3);
                                              return 3;
                                          }),
                                          false, {1}, {}, 3, 3)));
    };
    struct Case
    {
        const char* name;
        TCTLHandle phi;
        size_t emitted;
    };
    const std::vector<Case> cases = {
        {"clock-free conjunct", both(throwing, clockExpr(1, 0, 3, false)), 0},
        {"clock-free conjunct of a later disjunct", either(clockExpr(1, 0, 3, false), throwing), 0},
        {"clock bound after the delay", boundFailingAfterDelay(), 0},
        {"clock bound at the boundary of the first disjunct's delay",
         either(clockExpr(1, 0, 3, false), both(clockExpr(0, 1, -3, false), boundFailingAfterDelay())), 0},
    };
    const Transition* const edges[] = {nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filter.setProperty(PropertyKey::EXPRESSION, c.phi.get());
        GlobalState* s = state({0}, {le(1, 0, 0), le(2, 0, 0)});
        SuccessorPair pair{s, edges};
        try {
            filter.push(&pair);
            ADD_FAILURE() << "no evaluation error";
        } catch (const CannotEvaluateExpression& e) {
            EXPECT_STREQ(e.what(), "Division by zero at line 3");
        }
        EXPECT_EQ(sink.states.size(), c.emitted);
        sink.clear();
    }
}

// A has no edges, so every valuation is deadlocked: the disjuncts deadlock
// && x <= i (i = 1 .. 8) nest along the delay from x = y = 0.  Each
// crossing lands inside the piece time reaches in its disjunct directly:
// one output per disjunct, in order.
TEST_F(RestrictedDelay, NestedDeadlockDisjunctsGiveOnePieceEach)
{
    const TCTLHandle deadlocked(new CDDDeadlockExpr(system));
    TCTLHandle phi = both(deadlocked, clockExpr(1, 0, 1, false));
    for (int i = 2; i <= 8; ++i)
        phi = either(phi, both(deadlocked, clockExpr(1, 0, i, false)));
    filter.setProperty(PropertyKey::EXPRESSION, phi.get());
    const Transition* const edges[] = {nullptr};
    SuccessorPair pair{state({0}, {le(1, 0, 0), le(2, 0, 0)}), edges};
    filter.push(&pair);
    ASSERT_EQ(sink.states.size(), 8u);
    for (size_t k = 0; k < sink.states.size(); ++k) {
        const Zone* z = sink.states[k]->zone;
        EXPECT_EQ(z->at(1, 0), le(1, 0, static_cast<int>(k) + 1).bound) << k;
        EXPECT_EQ(z->at(0, 1), ZONE_ZERO_BOUND) << k;
    }
}

TEST_F(RestrictedDelay, DisjunctsFollowTheProperty)
{
    const TCTLHandle phi = either(both(aIs(1), clockExpr(1, 0, 3, false)), clockExpr(2, 0, 5, false));
    filter.setProperty(PropertyKey::EXPRESSION, phi.get());
    // Every condition test on one state and one disjunct.
    GlobalState* s = state({0}, {le(1, 0, 4), le(2, 0, 4)});
    const RestrictedDelayFilter::Disjunct d{aIs(1), clockExpr(1, 0, 3, false)};
    EXPECT_FALSE(filter.clockFreeHolds(s, d));
    EXPECT_FALSE(filter.allConjunctsHold(s, d));
    s->getIntegers()[0] = 1;
    EXPECT_TRUE(filter.clockFreeHolds(s, d));
    Zone* z = region::clone(s->zone);
    EXPECT_TRUE(filter.clockConstrain(s, z, d));
    EXPECT_EQ(z->at(1, 0), le(1, 0, 3).bound);
    EXPECT_EQ(s->zone->at(1, 0), le(1, 0, 4).bound);
    region::free(z);
    EXPECT_TRUE(filter.clockPartHolds(s, d));
    EXPECT_EQ(s->zone->at(1, 0), le(1, 0, 3).bound);
    EXPECT_TRUE(filter.allConjunctsHold(s, d));
    s->release();
}

// Kept from state to state, the form is the one made afresh on each state,
// and each predicate is evaluated once a state, whether the last form is
// taken again or a new one is made.  The predicates answer differently and
// each answer decides a different part, so answers given to the wrong
// predicate show.
TEST_F(RestrictedDelay, KeptFormIsTheFreshFormWithEachPredicateEvaluatedOnce)
{
    int evaluations = 0;
    auto counted = [&evaluations](int value) {
        return TCTLHandle(new TCTLExpressionAdaptor(function([value, &evaluations](PublicState* s) {
            ++evaluations;
            return s->getIntegers()[0] == value ? 1 : 0;
        })));
    };
    const TCTLHandle phi = either(both(counted(1), either(counted(0), clockExpr(1, 0, 3, false))),
                                  both(counted(0), clockExpr(2, 0, 5, false)));
    auto ended = [](const RestrictedDelayFilter::Disjunct&) {};
    GlobalState* s = state({0}, {le(1, 0, 4), le(2, 0, 4)});
    DecidedForms kept;
    for (int a : {0, 0, 1, 1, 0}) {
        SCOPED_TRACE(a);
        s->getIntegers()[0] = a;
        TCTLDisjuncts fresh;
        ASSERT_TRUE(decidedNormalForm(*phi, s, fresh, maxPropertyDisjuncts, ended));
        evaluations = 0;
        const auto form = kept.of(*phi, s, maxPropertyDisjuncts, ended);
        EXPECT_EQ(evaluations, 3);
        ASSERT_TRUE(form->fits);
        ASSERT_EQ(form->disjuncts.size(), fresh.size());
        for (size_t d = 0; d < fresh.size(); ++d) {
            ASSERT_EQ(form->disjuncts[d].size(), fresh[d].size());
            for (size_t c = 0; c < fresh[d].size(); ++c)
                EXPECT_EQ(form->disjuncts[d][c].get(), fresh[d][c].get());
        }
    }
    s->release();
}

// The form of one push keeps the clock conditions that the successor's
// discrete part leaves: a false predicate ends its conjunction, a true one
// leaves it, and a disjunct that holds everywhere makes the rest needless.
TEST_F(RestrictedDelay, FormIsDecidedOnTheSuccessor)
{
    const TCTLHandle phi = either(both(aIs(1), clockExpr(1, 0, 3, false)), clockExpr(2, 0, 5, false));
    auto ended = [](const RestrictedDelayFilter::Disjunct&) {};
    TCTLDisjuncts form;
    GlobalState* s = state({0}, {le(1, 0, 4), le(2, 0, 4)});
    ASSERT_TRUE(decidedNormalForm(*phi, s, form, maxPropertyDisjuncts, ended));
    ASSERT_EQ(form.size(), 1u);
    EXPECT_EQ(form[0].size(), 1u);
    s->getIntegers()[0] = 1;
    ASSERT_TRUE(decidedNormalForm(*phi, s, form, maxPropertyDisjuncts, ended));
    ASSERT_EQ(form.size(), 2u);
    EXPECT_EQ(form[0].size(), 1u);
    EXPECT_EQ(form[1].size(), 1u);
    const TCTLHandle always = either(aIs(1), clockExpr(2, 0, 5, false));
    ASSERT_TRUE(decidedNormalForm(*always, s, form, maxPropertyDisjuncts, ended));
    ASSERT_EQ(form.size(), 1u);
    EXPECT_TRUE(form[0].empty());
    // Kept from state to state: the form follows the predicates' answers,
    // and one in use stays as it was when another is made.
    DecidedForms kept;
    const auto two = kept.of(*phi, s, maxPropertyDisjuncts, ended);
    ASSERT_EQ(two->disjuncts.size(), 2u);
    EXPECT_EQ(kept.of(*phi, s, maxPropertyDisjuncts, ended), two);
    s->getIntegers()[0] = 0;
    const auto one = kept.of(*phi, s, maxPropertyDisjuncts, ended);
    EXPECT_EQ(one->disjuncts.size(), 1u);
    EXPECT_EQ(two->disjuncts.size(), 2u);
    EXPECT_FALSE(kept.of(*phi, s, 0, ended)->fits);
    s->getIntegers()[0] = 1;
    // A form of exactly the limit is made; past the limit: no form.
    ASSERT_TRUE(decidedNormalForm(*phi, s, form, 2, ended));
    EXPECT_EQ(form.size(), 2u);
    ASSERT_FALSE(decidedNormalForm(*phi, s, form, 1, ended));
    EXPECT_TRUE(form.empty());
    s->release();
}

// A predicate that raises stays undecided, for the search to meet its error
// where the property reaches it; a false predicate after it ends the
// conjunction and hands it over, one before it leaves it unreached, and so
// does a true left side of a disjunction.
TEST_F(RestrictedDelay, FormKeepsWhatTheFormulaReachesBeforeAFalsePredicate)
{
    const TCTLHandle raises(new TCTLExpressionAdaptor(
        function([](PublicState*) -> int32_t { throw CannotEvaluateExpression("Division by zero"); })));
    GlobalState* s = state({0}, {le(1, 0, 0)});
    struct Case
    {
        const char* name;
        TCTLHandle phi;
        size_t disjuncts;
        int ended;
    };
    const std::vector<Case> cases = {
        {"raising, then false", both(raises, aIs(1)), 0, 1},
        {"false, then raising", both(aIs(1), raises), 0, 0},
        {"true or raising", either(aIs(0), raises), 1, 0},
        {"raising or true", either(raises, aIs(0)), 2, 0},
        {"raising and a clock bound", both(raises, clockExpr(1, 0, 3, false)), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int ended = 0;
        TCTLDisjuncts form;
        // Kept from state to state, the form is the same, and so are the
        // conjunctions it hands over, each time.
        DecidedForms kept;
        for (int round = 0; round < 2; ++round) {
            const auto made =
                kept.of(*c.phi, s, maxPropertyDisjuncts, [&](const RestrictedDelayFilter::Disjunct&) { ++ended; });
            ASSERT_TRUE(made->fits);
            EXPECT_EQ(made->disjuncts.size(), c.disjuncts);
            EXPECT_EQ(ended, c.ended * (round + 1));
        }
        ended = 0;
        ASSERT_TRUE(decidedNormalForm(*c.phi, s, form, maxPropertyDisjuncts,
                                      [&](const RestrictedDelayFilter::Disjunct& before) {
                                          EXPECT_EQ(before.size(), 1u);
                                          EXPECT_EQ(before[0].get(), raises.get());
                                          ++ended;
                                      }));
        EXPECT_EQ(form.size(), c.disjuncts);
        EXPECT_EQ(ended, c.ended);
    }
    s->release();
}

}  // namespace
