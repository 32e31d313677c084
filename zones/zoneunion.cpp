#include "zones/zoneunion.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "foundation/words.h"
#include "zones/dbm.h"
#include "zones/extrapolation.h"
#include "zones/minimalgraph.h"

static_assert(sizeof(ZoneUnionNode) % 8 == 0, "the matrix of a node must stay 8-byte aligned");

namespace {

constexpr uint32_t kFrameGraphWords = zone_graphWords(ZONE_FRAME_DIM);

// The minimal-graph bit matrix of a subtrahend, in the frame up to the frame
// dimension; larger dimensions take it from the heap, and a failure there
// counts as an exhausted memory.
class Graph
{
public:
    Graph(const RawBound* sub, uint32_t dim)
    {
        const uint32_t words = zone_graphWords(dim);
        if (words > kFrameGraphWords) {
            heap_.reset(new (std::nothrow) uint32_t[words]);
            bits_ = heap_.get();
            if (!bits_)
                return;
        }
        count_ = zone_minimalGraph(sub, dim, bits_);
    }
    bool ok() const { return bits_ != nullptr; }
    const uint32_t* bits() const { return bits_; }
    uint32_t count() const { return count_; }

private:
    uint32_t frame_[kFrameGraphWords];
    std::unique_ptr<uint32_t[]> heap_;
    uint32_t* bits_ = frame_;
    uint32_t count_ = 0;
};

// Calls f(i, j) for the marked constraints in row-major order, at most count
// of them, until f answers false; answers whether it ran to the end.
template <typename F>
bool forEachMarked(uint32_t dim, const uint32_t* bits, uint32_t count, F f)
{
    const uint32_t words = zone_graphWords(dim);
    uint32_t seen = 0;
    for (uint32_t w = 0; w < words && seen < count; ++w) {
        uint32_t word = bits[w];
        while (word != 0 && seen < count) {
            const size_t k = static_cast<size_t>(w) * 32 + std::countr_zero(word);
            word &= word - 1;
            ++seen;
            if (!f(static_cast<uint32_t>(k / dim), static_cast<uint32_t>(k % dim)))
                return false;
        }
    }
    return true;
}

inline ZoneUnionNode* lastOf(ZoneUnionNode* chain)
{
    while (chain->next)
        chain = chain->next;
    return chain;
}

// Puts a chain (possibly empty) in front of the union's members.
inline void prependChain(ZoneUnion* u, ZoneUnionNode* chain)
{
    if (chain) {
        lastOf(chain)->next = u->first;
        u->first = chain;
    }
}

// A subtraction from the union decided before any matrix is looked at: from
// nothing nothing is left, and from a union without clocks (one point)
// nothing either, as every matrix contains that point.
bool subtractedTrivially(ZoneUnion* u, ZoneNodePool* pool)
{
    if (!u->first)
        return true;
    if (u->dim >= 2)
        return false;
    zone_poolGiveBack(pool, u->first);
    u->first = nullptr;
    return true;
}

}  // namespace

ZoneUnionNode* zone_poolTake(ZoneNodePool* pool)
{
    if (ZoneUnionNode* node = pool->freeList) {
        pool->freeList = node->next;
        return node;
    }
    void* block = pool->allocate ? pool->allocate(pool->nodeBytes) : ::operator new(pool->nodeBytes, std::nothrow);
    return static_cast<ZoneUnionNode*>(block);
}

void zone_poolGiveBack(ZoneNodePool* pool, ZoneUnionNode* chain)
{
    ZoneUnionNode* last = lastOf(chain);
    last->next = pool->freeList;
    pool->freeList = chain;
}

void zone_poolFreeAll(ZoneNodePool* pool)
{
    ZoneUnionNode* node = pool->freeList;
    while (node) {
        ZoneUnionNode* next = node->next;
        ::operator delete(node);
        node = next;
    }
    pool->freeList = nullptr;
}

ZoneUnionNode* zone_nodeFromZone(const RawBound* dbm, uint32_t dim, ZoneNodePool* pool)
{
    ZoneUnionNode* node = zone_poolTake(pool);
    if (!node)
        return nullptr;
    node->next = nullptr;
    util_copyMatrixWords(node->matrix(), dbm, dim * dim);
    return node;
}

ZoneUnionNode* zone_nodeCopy(const RawBound* dbm, uint32_t dim, int* ok, ZoneNodePool* pool)
{
    ZoneUnionNode* node = zone_nodeFromZone(dbm, dim, pool);
    if (!node)
        *ok = 0;
    return node;
}

ZoneUnion zone_unionFromZone(const RawBound* dbm, uint32_t dim, ZoneNodePool* pool)
{
    return ZoneUnion{zone_nodeFromZone(dbm, dim, pool), dim};
}

bool zone_isDisjointByGraph(const RawBound* dbm, const RawBound* sub, uint32_t dim, const uint32_t* graphBits,
                            uint32_t count)
{
    return !forEachMarked(dim, graphBits, count, [&](uint32_t i, uint32_t j) {
        const RawBound r = zone_cell(sub, dim, i, j);
        return !zone_contradicts(r, zone_cell(dbm, dim, j, i));
    });
}

ZoneUnionNode* zone_splitByGraph(const RawBound* dbm, const RawBound* sub, uint32_t dim, int* ok, ZoneNodePool* pool,
                                 const uint32_t* graphBits, uint32_t count)
{
    *ok = 1;
    ZoneUnionNode* result = nullptr;
    const bool done = forEachMarked(dim, graphBits, count, [&](uint32_t i, uint32_t j) {
        const RawBound r = zone_cell(sub, dim, i, j);
        if (r >= zone_cell(dbm, dim, i, j))
            return true;  // the constraint does not cut dbm
        ZoneUnionNode* node = zone_nodeFromZone(dbm, dim, pool);
        if (!node)
            return false;
        RawBound* m = node->matrix();
        const RawBound complement = zone_complement(r);
        RawBound& ji = zone_cell(m, dim, j, i);
        if (complement < ji) {
            ji = complement;
            zone_closePair(m, dim, j, i);
        }
        node->next = result;
        result = node;
        return true;
    });
    if (!done) {
        if (result)
            zone_poolGiveBack(pool, result);
        *ok = 0;
        return nullptr;
    }
    return result;
}

ZoneUnionNode* zone_subtractZone(const RawBound* dbm, const RawBound* sub, uint32_t dim, int* ok, ZoneNodePool* pool)
{
    *ok = 1;
    if (dim < 2)
        return nullptr;  // a single point minus itself
    const Graph graph(sub, dim);
    if (!graph.ok()) {
        *ok = 0;
        return nullptr;
    }
    if (graph.count() == 0 || zone_isDisjointByGraph(dbm, sub, dim, graph.bits(), graph.count()))
        return zone_nodeCopy(dbm, dim, ok, pool);
    return zone_splitByGraph(dbm, sub, dim, ok, pool, graph.bits(), graph.count());
}

int zone_unionSubtractZone(ZoneUnion* u, const RawBound* sub, ZoneNodePool* pool)
{
    if (subtractedTrivially(u, pool))
        return 0;
    const uint32_t dim = u->dim;
    const Graph graph(sub, dim);
    if (!graph.ok())
        return -1;
    if (graph.count() == 0)
        return 0;
    ZoneUnionNode* member = u->first;
    u->first = nullptr;
    while (member) {
        ZoneUnionNode* rest = member->next;
        if (zone_isDisjointByGraph(member->matrix(), sub, dim, graph.bits(), graph.count())) {
            member->next = u->first;
            u->first = member;
        } else {
            int ok = 1;
            ZoneUnionNode* pieces =
                zone_splitByGraph(member->matrix(), sub, dim, &ok, pool, graph.bits(), graph.count());
            if (!ok) {
                zone_poolGiveBack(pool, member);  // member and the rest of the chain
                return -1;
            }
            prependChain(u, pieces);
            member->next = nullptr;
            zone_poolGiveBack(pool, member);
        }
        member = rest;
    }
    return 0;
}

namespace {

// A dim x dim bit matrix, in the frame up to the frame dimension.
class Bits
{
public:
    explicit Bits(uint32_t dim) : words_(zone_graphWords(dim))
    {
        if (words_ > kFrameGraphWords) {
            heap_.reset(new (std::nothrow) uint32_t[words_]);
            bits_ = heap_.get();
        }
    }
    bool ok() const { return bits_ != nullptr; }
    uint32_t* bits() const { return bits_; }
    void clear() { std::memset(bits_, 0, sizeof(uint32_t) * words_); }

private:
    uint32_t words_;
    uint32_t frame_[kFrameGraphWords];
    std::unique_ptr<uint32_t[]> heap_;
    uint32_t* bits_ = frame_;
};

bool marked(const uint32_t* bits, size_t k)
{
    return (bits[k / 32] >> (k % 32) & 1u) != 0;
}

// Marks the constraints of sub that cut dbm, less those a path of two
// others implies: each in row-major order goes when the path through some
// clock is as tight over constraints still marked or that dbm meets.  Each
// one that goes leans only on constraints present then, so dbm and the
// marked ones still imply it.  Answers their number.
uint32_t markCuts(const RawBound* dbm, const RawBound* sub, uint32_t dim, uint32_t* bits)
{
    // Both diagonals are the bound <= 0: no cut there.  The bit of (i, j)
    // is the cell's index.
    uint32_t count = 0;
    const size_t cells = static_cast<size_t>(dim) * dim;
    for (size_t k = 0; k < cells; ++k)
        if (sub[k] < dbm[k]) {
            bits[k / 32] |= 1u << (k % 32);
            ++count;
        }
    auto available = [&](uint32_t a, uint32_t b) {
        return zone_cell(sub, dim, a, b) >= zone_cell(dbm, dim, a, b) || marked(bits, zone_graphBit(dim, a, b));
    };
    for (uint32_t i = 0; i < dim && count > 1; ++i)
        for (uint32_t j = 0; j < dim; ++j) {
            const size_t bit = zone_graphBit(dim, i, j);
            if (!marked(bits, bit))
                continue;
            const RawBound r = zone_cell(sub, dim, i, j);
            for (uint32_t k = 0; k < dim; ++k) {
                const RawBound a = zone_cell(sub, dim, i, k);
                const RawBound b = zone_cell(sub, dim, k, j);
                if (k == i || k == j || a == ZONE_INFINITY || b == ZONE_INFINITY || zone_addBounds(a, b) > r)
                    continue;
                if (available(i, k) && available(k, j)) {
                    bits[bit / 32] &= ~(1u << (bit % 32));
                    --count;
                    break;
                }
            }
        }
    return count;
}

}  // namespace

int zone_unionSubtractZoneByCuts(ZoneUnion* u, const RawBound* sub, ZoneNodePool* pool)
{
    if (subtractedTrivially(u, pool))
        return 0;
    const uint32_t dim = u->dim;
    Bits cuts(dim);
    if (!cuts.ok())
        return -1;
    ZoneUnionNode* member = u->first;
    u->first = nullptr;
    while (member) {
        ZoneUnionNode* rest = member->next;
        member->next = nullptr;
        if (zone_includes(sub, member->matrix(), dim)) {
            zone_poolGiveBack(pool, member);
            member = rest;
            continue;
        }
        cuts.clear();
        const uint32_t count = markCuts(member->matrix(), sub, dim, cuts.bits());
        // One cut leaves one piece anyway.
        if (count > 1 && !zone_mayIntersect(member->matrix(), sub, dim)) {
            member->next = u->first;
            u->first = member;
        } else {
            int ok = 1;
            ZoneUnionNode* pieces = zone_splitByGraph(member->matrix(), sub, dim, &ok, pool, cuts.bits(), count);
            zone_poolGiveBack(pool, member);
            if (!ok) {
                if (rest)
                    zone_poolGiveBack(pool, rest);
                return -1;
            }
            prependChain(u, pieces);
        }
        member = rest;
    }
    return 0;
}

ZoneUnionNode* zone_subtractUnion(const RawBound* dbm, const ZoneUnionNode* first, uint32_t dim, int* ok,
                                  ZoneNodePool* pool)
{
    *ok = 1;
    // Nothing to take away: one copy, also for a matrix without clocks.
    if (!first)
        return zone_nodeCopy(dbm, dim, ok, pool);
    if (dim < 2)
        return nullptr;
    ZoneUnion rest{zone_subtractZone(dbm, first->matrix(), dim, ok, pool), dim};
    if (!*ok)
        return nullptr;
    for (const ZoneUnionNode* m = first->next; m && rest.first; m = m->next) {
        if (zone_unionSubtractZone(&rest, m->matrix(), pool) < 0) {
            if (rest.first)
                zone_poolGiveBack(pool, rest.first);
            *ok = 0;
            return nullptr;
        }
    }
    return rest.first;
}

void zone_unionNormaliseMax(ZoneUnionNode* first, uint32_t dim, const int32_t* max)
{
    for (ZoneUnionNode* m = first; m; m = m->next)
        zone_normaliseMax(m->matrix(), dim, max);
}

void zone_unionNormaliseMaxDiagonal(ZoneUnionNode* first, uint32_t dim, const int32_t* max)
{
    for (ZoneUnionNode* m = first; m; m = m->next)
        zone_normaliseMaxDiagonal(m->matrix(), dim, max);
}

void zone_unionNormaliseLU(ZoneUnionNode* first, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    for (ZoneUnionNode* m = first; m; m = m->next)
        zone_normaliseLU(m->matrix(), dim, lower, upper);
}

void zone_unionNormaliseLUDiagonal(ZoneUnionNode* first, uint32_t dim, const int32_t* lower, const int32_t* upper)
{
    for (ZoneUnionNode* m = first; m; m = m->next)
        zone_normaliseLUDiagonal(m->matrix(), dim, lower, upper);
}
