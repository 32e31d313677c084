// Consistency walker over the diagram package's store, and a fixture that
// runs every test on a freshly started package.
#pragma once

#include <gtest/gtest.h>

#include <map>

#include "diagrams/store.h"

// Checks every manager: free counts equal free-list lengths, chain lengths
// equal key counts, chains are sorted and sit in their buckets, dead counts
// equal the dead marks, and every child of a node that still holds its
// references has a count at least the number of those references.
inline void expectConsistentStore()
{
    CddPackage& g = cdd_package;
    std::map<CddNode*, int> parentRefs;
    auto checkManager = [&](CddManager* m) {
        int freeLength = 0;
        for (CddNode* n = m->freeList; n; n = n->next) {
            ++freeLength;
            ASSERT_NE(n->info & CDD_FREE, 0u);
        }
        EXPECT_EQ(freeLength, m->free);
        int perPage = static_cast<int>((CDD_PAGE_BYTES - sizeof(CddPage)) / m->nodeBytes);
        EXPECT_EQ(m->total, m->pages * perPage);
        int inTables = 0, deadMarked = 0;
        for (int l = 0; l < m->tableSlots; ++l) {
            CddUniqueTable* t = m->uniqueTables[l];
            if (!t)
                continue;
            int keys = 0, dead = 0;
            for (int b = 0; b < t->bucketCount; ++b) {
                CddNode* prev = nullptr;
                for (CddNode* n = t->buckets[b]; n != m->sentinel; n = n->next) {
                    ++keys;
                    ASSERT_EQ(n->info & CDD_FREE, 0u);
                    EXPECT_EQ(static_cast<int>(cdd_level(n)), l);
                    EXPECT_EQ(static_cast<int>(m->hash(n) >> t->shift), b);
                    EXPECT_EQ(cdd_pageOf(n)->owner, m);
                    if (prev) {
                        EXPECT_GT(cdd_chainOrder(prev, n), 0);
                    }
                    prev = n;
                    if (cdd_isDead(n)) {
                        ++dead;
                        EXPECT_EQ(cdd_count(n), 0u);
                        continue;
                    }
                    if (m->pairCount == 0) {
                        CddBoolNode* bn = cdd_bool(n);
                        parentRefs[bn->low]++;
                        parentRefs[dd_regular(bn->high)]++;
                        EXPECT_EQ(bn->lowKey, cdd_key(bn->low));
                        EXPECT_EQ(bn->highKey, cdd_key(bn->high));
                    } else {
                        for (int k = 0; k < m->pairCount; ++k) {
                            CddPair& p = cdd_pairs(n)[k];
                            parentRefs[dd_regular(p.child)]++;
                            EXPECT_EQ(p.childKey, cdd_key(p.child));
                        }
                    }
                }
            }
            EXPECT_EQ(keys, t->keys) << "level " << l;
            EXPECT_EQ(dead, t->dead) << "level " << l;
            inTables += keys;
            deadMarked += dead;
        }
        EXPECT_EQ(deadMarked, m->dead);
        EXPECT_EQ(inTables - deadMarked, m->live);
        EXPECT_EQ(m->total, m->free + m->live + m->dead);
        EXPECT_GE(m->dead, 0);
    };
    if (g.boolManager)
        checkManager(g.boolManager);
    for (int n = 2; n <= g.maxPairs; ++n)
        if (g.managers[n])
            checkManager(g.managers[n]);
    for (auto [child, refs] : parentRefs) {
        if (child == &cdd_terminal)
            continue;
        ASSERT_EQ(child->info & CDD_FREE, 0u);
        EXPECT_FALSE(cdd_isDead(child));
        if (cdd_count(child) != CDD_STICKY) {
            EXPECT_GE(static_cast<int>(cdd_count(child)), refs);
        }
    }
    EXPECT_EQ(cdd_count(&cdd_terminal), CDD_STICKY);
}

// A started package with silent statistics hooks; stopped after the test.
class CddPackageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(dd_startPackage(64, 10000, 10000), 0);
        dd_setCollectHook(nullptr);
        dd_setRehashHook(nullptr);
    }
    void TearDown() override
    {
        cdd_failAllocationAfter(-1);
        dd_stopPackage();
    }
};
