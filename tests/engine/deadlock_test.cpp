/*
 * Tests the deadlock predicate on one hand-built process with clocks x and y, whose locations,
 * invariants and edges are set up once per test by the fixture. Each test makes a state in a
 * chosen location and zone and checks the predicate and its negation in one of two ways: against
 * sampled points, or against the helper's counters of which path answered. Evaluation narrows the
 * zone it is given, so tests hand it clones, and each test releases every state it creates. Two
 * tests reach the helper that the predicate and its negation share, to split zones directly or to
 * read its answer counters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "deadlock_fixture.h"

namespace {

using namespace normtest;

// Clocks x, y.  P: A -[x >= 5]-> C; B (committed) -[x >= 5]-> C; C has no
// edges; F -[x >= 5]-> E (x <= 2); G -[x <= 4]-> C; K -[x <= 4]-> C and
// K -[x >= 3]-> C; H (x <= 3) -[y >= 9, x := 0]-> C; M (committed, x <= 6)
// -[x >= 5]-> C; N (committed) -[2 <= x <= 3]-> C and N -[y >= 8]-> C;
// R (committed) -[k <= x <= k + 1 and k <= y <= k + 1]-> C for k = 1, 4, 7,
// 10: boxes whose difference from the zone is more zones than the fast path
// follows.
class Deadlock : public DeadlockPredicateTest
{
protected:
    // Indices follow the order of the names given to makeSystem in SetUp, so A is 0 and R is 10;
    // the names carrying "!" are the ones the class comment calls committed.
    enum Loc { A, B, C, E, F, G, K, H, M, N, R };

    // Clocks are named before the diagram package starts, and its clock count of 3 is the
    // reference clock plus x and y. clockExpr(i, j, c, strict) bounds x_i - x_j by c, with index 0
    // as the reference clock.
    void SetUp() override
    {
        HandBuilt::SetUp();
        addClocks({"x", "y"});
        ASSERT_EQ(dd_startPackage(64, 1000, 1000), 0);
        ASSERT_EQ(dd_addClocks(3), 3);
        makeSystem({{"A", "!B", "C", "E", "F", "G", "K", "H", "!M", "!N", "!R"}});
        // clockExpr(1, 0, 2, false) reads x - 0 <= 2; the string is only its printed form.
        location(0, E)->setInvariant(clockExpr(1, 0, 2, false), "x<=2");
        location(0, H)->setInvariant(clockExpr(1, 0, 3, false), "x<=3");
        location(0, M)->setInvariant(clockExpr(1, 0, 6, false), "x<=6");
        // 0 - x <= -5 is the guard x >= 5.
        edge(0, A, C, clockExpr(0, 1, -5, false));
        edge(0, B, C, clockExpr(0, 1, -5, false));
        edge(0, F, E, clockExpr(0, 1, -5, false));
        edge(0, G, C, clockExpr(1, 0, 4, false));
        edge(0, K, C, clockExpr(1, 0, 4, false));
        edge(0, K, C, clockExpr(0, 1, -3, false));
        // y >= 9 is the guard, and {1} resets x on the way into C.
        edge(0, H, C, clockExpr(0, 2, -9, false), {1});
        edge(0, M, C, clockExpr(0, 1, -5, false));
        // One guard holding both constraints is the single box 2 <= x <= 3.
        edge(0, N, C, guard({clockConstraint(0, 1, -2, false), clockConstraint(1, 0, 3, false)}));
        edge(0, N, C, clockExpr(0, 2, -8, false));
        // Each corner gets its own edge, so the enabled region is the union of four separate
        // squares, the same squares inABox tests.
        for (int k : boxCorners)
            edge(0, R, C,
                 guard({clockConstraint(0, 1, -k, false), clockConstraint(1, 0, k + 1, false),
                        clockConstraint(0, 2, -k, false), clockConstraint(2, 0, k + 1, false)}));
        finishSystem();
        makePredicate();
    }

    // SetUp's edges and inABox both read this array, so changing it changes the system and the
    // expectation together.
    static constexpr int boxCorners[] = {1, 4, 7, 10};
    // Boxes are closed: (1.25, 1.875) lies in the box for k = 1, while (2.25, 1.875) lies in none.
    static bool inABox(double x, double y)
    {
        for (int k : boxCorners)
            if (k <= x && x <= k + 1 && k <= y && y <= k + 1)
                return true;
        return false;
    }

    // Points off every integer and half-integer difference: x = 0.25 + a/2,
    // y = 0.375 + b/2.
    static void forPoints(const std::function<void(const double*)>& f)
    {
        // 24 half-unit steps reach x = 11.75 and y = 11.875, past the last box corner of 11 and
        // the guard y >= 9; p[0] is the reference clock.
        for (int a = 0; a < 24; ++a)
            for (int b = 0; b < 24; ++b) {
                const double p[3] = {0.0, 0.25 + 0.5 * a, 0.375 + 0.5 * b};
                f(p);
            }
    }

    // True when p lies in the zone of any listed state, so it tests the union of the parts that
    // filter returns.
    static bool inAny(const std::list<GlobalState*>& states, const double* p)
    {
        for (GlobalState* s : states)
            if (contains(s, p))
                return true;
        return false;
    }

    // Clearing the list after releasing keeps freed pointers from being reached again.
    static void releaseAll(std::list<GlobalState*>& states)
    {
        for (GlobalState* s : states)
            s->release();
        states.clear();
    }
};

TEST_F(Deadlock, DeadlockedPartsOnSampledPoints)
{
    // States are checked as a search holds them, their zones closed under
    // delay up to the invariants, and as a client may give them, reaching
    // beyond the invariants: what breaks one is neither deadlocked nor live.
    const std::vector<ZoneConstraint> open = {};
    // isState defaults to every point; a case overrides it when its zone reaches past the
    // invariant, and the points it rejects must then land in neither list.
    struct Case
    {
        const char* name;
        int location;
        std::vector<ZoneConstraint> zone;
        std::function<bool(double x, double y)> deadlocked;
        std::function<bool(double x, double y)> isState = [](double, double) { return true; };
    };
    // For the first H case the zone is x <= 3, y - x <= 7 and x <= y; at (1.25, 6.375) y - x is
    // 5.125, so when x reaches 3 y is only 8.125 < 9 and the point is deadlocked.
    const std::vector<Case> cases = {
        {"no outgoing edges", C, open, [](double, double) { return true; }},
        {"a delay reaches x >= 5", A, open, [](double, double) { return false; }},
        {"committed: no delay, x < 5 deadlocked", B, open, [](double x, double) { return x < 5; }},
        {"the target invariant never holds", F, open, [](double, double) { return true; }},
        {"the upper part has no enabled edge", G, open, [](double x, double) { return x > 4; }},
        {"an enabled edge in every part", K, open, [](double, double) { return false; }},
        {"the source invariant stops time before the guard",
         H,
         {le(1, 0, 3), le(2, 1, 7), le(1, 2, 0)},
         [](double x, double y) { return y - x < 6; }},
        {"beyond the invariant of a location without edges", E, open, [](double x, double) { return x <= 2; },
         [](double x, double) { return x <= 2; }},
        {"beyond the source invariant where time may pass", H, open,
         [](double x, double y) { return x <= 3 && y - x < 6; }, [](double x, double) { return x <= 3; }},
        {"beyond the invariant of a committed location", M, open, [](double x, double) { return x < 5; },
         [](double x, double) { return x <= 6; }},
        {"committed: outside four boxes", R, open, [](double x, double y) { return !inABox(x, y); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalState* s = state({c.location}, c.zone);
        // The sampled points decide the expected results: evaluate should be true exactly when
        // some sample inside the state is deadlocked, and the negation exactly when some sample is
        // live.
        bool someDeadlocked = false;
        bool someLive = false;
        forPoints([&](const double* p) {
            const bool inside = contains(s, p) && c.isState(p[1], p[2]);
            someDeadlocked = someDeadlocked || (inside && c.deadlocked(p[1], p[2]));
            someLive = someLive || (inside && !c.deadlocked(p[1], p[2]));
        });
        // Evaluating narrows the zone, so each asks a copy.
        TCTLHandle negation = predicate->negate();
        for (bool deadlocked : {true, false}) {
            GlobalState* probe = s->clone();
            EXPECT_EQ((deadlocked ? predicate : negation)->evaluate(probe), deadlocked ? someDeadlocked : someLive);
            probe->release();
        }

        // filter swaps the list's contents for the parts, so it gets a clone and s stays whole for
        // the point checks below.
        std::list<GlobalState*> dead = {s->clone()};
        predicate->filter(dead);
        std::list<GlobalState*> alive = {s->clone()};
        negation->filter(alive);
        forPoints([&](const double* p) {
            const bool inside = contains(s, p) && c.isState(p[1], p[2]);
            // Each inside sample must lie in the dead parts exactly when deadlocked and in the
            // live parts exactly when not; an outside one lies in neither.
            EXPECT_EQ(inAny(dead, p), inside && c.deadlocked(p[1], p[2])) << p[1] << " " << p[2];
            EXPECT_EQ(inAny(alive, p), inside && !c.deadlocked(p[1], p[2])) << p[1] << " " << p[2];
        });
        // Splitting keeps the location, and the zones alone are cut.
        for (GlobalState* part : dead)
            EXPECT_EQ(part->getLocation(0), location(0, c.location));
        // With nothing deadlocked, the negation gives back one part whose zone equals the whole
        // state's zone.
        if (!someDeadlocked) {
            EXPECT_TRUE(dead.empty());
            ASSERT_EQ(alive.size(), 1u);
            EXPECT_TRUE(region::equals(alive.front()->zone, s->zone));
        }
        releaseAll(dead);
        releaseAll(alive);
        s->release();
    }
}

// In N, within x, y <= 10, nothing is enabled where x < 2 or x > 3 while
// y < 8: a deadlocked part of two zones, whose smallest enclosing zone is
// y < 8.  The live part's is the state less x - y > 3.
TEST_F(Deadlock, EvaluateNarrowsToTheSmallestZoneHoldingEveryPart)
{
    // N is committed, so no delay happens; the box x, y <= 10 bounds both clocks.
    const std::vector<ZoneConstraint> box = {le(1, 0, 10), le(2, 0, 10)};
    GlobalState* s = state({N}, box);
    std::list<GlobalState*> dead = {s->clone()};
    predicate->filter(dead);
    // The deadlocked region, x < 2 or x > 3 under y < 8, is not convex, so it needs at least two
    // zones.
    EXPECT_GE(dead.size(), 2u);
    releaseAll(dead);

    GlobalState* deadlocked = s->clone();
    ASSERT_TRUE(predicate->evaluate(deadlocked));
    GlobalState* expected = state({N}, {le(1, 0, 10), lt(2, 0, 8)});
    EXPECT_TRUE(region::equals(deadlocked->zone, expected->zone));
    GlobalState* live = s->clone();
    ASSERT_TRUE(predicate->negate()->evaluate(live));
    // le(1, 2, 3) is x - y <= 3: points such as (10, 6.5), with x - y = 3.5, have x > 3 and y < 8,
    // so they are all deadlocked and are dropped from the live zone.
    GlobalState* expectedLive = state({N}, {le(1, 0, 10), le(2, 0, 10), le(1, 2, 3)});
    EXPECT_TRUE(region::equals(live->zone, expectedLive->zone));
    for (GlobalState* each : {s, deadlocked, expected, live, expectedLive})
        each->release();
}

// Whether a valuation is deadlocked, live or neither depends on it alone:
// the parts of a zone cut from those of a zone around it are the ones
// computed for the zone itself, on random zones of every location.
TEST_F(Deadlock, PartsCutFromAZoneAroundAreThePartsOfTheZone)
{
    // A fixed seed keeps the random zones the same from run to run.
    std::mt19937 rng(7);
    // Draws an integer from lo to hi inclusive by taking the generator's output modulo the range
    // size.
    auto bound = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
    // Row 0 yields lower bounds of 0 to 8 on x_j, column 0 yields upper bounds of 1 to 12, and any
    // other pair yields a difference bound between -6 and 6, each bound strict half the time.
    auto randomConstraints = [&](int count) {
        std::vector<ZoneConstraint> cs;
        for (int k = 0; k < count; ++k) {
            const int i = bound(0, 2);
            int j = bound(0, 2);
            // A repeated index is moved to the next one modulo 3, so i and j always differ.
            if (j == i)
                j = (i + 1) % 3;
            const int b = i == 0 ? -bound(0, 8) : j == 0 ? bound(1, 12) : bound(-6, 6);
            cs.push_back(rng() % 2 == 0 ? le(i, j, b) : lt(i, j, b));
        }
        return cs;
    };
    // Each step builds not(not all and not zone), which is all or zone, starting from false; the
    // result is reduced before dd_equivalent compares it.
    auto unionOf = [](const std::list<GlobalState*>& states) {
        CddHandle all(dd_false);
        for (GlobalState* s : states)
            all = dd_not(dd_apply(dd_not(all), dd_not(region::toCdd(s->zone)), CddOp::And));
        return CddHandle(dd_reduce(all));
    };
    // The helper is the one object behind the predicate's splits and counters, so both tests call
    // it directly.
    auto* helper = static_cast<CDDDeadlockExpr*>(predicate.get())->getHelper().get();
    int compared = 0;
    for (int round = 0; round < 300; ++round) {
        // Picks indices A to N, 0 to 9, so R is never drawn.
        const int l = bound(A, N);
        GlobalState* around = state({l}, randomConstraints(2));
        if (zone_isEmpty(around->zone->raw(), 3)) {
            around->release();
            continue;
        }
        // known[0] is the part for false and known[1] the part for true; the split below chooses
        // between them with the same deadlocked flag.
        const CddHandle known[2] = {helper->part(around, false), helper->part(around, true)};
        for (int inner = 0; inner < 4; ++inner) {
            std::vector<ZoneConstraint> cs = randomConstraints(3);
            GlobalState* z = around->clone();
            bool empty = false;
            // zone_constrain returns false once the zone empties, and the || then stops applying
            // the remaining constraints.
            for (const ZoneConstraint& c : cs)
                empty = empty || !zone_constrain(z->zone->raw(), 3, static_cast<uint32_t>(c.i),
                                                 static_cast<uint32_t>(c.j), c.bound);
            if (!empty) {
                for (bool deadlocked : {true, false}) {
                    SCOPED_TRACE(std::to_string(round) + " " + std::to_string(inner) +
                                 (deadlocked ? " dead" : " live"));
                    std::list<GlobalState*> computed = {z->clone()};
                    helper->split(computed, deadlocked);
                    std::list<GlobalState*> cut = {z->clone()};
                    // The same split, once computed from scratch and once cut from the enclosing
                    // zone's known part, must cover the same valuations.
                    helper->split(cut, deadlocked, &known[deadlocked ? 1 : 0]);
                    EXPECT_TRUE(dd_equivalent(unionOf(computed), unionOf(cut)));
                    releaseAll(computed);
                    releaseAll(cut);
                    ++compared;
                }
            }
            z->release();
        }
        around->release();
    }
    // At most 300 * 4 * 2 = 2400 comparisons can run; requiring more than 500 ensures that empty
    // zones did not skip most rounds.
    EXPECT_GT(compared, 500);
}

// The fast path makes no diagram for a state whose zone the enabled zones
// cover: one widened to its past, or several together; a state with a
// deadlocked part takes the diagrams.
TEST_F(Deadlock, ZonesAnswerWhereEnabledZonesCover)
{
    enum Way { One, Several, Diagrams };
    struct Case
    {
        const char* name;
        int location;
        std::vector<ZoneConstraint> zone;
        Way way;
    };
    // In the N case, the zone x <= 4, x >= 2 and y >= x + 5 is covered by the edge 2 <= x <= 3 up
    // to x = 3, and above that by y >= 8, since y >= 8 once x > 3; neither zone covers it alone.
    const std::vector<Case> cases = {
        {"a delay reaches x >= 5", A, {}, One},
        {"undelayed, a delay reaches x >= 5", A, {le(1, 0, 1), le(2, 0, 1)}, One},
        {"x >= 3 alone, after x <= 4 that does not", K, {}, One},
        {"committed: 2 <= x <= 3 below x = 3, y >= 8 above it", N, {le(1, 0, 4), le(0, 1, -2), le(1, 2, -5)}, Several},
        {"y >= 9 reached before the invariant x <= 3 ends", H, {le(1, 0, 3), le(1, 2, -6)}, One},
        {"the invariant ends first below y - x = 6", H, {le(1, 0, 3)}, Diagrams},
        {"committed: no delay to x >= 5", B, {}, Diagrams},
        {"no outgoing edges", C, {}, Diagrams},
        {"committed: more zones left than followed", R, {}, Diagrams},
    };
    auto* helper = static_cast<CDDDeadlockExpr*>(predicate.get())->getHelper().get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GlobalState* s = state({c.location}, c.zone);
        // before is copied and after is a reference, so each difference counts the answers of this
        // one evaluate, which must take exactly one of the three paths.
        const DeadlockHelper::Answers before = helper->answers();
        GlobalState* probe = s->clone();
        // The result is ignored here; only the counters are checked.
        predicate->evaluate(probe);
        probe->release();
        const DeadlockHelper::Answers& after = helper->answers();
        EXPECT_EQ(after.coveredByOne - before.coveredByOne, c.way == One ? 1u : 0u);
        EXPECT_EQ(after.coveredBySeveral - before.coveredBySeveral, c.way == Several ? 1u : 0u);
        EXPECT_EQ(after.byDiagrams - before.byDiagrams, c.way == Diagrams ? 1u : 0u);
        s->release();
    }
}

// C has no edges, A is live throughout, and G is deadlocked where x > 4, so filter drops A's state
// and replaces the other two with their parts in place.
TEST_F(Deadlock, FilterReplacesEachStateInPlace)
{
    GlobalState* stuck = state({C}, {});
    GlobalState* free = state({A}, {});
    GlobalState* half = state({G}, {});
    // filter replaces the list's entries, so it gets clones while the originals stay for release.
    std::list<GlobalState*> states = {stuck->clone(), free->clone(), half->clone()};
    predicate->filter(states);
    ASSERT_FALSE(states.empty());
    // The parts of the first state come first, then those of the third.
    bool seenG = false;
    for (GlobalState* part : states) {
        if (part->getLocation(0) == location(0, G))
            seenG = true;
        else
            EXPECT_FALSE(seenG);
        EXPECT_NE(part->getLocation(0), location(0, A));
    }
    EXPECT_TRUE(seenG);
    releaseAll(states);
    stuck->release();
    free->release();
    half->release();
}

// Negating twice must give a CDDDeadlockExpr again, and both negations must share the original's
// helper.
TEST_F(Deadlock, NegationSharesTheHelperAndPrints)
{
    TCTLHandle negation = predicate->negate();
    TCTLHandle twice = negation->negate();
    auto* original = static_cast<CDDDeadlockExpr*>(predicate.get());
    EXPECT_EQ(static_cast<NotDeadlockExpr*>(negation.get())->getHelper(), original->getHelper());
    EXPECT_EQ(static_cast<CDDDeadlockExpr*>(twice.get())->getHelper(), original->getHelper());
    // Both report TCTL_DEADLOCK, and classFlag is what separates the predicate from its negation.
    EXPECT_EQ(predicate->getKind(), TCTL_DEADLOCK);
    EXPECT_EQ(negation->getKind(), TCTL_DEADLOCK);
    EXPECT_TRUE(predicate->classFlag());
    EXPECT_FALSE(negation->classFlag());
    std::ostringstream text;
    text << *negation << "|" << *predicate;
    // The negation prints "not deadlock" and the predicate prints nothing.
    EXPECT_EQ(text.str(), "not deadlock|");
    TCTLDisjuncts dnf;
    // The predicate's disjunctive normal form is one disjunct holding one term.
    predicate->toDNF(dnf);
    ASSERT_EQ(dnf.size(), 1u);
    EXPECT_EQ(dnf[0].size(), 1u);
}

}  // namespace
