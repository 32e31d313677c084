// The operation caches list their slots in use, so that a purge or a flush
// walks those alone: after either the tables hold exactly what a walk of the
// whole tables leaves, and a flushed cache is as freshly allocated.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "diagrams/handle.h"
#include "oracle.h"
#include "walker.h"

namespace {

using namespace oracle;

class Caches : public CddPackageTest
{
protected:
    void SetUp() override
    {
        CddPackageTest::SetUp();
        ASSERT_EQ(dd_addClocks(4), 4);
    }
};

// The four tables, copied.
struct Tables
{
    std::vector<CddCacheEntry> apply, one, two;
    std::vector<CddCache7Entry> seven;
};

Tables snapshot()
{
    const CddPackage& g = cdd_package;
    const size_t n = static_cast<size_t>(g.cacheSize);
    return Tables{{g.applyCache, g.applyCache + n},
                  {g.transformCache1, g.transformCache1 + n},
                  {g.transformCache2, g.transformCache2 + n},
                  {g.transformCache7, g.transformCache7 + n}};
}

template <class Entry>
bool sameBytes(const std::vector<Entry>& a, const std::vector<Entry>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Entry)) == 0;
}

bool same(const Tables& a, const Tables& b)
{
    return sameBytes(a.apply, b.apply) && sameBytes(a.one, b.one) && sameBytes(a.two, b.two) &&
           sameBytes(a.seven, b.seven);
}

bool unreferenced(CddNode* p)
{
    return cdd_count(dd_regular(p)) == 0;
}

// The purge over the whole tables: every four-word entry that names an
// unreferenced node dropped, the seven-word table emptied.
void purgeWhole(Tables& t)
{
    for (std::vector<CddCacheEntry>* cache : {&t.apply, &t.one, &t.two})
        for (CddCacheEntry& e : *cache)
            if (e.a && (unreferenced(e.a) || unreferenced(e.result) || (e.b && unreferenced(e.b))))
                e = CddCacheEntry{nullptr, nullptr, nullptr, 0};
    for (CddCache7Entry& e : t.seven)
        e = CddCache7Entry{nullptr, {0, 0, 0, 0, 0}, 0};
}

// Every slot in use is listed, once, and nothing else.
template <class Entry>
void expectListed(const Entry* cache, const CddCacheUse& use)
{
    std::set<uint32_t> listed(use.slots, use.slots + use.count);
    EXPECT_EQ(listed.size(), use.count);
    for (uint32_t k = 0; k < static_cast<uint32_t>(cdd_package.cacheSize); ++k)
        EXPECT_EQ(listed.count(k) != 0, cdd_inUse(cache[k])) << "slot " << k;
}

void expectListsMatch()
{
    const CddPackage& g = cdd_package;
    expectListed(g.applyCache, g.applyUse);
    expectListed(g.transformCache1, g.transformUse1);
    expectListed(g.transformCache2, g.transformUse2);
    expectListed(g.transformCache7, g.transformUse7);
}

// Random conjunctions, differences and clock renamings; about half the
// results kept in held, the others dropped, so that the caches name both
// referenced and unreferenced nodes.
void work(std::mt19937& rng, std::vector<CddHandle>& held, int steps)
{
    int levelMap[1] = {0};
    int clockMap[4] = {0, 2, 1, 3};
    for (int k = 0; k < steps; ++k) {
        CddHandle a = zoneByIntervals(randomZone(rng, 4), 4);
        CddHandle b = zoneByIntervals(randomZone(rng, 4), 4);
        CddHandle r(dd_apply(a, dd_not(b), CddOp::And));
        if (!held.empty())
            r = dd_apply(r, held[rng() % held.size()], rng() % 2 ? CddOp::And : CddOp::Xor);
        if (k % 5 == 0)
            r = dd_replace(r, levelMap, clockMap);
        if (rng() % 2)
            held.push_back(r);
    }
}

TEST_F(Caches, APurgeLeavesWhatAWalkOfTheWholeTablesLeaves)
{
    std::mt19937 rng(3);
    std::vector<CddHandle> held;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        work(rng, held, 60);
        // Drop some held results too: their nodes become unreferenced.
        for (size_t k = 0; k < held.size(); k += 3)
            held[k] = CddHandle(dd_false);
        Tables expected = snapshot();
        purgeWhole(expected);
        cdd_purgeCaches();
        EXPECT_TRUE(same(snapshot(), expected));
        expectListsMatch();
        expectConsistentStore();
    }
}

TEST_F(Caches, AFlushedCacheIsAsFreshlyAllocatedAndAnswersAsOne)
{
    const Tables fresh = snapshot();
    std::mt19937 rng(5);
    std::vector<CddHandle> held;
    work(rng, held, 80);
    EXPECT_FALSE(same(snapshot(), fresh));
    cdd_flushCaches();
    EXPECT_TRUE(same(snapshot(), fresh));
    expectListsMatch();
    // The same steps from a flushed cache fill the apply cache alike (a
    // renaming's entries carry its generation, new each call), and a purge
    // afterwards still sees every entry.  No collection may run between:
    // the second steps then meet the nodes of the first.
    const int collections = cdd_package.collections;
    std::mt19937 again(9);
    std::vector<CddHandle> first;
    work(again, first, 12);
    const Tables afterFirst = snapshot();
    cdd_flushCaches();
    again.seed(9);
    std::vector<CddHandle> second;
    work(again, second, 12);
    ASSERT_EQ(cdd_package.collections, collections);
    EXPECT_TRUE(sameBytes(snapshot().apply, afterFirst.apply));
    first.clear();
    Tables expected = snapshot();
    purgeWhole(expected);
    cdd_purgeCaches();
    EXPECT_TRUE(same(snapshot(), expected));
    expectListsMatch();
}

// Collections purge the caches on their own, between the steps of an
// operation; the lists stay exact through them.
TEST_F(Caches, ListsStayExactThroughCollections)
{
    std::mt19937 rng(11);
    std::vector<CddHandle> held;
    const int before = cdd_package.collections;
    for (int round = 0; round < 40 && cdd_package.collections < before + 3; ++round) {
        work(rng, held, 100);
        if (held.size() > 30)
            held.erase(held.begin(), held.begin() + 20);
    }
    EXPECT_GE(cdd_package.collections, before + 3);
    expectListsMatch();
    expectConsistentStore();
}

}  // namespace
