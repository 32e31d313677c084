// The index of a long chain against the entries it holds, and a set that
// indexes its chains against one that walks them.
#include "engine/lists/zoneindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "engine/lists/stateset.h"
#include "checker_fixture.h"
#include "engine/stages/reduction.h"
#include "families/families.h"
#include "lists_fixture.h"

namespace {

using Key = void const*;

TEST(ZoneDominanceIndex, QueriesAnswerExactlyTheOrderedEntries)
{
    using Point = ZoneDominanceIndex::Point;
    // Few values per coordinate, so that ties and orderings both occur;
    // near the range limits, the values are the loosest and tightest finite
    // bounds and no bound.  The levels are chosen on a sample of points, or
    // not at all, or on too few points to be used; more values than levels
    // share them.
    struct Case
    {
        size_t differences;
        int values;
        bool nearLimits;
        size_t sampled;
    } cases[] = {{1, 24, false, 0},  {1, 24, false, 100}, {2, 6, false, 0},    {3, 4, false, 100},
                 {8, 3, false, 0},   {8, 40, false, 100}, {16, 2, false, 100}, {4, 4, true, 0},
                 {16, 3, true, 100}, {16, 30, true, 100}, {12, 20, false, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.differences << " differences of " << c.values << " values, near limits "
                                        << c.nearLimits << ", levels on " << c.sampled);
        std::mt19937 random(7);
        std::vector<ZoneDominanceIndex::Difference> differences;
        for (uint32_t k = 0; k < c.differences; ++k)
            differences.emplace_back(k, k + 1);
        ZoneDominanceIndex index(differences);
        // Fake entries: only their addresses are used.
        std::vector<StateSetEntry> fake(600);
        std::vector<Point> points(fake.size());
        std::vector<uint32_t> nodes(fake.size());
        std::vector<bool> live(fake.size(), false);
        std::vector<uint32_t> added(fake.size());
        auto value = [&] {
            const int r = static_cast<int>(random() % static_cast<unsigned>(c.values));
            if (r == c.values - 1)
                return ZONE_INFINITY;
            if (c.nearLimits)
                return r % 2 == 0 ? ZONE_MIN_BOUND + r : ZONE_MAX_FINITE - r;
            return static_cast<RawBound>(r - c.values / 2);
        };
        auto point = [&] {
            Point p{};
            for (size_t k = 0; k < c.differences; ++k) {
                p[2 * k] = value();
                p[2 * k + 1] = value();
            }
            // As pointOf repeats the last difference.
            for (size_t m = 2 * c.differences; m < p.size(); ++m)
                p[m] = p[m - 2];
            return p;
        };
        if (c.sampled > 0) {
            std::vector<Point> sample(c.sampled);
            for (Point& p : sample)
                p = point();
            index.chooseLevels(sample);
        }
        size_t answers = 0;
        for (int round = 0; round < 4000; ++round) {
            const size_t k = random() % fake.size();
            if (live[k]) {
                index.erase(nodes[k]);
                live[k] = false;
            } else {
                points[k] = point();
                nodes[k] = index.add(&fake[k], points[k], static_cast<uint32_t>(round));
                added[k] = static_cast<uint32_t>(round);
                live[k] = true;
            }
            if (round % 10 != 0)
                continue;
            // Half the queries lie beside the entry just touched when it is
            // stored, so that many differences still leave answers.
            Point q = point();
            if (live[k] && random() % 2 == 0) {
                const bool below = random() % 2 == 0;
                for (size_t m = 0; m < 2 * c.differences; ++m) {
                    const RawBound v = value();
                    q[m] = below ? std::min(points[k][m], v) : std::max(points[k][m], v);
                }
                for (size_t m = 2 * c.differences; m < q.size(); ++m)
                    q[m] = q[m - 2];
            }
            std::vector<std::pair<uint32_t, StateSetEntry*>> got;
            index.query(q, got);
            std::multiset<const StateSetEntry*> expected;
            size_t alive = 0;
            for (size_t e = 0; e < points.size(); ++e) {
                if (!live[e])
                    continue;
                ++alive;
                bool atLeast = true;
                bool atMost = true;
                for (size_t m = 0; m < q.size(); ++m) {
                    atLeast = atLeast && points[e][m] >= q[m];
                    atMost = atMost && points[e][m] <= q[m];
                }
                if (atLeast || atMost)
                    expected.insert(&fake[e]);
            }
            std::multiset<const StateSetEntry*> answered;
            for (const auto& g : got) {
                answered.insert(g.second);
                ASSERT_EQ(g.first, added[static_cast<size_t>(g.second - fake.data())]) << round;
            }
            ASSERT_EQ(answered, expected) << round;
            answers += answered.size();
            ASSERT_EQ(index.size(), alive);
        }
        // Not every query answers nothing.
        EXPECT_GT(answers, 100u);
        // The levels are the entries' own.
        EXPECT_ANY_THROW(index.chooseLevels({point()}));
    }
}

// The differences an index is built on, chosen on samples of 32 zones over
// x, y and z: those that tell apart zones ordered oppositely on x and y; none
// when the zones are all alike, when they all include one another (an index
// on any difference lets every pair through), or when only a later group
// tells its zones apart and the first group stays open.
TEST(ChooseIndexDifferences, ChoosesWhatTellsTheFirstGroupApart)
{
    constexpr uint32_t dim = 4;
    constexpr size_t groupSize = 32;
    using Difference = ZoneDominanceIndex::Difference;
    auto atLeast = [](RawBound* z, uint32_t clock, int k) { zone_constrain(z, dim, 0, clock, zone_bound(-k, true)); };
    auto opposite = [&](RawBound* z, int k) {
        atLeast(z, 1, k);
        atLeast(z, 2, 40 - k);
    };
    struct Case
    {
        const char* name;
        size_t groups;
        std::function<void(RawBound*, size_t, int)> zone;  // group, place in the group
        std::vector<Difference> expected;
    } cases[] = {
        {"alike", 1, [](RawBound*, size_t, int) {}, {}},
        {"nested on x", 1, [](RawBound* z, size_t, int k) { zone_constrain(z, dim, 1, 0, zone_bound(k, true)); }, {}},
        {"opposite on x and y", 1, [&](RawBound* z, size_t, int k) { opposite(z, k); }, {{0, 1}, {0, 2}}},
        {"opposite in the second group only",
         2,
         [&](RawBound* z, size_t g, int k) {
             if (g == 1)
                 opposite(z, k);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RawBound> zones(c.groups * groupSize * dim * dim);
        for (size_t g = 0; g < c.groups; ++g)
            for (size_t k = 0; k < groupSize; ++k) {
                RawBound* z = zones.data() + (g * groupSize + k) * dim * dim;
                zone_init(z, dim);
                c.zone(z, g, static_cast<int>(k));
            }
        EXPECT_EQ(chooseIndexDifferences(zones.data(), dim, groupSize, c.groups), c.expected);
    }
}

int metaCost(const GlobalState* s)
{
    return const_cast<GlobalState*>(s)->getMetas()[0];
}

class IndexedStateSet : public ListsTest
{
protected:
    // A random box over x and y with bounds up to 8, sometimes cut by a
    // difference: no zone covers all the others.
    GlobalState* randomState(std::mt19937& random, int discreteParts)
    {
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        GlobalState* s = state(0, pick(discreteParts), 0, {}, pick(3));
        for (int clock = 1; clock <= 2; ++clock) {
            const int low = pick(8);
            region::constrain(s->zone, 0, clock, -low, false);
            region::constrain(s->zone, clock, 0, low + 1 + pick(3), pick(4) == 0);
        }
        if (pick(2) == 0 && !region::constrain(s->zone, 1, 2, pick(5) - 2, pick(2) == 0)) {
            zone_init(s->zone->raw(), 3);
            region::constrain(s->zone, 1, 0, 1 + pick(6), false);
            region::constrain(s->zone, 2, 0, 1 + pick(6), false);
        }
        return s;
    }

    // Both sets see the same inserts, locks, releases, removals and purges; the
    // indexed one must answer and keep exactly what the walking one does.
    template <typename Make>
    void compareWithChainWalk(Make make, int rounds, uint32_t minIndexed)
    {
        for (bool costs : {false, true}) {
            for (bool reduce : {true, false}) {
                SCOPED_TRACE(testing::Message() << "costs " << costs << " reduce " << reduce);
                GlobalState::setCostFunction(costs ? metaCost : nullptr);
                std::mt19937 random(costs ? 99 : 5);
                std::unique_ptr<DBMStateSet> walking(static_cast<DBMStateSet*>(createDBMStateSet()));
                std::unique_ptr<DBMStateSet> indexed(static_cast<DBMStateSet*>(createDBMStateSet()));
                walking->setIndexThreshold(0);
                indexed->setIndexThreshold(3);
                for (DBMStateSet* set : {walking.get(), indexed.get()}) {
                    set->setProperty(PropertyKey::REDUCE, &reduce);
                    configure(*set);
                }
                std::vector<std::pair<Key, Key>> held;
                uint32_t roundsIndexed = 0;
                GlobalState* out1 = blank();
                GlobalState* out2 = blank();
                for (int round = 0; round < rounds; ++round) {
                    const int op = static_cast<int>(random() % 20);
                    if (op < 14 || held.empty()) {
                        GlobalState* s = make(random);
                        const bool lock = random() % 3 == 0;
                        const bool mark = random() % 5 == 0;
                        Key k1 = nullptr;
                        Key k2 = nullptr;
                        const InsertResult r1 = walking->insert(s, lock, &k1, mark);
                        const InsertResult r2 = indexed->insert(s, lock, &k2, mark);
                        ASSERT_EQ(r1, r2) << round;
                        if (holdsNewKey(r1))
                            held.emplace_back(k1, k2);
                    } else if (op < 19) {
                        const size_t at = random() % held.size();
                        const auto [k1, k2] = held[at];
                        ASSERT_EQ(walking->isStored(k1), indexed->isStored(k2)) << round;
                        ASSERT_EQ(walking->isMarked(k1), indexed->isMarked(k2)) << round;
                        if (walking->isStored(k1)) {
                            walking->retrieve(k1, out1);
                            indexed->retrieve(k2, out2);
                            ASSERT_TRUE(out1->equals(out2)) << round;
                        }
                        if (op == 18) {
                            walking->remove(k1);
                            indexed->remove(k2);
                        }
                        walking->release(k1);
                        indexed->release(k2);
                        held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
                    } else if (round % 7 == 0) {
                        walking->purge();
                        indexed->purge();
                    }
                    ASSERT_EQ(walking->entryCount(), indexed->entryCount()) << round;
                    EXPECT_EQ(walking->indexedChains(), 0u);
                    roundsIndexed += indexed->indexedChains() > 0 ? 1 : 0;
                }
                // The chains were indexed for most of the run.
                EXPECT_GT(roundsIndexed, minIndexed);
                for (const auto& [k1, k2] : held) {
                    walking->release(k1);
                    indexed->release(k2);
                }
            }
        }
    }
};

TEST_F(IndexedStateSet, AnswersAsAChainWalkDoes)
{
    compareWithChainWalk([&](std::mt19937& random) { return randomState(random, 3); }, 6000, 3000);
}

// x >= k and y >= 40 - k: any two of these zones order alike on each
// difference alone and oppositely on x and y together, which is what the
// index tests; it is built on both and answers as a chain walk does.
TEST_F(IndexedStateSet, TellsApartZonesOrderedOppositelyOnTwoDifferences)
{
    std::unique_ptr<DBMStateSet> walking(static_cast<DBMStateSet*>(createDBMStateSet()));
    std::unique_ptr<DBMStateSet> indexed(static_cast<DBMStateSet*>(createDBMStateSet()));
    walking->setIndexThreshold(0);
    indexed->setIndexThreshold(8);
    for (DBMStateSet* set : {walking.get(), indexed.get()})
        configure(*set);
    auto both = [&](GlobalState* s) {
        Key k1 = nullptr;
        Key k2 = nullptr;
        const InsertResult r = walking->insert(s, false, &k1, false);
        EXPECT_EQ(indexed->insert(s, false, &k2, false), r);
        EXPECT_EQ(indexed->entryCount(), walking->entryCount());
        return r;
    };
    auto zone = [&](int x, int y) { return state(0, 0, 0, {{0, 1, -x, false}, {0, 2, -y, false}}); };
    for (int k = 0; k < 40; ++k)
        EXPECT_EQ(both(zone(k, 40 - k)), InsertResult::Explore) << k;
    EXPECT_EQ(indexed->indexedChains(), 1u);
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(both(zone(k, 40 - k)), InsertResult::Covered) << k;
        EXPECT_EQ(both(zone(k + 1, 41 - k)), InsertResult::Covered) << k;
    }
    // Includes the zones of k from 10 to 30, which it replaces, and then
    // also that of 9.
    EXPECT_EQ(both(zone(10, 10)), InsertResult::Explore);
    EXPECT_EQ(indexed->entryCount(), 20u);
    EXPECT_EQ(both(zone(20, 20)), InsertResult::Covered);
    EXPECT_EQ(both(zone(9, 10)), InsertResult::Explore);
    EXPECT_EQ(indexed->entryCount(), 19u);
}

// Boxes over eight clocks, sometimes cut by a difference: many differences
// to choose from and long chains, whose index is chosen again as they grow.
class WideIndexedStateSet : public IndexedStateSet
{
protected:
    WideIndexedStateSet() { extraClocks = 6; }
    GlobalState* wideState(std::mt19937& random)
    {
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        GlobalState* s = state(0, pick(2), 0, {}, pick(3));
        const int clocks = 2 + extraClocks;
        for (int clock = 1; clock <= clocks; ++clock) {
            const int low = pick(6);
            region::constrain(s->zone, 0, clock, -low, false);
            region::constrain(s->zone, clock, 0, low + 1 + pick(4), pick(4) == 0);
        }
        const int i = 1 + pick(clocks);
        const int j = 1 + pick(clocks);
        if (i != j && pick(2) == 0 && !region::constrain(s->zone, i, j, pick(5) - 2, pick(2) == 0)) {
            zone_init(s->zone->raw(), static_cast<uint32_t>(clocks + 1));
            region::constrain(s->zone, i, 0, 1 + pick(6), false);
        }
        return s;
    }
};

TEST_F(WideIndexedStateSet, AnswersAsAChainWalkDoes)
{
    compareWithChainWalk([&](std::mt19937& random) { return wideState(random); }, 5000, 2500);
}

// Whole searches with every chain of two or more entries indexed, and with
// none: the verdicts and the traces must not change.
class IndexedSearches : public CheckerTest
{
protected:
    void TearDown() override
    {
        DBMStateSet::setDefaultIndexThreshold(8);
        CheckerTest::TearDown();
        reductionOption = Reduction::None;
    }

    struct Outcome
    {
        JobResult result;
        std::vector<std::string> trace;
    };

    Outcome run(const std::string& text, uint32_t threshold)
    {
        DBMStateSet::setDefaultIndexThreshold(threshold);
        CheckerOptions options;
        options.trace = TraceOption::Some;
        makeChecker(options);
        TestJob job(checker.get(), property(text));
        checker->check(&job);
        EXPECT_TRUE(job.errors.empty());
        return {job.result, job.first ? replay(job.first) : std::vector<std::string>{}};
    }
};

TEST_F(IndexedSearches, AgreeWithChainWalks)
{
    const std::string longPath =
        xmlModel("clock x, y;",
                 {"<template><name>P</name><location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= "
                  "1</label></location><init ref=\"a\"/><transition><source ref=\"a\"/><target ref=\"a\"/>"
                  "<label kind=\"guard\">x == 1 &amp;&amp; y &lt;= 300</label><label kind=\"assignment\">x = "
                  "0</label></transition></template>"},
                 "system P;");
    struct Case
    {
        const char* name;
        std::string xml;
        std::vector<const char*> properties;
    } cases[] = {
        {"fischer 4", families::fischerModel(4), {"A[] not (P1.cs and P2.cs)", "E<> P1.cs and P4.cs"}},
        {"faulty fischer 4", families::fischerModel(4, true), {"A[] not (P1.cs and P2.cs)"}},
        {"csma 4",
         families::csmaModel(4),
         {"A[] not (S1.Transm and S2.Transm and S1.x >= 52 and S2.x >= 52)", "E<> S1.Transm and S3.Transm"}},
        {"train gate 3", families::trainGateModel(3), {"E<> T1.In and T2.In", "A[] not deadlock"}},
        {"long path", longPath, {"E[] P.A", "A<> y > 299", "E<> y > 300 and x < 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.xml);
        for (const char* text : c.properties) {
            SCOPED_TRACE(text);
            const Outcome walked = run(text, 0);
            const Outcome indexed = run(text, 2);
            EXPECT_NE(walked.result, JOB_CHECKING);
            EXPECT_EQ(indexed.result, walked.result);
            EXPECT_EQ(indexed.trace, walked.trace);
        }
    }
}

}  // namespace
