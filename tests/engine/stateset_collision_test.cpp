// Two different states whose discrete hashes are equal land in one bucket
// chain: the set must tell them apart by their locations and integers.
#include <gtest/gtest.h>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/lists/stateset.h"
#include "lists_fixture.h"

namespace {

using Key = void const*;

class StateSetCollision : public ListsTest
{
protected:
    // One discrete part: a location number and the value of integer a (b stays 0).
    struct Discrete
    {
        int location;
        int a;
    };

    // Searches (location, a) with b = 0 for pairs of equal hash: one pair
    // that differs in the location, one that differs only in a.
    std::pair<std::pair<Discrete, Discrete>, std::pair<Discrete, Discrete>> findPairs()
    {
        GlobalState* probe = state(0, 0, 0, {});
        std::unordered_map<uint32_t, Discrete> seen;
        std::vector<std::pair<Discrete, Discrete>> byLocation;
        std::vector<std::pair<Discrete, Discrete>> byInteger;
        // Up to 2^18 values of a across three locations, stopping once both kinds of collision
        // have turned up.
        for (int a = 0; a < (1 << 18) && (byLocation.empty() || byInteger.empty()); ++a)
            for (int l = 0; l < 3; ++l) {
                probe->setLocation(0, system->locations.at(l));
                probe->integers->set(0, a);
                // emplace keeps the first pair seen for each hash. A failed insert is a collision
                // with that earlier pair. With the same location the two must differ in a, since
                // each (l, a) is visited once.
                auto [it, added] = seen.emplace(probe->hashDiscrete(), Discrete{l, a});
                if (added)
                    continue;
                (it->second.location != l ? byLocation : byInteger).push_back({it->second, Discrete{l, a}});
            }
        EXPECT_FALSE(byLocation.empty());
        EXPECT_FALSE(byInteger.empty());
        // If a kind was not found, the all-zero default pair fails the assertion below instead of
        // letting the test pass with nothing checked.
        return {byLocation.empty() ? std::pair<Discrete, Discrete>{} : byLocation.front(),
                byInteger.empty() ? std::pair<Discrete, Discrete>{} : byInteger.front()};
    }
};

TEST_F(StateSetCollision, EqualHashesStillCompareLocationsAndIntegers)
{
    const auto found = findPairs();
    for (const auto& pair : {found.first, found.second}) {
        const Discrete p = pair.first;
        const Discrete q = pair.second;
        SCOPED_TRACE(testing::Message() << "(" << p.location << ", " << p.a << ") and (" << q.location << ", " << q.a
                                        << ")");
        ASSERT_TRUE(p.location != q.location || p.a != q.a);
        ASSERT_EQ(state(p.location, p.a, 0, {})->hashDiscrete(), state(q.location, q.a, 0, {})->hashDiscrete());
        for (int kind : {0, 1}) {
            SCOPED_TRACE(kind);
            std::unique_ptr<StateSet<Key>> set(kind == 0 ? createDBMStateSet() : createConvexHullStateSet());
            configure(*set);
            Key k = nullptr;
            // Same zone, or one including the other: neither covers nor
            // widens the other.
            EXPECT_TRUE(mustExplore(set->insert(state(p.location, p.a, 0, {upper(1, 2)}), false, &k, false)));
            // Same zone as p's entry, yet a different discrete state, so q must get its own entry.
            EXPECT_TRUE(mustExplore(set->insert(state(q.location, q.a, 0, {upper(1, 2)}), false, &k, false)));
            // The bound x <= 1 lies inside q's stored x <= 2, so this state is covered.
            EXPECT_FALSE(mustExplore(set->insert(state(q.location, q.a, 0, {upper(1, 1)}), false, &k, false)));
            // A larger zone for p must be explored. Since the count stays 2, it takes over p's
            // entry, and k now names that entry.
            EXPECT_TRUE(mustExplore(set->insert(state(p.location, p.a, 0, {upper(1, 4)}), true, &k, false)));
            EXPECT_EQ(static_cast<AbstractStateSet*>(set.get())->entryCount(), 2u);
            GlobalState* back = blank();
            set->retrieve(k, back);
            EXPECT_EQ(back->getLocation(0), system->locations.at(p.location));
            EXPECT_EQ(back->integers->get(0), p.a);
            // The retrieved zone carries the widened bound x <= 4, not p's first bound of 2.
            EXPECT_EQ(back->zone->at(1, 0), zone_bound(4, true));
            set->release(k);
        }
    }
}

}  // namespace
