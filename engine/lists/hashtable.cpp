/*
 * Manages the bucket array and occupancy bitmap of an intrusive hash table: init and grow allocate
 * both, adopt installs them, and remove, clear and grow walk the chains.
 */
#include "engine/lists/hashtable.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "model/errors.h"

IntrusiveHashTable::IntrusiveHashTable(uint32_t bits)
{
    init(bits);
}

void IntrusiveHashTable::init(uint32_t bits)
{
    // A bucket index is hash >> (32 - bits), so bits outside 1..31 are refused as memory
    // exhaustion.
    if (bits < 1 || bits > 31)
        throw std::bad_alloc();
    const uint32_t count = 1u << bits;
    std::unique_ptr<HashNode*[]> fresh(new HashNode*[count]());
    std::unique_ptr<uint64_t[]> marks(new uint64_t[occupiedWords(count)]());
    adopt(std::move(fresh), std::move(marks), count, 32 - bits);
    nodeCount = 0;
}

void IntrusiveHashTable::adopt(std::unique_ptr<HashNode*[]> fresh, std::unique_ptr<uint64_t[]> marks, uint32_t count,
                               uint32_t newShift)
{
    buckets = std::move(fresh);
    occupied = std::move(marks);
    bucketCount = count;
    // The table grows once it would hold more than twice its buckets: with 4096 buckets, inserting
    // node 8193 doubles them.
    growLimit = 2 * count;
    shift = newShift;
}

void IntrusiveHashTable::remove(HashNode* node)
{
    // The walk keeps the link that points at the current node, so the match can be spliced out
    // without a previous pointer.
    HashNode** link = &buckets[node->hash >> shift];
    while (*link != nullptr && *link != node)
        link = &(*link)->next;
    if (*link == nullptr)
        throw Bug("Removing a node that is not in the table");
    *link = node->next;
    node->next = nullptr;
    --nodeCount;
}

HashNode* IntrusiveHashTable::findInChain(uint32_t hash, HashNode* first)
{
    while (first != nullptr && first->hash != hash)
        first = first->next;
    return first;
}

void IntrusiveHashTable::clear()
{
    // Only marked buckets are reset, so a sparse table clears at the cost of its marks.
    for (uint32_t i = nextOccupied(0); i < bucketCount; i = nextOccupied(i + 1))
        buckets[i] = nullptr;
    std::fill_n(occupied.get(), occupiedWords(bucketCount), 0);
    nodeCount = 0;
}

void IntrusiveHashTable::grow()
{
    // A table of 2^31 buckets cannot split further without losing the
    // bucket-by-top-bits rule: report it as memory exhaustion.
    if (shift <= 1)
        throw std::bad_alloc();
    const uint32_t newShift = shift - 1;
    const uint32_t newCount = bucketCount * 2;
    std::unique_ptr<HashNode*[]> fresh(new HashNode*[newCount]());
    std::unique_ptr<uint64_t[]> marks(new uint64_t[occupiedWords(newCount)]());
    for (uint32_t i = nextOccupied(0); i < bucketCount; i = nextOccupied(i + 1)) {
        HashNode* n = buckets[i];
        while (n != nullptr) {
            HashNode* next = n->next;
            // Each bucket i splits into 2i or 2i+1 by the next hash bit; with newShift 19, bucket
            // 5 goes to 10 or 11 as bit 19 is 0 or 1.
            const uint32_t target = 2 * i + ((n->hash >> newShift) & 1);
            n->next = fresh[target];
            fresh[target] = n;
            marks[target >> 6] |= uint64_t{1} << (target & 63);
            n = next;
        }
    }
    // Nodes are relinked only after both allocations succeed, so a bad_alloc leaves the old table
    // intact.
    adopt(std::move(fresh), std::move(marks), newCount, newShift);
}
