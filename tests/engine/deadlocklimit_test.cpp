// The deadlocked part of states whose bounds lie near the edge of the bound
// range, two and three clocks, against the definition checked point by
// point: a valuation of the zone that meets its location's invariant is
// deadlocked when no edge can be taken from it now or after a delay (none
// in an urgent location) along which the invariant holds, its guard holding
// and the target's invariant holding after the resets.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <list>
#include <random>
#include <vector>

#include "deadlock_fixture.h"
#include "zones/zone_test_support.h"

namespace {

using namespace normtest;

// One bound x_i - x_j <= c (or < c); j = 0 for a bound on x_i alone, i = 0
// for a lower bound.
struct Bound
{
    // Clock indices, with 0 as the reference clock.
    int i, j;
    // In whole time units; holds scales it to quarters.
    int32_t c;
    bool strict;
};

struct RandomEdge
{
    std::vector<Bound> guard;
    std::vector<int> resets;
    // Index of the target location; targetInvariants is read at target - 1, because location 0 is
    // the source.
    int target;
};

// Points in quarters of a time unit, 64 bits wide: 4 * 2^30 does not fit 32.
using Quarters = std::vector<int64_t>;

// Compares x_i - x_j with 4c in quarters: for x <= 3 at x = 3.25 (13 quarters), 13 <= 12 fails.
bool holds(const Bound& b, const Quarters& q)
{
    const int64_t d = q[static_cast<size_t>(b.i)] - q[static_cast<size_t>(b.j)];
    // Widening before the multiply keeps 4c from overflowing for constants near 2^30.
    const int64_t limit = 4 * static_cast<int64_t>(b.c);
    return b.strict ? d < limit : d <= limit;
}

bool allHold(const std::vector<Bound>& bounds, const Quarters& q)
{
    for (const Bound& b : bounds)
        if (!holds(b, q))
            return false;
    return true;
}

// Entry i * dim + j bounds x_i - x_j; its constant is b >> 1, and a clear low bit marks the bound
// as strict. Diagonal and infinite entries are skipped.
bool inZone(const std::vector<RawBound>& z, uint32_t dim, const Quarters& q)
{
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j) {
            const RawBound b = z[i * dim + j];
            if (i != j && b != ZONE_INFINITY && !holds(Bound{int(i), int(j), b >> 1, (b & 1) == 0}, q))
                return false;
        }
    return true;
}

class DeadlockNearLimit : public DeadlockPredicateTest
{
protected:
    // Clears the previous predicate, processes and system, so each trial builds a fresh one. The
    // source is location 0, and urgent picks the name "^S"; targets are locations 1 and up.
    void build(bool urgent, const std::vector<Bound>& sourceInvariant,
               const std::vector<std::vector<Bound>>& targetInvariants, const std::vector<RandomEdge>& edges)
    {
        predicate.reset();
        processes.clear();
        system.reset();
        std::vector<std::string> names = {urgent ? "^S" : "S"};
        for (size_t t = 0; t < targetInvariants.size(); ++t)
            names.push_back("T" + std::to_string(t));
        makeSystem({names});
        auto expr = [](const std::vector<Bound>& bounds) {
            std::vector<ClockConstraint> cs;
            for (const Bound& b : bounds)
                cs.push_back(clockConstraint(b.i, b.j, b.c, b.strict));
            return guard(cs);
        };
        // An empty list leaves the location with no invariant, and an empty guard becomes noGuard.
        if (!sourceInvariant.empty())
            location(0, 0)->setInvariant(expr(sourceInvariant), "inv");
        for (size_t t = 0; t < targetInvariants.size(); ++t)
            if (!targetInvariants[t].empty())
                location(0, static_cast<int>(t) + 1)->setInvariant(expr(targetInvariants[t]), "inv");
        for (const RandomEdge& e : edges)
            edge(0, 0, e.target, e.guard.empty() ? noGuard() : expr(e.guard), e.resets);
        finishSystem();
        makePredicate();
    }

    // The definition at one point (in quarters; clock values in halves, so
    // that the endpoints of every delay interval are even quarters and an
    // open one holds an odd quarter).
    static bool deadlocked(const Quarters& q, bool urgent, const std::vector<Bound>& sourceInvariant,
                           const std::vector<std::vector<Bound>>& targetInvariants,
                           const std::vector<RandomEdge>& edges)
    {
        // Delay 0 is always tried, and 1 quarter covers the open interval just after now. Delays
        // only need testing near the points where some bound changes truth, because each bound's
        // truth is constant between them.
        std::vector<int64_t> delays = {0};
        if (!urgent) {
            delays.push_back(1);
            // Where a bound starts or stops holding as time passes: a
            // difference of one moving clock and one standing still (the
            // reference clock, or a clock the edge resets) reaches c.
            auto addEnds = [&](const std::vector<Bound>& bounds, const std::vector<int>& reset) {
                auto still = [&](int k) { return k == 0 || std::find(reset.begin(), reset.end(), k) != reset.end(); };
                for (const Bound& b : bounds) {
                    // When both sides move or both stand still, the difference does not change
                    // with delay.
                    if (still(b.i) == still(b.j))
                        continue;
                    const int64_t c = 4 * static_cast<int64_t>(b.c);
                    // With x_j still, x_i + d reaches c at d = c - q_i; with x_i still, -c - q_j.
                    // For x <= 3 at 6 quarters the end is 6, so delays 5, 6 and 7 are tried.
                    const int64_t end = still(b.j) ? c - q[static_cast<size_t>(b.i)] : -c - q[static_cast<size_t>(b.j)];
                    for (int64_t d = end - 1; d <= end + 1; ++d)
                        if (d > 0)
                            delays.push_back(d);
                }
            };
            addEnds(sourceInvariant, {});
            for (const RandomEdge& e : edges) {
                addEnds(e.guard, {});
                addEnds(targetInvariants[static_cast<size_t>(e.target - 1)], e.resets);
            }
        }
        // Checking the source invariant only at the end of a delay is enough here: upperOnly
        // leaves invariants with only upper and diagonal bounds, which stop holding as time passes
        // but never start again.
        for (const RandomEdge& e : edges)
            for (int64_t d : delays) {
                Quarters later = q;
                // Index 0 is the reference clock, which does not advance.
                for (size_t k = 1; k < later.size(); ++k)
                    later[k] += d;
                if (!allHold(sourceInvariant, later) || !allHold(e.guard, later))
                    continue;
                Quarters after = later;
                for (int k : e.resets)
                    after[static_cast<size_t>(k)] = 0;
                if (allHold(targetInvariants[static_cast<size_t>(e.target - 1)], after))
                    return false;
            }
        return true;
    }
};

TEST_F(DeadlockNearLimit, DeadlockedPartsAgreeWithTheDefinition)
{
    // A fixed seed keeps the trials the same from run to run.
    std::mt19937 rng(61);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int deadlockedPoints = 0, livePoints = 0;
    for (int clocks : {2, 3}) {
        const uint32_t dim = static_cast<uint32_t>(clocks) + 1;
        // The tables and the diagram package are rebuilt for each clock count, and the package is
        // stopped at the end of the loop.
        clearTables();
        std::vector<std::string> names = {"x", "y", "z"};
        names.resize(static_cast<size_t>(clocks));
        addClocks(names);
        ASSERT_EQ(dd_startPackage(64, 1000, 1000), 0);
        ASSERT_EQ(dd_addClocks(static_cast<int>(dim)), static_cast<int>(dim));
        for (int trial = 0; trial < 150; ++trial) {
            auto randomBound = [&]() {
                // Starts as an upper bound x_i <= c on a random clock, strict half the time; kind
                // 1 makes it a lower bound, and kind 2 makes it a difference of two clocks, or an
                // upper bound when the same clock is drawn twice.
                Bound b{1 + pick(clocks), 0, zonetest::valueNearLimit(rng), pick(2) == 0};
                const int kind = pick(3);
                if (kind == 1) {
                    // A lower bound.
                    b.j = b.i;
                    b.i = 0;
                    b.c = -b.c;
                } else if (kind == 2 && clocks > 1) {
                    b.j = 1 + pick(clocks);
                    if (b.j == b.i)
                        b.j = 0;
                    if (pick(2))
                        b.c = -b.c;
                }
                return b;
            };
            auto randomBounds = [&](int most) {
                std::vector<Bound> bounds(static_cast<size_t>(pick(most + 1)));
                for (Bound& b : bounds)
                    b = randomBound();
                return bounds;
            };
            const bool urgent = pick(4) == 0;
            // Invariants are upper bounds.
            auto upperOnly = [&](std::vector<Bound> bounds) {
                for (Bound& b : bounds)
                    if (b.i == 0) {
                        b.i = b.j;
                        b.j = 0;
                        b.c = -b.c;
                    }
                return bounds;
            };
            const std::vector<Bound> sourceInvariant = upperOnly(randomBounds(1));
            std::vector<std::vector<Bound>> targetInvariants(2);
            for (auto& t : targetInvariants)
                t = upperOnly(randomBounds(1));
            // Zero to two edges; with none, every inside point is deadlocked.
            std::vector<RandomEdge> edges(static_cast<size_t>(pick(3)));
            for (RandomEdge& e : edges) {
                e.guard = randomBounds(2);
                for (int k = 1; k <= clocks; ++k)
                    if (pick(3) == 0)
                        e.resets.push_back(k);
                e.target = 1 + pick(2);
            }
            build(urgent, sourceInvariant, targetInvariants, edges);

            // The zone is copied over the state's raw matrix, all dim * dim entries.
            const std::vector<RawBound> zone = zonetest::randomZoneNearLimit(rng, dim);
            GlobalState* s = state({0}, {});
            std::copy(zone.begin(), zone.end(), s->zone->raw());
            std::list<GlobalState*> dead = {s->clone()};
            predicate->filter(dead);
            // Values are even quarters, so clock values fall on halves as deadlocked assumes; each
            // finite zone bound, source invariant constant and guard constant adds points within a
            // unit of 4|c|.
            std::vector<int64_t> values = {0, 2, 4};
            auto addValue = [&](int64_t c) {
                for (int64_t d = -4; d <= 4; d += 2)
                    values.push_back(4 * std::abs(c) + d);
            };
            for (RawBound b : zone)
                if (b != ZONE_INFINITY)
                    addValue(b >> 1);
            for (const Bound& b : sourceInvariant)
                addValue(b.c);
            for (const RandomEdge& e : edges)
                for (const Bound& b : e.guard)
                    addValue(b.c);
            for (int n = 0; n < 300; ++n) {
                Quarters q(dim, 0);
                for (uint32_t k = 1; k < dim; ++k) {
                    const int64_t v = values[static_cast<size_t>(pick(static_cast<int>(values.size())))];
                    // Later clocks take a value or an offset of ±v from an earlier clock, so that
                    // difference bounds are hit as well; a negative result is flipped, because
                    // clocks are never negative.
                    q[k] =
                        k == 1 || pick(2) ? v : q[static_cast<size_t>(pick(static_cast<int>(k)))] + (pick(2) ? v : -v);
                    if (q[k] < 0)
                        q[k] = -q[k];
                }
                // A point that breaks the source invariant is expected in no dead part.
                const bool inside = inZone(zone, dim, q) && allHold(sourceInvariant, q);
                const bool want = inside && deadlocked(q, urgent, sourceInvariant, targetInvariants, edges);
                bool got = false;
                for (GlobalState* part : dead) {
                    const RawBound* raw = part->zone->raw();
                    got = got || inZone(std::vector<RawBound>(raw, raw + dim * dim), dim, q);
                }
                // ASSERT stops the test at the first point where the parts and the definition
                // disagree.
                ASSERT_EQ(got, want) << "clocks " << clocks << " trial " << trial << " point " << q[1] << " "
                                     << q[dim - 1];
                if (inside)
                    (want ? deadlockedPoints : livePoints) += 1;
            }
            for (GlobalState* part : dead)
                part->release();
            s->release();
        }
        // The predicate and system are dropped before the package stops, and the next clock count
        // rebuilds them.
        predicate.reset();
        processes.clear();
        system.reset();
        dd_stopPackage();
    }
    // Requiring over 1000 of each kind shows that the samples reached both sides of the split.
    EXPECT_GT(deadlockedPoints, 1000);
    EXPECT_GT(livePoints, 1000);
}

}  // namespace
