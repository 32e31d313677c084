// Release paths allocate nothing, checked where the sessions cannot reach
// every case: every allocation is refused while a release runs, after adds
// of every size and after an add that memory ran out in.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <random>
#include <vector>

#include "engine/lists/stateset.h"
#include "engine/lists/zoneindex.h"
#include "server/allocation/refusal.h"

namespace {

// Counts the allocations from here to the end of the scope and refuses the
// first of them.
class NothingAllocated
{
public:
    NothingAllocated()
    {
        refusal::startCounting();
        refusal::refuseAt(0);
    }
    ~NothingAllocated()
    {
        refusal::refuseAt(-1);
        refusal::stopCounting();
    }
    NothingAllocated(const NothingAllocated&) = delete;
    NothingAllocated& operator=(const NothingAllocated&) = delete;

    long made() const { return refusal::counted(); }
};

// A point of the index's coordinates drawn from a few values.
ZoneDominanceIndex::Point drawPoint(std::mt19937& random)
{
    ZoneDominanceIndex::Point p{};
    for (RawBound& v : p)
        v = static_cast<RawBound>(random() % 9);
    return p;
}

}  // namespace

// The index erases an entry after adds of every count up to past several
// growths of its tables and of its 64-node words, with and without levels,
// and after adds that reuse erased nodes; and after an add refused at each
// of its allocations, which leaves the index as it was.
TEST(ReleasePaths, ZoneIndexEraseAllocatesNothing)
{
    const std::vector<ZoneDominanceIndex::Difference> differences = {{0, 1}, {1, 2}, {2, 0}};
    std::vector<StateSetEntry> fake(300);  // only their addresses are used
    std::mt19937 random(50);
    for (bool levels : {false, true}) {
        for (std::size_t count : {1, 2, 15, 16, 17, 47, 48, 49, 63, 64, 65, 112, 113, 129, 240, 241}) {
            SCOPED_TRACE(testing::Message() << count << " entries, levels " << levels);
            ZoneDominanceIndex index(differences);
            if (levels) {
                std::vector<ZoneDominanceIndex::Point> sample(40);
                for (auto& p : sample)
                    p = drawPoint(random);
                index.chooseLevels(sample);
            }
            std::vector<uint32_t> nodes;
            for (std::size_t k = 0; k < count; ++k)
                nodes.push_back(index.add(&fake[k], drawPoint(random), static_cast<uint32_t>(k)));
            std::shuffle(nodes.begin(), nodes.end(), random);
            // Half of them out, as many back into the freed nodes, all out.
            const std::size_t half = (count + 1) / 2;
            {
                NothingAllocated watch;
                for (std::size_t k = 0; k < half; ++k)
                    EXPECT_NO_THROW(index.erase(nodes[k]));
                EXPECT_EQ(watch.made(), 0);
            }
            for (std::size_t k = 0; k < half; ++k)
                nodes[k] = index.add(&fake[k], drawPoint(random), static_cast<uint32_t>(count + k));
            {
                NothingAllocated watch;
                for (uint32_t node : nodes)
                    EXPECT_NO_THROW(index.erase(node));
                EXPECT_EQ(watch.made(), 0);
            }
            EXPECT_EQ(index.size(), 0u);
        }
    }
    // Each allocation of an add that grows the tables refused in turn: the
    // first add, those that make room on the free list, one that opens a
    // word of nodes.
    for (std::size_t filled : {0, 16, 48, 64}) {
        for (long refused = 0;; ++refused) {
            SCOPED_TRACE(testing::Message() << "add after " << filled << " refused at its allocation " << refused);
            ZoneDominanceIndex index(differences);
            std::vector<uint32_t> nodes;
            for (std::size_t k = 0; k < filled; ++k)
                nodes.push_back(index.add(&fake[k], drawPoint(random), static_cast<uint32_t>(k)));
            const ZoneDominanceIndex::Point point = drawPoint(random);
            uint32_t node = 0;
            refusal::startCounting();
            refusal::refuseAt(refused);
            bool raised = false;
            try {
                node = index.add(&fake[filled], point, static_cast<uint32_t>(filled));
            } catch (const std::bad_alloc&) {
                raised = true;
            }
            refusal::refuseAt(-1);
            refusal::stopCounting();
            if (!raised)
                nodes.push_back(node);
            EXPECT_EQ(index.size(), raised ? filled : filled + 1);
            {
                NothingAllocated watch;
                for (uint32_t node : nodes)
                    EXPECT_NO_THROW(index.erase(node));
                EXPECT_EQ(watch.made(), 0);
            }
            if (!raised)
                break;
        }
    }
}
