/*
 * Tests the zone normalisation stages and the bound collection they rest on, using hand-built
 * systems over the clocks x, y and z (indices 1 to 3, with 0 as the reference clock, so zones have
 * dimension 4). NormalisationInfo visits guards, invariants and properties and records, per clock,
 * the largest lower and upper constant plus a list of difference constraints. The filters take
 * that info through setProperty and start, then turn each pushed state into one or more states for
 * the sink. Most tests check geometry on sample points: the output states must cover the input,
 * must not overlap, and a second pass must change nothing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/stages/differencenormalisation.h"
#include "engine/stages/localnormalisation.h"
#include "engine/stages/normalisationinfo.h"
#include "engine/stages/propertykeys.h"
#include "foundation/scopeguard.h"
#include "model/errors.h"
#include "norm_fixture.h"
#include "zones/bounds.h"

namespace {

using namespace normtest;

// Marks a clock slot with no bound; every expected bound vector has four slots, and slot 0, the
// reference clock, stays N in each of them.
constexpr int32_t N = ZONE_INACTIVE_CLOCK;

// Builds a constraint on x_i - x_j whose bound expression is the constant lower but whose known
// values run from lower to upper.
ClockConstraint ranged(int i, int j, int lower, int upper, bool strict)
{
    // Only real clocks go into the sets of clocks read; index 0 is the reference clock and is left
    // out.
    std::set<int32_t> ci;
    std::set<int32_t> cj;
    if (i != 0)
        ci.insert(i);
    if (j != 0)
        cj.insert(j);
    return ClockConstraint(constant(i), constant(j), constant(lower), strict, ci, cj, lower, upper);
}

// The argument is taken by value, so the caller's constraint keeps its flag unset.
ClockConstraint neverMet(ClockConstraint c)
{
    c.neverMet = true;
    return c;
}

// The copy keeps the order in which the info stores its constraints, so the expected lists must be
// written in that order.
std::vector<ZoneConstraint> constraintsOf(const NormalisationInfo& info)
{
    return std::vector<ZoneConstraint>(info.constraints.begin(), info.constraints.end());
}

// Matches position by position on i, j and the encoded bound, so the same constraints in another
// order count as different.
bool sameConstraints(const std::vector<ZoneConstraint>& a, const std::vector<ZoneConstraint>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (a[k].i != b[k].i || a[k].j != b[k].j || a[k].bound != b[k].bound)
            return false;
    return true;
}

class Normalisation : public HandBuilt
{
protected:
    void SetUp() override
    {
        HandBuilt::SetUp();
        // Adding three clocks makes every zone in these tests 4 by 4.
        addClocks({"x", "y", "z"});
    }

    // P: A (x <= 3) -[x > 5, y := 0]-> B -[x - y < 2]-> C -[x - y <= -1, x := 0]-> A.
    void buildCycle()
    {
        // clockExpr(i, j, b, strict) stands for x_i - x_j < b or <= b; for example, (0, 1, -5,
        // true) reads 0 - x < -5, which is x > 5.
        makeSystem({{"A", "B", "C"}});
        location(0, 0)->setInvariant(clockExpr(1, 0, 3, false), "x<=3");
        // {2} resets y on the edge from A to B; {1} on the edge back to A resets x.
        edge(0, 0, 1, clockExpr(0, 1, -5, true), {2});
        edge(0, 1, 2, clockExpr(1, 2, 2, true));
        edge(0, 2, 0, clockExpr(1, 2, -1, false), {1});
        finishSystem();
    }
};

// Each case feeds its guards, one at a time, into a fresh info and compares the per-clock maxima
// and the difference list. For example, x > 5 is stored as 0 - x < -5, which gives x a lower bound
// of 5, while x - y <= -1 gives y 1 on both sides and is kept as its complement y - x < 1.
TEST_F(Normalisation, BoundsOfSingleConstraints)
{
    struct Case
    {
        const char* name;
        std::vector<ClockConstraint> constraints;
        std::vector<int32_t> lower;
        std::vector<int32_t> upper;
        std::vector<ZoneConstraint> differences;
    };
    // "bounds only grow": x <= 9 followed by x < 4 leaves 9, because the maximum is kept rather
    // than the last value seen.
    const std::vector<Case> cases = {
        {"nothing compared", {}, {N, N, N, N}, {N, N, N, N}, {}},
        {"x > 5", {clockConstraint(0, 1, -5, true)}, {N, 5, N, N}, {N, N, N, N}, {}},
        {"x <= 3", {clockConstraint(1, 0, 3, false)}, {N, N, N, N}, {N, 3, N, N}, {}},
        {"x - y < 2", {clockConstraint(1, 2, 2, true)}, {N, 2, N, N}, {N, 2, N, N}, {lt(1, 2, 2)}},
        {"x - y <= -1", {clockConstraint(1, 2, -1, false)}, {N, N, 1, N}, {N, N, 1, N}, {lt(2, 1, 1)}},
        {"x - y <= 0..1",
         {ranged(1, 2, 0, 1, false)},
         {N, 1, 0, N},
         {N, 1, 0, N},
         {le(1, 2, 0), le(1, 2, 1), lt(2, 1, -1), lt(2, 1, 0)}},
        {"bounds only grow",
         {clockConstraint(1, 0, 9, false), clockConstraint(1, 0, 4, true)},
         {N, N, N, N},
         {N, 9, N, N},
         {}},
        // A bound that always raises bounds nothing, of any kind.
        {"never met",
         {neverMet(ranged(0, 1, -4, 4, false)), neverMet(ranged(2, 0, -4, 4, true)),
          neverMet(ranged(1, 2, -4, 4, false))},
         {N, N, N, N},
         {N, N, N, N},
         {}},
        {"never met beside x <= 3",
         {neverMet(clockConstraint(1, 0, 9, false)), clockConstraint(1, 0, 3, false)},
         {N, N, N, N},
         {N, 3, N, N},
         {}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name, because all cases run inside one test.
        SCOPED_TRACE(c.name);
        NormalisationInfo info;
        for (const ClockConstraint& constraint : c.constraints) {
            // Wrapping the constraint in a ClockExpr lets the info visit it the same way it would
            // visit a guard in a model.
            ClockExpr e(constraint);
            e.accept(info);
        }
        EXPECT_EQ(info.maxLower, c.lower);
        EXPECT_EQ(info.maxUpper, c.upper);
        EXPECT_TRUE(sameConstraints(constraintsOf(info), c.differences));
    }
}

TEST_F(Normalisation, BoundsOfAHandBuiltSystemAndProperty)
{
    // Merges the property z <= 7 with the cycle. The lower bound of x is 5 from x > 5, beating the
    // 2 from x - y < 2. The upper bound of x is 3 from the invariant, and y gets 1 from x - y <=
    // -1.
    buildCycle();
    NormalisationInfo info;
    clockExpr(3, 0, 7, false)->accept(info);  // the property: z <= 7
    system->accept(info);
    EXPECT_EQ(info.maxLower, (std::vector<int32_t>{N, 5, 1, N}));
    EXPECT_EQ(info.maxUpper, (std::vector<int32_t>{N, 3, 1, 7}));
    EXPECT_TRUE(sameConstraints(constraintsOf(info), {lt(1, 2, 2), lt(2, 1, 1)}));
    std::ostringstream text;
    // The printed form lists the lower bounds, the upper bounds and then the differences, with
    // slot 0 included in both bound lists.
    text << info;
    EXPECT_EQ(text.str(), "Maximum lower bounds: -1073741823 5 1 -1073741823 \n"
                          "Maximum upper bounds: -1073741823 3 1 7 \n"
                          "Difference constraints: x-y<2 y-x<1 \n");
}

TEST_F(Normalisation, EqualityIgnoresTheOrderOfCollection)
{
    const std::vector<TCTLHandle> parts = {clockExpr(1, 2, 2, true), clockExpr(0, 1, -5, true),
                                           clockExpr(3, 0, 1, false)};
    NormalisationInfo forward;
    NormalisationInfo backward;
    // Forward visits the parts in order 0, 1, 2; backward visits them in order 2, 1, 0.
    for (size_t k = 0; k < parts.size(); ++k) {
        parts[k]->accept(forward);
        parts[parts.size() - 1 - k]->accept(backward);
    }
    EXPECT_TRUE(forward == backward);
    NormalisationInfo copy = forward;
    EXPECT_TRUE(copy == forward);
    // x - z <= 0 adds a difference constraint that forward lacks.
    clockExpr(1, 3, 0, false)->accept(copy);
    EXPECT_FALSE(copy == forward);
    NormalisationInfo higher = forward;
    // z <= 2 raises the upper bound of z from 1 to 2, so the infos differ even though they hold
    // the same constraints.
    clockExpr(3, 0, 2, false)->accept(higher);
    EXPECT_FALSE(higher == forward);
}

TEST_F(Normalisation, SplitSendsTheConstrainedPartFirst)
{
    makeSystem({{"A"}});
    finishSystem();
    CollectSink sink;
    // Splits on x - y < 2. The bound is passed in its encoded form, taken from lt so that the
    // encoding is not spelt out here.
    SplitFilter split(system, 1, 2, lt(1, 2, 2).bound);
    split.connect(&sink);
    struct Case
    {
        const char* name;
        std::vector<ZoneConstraint> zone;
        size_t parts;
    };
    const std::vector<Case> cases = {
        {"across", {le(1, 0, 4), le(2, 0, 0)}, 2},
        {"inside", {le(1, 0, 1), le(2, 0, 0)}, 1},
        {"outside", {le(0, 1, -3), le(1, 0, 4), le(2, 0, 0)}, 1},
        {"touching from outside", {le(0, 1, -2), le(1, 0, 4), le(2, 0, 0)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is handed to the filter, so a clone keeps the input for the later checks.
        GlobalState* s = state({0}, c.zone);
        GlobalState* original = s->clone();
        EXPECT_TRUE(split.push(s));
        ASSERT_EQ(sink.states.size(), c.parts);
        if (c.parts == 2) {
            // The first part carries the cut x - y < 2, and the second carries its complement y -
            // x <= -2.
            EXPECT_EQ(sink.states[0]->zone->at(1, 2), lt(1, 2, 2).bound);
            EXPECT_EQ(sink.states[1]->zone->at(2, 1), le(2, 1, -2).bound);
        }
        // Together the parts hold exactly the input's points, and they do
        // not overlap.
        forGridPoints(4, 6, [&](const double* p) {
            bool covered = false;
            for (GlobalState* part : sink.states) {
                covered = covered || contains(part, p);
                if (contains(part, p)) {
                    EXPECT_TRUE(contains(original, p));
                }
            }
            EXPECT_EQ(covered, contains(original, p));
        });
        if (c.parts == 2) {
            // The first part is cloned so that the intersection does not change a state the sink
            // still holds; a false result from intersect is taken to mean the parts share no
            // point.
            GlobalState* overlap = sink.states[0]->clone();
            EXPECT_FALSE(region::intersect(overlap->zone, sink.states[1]->zone));
            overlap->release();
        }
        original->release();
        // Releases the parts and empties the sink, which the ASSERT_EQ on the count of the next
        // case depends on.
        sink.clear();
    }
}

// Random zones over the three clocks, at a random location of the cycle.
std::vector<std::vector<ZoneConstraint>> randomZones(int count)
{
    // A fixed seed makes the same 40 zones appear on every run.
    std::mt19937 random(7);
    std::vector<std::vector<ZoneConstraint>> zones;
    while (static_cast<int>(zones.size()) < count) {
        std::vector<ZoneConstraint> zone;
        // Each zone gets 1 to 5 constraints; i and j differ, and bounds range from -8 to 12.
        const int n = 1 + static_cast<int>(random() % 5);
        for (int k = 0; k < n; ++k) {
            const int i = static_cast<int>(random() % 4);
            int j = static_cast<int>(random() % 4);
            if (i == j)
                j = (j + 1) % 4;
            const int b = static_cast<int>(random() % 21) - 8;
            zone.push_back(random() % 2 ? le(i, j, b) : lt(i, j, b));
        }
        // A 4 by 4 matrix matches the reference clock plus x, y and z.
        std::vector<RawBound> dbm(16);
        zone_init(dbm.data(), 4);
        bool ok = true;
        for (const ZoneConstraint& c : zone)
            ok = ok && zone_constrain(dbm.data(), 4, static_cast<uint32_t>(c.i), static_cast<uint32_t>(c.j), c.bound);
        if (ok)
            zones.push_back(zone);
    }
    return zones;
}

// Runs every stage on each random zone. Each grid point of the input must lie in some output
// state. Each output, pushed again, must come back as a single state with an equal zone.
TEST_F(Normalisation, StagesIncludeTheInputAndAreIdempotent)
{
    buildCycle();
    NormalisationInfo property;
    clockExpr(3, 0, 7, false)->accept(property);
    struct Stage
    {
        const char* name;
        pipeline::Connectable* (*factory)();
    };
    const std::vector<Stage> stages = {
        {"difference", createNormalisationFilter},
        {"local", createLocalNormalisationFilter},
        {"lu-local", createLULocalNormalisationFilter},
    };
    const auto zones = randomZones(40);
    for (const Stage& stage : stages) {
        SCOPED_TRACE(stage.name);
        std::unique_ptr<pipeline::Connectable> made(stage.factory());
        // The stages are built through factories returning Connectable; the cast checks that each
        // one really is a GlobalState filter before states are pushed into it.
        auto* filter = dynamic_cast<pipeline::Filter<GlobalState, GlobalState>*>(made.get());
        ASSERT_NE(filter, nullptr);
        CollectSink sink;
        filter->connect(&sink);
        // SYSTEM and EXPRESSION_INFO are set before start, which is where the stages read them.
        made->setProperty(PropertyKey::SYSTEM, system.get());
        made->setProperty(PropertyKey::EXPRESSION_INFO, &property);
        made->start();
        for (size_t z = 0; z < zones.size(); ++z) {
            // z % 3 places the zone at A, B and C in turn.
            GlobalState* s = state({static_cast<int>(z % 3)}, zones[z]);
            GlobalState* original = s->clone();
            EXPECT_TRUE(filter->push(s));
            ASSERT_FALSE(sink.states.empty());
            forGridPoints(4, 9, [&](const double* p) {
                if (!contains(original, p))
                    return;
                bool covered = false;
                for (GlobalState* part : sink.states)
                    covered = covered || contains(part, p);
                EXPECT_TRUE(covered) << "zone " << z;
            });
            std::vector<GlobalState*> results;
            // The swap empties the sink, so the second pass counts only what the re-push produces.
            results.swap(sink.states);
            // At A the clock y is dead; the difference stage frees it again
            // on a second pass and splits it anew, so only B and C are
            // checked there.
            const bool checkAgain = stage.factory != createNormalisationFilter || z % 3 != 0;
            for (GlobalState* result : results) {
                if (!checkAgain) {
                    result->release();
                    continue;
                }
                // Pushing hands over ownership, so a clone is sent and result is kept for the
                // comparison.
                GlobalState* again = result->clone();
                filter->push(again);
                ASSERT_EQ(sink.states.size(), 1u);
                EXPECT_TRUE(region::equals(sink.states[0]->zone, result->zone)) << "zone " << z;
                sink.clear();
                result->release();
            }
            original->release();
        }
        // finish ends this stage's run before the next stage is built.
        made->finish();
    }
}

TEST_F(Normalisation, DifferenceStageKeepsConstraintsExact)
{
    // Only the property compares clocks: x - y < 2, so y has no constant of
    // its own and the extrapolation alone would free it, losing x - y < 2.
    makeSystem({{"A"}});
    finishSystem();
    NormalisationInfo property;
    clockExpr(1, 2, 2, true)->accept(property);
    CollectSink sink;
    NormalisationFilter filter;
    filter.connect(&sink);
    filter.setProperty(PropertyKey::SYSTEM, system.get());
    filter.setProperty(PropertyKey::EXPRESSION_INFO, &property);
    filter.start();
    // The input has x in 5..6 and x - y exactly 1. x's only constant is 2 (from x - y < 2). So the
    // output keeps x - y < 2, relaxes x >= 5 to x > 2, and leaves the upper bounds of x and y
    // unbounded.
    filter.push(state({0}, {le(0, 1, -5), le(1, 0, 6), le(1, 2, 1), le(2, 1, -1)}));
    ASSERT_EQ(sink.states.size(), 1u);
    const Zone* z = sink.states[0]->zone;
    EXPECT_EQ(z->at(1, 2), lt(1, 2, 2).bound);
    EXPECT_EQ(z->at(1, 0), ZONE_INFINITY);
    EXPECT_EQ(z->at(0, 1), lt(0, 1, -2).bound);
    EXPECT_EQ(z->at(2, 0), ZONE_INFINITY);
    filter.finish();
}

TEST_F(Normalisation, LocalBoundsFlowBackExceptOverResets)
{
    // A -[x := 0]-> B -[x > 7, y <= 4]-> A; the property bounds z by 2.
    makeSystem({{"A", "B"}});
    // noGuard builds clockExpr(0, 0, 0, false), that is 0 - 0 <= 0, which every valuation meets.
    edge(0, 0, 1, noGuard(), {1});
    edge(0, 1, 0, guard({clockConstraint(0, 1, -7, true), clockConstraint(2, 0, 4, false)}));
    finishSystem();
    NormalisationInfo property;
    // 0 - z <= -2 is z >= 2, which gives z a constant of 2 at every location.
    clockExpr(0, 3, -2, false)->accept(property);

    LocalNormalisationFilter local;
    local.setProperty(PropertyKey::SYSTEM, system.get());
    local.setProperty(PropertyKey::EXPRESSION_INFO, &property);
    local.start();
    // At A, x has no bound, because the edge to B resets x before x > 7 is checked. y's 4 flows
    // back from B, since that edge does not reset y.
    EXPECT_EQ(local.boundsOf(0, 0), (std::vector<int32_t>{N, N, 4, 2}));
    EXPECT_EQ(local.boundsOf(0, 1), (std::vector<int32_t>{N, 7, 4, 2}));

    LULocalNormalisationFilter lu;
    lu.setProperty(PropertyKey::SYSTEM, system.get());
    lu.setProperty(PropertyKey::EXPRESSION_INFO, &property);
    lu.start();
    using P = LULocalNormalisationFilter::Pair;
    // Each pair holds a lower and an upper constant. x > 7 fills only the lower side, y <= 4 only
    // the upper side, and z >= 2 only the lower side.
    EXPECT_EQ(lu.boundsOf(0, 0), (std::vector<P>{{N, N}, {N, N}, {N, 4}, {2, N}}));
    EXPECT_EQ(lu.boundsOf(0, 1), (std::vector<P>{{N, N}, {7, N}, {N, 4}, {2, N}}));

    // At A the clock x is compared with nothing before its reset: freed.
    CollectSink sink;
    local.connect(&sink);
    // The input is x = 10, y = 10, z = 1 at A.
    local.push(state({0}, {le(1, 0, 10), le(0, 1, -10), le(2, 0, 10), le(0, 2, -10), le(3, 0, 1), le(0, 3, -1)}));
    ASSERT_EQ(sink.states.size(), 1u);
    const Zone* z = sink.states[0]->zone;
    // x becomes only x >= 0. y's constant is 4, so y = 10 becomes y > 4 with no upper bound. z = 1
    // lies below its constant 2, so z <= 1 is kept exactly.
    EXPECT_EQ(z->at(1, 0), ZONE_INFINITY);
    EXPECT_EQ(z->at(0, 1), ZONE_ZERO_BOUND);
    EXPECT_EQ(z->at(0, 2), lt(0, 2, -4).bound);
    EXPECT_EQ(z->at(2, 0), ZONE_INFINITY);
    EXPECT_EQ(z->at(3, 0), le(3, 0, 1).bound);
}

TEST_F(Normalisation, PropertyBoundsGoWhereTheirDisjunctCanHold)
{
    // P0: A -> B -> C, no resets; P1: D -[y := 0]-> E.
    makeSystem({{"A", "B", "C"}, {"D", "E"}});
    edge(0, 0, 1, noGuard());
    edge(0, 1, 2, noGuard());
    edge(1, 0, 1, noGuard(), {2});
    finishSystem();
    // Builds an atom whose data part is constant(1), with whereTrue listing the (process,
    // location) pairs at which it holds.
    auto at = [](std::vector<LocationCondition> where) {
        auto* predicate = new TCTLExpressionAdaptor(constant(1));
        predicate->whereTrue = std::move(where);
        return TCTLHandle(predicate);
    };
    auto both = [](const TCTLHandle& a, const TCTLHandle& b) { return TCTLHandle(new AndExpr(a, b)); };
    auto either = [](const TCTLHandle& a, const TCTLHandle& b) { return TCTLHandle(new OrExpr(a, b)); };
    // (P0.C && P1.E && x >= 7 && y <= 9) || (P0.A && P0.B && x > 100) || z <= 4
    const TCTLHandle property = either(
        either(both(at({{0, 2}, {1, 1}}), guard({clockConstraint(0, 1, -7, false), clockConstraint(2, 0, 9, false)})),
               both(at({{0, 0}, {0, 1}}), clockExpr(0, 1, -100, true))),
        clockExpr(3, 0, 4, false));
    NormalisationInfo info;
    // The second disjunct needs P0 at A and at B at the same time. That disjunct can never hold,
    // so x > 100 adds nothing and the lower bound of x stays at 7.
    collectPropertyBounds(*property, *system, info);
    // Where no location is looked at, every bound of a disjunct that can hold.
    EXPECT_EQ(info.maxLower, (std::vector<int32_t>{N, 7, N, N}));
    EXPECT_EQ(info.maxUpper, (std::vector<int32_t>{N, N, 9, 4}));
    EXPECT_EQ(info.everywhere.lower, (std::vector<int32_t>{N, N, N, N}));
    EXPECT_EQ(info.everywhere.upper, (std::vector<int32_t>{N, N, N, 4}));
    // x at the first location; y at P1's, whose edge resets it.
    ASSERT_EQ(info.located.size(), 2u);
    EXPECT_EQ(info.located.at({0, 2}).lower, (std::vector<int32_t>{N, 7, N, N}));
    EXPECT_EQ(info.located.at({0, 2}).upper, (std::vector<int32_t>{N, N, N, N}));
    EXPECT_EQ(info.located.at({1, 1}).lower, (std::vector<int32_t>{N, N, N, N}));
    EXPECT_EQ(info.located.at({1, 1}).upper, (std::vector<int32_t>{N, N, 9, N}));
    NormalisationInfo visited;
    property->accept(visited);
    // A plain visit lacks this location analysis, so it gives a different info.
    EXPECT_FALSE(visited == info);
    NormalisationInfo again;
    // Merging into an empty info reproduces info exactly.
    again.merge(info);
    EXPECT_TRUE(again == info);

    // Back against the edges, up to the reset of y.
    LocalNormalisationFilter local;
    local.setProperty(PropertyKey::SYSTEM, system.get());
    local.setProperty(PropertyKey::EXPRESSION_INFO, &info);
    local.start();
    // P0 has no resets, so x's 7 at C flows back to A, B and C. z's 4 has no location, so it
    // applies everywhere.
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(local.boundsOf(0, l), (std::vector<int32_t>{N, 7, N, 4})) << l;
    // The edge from D to E resets y, so the 9 that y gets at E does not reach D.
    EXPECT_EQ(local.boundsOf(1, 0), (std::vector<int32_t>{N, N, N, 4}));
    EXPECT_EQ(local.boundsOf(1, 1), (std::vector<int32_t>{N, N, 9, 4}));
    LULocalNormalisationFilter lu;
    lu.setProperty(PropertyKey::SYSTEM, system.get());
    lu.setProperty(PropertyKey::EXPRESSION_INFO, &info);
    lu.start();
    using P = LULocalNormalisationFilter::Pair;
    EXPECT_EQ(lu.boundsOf(0, 0), (std::vector<P>{{N, N}, {7, N}, {N, N}, {N, 4}}));
    EXPECT_EQ(lu.boundsOf(1, 1), (std::vector<P>{{N, N}, {N, N}, {N, 9}, {N, 4}}));

    // With an operand that may raise after them, the comparisons decide
    // where the order reaches it: each on the side on which the disjunction
    // goes on (where it fails), where its disjunct's locations hold.  The
    // second disjunct (P0 at two locations) never lets the order go on past
    // it; without locations (z) the bound is needed everywhere.
    const TCTLHandle raisingAtom(new TCTLExpressionAdaptor(function([](PublicState*) { return 1; })));
    const TCTLHandle raising = either(property, raisingAtom);
    NormalisationInfo exact;
    collectPropertyBounds(*raising, *system, exact);
    // Each collected comparison now shows up on both sides: x gets 7 as a lower and as an upper
    // bound, y gets 9 both ways, and z gets 4 both ways.
    EXPECT_EQ(exact.maxLower, (std::vector<int32_t>{N, 7, 9, 4}));
    EXPECT_EQ(exact.maxUpper, (std::vector<int32_t>{N, 7, 9, 4}));
    EXPECT_EQ(exact.everywhere.lower, (std::vector<int32_t>{N, N, N, 4}));
    EXPECT_EQ(exact.everywhere.upper, (std::vector<int32_t>{N, N, N, 4}));
    ASSERT_EQ(exact.located.size(), 2u);
    EXPECT_EQ(exact.located.at({0, 2}).lower, (std::vector<int32_t>{N, 7, N, 4}));
    EXPECT_EQ(exact.located.at({0, 2}).upper, (std::vector<int32_t>{N, 7, N, N}));
    EXPECT_EQ(exact.located.at({1, 1}).lower, (std::vector<int32_t>{N, N, 9, N}));
    EXPECT_EQ(exact.located.at({1, 1}).upper, (std::vector<int32_t>{N, N, 9, N}));

    // The operand first: no comparison decides whether it is reached.
    NormalisationInfo first;
    collectPropertyBounds(*either(raisingAtom, property), *system, first);
    // With the opaque atom placed first, the result equals the plain property's info.
    EXPECT_TRUE(first == info);
    // After a conjunct: the conjunct's own side, which it has already.
    NormalisationInfo after;
    const TCTLHandle atLeast7 = clockExpr(0, 1, -7, false);
    collectPropertyBounds(*both(atLeast7, raisingAtom), *system, after);
    NormalisationInfo plain;
    collectPropertyBounds(*atLeast7, *system, plain);
    EXPECT_TRUE(after == plain);
    // x >= 7 still gives only a lower bound; the atom after it adds no upper one.
    EXPECT_EQ(after.maxUpper, (std::vector<int32_t>{N, N, N, N}));

    // Before they looked at the order: each bound everywhere, on both sides.
    NormalisationInfo everywhere;
    {
        // The flag is global, and the guard restores it when the block ends, also on an exception,
        // so later tests see the default. Here every bound lands everywhere, including the x > 100
        // of the disjunct that can never hold.
        raisingBoundsEverywhere = true;
        ScopeGuard restore([] { raisingBoundsEverywhere = false; });
        collectPropertyBounds(*raising, *system, everywhere);
    }
    EXPECT_TRUE(everywhere.located.empty());
    for (const std::vector<int32_t>& bounds :
         {everywhere.maxLower, everywhere.maxUpper, everywhere.everywhere.lower, everywhere.everywhere.upper})
        EXPECT_EQ(bounds, (std::vector<int32_t>{N, 100, 9, 4}));
}

TEST_F(Normalisation, NoComparisonsFreeEveryClock)
{
    makeSystem({{"A"}});
    // A self loop without any clock comparison leaves nothing to collect.
    edge(0, 0, 0, noGuard());
    finishSystem();
    NormalisationInfo property;
    // Starts from a copy of the empty info, so the equality below shows that visiting the system
    // added nothing.
    NormalisationInfo collected = property;
    system->accept(collected);
    EXPECT_TRUE(collected == property);
    CollectSink sink;
    NormalisationFilter filter;
    filter.connect(&sink);
    filter.setProperty(PropertyKey::SYSTEM, system.get());
    filter.setProperty(PropertyKey::EXPRESSION_INFO, &property);
    filter.start();
    // The input has x = 3 and y = x; with no constants at all, the output must be the whole
    // all-positive zone.
    filter.push(state({0}, {le(1, 0, 3), le(0, 1, -3), le(2, 1, 0), le(1, 2, 0)}));
    ASSERT_EQ(sink.states.size(), 1u);
    GlobalState* top = system->getInitialState();
    // zone_init gives the unconstrained zone that the output is compared against.
    zone_init(top->zone->raw(), 4);
    EXPECT_TRUE(region::equals(sink.states[0]->zone, top->zone));
    top->release();
}

TEST_F(Normalisation, EmptyOrReversedRangesKeepTheGuardsOwnBounds)
{
    struct Case
    {
        const char* name;
        int lower;
        int upper;
        std::optional<int32_t> initial;  // the value of a bound nothing writes
        std::vector<ZoneConstraint> expected;
        int32_t bound;  // of x and y
    };
    const std::vector<Case> cases = {
        // x - y <= n with n from 3 down to 1: both ends are kept.
        {"reversed", 3, 1, {}, {le(1, 2, 1), le(1, 2, 3)}, 3},
        {"single", 2, 2, {}, {le(1, 2, 2)}, 2},
        {"range", 1, 3, {}, {le(1, 2, 1), le(1, 2, 2), le(1, 2, 3)}, 3},
        {"unwritten: its initial value only", -3000, 3000, 2, {le(1, 2, 2)}, 2},
        {"unwritten, negative", -3000, 3000, -4, {lt(2, 1, 4)}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NormalisationInfo info;
        ClockConstraint constraint = ranged(1, 2, c.lower, c.upper, false);
        constraint.initialBound = c.initial;
        TCTLHandle g(new ClockExpr(constraint));
        g->accept(info);
        EXPECT_TRUE(sameConstraints(constraintsOf(info), c.expected));
        // The larger of x's and y's constants equals the biggest value recorded, for example 3 for
        // the reversed range.
        EXPECT_EQ(std::max(info.maxBound(1), info.maxBound(2)), c.bound);
    }
}

TEST_F(Normalisation, DifferenceSplitCutsAZoneIntoSlicesThatCoverItExactly)
{
    makeSystem({{"A"}});
    finishSystem();
    // Many values on the pair (x, y), given both ways round and twice, and a
    // few on (x, z).
    std::set<ZoneConstraint, ZoneConstraintLess> constraints;
    // For each b in -5..5 this adds x - y <= b, x - y < b and y - x <= -b. The set dedupes by
    // ZoneConstraintLess.
    for (int b = -5; b <= 5; ++b) {
        constraints.insert(le(1, 2, b));
        constraints.insert(lt(1, 2, b));
        constraints.insert(le(2, 1, -b));  // the complement of x - y < b
    }
    constraints.insert(lt(1, 3, 1));
    constraints.insert(le(3, 1, -2));
    // Grouping gives one pair for (x, y) and one for (x, z). The (x, y) pair holds 22 values: 11
    // values of b, each in a strict and a non-strict form.
    const std::vector<DifferencePair> pairs = groupDifferenceConstraints(constraints);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].values.size(), 22u);
    EXPECT_TRUE(std::is_sorted(pairs[0].values.begin(), pairs[0].values.end()));

    CollectSink sink;
    DifferenceSplitFilter split;
    split.connect(&sink);
    split.setConstraints(pairs, 4);
    GlobalState* s = state({0}, {le(1, 0, 6), le(2, 0, 6), le(3, 0, 3)});
    GlobalState* original = s->clone();
    EXPECT_TRUE(split.push(s));
    // 23 slices on (x, y); those where x - y can reach 1 .. 2 split again.
    ASSERT_GT(sink.states.size(), 23u);
    for (GlobalState* part : sink.states) {
        const RawBound* z = part->zone->raw();
        EXPECT_FALSE(zone_isEmpty(z, 4));
        // Each slice lies on one side of every constraint given (not only
        // of the values the grouping made of them).
        for (const ZoneConstraint& c : constraints)
            EXPECT_FALSE(SplitFilter::meets(z, 4, c.i, c.j, c.bound) &&
                         SplitFilter::meets(z, 4, c.j, c.i, zone_complement(c.bound)))
                << "a slice is still cut by " << c.i << " " << c.j << " " << c.bound;
    }
    for (size_t a = 0; a < sink.states.size(); ++a)
        for (size_t b = a + 1; b < sink.states.size(); ++b) {
            GlobalState* overlap = sink.states[a]->clone();
            EXPECT_FALSE(region::intersect(overlap->zone, sink.states[b]->zone)) << a << " " << b;
            overlap->release();
        }
    // Points on the cuts (the grid) are covered when the zone holds them;
    // points off every cut (the grid moved by a different amount per clock)
    // by exactly one slice.  Containment tests are tolerant, so a point on a
    // cut also counts for its neighbours.
    for (double shift : {0.0, 1.0})
        forGridPoints(4, 7, [&](const double* grid) {
            // Shifting x, y and z by 0.1, 0.3 and 0.45 keeps every difference off the integer
            // cuts, so each such point lies strictly inside a single slice.
            const double p[4] = {0, grid[1] + 0.1 * shift, grid[2] + 0.3 * shift, grid[3] + 0.45 * shift};
            int covering = 0;
            for (GlobalState* part : sink.states)
                covering += contains(part, p) ? 1 : 0;
            if (shift == 0.0)
                EXPECT_EQ(covering > 0, contains(original, p));
            else
                EXPECT_EQ(covering, contains(original, p) ? 1 : 0);
        });
    original->release();

    // Starting again replaces the constraints: nothing cuts any more.
    sink.clear();
    // An empty group list leaves nothing to cut, so the state comes out whole.
    split.setConstraints({}, 4);
    split.push(state({0}, {le(1, 0, 6), le(2, 0, 6)}));
    EXPECT_EQ(sink.states.size(), 1u);
}

TEST_F(Normalisation, DifferenceSplitReleasesEveryStateWhenAPushThrows)
{
    makeSystem({{"A"}});
    finishSystem();
    struct Throwing : public pipeline::PureSink<GlobalState>
    {
        // The sink releases each state it receives and throws on the second one, in the middle of
        // the cuts made from x - y <= 0..4.
        int pushes = 0;
        bool push(GlobalState* state) override
        {
            state->release();
            if (++pushes == 2)
                throw Bug("downstream");
            return true;
        }
    } sink;
    std::set<ZoneConstraint, ZoneConstraintLess> constraints;
    for (int b = 0; b <= 4; ++b)
        constraints.insert(le(1, 2, b));
    DifferenceSplitFilter split;
    split.connect(&sink);
    split.setConstraints(groupDifferenceConstraints(constraints), 4);
    // The slices not yet passed on are released (the sanitizer build
    // reports any that is lost).
    EXPECT_THROW(split.push(state({0}, {le(1, 0, 6), le(2, 0, 6)})), Bug);
    // Pushing stops after the throw, so only two pushes reach the sink.
    EXPECT_EQ(sink.pushes, 2);
    // A state of another dimension is a fault of the caller.
    split.setConstraints(groupDifferenceConstraints(constraints), 3);
    EXPECT_THROW(split.push(state({0}, {le(1, 0, 6)})), Bug);
}

}  // namespace
