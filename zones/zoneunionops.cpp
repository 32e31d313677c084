/*
 * Keeps a union of zones as a singly linked chain of pool nodes, each holding a dim×dim matrix.
 * Clock operations change every member in place through forEachMember. Intersections and
 * constraints go through dropMembers, which unlinks each member the operation empties and hands it
 * back to the pool. Inclusion, equality and reduction by union rest on coveredBy: it subtracts a
 * chain from one zone and checks that nothing is left, and *ok carries an out-of-memory result
 * back to callers.
 */
#include "zones/zoneunionops.h"

#include <cstring>

#include "foundation/words.h"

namespace {

// Callers pass whole chains, such as a union's first node or a leftover from subtraction; a null
// chain is simply skipped.
inline void giveBack(ZoneNodePool* pool, ZoneUnionNode* chain)
{
    if (chain)
        zone_poolGiveBack(pool, chain);
}

// A null node is treated as a failed allocation, so the result of zone_nodeFromZone can be passed
// in directly.
inline int pushFront(ZoneUnion* u, ZoneUnionNode* node)
{
    if (!node)
        return -1;
    node->next = u->first;
    u->first = node;
    return 0;
}

// Drops, in place, every member for which drop(matrix) holds.
template <typename Drop>
void dropMembers(ZoneUnion* u, ZoneNodePool* pool, Drop drop)
{
    // link points at the pointer that reaches m, so unlinking the head and unlinking a later
    // member are the same store. link moves on only when m is kept.
    ZoneUnionNode** link = &u->first;
    while (ZoneUnionNode* m = *link) {
        // drop receives the matrix itself and may narrow it, so kept members end up holding the
        // changed matrix.
        if (drop(m->matrix())) {
            *link = m->next;
            // Cleared so that only m, and not the members after it, is handed to the pool.
            m->next = nullptr;
            zone_poolGiveBack(pool, m);
        } else {
            link = &m->next;
        }
    }
}

template <typename Op>
void forEachMember(ZoneUnion* u, Op op)
{
    for (ZoneUnionNode* m = u->first; m; m = m->next)
        op(m->matrix());
}

inline bool includes(const RawBound* a, const RawBound* b, uint32_t dim)
{
    return (zone_relation(a, b, dim) & ZoneRelation::Superset) == ZoneRelation::Superset;
}

// True when dbm minus the chain is empty.
bool coveredBy(const RawBound* dbm, const ZoneUnionNode* chain, uint32_t dim, int* ok, ZoneNodePool* pool)
{
    // zone_subtractUnion clears done on exhausted memory. The false answer then only means
    // "unknown", so callers must check *ok.
    int done = 1;
    ZoneUnionNode* rest = zone_subtractUnion(dbm, chain, dim, &done, pool);
    if (!done) {
        *ok = 0;
        return false;
    }
    // Only whether the remainder is empty matters, so the remainder goes back to the pool before
    // the pointer is tested.
    giveBack(pool, rest);
    return rest == nullptr;
}

}  // namespace

uint32_t zone_unionCount(const ZoneUnion& u)
{
    uint32_t n = 0;
    for (const ZoneUnionNode* m = u.first; m; m = m->next)
        ++n;
    return n;
}

bool zone_unionHasZone(const ZoneUnion& u, const RawBound* dbm)
{
    for (const ZoneUnionNode* m = u.first; m; m = m->next) {
        // Compares all dim*dim words, for example 9 words when dim is 3.
        if (util_equalWords(m->matrix(), dbm, u.dim * u.dim))
            return true;
    }
    return false;
}

int zone_unionAdd(ZoneUnion* u, const RawBound* dbm, ZoneNodePool* pool)
{
    return pushFront(u, zone_nodeFromZone(dbm, u->dim, pool));
}

int zone_unionAddZero(ZoneUnion* u, ZoneNodePool* pool)
{
    ZoneUnionNode* node = zone_poolTake(pool);
    if (!node)
        return -1;
    // Every entry gets the same bound, including the diagonal.
    util_fillWords(node->matrix(), u->dim * u->dim, ZONE_ZERO_BOUND);
    return pushFront(u, node);
}

int zone_unionAddInit(ZoneUnion* u, ZoneNodePool* pool)
{
    ZoneUnionNode* node = zone_poolTake(pool);
    if (!node)
        return -1;
    zone_init(node->matrix(), u->dim);
    return pushFront(u, node);
}

// Any member that already includes dbm ends the call with 0 and leaves the union unchanged. Only
// the existing members are checked against dbm; the copy is added after them.
int zone_unionAddReduced(ZoneUnion* u, const RawBound* dbm, ZoneNodePool* pool)
{
    const uint32_t dim = u->dim;
    for (const ZoneUnionNode* m = u->first; m; m = m->next) {
        if (includes(m->matrix(), dbm, dim))
            return 0;
    }
    dropMembers(u, pool, [&](const RawBound* m) { return includes(dbm, m, dim); });
    return zone_unionAdd(u, dbm, pool);
}

// dst->first must be a valid chain or null. Existing dst nodes are overwritten, and a node is
// taken only when dst runs short. For example, with 3 dst nodes and a 1-member src, the first node
// is overwritten and the other 2 go back to the pool.
int zone_unionCopy(ZoneUnion* dst, const ZoneUnion& src, ZoneNodePool* pool)
{
    const uint32_t dim = src.dim;
    dst->dim = dim;
    ZoneUnionNode** link = &dst->first;
    for (const ZoneUnionNode* s = src.first; s; s = s->next) {
        if (!*link) {
            ZoneUnionNode* node = zone_poolTake(pool);
            if (!node)
                return -1;
            node->next = nullptr;
            *link = node;
        }
        util_copyMatrixWords((*link)->matrix(), s->matrix(), dim * dim);
        link = &(*link)->next;
    }
    // *link is now dst's surplus tail, or null when dst had no spare nodes.
    giveBack(pool, *link);
    *link = nullptr;
    return 0;
}

bool zone_unionHull(const ZoneUnion& u, RawBound* out)
{
    if (!u.first)
        return false;
    // out must hold dim*dim words. It starts as the first member and is widened by each later
    // member.
    util_copyMatrixWords(out, u.first->matrix(), u.dim * u.dim);
    for (const ZoneUnionNode* m = u.first->next; m; m = m->next)
        zone_hull(out, m->matrix(), u.dim);
    return true;
}

void zone_unionIntersectZone(ZoneUnion* u, const RawBound* dbm, ZoneNodePool* pool)
{
    const uint32_t dim = u->dim;
    // zone_intersect returns false when the member becomes empty, and that member is dropped.
    dropMembers(u, pool, [&](RawBound* m) { return !zone_intersect(m, dbm, dim); });
}

int zone_unionIntersectUnion(ZoneUnion* u, const ZoneUnion& v, ZoneNodePool* pool)
{
    const uint32_t dim = u->dim;
    // Results build up in a separate chain, so u stays intact until every pair is done. With 2 and
    // 3 members there can be up to 6 results.
    ZoneUnion result{nullptr, dim};
    for (const ZoneUnionNode* m = u->first; m; m = m->next) {
        for (const ZoneUnionNode* n = v.first; n; n = n->next) {
            // Pairs that cannot meet are skipped without taking a node.
            if (!zone_mayIntersect(m->matrix(), n->matrix(), dim))
                continue;
            ZoneUnionNode* node = zone_nodeFromZone(m->matrix(), dim, pool);
            if (!node) {
                giveBack(pool, result.first);
                return -1;
            }
            if (zone_intersect(node->matrix(), n->matrix(), dim))
                pushFront(&result, node);
            else
                zone_poolGiveBack(pool, node);
        }
    }
    // Only after every pair succeeded is the old chain replaced.
    giveBack(pool, u->first);
    u->first = result.first;
    return 0;
}

void zone_unionConstrain(ZoneUnion* u, uint32_t i, uint32_t j, RawBound bound, ZoneNodePool* pool)
{
    const uint32_t dim = u->dim;
    dropMembers(u, pool, [&](RawBound* m) { return !zone_constrain(m, dim, i, j, bound); });
}

void zone_unionConstrainAll(ZoneUnion* u, const ZoneConstraint* c, uint32_t n, ZoneNodePool* pool)
{
    const uint32_t dim = u->dim;
    dropMembers(u, pool, [&](RawBound* m) { return !zone_constrainAll(m, dim, c, n); });
}

void zone_unionDelay(ZoneUnion* u)
{
    // Members are never dropped here; each is changed in place.
    forEachMember(u, [u](RawBound* m) { zone_delay(m, u->dim); });
}

void zone_unionPast(ZoneUnion* u)
{
    forEachMember(u, [u](RawBound* m) { zone_past(m, u->dim); });
}

void zone_unionSetClock(ZoneUnion* u, uint32_t k, int32_t value)
{
    forEachMember(u, [&](RawBound* m) { zone_setClock(m, u->dim, k, value); });
}

void zone_unionReleaseClock(ZoneUnion* u, uint32_t k)
{
    forEachMember(u, [&](RawBound* m) { zone_releaseClock(m, u->dim, k); });
}

void zone_unionCopyClock(ZoneUnion* u, uint32_t k, uint32_t j)
{
    forEachMember(u, [&](RawBound* m) { zone_copyClock(m, u->dim, k, j); });
}

void zone_unionShiftClock(ZoneUnion* u, uint32_t k, int32_t value)
{
    forEachMember(u, [&](RawBound* m) { zone_shiftClock(m, u->dim, k, value); });
}

void zone_unionSetClockSum(ZoneUnion* u, uint32_t k, uint32_t j, int32_t value)
{
    forEachMember(u, [&](RawBound* m) { zone_setClockSum(m, u->dim, k, j, value); });
}

bool zone_unionContainsPoint(const ZoneUnion& u, const int32_t* point)
{
    // An empty union contains no point.
    for (const ZoneUnionNode* m = u.first; m; m = m->next) {
        if (zone_containsPoint(point, m->matrix(), u.dim))
            return true;
    }
    return false;
}

bool zone_unionHasNoUpperBounds(const ZoneUnion& u)
{
    for (const ZoneUnionNode* m = u.first; m; m = m->next) {
        if (!zone_hasNoUpperBounds(m->matrix(), u.dim))
            return false;
    }
    return true;
}

bool zone_unionMayIntersect(const ZoneUnion& u, const RawBound* dbm)
{
    for (const ZoneUnionNode* m = u.first; m; m = m->next) {
        if (zone_mayIntersect(m->matrix(), dbm, u.dim))
            return true;
    }
    return false;
}

ZoneRelation zone_unionRelationToZone(const ZoneUnion& u, const RawBound* dbm, int* ok, ZoneNodePool* pool)
{
    *ok = 1;
    bool inside = true;
    // inside is vacuously true for an empty union and stops at the first member that dbm does not
    // include.
    for (const ZoneUnionNode* m = u.first; m && inside; m = m->next)
        inside = includes(dbm, m->matrix(), u.dim);
    const bool covers = coveredBy(dbm, u.first, u.dim, ok, pool);
    if (!*ok)
        return ZoneRelation::Different;
    // covers gives bit 0 and inside gives bit 1. When both hold, the answer is 3, as when the only
    // member equals dbm.
    return static_cast<ZoneRelation>((covers ? 1u : 0u) | (inside ? 2u : 0u));
}

bool zone_unionIsSubset(const ZoneUnion& u, const ZoneUnion& v, int* ok, ZoneNodePool* pool)
{
    *ok = 1;
    // An empty u is a subset of anything. The loop stops at the first uncovered member, which is
    // also where an out-of-memory result stops it.
    for (const ZoneUnionNode* m = u.first; m; m = m->next) {
        if (!coveredBy(m->matrix(), v.first, u.dim, ok, pool))
            return false;
    }
    return true;
}

bool zone_unionEquals(const ZoneUnion& u, const ZoneUnion& v, int* ok, ZoneNodePool* pool)
{
    if (!zone_unionIsSubset(u, v, ok, pool))
        return false;
    // Runs only when u ⊆ v already holds. A failure in either direction answers false with *ok 0.
    return zone_unionIsSubset(v, u, ok, pool);
}

ZoneUnion zone_unionMinusZone(const ZoneUnion& u, const RawBound* dbm, int* ok, ZoneNodePool* pool)
{
    *ok = 1;
    ZoneUnion r{nullptr, u.dim};
    // The work is done on a copy, so u is never changed. On failure, the partly built copy goes
    // back to the pool.
    if (zone_unionCopy(&r, u, pool) < 0 || zone_unionSubtractZone(&r, dbm, pool) < 0) {
        giveBack(pool, r.first);
        *ok = 0;
        return ZoneUnion{nullptr, u.dim};
    }
    return r;
}

ZoneUnion zone_unionMinusUnion(const ZoneUnion& u, const ZoneUnion& v, int* ok, ZoneNodePool* pool)
{
    *ok = 1;
    ZoneUnion r{nullptr, u.dim};
    if (zone_unionCopy(&r, u, pool) < 0) {
        giveBack(pool, r.first);
        *ok = 0;
        return ZoneUnion{nullptr, u.dim};
    }
    // Stops early once r is empty, since there is nothing left to subtract from.
    for (const ZoneUnionNode* n = v.first; n && r.first; n = n->next) {
        if (zone_unionSubtractZone(&r, n->matrix(), pool) < 0) {
            giveBack(pool, r.first);
            *ok = 0;
            return ZoneUnion{nullptr, u.dim};
        }
    }
    return r;
}

void zone_unionReduce(ZoneUnion* u, ZoneNodePool* pool)
{
    const uint32_t dim = u->dim;
    ZoneUnionNode** link = &u->first;
    while (ZoneUnionNode* m = *link) {
        bool included = false;
        // Each member is compared with every other member still in the chain. A dropped member
        // leaves the chain before later members are tested, so it can no longer cause another
        // member to be dropped.
        for (const ZoneUnionNode* n = u->first; n && !included; n = n->next)
            included = n != m && includes(n->matrix(), m->matrix(), dim);
        if (included) {
            *link = m->next;
            m->next = nullptr;
            zone_poolGiveBack(pool, m);
        } else {
            link = &m->next;
        }
    }
}

int zone_unionReduceByUnion(ZoneUnion* u, ZoneNodePool* pool)
{
    const uint32_t dim = u->dim;
    ZoneUnionNode** link = &u->first;
    while (ZoneUnionNode* m = *link) {
        // Unlinked, m is tested against the union of all the others.
        *link = m->next;
        int ok = 1;
        const bool covered = coveredBy(m->matrix(), u->first, dim, &ok, pool);
        if (ok && covered) {
            m->next = nullptr;
            zone_poolGiveBack(pool, m);
            continue;
        }
        // m is relinked at its old position, both when it is not covered and when memory ran out,
        // so the -1 answer leaves the union holding the same points.
        m->next = *link;
        *link = m;
        if (!ok)
            return -1;
        link = &m->next;
    }
    return 0;
}
