/*
 * Checks the loop, deadlock and unboundedness detectors on a hand-built one-process system. Each
 * test builds states with `at`, wraps one state in a SuccessorPair, pushes it into a detector and
 * checks what a HandleSink received. A detector's only visible output is a TraceHandlePair
 * forwarded to its sink. The loop detector also searches a ListPath, whose `find` calls back into
 * the detector's `loopTest`. Every state made by `at` sits in `owned` until TearDown releases it;
 * only after that is the decision-diagram package stopped.
 */
#include <gtest/gtest.h>

#include <vector>

#include "diagrams/cdd.h"
#include "engine/stages/livenessdetectors.h"
#include "engine/stages/propertykeys.h"
#include "norm_fixture.h"
#include "zones/bounds.h"

namespace {

using namespace normtest;

// Keeps a copy of every pair that reaches it and accepts every push. Tests can then count reports
// and compare the handles in them.
class HandleSink : public pipeline::PureSink<TraceHandlePair>
{
public:
    bool push(TraceHandlePair* pair) override
    {
        pairs.push_back(*pair);
        return true;
    }
    std::vector<TraceHandlePair> pairs;
};

// A search path as a plain list, bottom first; finds as the front stack
// does: newest first, same discrete part, zones that meet.
class ListPath : public LoopPath
{
public:
    // Scans from the top of the path down; `k-- > 0` reaches index 0 without the unsigned index
    // wrapping. A candidate needs the same discrete part and a zone meeting the successor's. It
    // then goes to `loopTest` with the steps above it, and the first one accepted is returned. If
    // none is accepted, the result is null.
    GlobalState* find(GlobalState* successor, LoopDetector& detector) override
    {
        for (size_t k = steps.size(); k-- > 0;) {
            GlobalState* e = steps[k].state;
            if (!e->equalsDiscrete(successor))
                continue;
            // The intersection is taken on a copy, so the successor's zone is left as it was. The
            // copy is freed whether or not the zones meet.
            Zone* meet = region::clone(successor->zone);
            const bool meets = region::intersect(meet, e->zone);
            region::free(meet);
            if (!meets)
                continue;
            // Only the steps strictly above the candidate are passed. For example, with a two-step
            // path and k = 0, `above` holds just the second step.
            const std::vector<PathStep> above(steps.begin() + static_cast<long>(k) + 1, steps.end());
            if (detector.loopTest(e, above))
                return e;
        }
        return nullptr;
    }
    std::vector<PathStep> steps;
};

// Clocks x, y.  P: L0 -[x >= 2]-> L0 (e0), L0 -> L1 (e1), L1 -[x >= 2]-> L0
// (e2), C (no edges), !K (committed, no edges), A -[x >= 5]-> C.
class Detectors : public HandBuilt
{
protected:
    // The enumerators follow the order of the names given to makeSystem, so L0 is 0, L1 is 1, and
    // so on up to A at 4.
    enum Loc { L0, L1, C, K, A };

    void SetUp() override
    {
        HandBuilt::SetUp();
        addClocks({"x", "y"});
        ASSERT_EQ(dd_startPackage(64, 1000, 1000), 0);
        ASSERT_EQ(dd_addClocks(3), 3);
        makeSystem({{"L0", "L1", "C", "!K", "A"}});
        // clockExpr(0, 1, -2, false) is the x >= 2 guard named in the class comment. Only slot 0
        // of each edge array is filled; slot 1 stays null.
        e0[0] = edge(0, L0, L0, clockExpr(0, 1, -2, false));
        e1[0] = edge(0, L0, L1, noGuard());
        e2[0] = edge(0, L1, L0, clockExpr(0, 1, -2, false));
        edge(0, A, C, clockExpr(0, 1, -5, false));
        finishSystem();
    }
    void TearDown() override
    {
        // States are released before dd_stopPackage and before the base fixture tears down.
        for (GlobalState* s : owned)
            s->release();
        owned.clear();
        dd_stopPackage();
        HandBuilt::TearDown();
    }

    // The handle is what detectors report back, so each test can tell from the sink which state a
    // report came from.
    GlobalState* at(int loc, const std::vector<ZoneConstraint>& zone, int handle)
    {
        GlobalState* s = state({loc}, zone);
        s->traceHandle = handle;
        owned.push_back(s);
        return s;
    }

    const Transition* e0[2] = {nullptr, nullptr};
    const Transition* e1[2] = {nullptr, nullptr};
    const Transition* e2[2] = {nullptr, nullptr};
    std::vector<GlobalState*> owned;
};

TEST_F(Detectors, LoopsBackIntoThePath)
{
    struct Case
    {
        const char* name;
        std::vector<int> pathLocations;  // bottom first
        std::vector<std::vector<ZoneConstraint>> pathZones;
        std::vector<const Transition* const*> pathEdges;
        std::vector<ZoneConstraint> successor;
        const Transition* const* edges;
        bool reported;
    };
    // le(0, 1, -2) is x >= 2 and le(1, 0, n) is x <= n. In the second row the path state x <= 3
    // meets the successor 2 <= x <= 5 on [2, 3], so a loop is reported. In the fourth row x <= 1
    // and x >= 2 share no point, so nothing is reported. In the last row the path state sits at L1
    // and the successor at L0, so no loop is found.
    const std::vector<Case> cases = {
        {"the successor's zone contains the path state's", {L0}, {{le(1, 0, 1)}}, {nullptr}, {le(1, 0, 2)}, e0, true},
        {"overlap decided round the cycle", {L0}, {{le(1, 0, 3)}}, {nullptr}, {le(0, 1, -2), le(1, 0, 5)}, e0, true},
        {"overlap over a path of two steps",
         {L0, L1},
         {{le(1, 0, 3)}, {le(1, 0, 4)}},
         {nullptr, e1},
         {le(0, 1, -2), le(1, 0, 5)},
         e2,
         true},
        {"zones that do not meet", {L0}, {{le(1, 0, 1)}}, {nullptr}, {le(0, 1, -2), le(1, 0, 5)}, e0, false},
        {"another discrete part", {L1}, {{le(1, 0, 1)}}, {nullptr}, {le(1, 0, 2)}, e0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListPath path;
        for (size_t k = 0; k < c.pathLocations.size(); ++k)
            path.steps.push_back({at(c.pathLocations[k], c.pathZones[k], static_cast<int>(k) + 1), c.pathEdges[k]});
        GlobalState* s = at(L0, c.successor, 9);
        LoopDetector detector(&path);
        HandleSink sink;
        detector.connect(&sink);
        detector.setProperty(PropertyKey::SYSTEM, system.get());
        SuccessorPair pair{s, c.edges};
        // A push returns true whether or not a loop was reported.
        EXPECT_TRUE(detector.push(&pair));
        if (c.reported) {
            ASSERT_EQ(sink.pairs.size(), 1u);
            EXPECT_EQ(sink.pairs[0], TraceHandlePair(1, 9));
        } else {
            EXPECT_TRUE(sink.pairs.empty());
        }
    }
}

TEST_F(Detectors, DeadlockedSuccessorsWhoseFutureStaysInTheProperty)
{
    // clockExpr(1, 0, 3, false) is x <= 3 and clockExpr(0, 1, 0, false) is x >= 0.
    const TCTLHandle xAtMost3 = clockExpr(1, 0, 3, false);
    const TCTLHandle xAtLeast0 = clockExpr(0, 1, 0, false);
    struct Case
    {
        const char* name;
        TCTLExpression* phi;  // null: true
        int location;
        std::vector<ZoneConstraint> zone;
        bool reported;
    };
    // From x <= 1 at C, delay drives x past 3, so phi x <= 3 fails. At committed K no delay is
    // allowed, so x <= 5 is reported even though phi is x <= 3. A reports nothing because its edge
    // leaves the state not deadlocked.
    const std::vector<Case> cases = {
        {"deadlocked, phi true", nullptr, C, {le(1, 0, 1)}, true},
        {"deadlocked, phi holds for ever", xAtLeast0.get(), C, {le(1, 0, 1)}, true},
        {"deadlocked, but delay leads out of phi", xAtMost3.get(), C, {le(1, 0, 1)}, false},
        {"committed: no delay, so phi holds for ever where it holds now", xAtMost3.get(), K, {le(1, 0, 5)}, true},
        {"not deadlocked", nullptr, A, {le(1, 0, 1)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeadlockDetector detector;
        HandleSink sink;
        detector.connect(&sink);
        detector.setProperty(PropertyKey::SYSTEM, system.get());
        detector.setProperty(PropertyKey::EXPRESSION, c.phi);
        // start and finish bracket each push, with the expression property set before start.
        detector.start();
        GlobalState* s = at(c.location, c.zone, 4);
        // The clone is taken before the push, so the zone comparison below can detect any change
        // the detector makes.
        GlobalState* before = s->clone();
        owned.push_back(before);
        SuccessorPair pair{s, nullptr};
        EXPECT_TRUE(detector.push(&pair));
        if (c.reported) {
            ASSERT_EQ(sink.pairs.size(), 1u);
            // A deadlock report names the pushed state at both ends, hence (4, 4).
            EXPECT_EQ(sink.pairs[0], TraceHandlePair(4, 4));
        } else {
            EXPECT_TRUE(sink.pairs.empty());
        }
        // The pushed state is neither taken nor changed.
        EXPECT_TRUE(region::equals(s->zone, before->zone));
        detector.finish();
    }
}

TEST_F(Detectors, TimeThatPassesForEver)
{
    struct Case
    {
        const char* name;
        int location;
        std::vector<ZoneConstraint> zone;
        bool reported;
    };
    // le(0, 1, -1) is x >= 1 with no upper bound on x, while x <= 4 bounds it. At committed K time
    // cannot pass even with an empty constraint list, so nothing is reported there.
    const std::vector<Case> cases = {
        {"unbounded zone", L0, {le(0, 1, -1)}, true},
        {"bounded zone", L0, {le(1, 0, 4)}, false},
        {"committed, unbounded zone", K, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnboundednessDetector detector;
        HandleSink sink;
        detector.connect(&sink);
        detector.setProperty(PropertyKey::SYSTEM, system.get());
        SuccessorPair pair{at(c.location, c.zone, 6), nullptr};
        EXPECT_TRUE(detector.push(&pair));
        // A reported state appears once, with its own handle, 6, at both ends.
        EXPECT_EQ(sink.pairs.size(), c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(sink.pairs[0], TraceHandlePair(6, 6));
        }
    }
}

}  // namespace
