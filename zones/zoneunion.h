// Unions of zones: finite unions of closed matrices of one dimension, held as
// singly linked chains of nodes that each carry one matrix.  Nodes come from
// a ZoneNodePool, a free list of equally sized blocks owned by the user of
// the unions.  An empty chain is the empty set; members may overlap and
// their order carries no meaning.
//
// Subtraction cuts the minuend along the constraints of the subtrahend's
// minimal constraint graph.  Nothing throws: an exhausted memory is reported
// by a null result with *ok = 0 or by -1, and every node taken for the
// unfinished result is back in the pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zones/bounds.h"

// One member: the link, then the dim * dim matrix in the same block.
struct ZoneUnionNode
{
    ZoneUnionNode* next;

    RawBound* matrix() { return reinterpret_cast<RawBound*>(this + 1); }
    const RawBound* matrix() const { return reinterpret_cast<const RawBound*>(this + 1); }
};

struct ZoneUnion
{
    ZoneUnionNode* first;
    uint32_t dim;
};

// Blocks of nodeBytes each, from the C++ allocator, which reports an
// exhausted memory like the rest of the program.  allocate, when set,
// replaces it for new blocks (it must answer memory that ::operator delete
// releases, or null when exhausted).
struct ZoneNodePool
{
    ZoneUnionNode* freeList;
    uint32_t nodeBytes;
    void* (*allocate)(size_t bytes);
};

// The size of a node block for matrices of dimension dim.
inline constexpr uint32_t zone_nodeBytes(uint32_t dim)
{
    return static_cast<uint32_t>(sizeof(ZoneUnionNode) + sizeof(RawBound) * dim * dim);
}

// An empty pool of nodes for dimension dim over the system allocator.
inline constexpr ZoneNodePool zone_poolFor(uint32_t dim)
{
    return ZoneNodePool{nullptr, zone_nodeBytes(dim), nullptr};
}

// A node from the free list or a new block; null when memory is exhausted.
ZoneUnionNode* zone_poolTake(ZoneNodePool* pool);
// Puts the whole chain (at least one node) at the front of the free list.
void zone_poolGiveBack(ZoneNodePool* pool, ZoneUnionNode* chain);
// Frees every node of the free list.
void zone_poolFreeAll(ZoneNodePool* pool);

// A node holding a copy of dbm, next null; null when out of memory.
ZoneUnionNode* zone_nodeFromZone(const RawBound* dbm, uint32_t dim, ZoneNodePool* pool);
// The same; out of memory sets *ok = 0.
ZoneUnionNode* zone_nodeCopy(const RawBound* dbm, uint32_t dim, int* ok, ZoneNodePool* pool);
// The union of the one zone dbm; first is null when out of memory.
ZoneUnion zone_unionFromZone(const RawBound* dbm, uint32_t dim, ZoneNodePool* pool);

// True when some constraint marked in sub's minimal-graph bit matrix is
// violated by all of dbm (its complement contains dbm).
bool zone_isDisjointByGraph(const RawBound* dbm, const RawBound* sub, uint32_t dim, const uint32_t* graphBits,
                            uint32_t count);
// The pieces of dbm outside each marked constraint of sub that cuts it: a
// chain whose union is dbm minus sub (the pieces may overlap).
ZoneUnionNode* zone_splitByGraph(const RawBound* dbm, const RawBound* sub, uint32_t dim, int* ok, ZoneNodePool* pool,
                                 const uint32_t* graphBits, uint32_t count);
// A chain whose union is dbm minus sub.
ZoneUnionNode* zone_subtractZone(const RawBound* dbm, const RawBound* sub, uint32_t dim, int* ok, ZoneNodePool* pool);
// u := u minus sub, in place; 0, or -1 when out of memory (u then holds only
// members already processed, which the caller gives back).
int zone_unionSubtractZone(ZoneUnion* u, const RawBound* sub, ZoneNodePool* pool);
// The same set as zone_unionSubtractZone, without sub's minimal graph, whose
// cost grows with the cube of the dimension: a member inside sub goes, one
// sub misses stays whole, and any other is cut along the constraints of sub
// that cut it and that no two others, kept or met by the member, imply.
int zone_unionSubtractZoneByCuts(ZoneUnion* u, const RawBound* sub, ZoneNodePool* pool);
// A chain whose union is dbm minus the union of the chain first.
ZoneUnionNode* zone_subtractUnion(const RawBound* dbm, const ZoneUnionNode* first, uint32_t dim, int* ok,
                                  ZoneNodePool* pool);

// The extrapolations applied to every member of a chain, in chain order.
void zone_unionNormaliseMax(ZoneUnionNode* first, uint32_t dim, const int32_t* max);
void zone_unionNormaliseMaxDiagonal(ZoneUnionNode* first, uint32_t dim, const int32_t* max);
void zone_unionNormaliseLU(ZoneUnionNode* first, uint32_t dim, const int32_t* lower, const int32_t* upper);
void zone_unionNormaliseLUDiagonal(ZoneUnionNode* first, uint32_t dim, const int32_t* lower, const int32_t* upper);
