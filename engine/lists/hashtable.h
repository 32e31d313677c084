// IntrusiveHashTable, the table under the state sets: nodes carry their own
// link and hash, a node's bucket is the top bits of its hash, so that the
// table grows by splitting every chain in two, and one that cannot grow
// raises std::bad_alloc.  A bit per bucket marks the buckets that may hold
// nodes, so that walking a sparse table costs its nodes, not its buckets.
#ifndef ENGINE_LISTS_HASHTABLE_H
#define ENGINE_LISTS_HASHTABLE_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

// A node of an IntrusiveHashTable: chained through its own first field.  The
// word after the hash is the owner's (the state sets keep their flags there).
struct HashNode
{
    HashNode* next;
    uint32_t hash;
    uint32_t flags;
};

// A bucket hash table of nodes that carry their own link and hash.  A node's
// bucket is given by the top bits of its hash, so growing splits every chain
// in two without rehashing.  A bit per bucket marks those that may hold
// nodes, so that walking a sparse table (purging, enumerating, clearing)
// costs its nodes and a bit per bucket rather than every bucket.
class IntrusiveHashTable
{
public:
    IntrusiveHashTable() : IntrusiveHashTable(12) {}
    explicit IntrusiveHashTable(uint32_t bits);
    IntrusiveHashTable(const IntrusiveHashTable&) = delete;
    IntrusiveHashTable& operator=(const IntrusiveHashTable&) = delete;

    // bits from 1 to 31; the table must be empty (its nodes are forgotten).
    void init(uint32_t bits);
    void insert(HashNode* node)
    {
        // Grow first, so that a failed allocation leaves the table as it was
        // and the caller still owns the node.
        if (nodeCount + 1 > growLimit)
            grow();
        pushFront(node);
    }
    // The node must be in the table.
    void remove(HashNode* node);
    // Removes the node a link of its chain (the bucket's head or a node's
    // next) points at.
    void unlink(HashNode** link)
    {
        HashNode* node = *link;
        *link = node->next;
        node->next = nullptr;
        --nodeCount;
    }
    HashNode** headLink(uint32_t hash) { return &buckets[hash >> shift]; }
    static HashNode* findInChain(uint32_t hash, HashNode* first);
    HashNode* bucketOf(uint32_t hash) const { return buckets[hash >> shift]; }
    HashNode* bucket(uint32_t index) const { return buckets[index]; }
    HashNode* takeBucket(uint32_t index)
    {
        HashNode* chain = buckets[index];
        buckets[index] = nullptr;
        occupied[index >> 6] &= ~(uint64_t{1} << (index & 63));
        for (HashNode* n = chain; n != nullptr; n = n->next)
            --nodeCount;
        return chain;
    }
    void clear();
    // The first bucket from index on that may hold nodes (every bucket that
    // holds one is met), or the bucket count.
    uint32_t nextOccupied(uint32_t index) const
    {
        if (index >= bucketCount)
            return bucketCount;
        size_t word = index >> 6;
        uint64_t bits = occupied[word] & (~uint64_t{0} << (index & 63));
        const size_t words = occupiedWords(bucketCount);
        while (bits == 0) {
            if (++word == words)
                return bucketCount;
            bits = occupied[word];
        }
        // A table of fewer than 64 buckets has no bits beyond its count.
        return static_cast<uint32_t>(word * 64 + static_cast<size_t>(std::countr_zero(bits)));
    }

    uint32_t getBucketCount() const { return bucketCount; }
    uint32_t getNodeCount() const { return nodeCount; }

private:
    friend class AbstractStateSet;
    void pushFront(HashNode* node)
    {
        const uint32_t index = node->hash >> shift;
        HashNode*& head = buckets[index];
        node->next = head;
        head = node;
        markOccupied(index);
        ++nodeCount;
    }
    void grow();
    // Takes the new bucket array and its bitmap in place of the old ones.
    void adopt(std::unique_ptr<HashNode*[]> fresh, std::unique_ptr<uint64_t[]> marks, uint32_t count,
               uint32_t newShift);

    void markOccupied(uint32_t index) { occupied[index >> 6] |= uint64_t{1} << (index & 63); }
    static size_t occupiedWords(uint32_t count) { return (size_t{count} + 63) / 64; }

    std::unique_ptr<HashNode*[]> buckets;
    std::unique_ptr<uint64_t[]> occupied;  // one bit per bucket
    uint32_t bucketCount = 0;
    uint32_t growLimit = 0;
    uint32_t shift = 32;
    uint32_t nodeCount = 0;
};

#endif
