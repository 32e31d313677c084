#include "engine/lists/stateset.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/lists/random.h"
#include "lists_fixture.h"

namespace {

using Key = void const*;

int metaCost(const GlobalState* s)
{
    return const_cast<GlobalState*>(s)->getMetas()[0];
}

std::unique_ptr<AbstractStateSet> makeSet(int kind)
{
    StateSet<Key>* s = kind == 0 ? createDBMStateSet() : createConvexHullStateSet();
    return std::unique_ptr<AbstractStateSet>(static_cast<AbstractStateSet*>(s));
}

// The stored entries, in enumeration order.
std::vector<Key> keys(StateSet<Key>& set)
{
    std::vector<Key> out;
    ObjectHandle<Enumerator<Key>> e(set.enumerator());
    Key k = nullptr;
    while (e->next(&k))
        out.push_back(k);
    return out;
}

class StateSetTest : public ListsTest
{
protected:
    // Random states of the fixed system: the exact set keeps exactly the
    // maximal zones of each discrete part, and answers "new" exactly for
    // states that no earlier state covers.  cut(zone, pick) narrows each
    // state's zone, pick(n) drawing from 0 to n - 1.
    template <typename Cut>
    void expectMaximalZonesKept(std::mt19937& random, int rounds, Cut cut)
    {
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        for (bool reduce : {true, false}) {
            SCOPED_TRACE(reduce);
            auto set = makeSet(0);
            set->setProperty(PropertyKey::REDUCE, &reduce);
            configure(*set);
            std::vector<GlobalState*> inserted;
            for (int round = 0; round < rounds; ++round) {
                GlobalState* s = state(pick(2), pick(2), 0, {});
                cut(s->zone, pick);
                bool covered = false;
                for (GlobalState* t : inserted)
                    if (t->equalsDiscrete(s) &&
                        (region::relation(s->zone, t->zone) & ZoneRelation::Subset) == ZoneRelation::Subset)
                        covered = true;
                Key k = nullptr;
                ASSERT_EQ(set->insert(s, false, &k, false), covered ? InsertResult::Covered : InsertResult::Explore)
                    << round;
                inserted.push_back(s);
            }
            // The expected content: one of each maximal zone.
            std::vector<GlobalState*> maximal;
            for (GlobalState* s : inserted) {
                bool dominated = false;
                for (GlobalState* t : inserted)
                    if (t != s && t->equalsDiscrete(s) && region::relation(s->zone, t->zone) == ZoneRelation::Subset)
                        dominated = true;
                for (GlobalState* t : maximal)
                    if (t->equals(s))
                        dominated = true;
                if (!dominated)
                    maximal.push_back(s);
            }
            std::vector<Key> stored = keys(*set);
            ASSERT_EQ(stored.size(), maximal.size());
            std::vector<bool> seen(maximal.size(), false);
            GlobalState* out = blank();
            for (Key k : stored) {
                set->retrieve(k, out);
                size_t match = 0;
                while (match < maximal.size() && !maximal[match]->equals(out))
                    ++match;
                ASSERT_LT(match, maximal.size());
                EXPECT_FALSE(seen[match]);
                seen[match] = true;
            }
        }
    }
};

TEST_F(StateSetTest, InsertingTheSameStateTwice)
{
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        auto set = makeSet(kind);
        configure(*set);
        Key k1 = nullptr;
        Key k2 = nullptr;
        EXPECT_EQ(set->insert(state(0, 1, 2, {upper(1, 3)}), true, &k1, false), InsertResult::ExploreLocked);
        EXPECT_EQ(set->insert(state(0, 1, 2, {upper(1, 3)}), true, &k2, false), InsertResult::Covered);
        EXPECT_EQ(k2, nullptr);
        EXPECT_TRUE(set->isStored(k1));
        set->release(k1);
        EXPECT_TRUE(set->isStored(k1));
        EXPECT_EQ(set->entryCount(), 1u);
    }
}

TEST_F(StateSetTest, RetrieveRestoresTheStoredState)
{
    for (int kind : {0, 1}) {
        for (bool reduce : {true, false}) {
            SCOPED_TRACE(testing::Message() << kind << reduce);
            auto set = makeSet(kind);
            set->setProperty(PropertyKey::REDUCE, &reduce);
            configure(*set);
            GlobalState* s = state(2, 3, 1, {upper(1, 5), lower(2, 1), Bound{1, 2, 2, true}}, 42);
            s->traceHandle = 17;
            s->storeFlag = 0;
            Key k = nullptr;
            ASSERT_EQ(set->insert(s, true, &k, false), InsertResult::ExploreLocked);
            GlobalState* out = blank();
            set->retrieve(k, out);
            EXPECT_EQ(out->getLocation(0), system->locations.at(2));
            EXPECT_EQ(out->integers->get(0), 3);
            EXPECT_EQ(out->integers->get(1), 1);
            EXPECT_EQ(out->metas->get(0), 42);
            EXPECT_TRUE(region::equals(out->zone, s->zone));
            EXPECT_EQ(out->traceHandle, 17);
            EXPECT_EQ(out->storeFlag, 0);
            // A clone is configured alike.
            std::unique_ptr<StateSet<Key>> copy(set->clone());
            Key c = nullptr;
            ASSERT_EQ(copy->insert(s, true, &c, false), InsertResult::ExploreLocked);
            GlobalState* out2 = blank();
            copy->retrieve(c, out2);
            EXPECT_TRUE(out2->equals(s));
            copy->release(c);
            set->release(k);
        }
    }
}

TEST_F(StateSetTest, HigherCostEntryWithEqualZoneIsReplaced)
{
    GlobalState::setCostFunction(metaCost);
    struct Case
    {
        bool oldLocked;
        InsertResult expected;
    } cases[] = {{false, InsertResult::ExploreLocked}, {true, InsertResult::Explore}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oldLocked);
        auto set = makeSet(0);
        configure(*set);
        Key old = nullptr;
        Key fresh = nullptr;
        ASSERT_EQ(set->insert(state(1, 0, 0, {upper(1, 4)}, 9), c.oldLocked, &old, false),
                  c.oldLocked ? InsertResult::ExploreLocked : InsertResult::Explore);
        EXPECT_EQ(set->insert(state(1, 0, 0, {upper(1, 4)}, 5), true, &fresh, false), c.expected);
        ASSERT_EQ(set->entryCount(), 1u);
        Key now = keys(*set).at(0);
        GlobalState* stored = blank();
        set->retrieve(now, stored);
        EXPECT_EQ(stored->metas->get(0), 5);
        if (c.oldLocked) {
            // The old key leads to the new entry, which holds its lock.
            EXPECT_EQ(fresh, nullptr);
            EXPECT_TRUE(set->isStored(old));
            GlobalState* out = blank();
            set->retrieve(old, out);
            EXPECT_EQ(out->metas->get(0), 5);
            set->release(old);
        } else {
            EXPECT_EQ(fresh, now);
            set->release(fresh);
        }
        // Equal cost or lower stored cost covers.
        Key none = nullptr;
        EXPECT_EQ(set->insert(state(1, 0, 0, {upper(1, 4)}, 5), true, &none, false), InsertResult::Covered);
        EXPECT_EQ(set->insert(state(1, 0, 0, {upper(1, 2)}, 7), true, &none, false), InsertResult::Covered);
    }
}

TEST_F(StateSetTest, CostDecidesDomination)
{
    GlobalState::setCostFunction(metaCost);
    // stored zone x <= 4 with cost 5; the new state's zone and cost.
    struct Case
    {
        Bound zone;
        int cost;
        InsertResult expected;
        unsigned entries;
    } cases[] = {
        {upper(1, 2), 5, InsertResult::Covered, 1},  // subset, same cost: covered
        {upper(1, 2), 4, InsertResult::Explore, 2},  // subset, cheaper: kept beside
        {upper(1, 6), 5, InsertResult::Explore, 1},  // superset, same cost: replaces
        {upper(1, 6), 6, InsertResult::Explore, 2},  // superset, dearer: kept beside
        {upper(1, 4), 5, InsertResult::Covered, 1},  // equal, same cost: covered
        {upper(1, 4), 4, InsertResult::Explore, 1},  // equal, cheaper: replaces
        {lower(1, 5), 5, InsertResult::Explore, 2},  // unrelated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zone.bound << " " << c.cost);
        auto set = makeSet(0);
        configure(*set);
        Key k = nullptr;
        set->insert(state(0, 0, 0, {upper(1, 4)}, 5), false, &k, false);
        EXPECT_EQ(set->insert(state(0, 0, 0, {c.zone}, c.cost), false, &k, false), c.expected);
        EXPECT_EQ(set->entryCount(), c.entries);
    }
}

TEST_F(StateSetTest, ContainingStateRemovesEveryIncludedEntry)
{
    auto set = makeSet(0);
    configure(*set);
    Key k = nullptr;
    ASSERT_EQ(set->insert(state(0, 1, 1, {upper(1, 2)}), false, &k, false), InsertResult::Explore);
    ASSERT_EQ(set->insert(state(0, 1, 1, {upper(2, 2)}), false, &k, false), InsertResult::Explore);
    ASSERT_EQ(set->insert(state(0, 1, 2, {upper(2, 2)}), false, &k, false), InsertResult::Explore);
    ASSERT_EQ(set->entryCount(), 3u);
    EXPECT_EQ(set->insert(state(0, 1, 1, {upper(1, 5), upper(2, 5)}), false, &k, false), InsertResult::Explore);
    EXPECT_EQ(set->entryCount(), 4u);  // includes neither
    EXPECT_EQ(set->insert(state(0, 1, 1, {}), false, &k, false), InsertResult::Explore);
    EXPECT_EQ(set->entryCount(), 2u);  // the other discrete part stays
}

TEST_F(StateSetTest, SecondLockedDominatedEntryIsLeftToItsKey)
{
    auto set = makeSet(0);
    configure(*set);
    Key k1 = nullptr;
    Key k2 = nullptr;
    Key k3 = nullptr;
    set->insert(state(0, 0, 0, {upper(1, 2)}), true, &k1, false);
    set->insert(state(0, 0, 0, {upper(2, 2)}), true, &k2, false);
    EXPECT_EQ(set->insert(state(0, 0, 0, {}), true, &k3, false), InsertResult::Explore);
    EXPECT_EQ(k3, nullptr);
    EXPECT_EQ(set->entryCount(), 1u);
    // One key was forwarded to the new entry, the other entry is gone.
    const int stored = int(set->isStored(k1)) + int(set->isStored(k2));
    EXPECT_EQ(stored, 1);
    set->release(k1);
    set->release(k2);
    EXPECT_EQ(set->entryCount(), 1u);
    set->purge();
    EXPECT_EQ(set->entryCount(), 0u);
}

TEST_F(StateSetTest, ConvexHullWidensToTheHull)
{
    struct Case
    {
        bool lock;
        bool entryLocked;
        InsertResult expected;
    } cases[] = {{true, false, InsertResult::ExploreLocked},
                 {true, true, InsertResult::Explore},
                 {false, false, InsertResult::Explore}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lock << c.entryLocked);
        auto set = makeSet(1);
        configure(*set);
        Key first = nullptr;
        Key second = nullptr;
        set->insert(state(0, 0, 0, {upper(1, 1)}), c.entryLocked, &first, false);
        GlobalState* s = state(0, 0, 0, {lower(1, 3), upper(1, 4)});
        EXPECT_EQ(set->insert(s, c.lock, &second, false), c.expected);
        ASSERT_EQ(set->entryCount(), 1u);
        // The state now carries the hull: 0 <= x <= 4.
        GlobalState* hull = state(0, 0, 0, {upper(1, 4)});
        EXPECT_TRUE(region::equals(s->zone, hull->zone));
        GlobalState* out = blank();
        set->retrieve(keys(*set).at(0), out);
        EXPECT_TRUE(region::equals(out->zone, hull->zone));
        if (holdsNewKey(c.expected))
            set->release(second);
        if (c.entryLocked)
            set->release(first);
    }
}

TEST_F(StateSetTest, ConvexHullSupersetReplacesTheZone)
{
    auto set = makeSet(1);
    configure(*set);
    Key k = nullptr;
    set->insert(state(0, 0, 0, {upper(1, 1)}), false, &k, false);
    EXPECT_EQ(set->insert(state(0, 0, 0, {upper(1, 3)}), false, &k, false), InsertResult::Explore);
    EXPECT_EQ(set->insert(state(0, 0, 0, {upper(1, 2)}), false, &k, false), InsertResult::Covered);
    EXPECT_EQ(set->insert(state(1, 0, 0, {upper(1, 2)}), false, &k, false), InsertResult::Explore);
    EXPECT_EQ(set->entryCount(), 2u);
}

TEST_F(StateSetTest, MetaValuesDoNotCount)
{
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        auto set = makeSet(kind);
        configure(*set);
        Key k = nullptr;
        set->insert(state(0, 2, 2, {upper(1, 3)}, 11), true, &k, false);
        Key other = nullptr;
        EXPECT_EQ(set->insert(state(0, 2, 2, {upper(1, 3)}, 12), true, &other, false), InsertResult::Covered);
        GlobalState* out = blank();
        set->retrieve(k, out);
        EXPECT_EQ(out->metas->get(0), 11);
        set->release(k);
    }
}

TEST_F(StateSetTest, PurgeKeepsMarkedAndLockedEntries)
{
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        auto set = makeSet(kind);
        configure(*set);
        Key locked = nullptr;
        Key unused = nullptr;
        set->insert(state(0, 0, 0, {}), true, &locked, false);   // locked
        set->insert(state(0, 1, 0, {}), false, &unused, true);   // marked
        set->insert(state(0, 2, 0, {}), false, &unused, false);  // plain
        // A covered insert with mark marks the covering entry.
        set->insert(state(0, 3, 0, {}), false, &unused, false);
        EXPECT_EQ(set->insert(state(0, 3, 0, {upper(1, 1)}), false, &unused, true), InsertResult::Covered);
        set->purge();
        EXPECT_EQ(set->entryCount(), 3u);
        EXPECT_TRUE(set->isStored(locked));
        EXPECT_FALSE(set->isMarked(locked));
        std::vector<int> values;
        GlobalState* out = blank();
        for (Key k : keys(*set)) {
            set->retrieve(k, out);
            values.push_back(out->integers->get(0));
        }
        std::sort(values.begin(), values.end());
        EXPECT_EQ(values, (std::vector<int>{0, 1, 3}));
        set->release(locked);
        set->purge();
        EXPECT_EQ(set->entryCount(), 2u);
    }
}

TEST_F(StateSetTest, RemoveAndRelease)
{
    auto set = makeSet(0);
    configure(*set);
    // A locked entry removed stays until its release.
    Key k = nullptr;
    set->insert(state(0, 0, 0, {}), true, &k, false);
    set->remove(k);
    EXPECT_FALSE(set->isStored(k));
    EXPECT_EQ(set->entryCount(), 0u);
    set->release(k);
    // Removed states are new again.
    Key k2 = nullptr;
    EXPECT_EQ(set->insert(state(0, 0, 0, {}), true, &k2, false), InsertResult::ExploreLocked);
    set->release(k2);
    set->remove(k2);  // unlocked: freed at once
    EXPECT_EQ(set->entryCount(), 0u);
}

// A waiting entry's kept closed zone goes as soon as the entry leaves the
// table, while its key still waits: removed by the caller, or dominated by
// a new state (the key then forwarded, or a second dominated key left to
// its release).  The replacing entry keeps a zone of its own.
TEST_F(StateSetTest, KeptClosedZoneGoesWhenItsEntryLeavesTheTable)
{
    struct Case
    {
        const char* name;
        std::vector<std::vector<Bound>> waiting;  // inserted locked, in turn
        bool removeFirst;                         // the caller removes the first key
        std::vector<Bound> dominating;            // then inserted locked, when not empty
        bool dominates;
        uint32_t keptAfter;
    };
    const Case cases[] = {
        {"removed", {{upper(1, 3)}}, true, {}, false, 0},
        {"dominated, forwarded", {{upper(1, 3)}}, false, {upper(1, 5)}, true, 1},
        {"two dominated",
         {{upper(1, 3), upper(2, 5)}, {upper(1, 5), upper(2, 3)}},
         false,
         {upper(1, 5), upper(2, 5)},
         true,
         1},
    };
    for (const Case& c : cases) {
        for (bool reduce : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << " " << reduce);
            auto set = makeSet(0);
            set->setProperty(PropertyKey::REDUCE, &reduce);
            configure(*set);
            DBMStateSet& dbm = static_cast<DBMStateSet&>(*set);
            std::vector<Key> keys;
            for (const std::vector<Bound>& bounds : c.waiting) {
                GlobalState* s = state(0, 1, 2, {});
                for (const Bound& b : bounds)
                    ASSERT_TRUE(region::constrain(s->zone, b.i, b.j, b.bound, b.strict));
                Key k = nullptr;
                ASSERT_EQ(set->insert(s, true, &k, false), InsertResult::ExploreLocked);
                keys.push_back(k);
            }
            ASSERT_EQ(dbm.keptClosedZones(), c.waiting.size());
            if (c.removeFirst)
                set->remove(keys[0]);
            if (c.dominates) {
                GlobalState* s = state(0, 1, 2, {});
                for (const Bound& b : c.dominating)
                    ASSERT_TRUE(region::constrain(s->zone, b.i, b.j, b.bound, b.strict));
                Key k = nullptr;
                // One waiting key is forwarded to the new entry (no new
                // key); any other is left to its release.
                ASSERT_EQ(set->insert(s, true, &k, false), InsertResult::Explore);
                EXPECT_EQ(set->entryCount(), 1u);
            }
            // Before any key is released.
            EXPECT_EQ(dbm.keptClosedZones(), c.keptAfter);
            if (c.dominates) {
                size_t forwarded = 0;
                for (Key k : keys) {
                    if (!set->isStored(k))
                        continue;
                    ++forwarded;
                    // It retrieves the dominating state.
                    GlobalState* out = blank();
                    set->retrieve(k, out);
                    EXPECT_EQ(out->zone->at(1, 0), 2 * c.dominating[0].bound + 1);
                }
                EXPECT_EQ(forwarded, 1u);
            }
            for (Key k : keys)
                set->release(k);
            EXPECT_EQ(dbm.keptClosedZones(), 0u);
        }
    }
}

// The entries' pool is as large as the entries need: a few entries take a
// small pool, many take pools that grow with them, and the set's clones
// share it.
TEST_F(StateSetTest, EntryPoolGrowsWithTheEntries)
{
    auto set = makeSet(0);
    configure(*set);
    DBMStateSet& dbm = static_cast<DBMStateSet&>(*set);
    EXPECT_EQ(dbm.pooledWords(), 0u);
    GlobalState* s = state(0, 0, 0, {upper(1, 3)});
    Key k = nullptr;
    for (int i = 0; i < 3; ++i) {
        s->integers->set(0, i);
        ASSERT_EQ(set->insert(s, false, &k, false), InsertResult::Explore);
    }
    EXPECT_GT(dbm.pooledWords(), 0u);
    EXPECT_LE(dbm.pooledWords(), 4096u);
    std::unique_ptr<StateSet<Key>> layer(set->clone());
    EXPECT_EQ(static_cast<DBMStateSet&>(*layer).pooledWords(), dbm.pooledWords());

    // Entries of this system take fewer than 32 words each.
    const uint32_t entries = 20000;
    for (uint32_t i = 3; i < entries; ++i) {
        s->integers->set(0, static_cast<int32_t>(i));
        ASSERT_EQ(set->insert(s, false, &k, false), InsertResult::Explore);
    }
    EXPECT_GE(dbm.pooledWords(), uint64_t{entries} * DBMStateSet::headerWords);
    EXPECT_LE(dbm.pooledWords(), uint64_t{4} * entries * 32);
}

TEST_F(StateSetTest, GrowsOnceAt8193Entries)
{
    auto set = makeSet(0);
    configure(*set);
    EXPECT_EQ(set->bucketCount(), 4096u);
    GlobalState* s = state(0, 0, 0, {});
    Key k = nullptr;
    for (int i = 0; i < 8193; ++i) {
        s->integers->set(0, i);
        ASSERT_EQ(set->insert(s, false, &k, false), InsertResult::Explore);
        if (i == 8191) {
            EXPECT_EQ(set->bucketCount(), 4096u);
        }
    }
    EXPECT_EQ(set->bucketCount(), 8192u);
    EXPECT_EQ(keys(*set).size(), 8193u);
    for (int i = 0; i < 8193; i += 97) {
        s->integers->set(0, i);
        EXPECT_EQ(set->insert(s, false, &k, false), InsertResult::Covered) << i;
    }
}

// Slots come 64 at a time within the limit and a dropped number is reused;
// a matrix of another size is kept only once none is, and a limit of 0 keeps
// none.  Every copy reads back as it was given.
TEST(KeptClosedZones, KeepsWithinTheLimitOneSizeAtATime)
{
    auto matrix = [](size_t cells, int k) {
        std::vector<RawBound> m(cells);
        for (size_t c = 0; c < cells; ++c)
            m[c] = static_cast<RawBound>(16 * k) + static_cast<RawBound>(c);
        return m;
    };
    KeptClosedZones kept(2 * 64 * 9);
    auto holds = [&](uint32_t number, const std::vector<RawBound>& m) {
        return std::equal(m.begin(), m.end(), kept.zone(number));
    };
    std::vector<uint32_t> numbers;
    for (int k = 0; k < 128; ++k)
        numbers.push_back(kept.keep(matrix(9, k).data(), 3));
    EXPECT_EQ(numbers.front(), 1u);
    EXPECT_EQ(numbers.back(), 128u);
    // A third chunk would pass the limit.
    EXPECT_EQ(kept.keep(matrix(9, 128).data(), 3), 0u);
    EXPECT_EQ(kept.count(), 128u);
    kept.drop(numbers[5]);
    EXPECT_EQ(kept.keep(matrix(9, 200).data(), 3), numbers[5]);
    for (int k = 0; k < 128; ++k)
        EXPECT_TRUE(holds(numbers[static_cast<size_t>(k)], matrix(9, k == 5 ? 200 : k))) << k;

    const std::vector<RawBound> wide = matrix(16, 7);
    EXPECT_EQ(kept.keep(wide.data(), 4), 0u);
    for (uint32_t n : numbers)
        kept.drop(n);
    EXPECT_EQ(kept.count(), 0u);
    const uint32_t number = kept.keep(wide.data(), 4);
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(kept.cells(), 16u);
    EXPECT_TRUE(holds(number, wide));
    kept.setLimit(0);
    EXPECT_EQ(kept.keep(wide.data(), 4), 0u);
    EXPECT_EQ(kept.count(), 1u);
}

// Row 0 goes first while, of the inserts lately that tried it, one in three
// needed no graph; otherwise on one insert in 128.  Only the inserts lately
// count: a long run that spared nothing is soon outweighed.
TEST(RowZeroPolicy, TriesRowZeroFirstWhereItLatelySparedGraphs)
{
    RowZeroPolicy policy;
    auto firstOf1280 = [&] {
        int n = 0;
        for (int k = 0; k < 1280; ++k)
            n += policy.tryFirst() ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(policy.tryFirst());
    policy.tried(false);
    EXPECT_EQ(firstOf1280(), 10);
    for (int k = 0; k < 100000; ++k)
        policy.tried(false);
    for (int k = 0; k < 600; ++k)
        policy.tried(true);
    EXPECT_EQ(firstOf1280(), 1280);
    for (int k = 0; k < 3000; ++k)
        policy.tried(k % 3 == 0);
    EXPECT_EQ(firstOf1280(), 1280);
    for (int k = 0; k < 3000; ++k)
        policy.tried(k % 4 == 0);
    EXPECT_EQ(firstOf1280(), 10);
}

TEST(IntrusiveHashTable, GrowSplitsChainsByTheNextHashBit)
{
    IntrusiveHashTable table(1);  // 2 buckets, grows above 4 nodes
    std::vector<HashNode> nodes(5);
    const uint32_t hashes[] = {0x00000000u, 0x40000000u, 0x80000000u, 0xC0000000u, 0x40000001u};
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].hash = hashes[i];
        table.insert(&nodes[i]);
        EXPECT_EQ(table.getBucketCount(), i < 4 ? 2u : 4u);
    }
    // Buckets by the top two bits.
    const size_t expected[4][2] = {{1, 0}, {2, 0}, {1, 0}, {1, 0}};
    for (uint32_t b = 0; b < 4; ++b) {
        size_t n = 0;
        for (HashNode* x = table.bucket(b); x != nullptr; x = x->next) {
            EXPECT_EQ(x->hash >> 30, b);
            ++n;
        }
        EXPECT_EQ(n, expected[b][0]);
    }
    EXPECT_EQ(IntrusiveHashTable::findInChain(0x40000001u, table.bucket(1)), &nodes[4]);
    table.remove(&nodes[4]);
    EXPECT_EQ(IntrusiveHashTable::findInChain(0x40000001u, table.bucket(1)), nullptr);
    EXPECT_EQ(table.getNodeCount(), 4u);
    HashNode* chain = table.takeBucket(2);
    EXPECT_EQ(chain, &nodes[2]);
    EXPECT_EQ(table.getNodeCount(), 3u);
    table.clear();
    EXPECT_EQ(table.getNodeCount(), 0u);
}

// The occupied buckets a walk meets, after random inserts (growing the
// table), removals, unlinks at a chain's head, taken buckets and clears:
// every bucket that holds a node, in ascending order, and no bucket twice.
TEST(IntrusiveHashTable, WalksMeetEveryBucketThatHoldsNodes)
{
    std::mt19937 random(4242);
    for (uint32_t bits : {1u, 2u, 5u, 6u}) {
        SCOPED_TRACE(bits);
        IntrusiveHashTable table(bits);
        std::vector<HashNode> nodes(600);
        std::vector<bool> in(nodes.size(), false);
        for (int round = 0; round < 3000; ++round) {
            const size_t k = random() % nodes.size();
            const int action = static_cast<int>(random() % 20);
            if (action < 12 && !in[k]) {
                // Hashes of few distinct top bits now and then: long chains.
                nodes[k].hash =
                    random() % 3 == 0 ? static_cast<uint32_t>(random() % 4) << 30 : static_cast<uint32_t>(random());
                table.insert(&nodes[k]);
                in[k] = true;
            } else if (action < 16 && in[k]) {
                table.remove(&nodes[k]);
                in[k] = false;
            } else if (action < 18 && in[k]) {
                HashNode** link = table.headLink(nodes[k].hash);
                const bool head = *link == &nodes[k];
                if (head) {
                    table.unlink(link);
                    in[k] = false;
                }
            } else if (action == 18) {
                const uint32_t b = static_cast<uint32_t>(random() % table.getBucketCount());
                for (HashNode* n = table.takeBucket(b); n != nullptr; n = n->next)
                    in[static_cast<size_t>(n - nodes.data())] = false;
            } else if (action == 19 && random() % 10 == 0) {
                table.clear();
                std::fill(in.begin(), in.end(), false);
            }
            uint32_t expected = 0;
            for (bool b : in)
                expected += b ? 1 : 0;
            ASSERT_EQ(table.getNodeCount(), expected) << round;
            std::vector<bool> met(table.getBucketCount(), false);
            uint32_t last = 0;
            bool first = true;
            for (uint32_t b = table.nextOccupied(0); b < table.getBucketCount(); b = table.nextOccupied(b + 1)) {
                ASSERT_TRUE(first || b > last) << round;
                met[b] = true;
                last = b;
                first = false;
            }
            for (uint32_t b = 0; b < table.getBucketCount(); ++b) {
                if (table.bucket(b) != nullptr) {
                    ASSERT_TRUE(met[b]) << round << " " << b;
                }
            }
        }
        EXPECT_GT(table.getBucketCount(), 1u << bits);
    }
}

TEST(IntrusiveHashTable, ImpossibleSizesRaiseBadAlloc)
{
    EXPECT_THROW(IntrusiveHashTable(0), std::bad_alloc);
    EXPECT_THROW(IntrusiveHashTable(32), std::bad_alloc);
}

// Up to three random constraints with small constants.
void cutAtRandom(Zone* zone, const std::function<int(int)>& pick)
{
    for (int c = pick(4); c > 0; --c) {
        int i = pick(zone->dim);
        int j = pick(zone->dim);
        if (i == j)
            continue;
        int bound = i == 0 ? -pick(3) : pick(4);
        if (!region::constrain(zone, i, j, bound, pick(2) == 0)) {
            zone_init(zone->raw(), static_cast<uint32_t>(zone->dim));
            break;
        }
    }
}

TEST_F(StateSetTest, BruteForceKeepsTheMaximalZones)
{
    std::mt19937 random(12345);
    expectMaximalZonesKept(random, 1000, cutAtRandom);
}

// Seven clocks: the new zone's minimal graph often leaves constraints open
// that only the stored zone's closed rows settle, and packed forms of every
// kind meet.
class WideStateSetTest : public StateSetTest
{
protected:
    WideStateSetTest() { extraClocks = 5; }
};

TEST_F(WideStateSetTest, BruteForceKeepsTheMaximalZones)
{
    // A box of small bounds cut by a few differences: stored zones often
    // satisfy each other's stored constraints without lying inside each
    // other.
    auto cutToBox = [](Zone* zone, const std::function<int(int)>& pick) {
        for (int clock = 1; clock < zone->dim; ++clock) {
            const int low = pick(4);
            region::constrain(zone, 0, clock, -low, false);
            region::constrain(zone, clock, 0, low + 1 + pick(3), pick(3) == 0);
        }
        // A difference that would empty the box is left out.
        const size_t cells = static_cast<size_t>(zone->dim) * static_cast<size_t>(zone->dim);
        for (int c = 1 + pick(3); c > 0; --c) {
            const int i = 1 + pick(zone->dim - 1), j = 1 + pick(zone->dim - 1);
            const std::vector<RawBound> before(zone->raw(), zone->raw() + cells);
            if (i != j && !region::constrain(zone, i, j, pick(6) - 2, pick(2) == 0))
                std::copy(before.begin(), before.end(), zone->raw());
        }
    };
    std::mt19937 random(54321);
    expectMaximalZonesKept(random, 1500, cutToBox);
}

// Sets that keep the closed zones of waiting entries (without bound, and
// with room for one chunk of them) against one that decodes every zone:
// a random run of inserts with and without locks and costs, dominated
// waiting entries forwarded, retrievals (twice, now and then), removals,
// releases and purges gets the same answers and the same states from all.
TEST_F(WideStateSetTest, KeptClosedZonesRetrieveAsDecodedOnes)
{
    GlobalState::setCostFunction(metaCost);
    std::mt19937 random(777);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (bool reduce : {true, false}) {
        SCOPED_TRACE(reduce);
        const size_t dim = static_cast<size_t>(ClockInfo::size());
        const size_t limits[] = {0, 64 * dim * dim, size_t{1} << 21};
        std::vector<std::unique_ptr<AbstractStateSet>> sets;
        for (size_t limit : limits) {
            sets.push_back(makeSet(0));
            static_cast<DBMStateSet&>(*sets.back()).setClosedZoneLimit(limit);
            sets.back()->setProperty(PropertyKey::REDUCE, &reduce);
            configure(*sets.back());
        }
        auto kept = [&](size_t k) { return static_cast<DBMStateSet&>(*sets[k]).keptClosedZones(); };
        // The waiting keys, one per set.
        std::vector<std::vector<Key>> waiting;
        uint32_t mostKept = 0, boundedKept = 0;
        for (int round = 0; round < 4000; ++round) {
            SCOPED_TRACE(round);
            const int action = pick(10);
            if (action < 6) {
                GlobalState* s = state(pick(2), pick(2), 0, {}, pick(3));
                // Boxes of small bounds, some cut by a difference: many
                // zones include others.
                for (int clock = 1; clock < s->zone->dim; ++clock) {
                    region::constrain(s->zone, 0, clock, -pick(2), false);
                    region::constrain(s->zone, clock, 0, 2 + pick(3), pick(3) == 0);
                }
                const size_t cells = dim * dim;
                const std::vector<RawBound> before(s->zone->raw(), s->zone->raw() + cells);
                const int i = 1 + pick(s->zone->dim - 1), j = 1 + pick(s->zone->dim - 1);
                if (pick(2) == 0 && i != j && !region::constrain(s->zone, i, j, pick(4) - 1, pick(2) == 0))
                    std::copy(before.begin(), before.end(), s->zone->raw());
                const bool lock = pick(8) != 0, mark = pick(4) == 0;
                std::vector<Key> got;
                std::vector<InsertResult> results;
                for (auto& set : sets) {
                    Key k = nullptr;
                    results.push_back(set->insert(s, lock, &k, mark));
                    got.push_back(k);
                }
                ASSERT_EQ(results[1], results[0]);
                ASSERT_EQ(results[2], results[0]);
                if (holdsNewKey(results[0]))
                    waiting.push_back(got);
            } else if (action < 9 && !waiting.empty()) {
                // The waiting order takes one, newest or oldest.
                const size_t at = pick(2) == 0 ? 0 : waiting.size() - 1;
                const std::vector<Key> k = waiting[at];
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(at));
                const bool stored = sets[0]->isStored(k[0]);
                const bool discard = pick(3) == 0;
                GlobalState* expected = blank();
                if (stored)
                    sets[0]->retrieve(k[0], expected);
                for (size_t n = 0; n < sets.size(); ++n) {
                    ASSERT_EQ(sets[n]->isStored(k[n]), stored) << n;
                    if (stored) {
                        for (int again = pick(4) == 0 ? 2 : 1; again > 0; --again) {
                            GlobalState* out = blank();
                            sets[n]->retrieve(k[n], out);
                            ASSERT_TRUE(out->equals(expected)) << n;
                            ASSERT_EQ(out->traceHandle, expected->traceHandle);
                            ASSERT_EQ(out->storeFlag, expected->storeFlag);
                        }
                    }
                    if (discard)
                        sets[n]->remove(k[n]);
                    sets[n]->release(k[n]);
                }
            } else if (pick(20) == 0) {
                for (auto& set : sets)
                    set->purge();
            }
            for (size_t n = 1; n < sets.size(); ++n)
                ASSERT_EQ(sets[n]->entryCount(), sets[0]->entryCount());
            ASSERT_EQ(kept(0), 0u);
            ASSERT_LE(kept(1), 64u);
            boundedKept = std::max(boundedKept, kept(1));
            mostKept = std::max(mostKept, kept(2));
        }
        // The bound was reached, and the unbounded set kept more.
        EXPECT_EQ(boundedKept, 64u);
        EXPECT_GT(mostKept, 64u);
        for (const std::vector<Key>& k : waiting)
            for (size_t n = 0; n < sets.size(); ++n)
                sets[n]->release(k[n]);
        for (size_t n = 0; n < sets.size(); ++n)
            EXPECT_EQ(kept(n), 0u) << n;
    }
}

}  // namespace
