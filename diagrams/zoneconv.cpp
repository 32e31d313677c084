// Conversion of a zone into a diagram and of one path of a diagram back into
// a zone.
#include "diagrams/handle.h"
#include "diagrams/ops.h"
#include "zones/dbm.h"
#include "zones/minimalgraph.h"

namespace {

CddPackage& g = cdd_package;

bool bitSet(const uint32_t* bits, size_t index)
{
    return (bits[index / 32] >> (index % 32)) & 1;
}

// The lower end of x_i - x_j that the bound l on x_j - x_i gives, 1 - l.
// Below the two lowest bounds (x_i - x_j beyond 0x3fffffff) it lies past
// the loosest finite bound, where an interval cannot start: it starts at
// that one instead, a sliver early, as a sum past the range saturates to
// the looser bound.  Clamping to no bound would turn the interval into
// nothing.
RawBound lowerEnd(RawBound l)
{
    const int64_t end = 1 - static_cast<int64_t>(l);
    return end > ZONE_MAX_FINITE ? ZONE_MAX_FINITE : static_cast<RawBound>(end);
}

}  // namespace

CddNode* dd_fromZone(const RawBound* dbm, uint32_t dim)
{
    size_t words = zone_graphWords(dim);
    auto* bits = static_cast<uint32_t*>(cdd_allocateZeroed((words > 0 ? words : 1) * sizeof(uint32_t)));
    if (!bits) {
        cdd_outOfMemory();
        return nullptr;
    }
    zone_minimalGraph(dbm, dim, bits);
    CddNode* result = dd_true;
    for (int level = g.levelCount - 1; level >= 0; --level) {
        const CddLevel& lv = g.levels[level];
        if (lv.type != 0 || static_cast<uint32_t>(lv.i) >= dim || static_cast<uint32_t>(lv.j) >= dim)
            continue;
        uint32_t i = static_cast<uint32_t>(lv.i), j = static_cast<uint32_t>(lv.j);
        bool upperIn = bitSet(bits, zone_graphBit(dim, i, j)), lowerIn = bitSet(bits, zone_graphBit(dim, j, i));
        if (!upperIn && !lowerIn)
            continue;
        RawBound u = zone_cell(dbm, dim, i, j);
        RawBound lowerBound = lowerEnd(zone_cell(dbm, dim, j, i));
        CddPair pairs[3];
        int n = 0;
        if (lowerIn)
            pairs[n++] = CddPair{dd_false, lowerBound, 0};
        if (upperIn) {
            pairs[n++] = CddPair{result, u, 0};
            pairs[n++] = CddPair{dd_false, CDD_INFINITY, 0};
        } else {
            pairs[n++] = CddPair{result, CDD_INFINITY, 0};
        }
        CddNode* node = cdd_makeNormalised(level, pairs, n);
        if (node)
            cdd_ref(node);
        cdd_unref(result);
        if (!node) {
            cdd_free(bits);
            return nullptr;
        }
        result = node;
    }
    cdd_free(bits);
    cdd_unref(result);
    return result;
}

CddNode* dd_extractZone(CddNode* x, RawBound* dbm, uint32_t dim)
{
    if (!x)
        return nullptr;
    zone_init(dbm, dim);
    size_t words = (dim + 31) / 32;
    auto* touched = static_cast<uint32_t*>(cdd_allocateZeroed((words > 0 ? words : 1) * sizeof(uint32_t)));
    if (!touched) {
        cdd_outOfMemory();
        return nullptr;
    }
    CddNode* p = x;
    while (dd_regular(p) != &cdd_terminal) {
        CddNode* r = dd_regular(p);
        bool c = dd_isComplement(p);
        const CddLevel& lv = g.levels[cdd_level(r)];
        const CddPair* pairs = cdd_pairs(r);
        const CddPair* pair = &pairs[0];
        RawBound lowerEntry = ZONE_INFINITY;
        if (cdd_xor(pairs[0].child, c) == dd_false) {
            pair = &pairs[1];
            lowerEntry = zone_complement(pairs[0].bound);
        }
        uint32_t i = static_cast<uint32_t>(lv.i), j = static_cast<uint32_t>(lv.j);
        zone_tighten(dbm, dim, j, i, lowerEntry, touched);
        zone_tighten(dbm, dim, i, j, pair->bound, touched);
        p = cdd_xor(pair->child, c);
    }
    zone_closeTouched(dbm, dim, touched);
    cdd_free(touched);
    CddNode* z = dd_fromZone(dbm, dim);
    if (!z)
        return nullptr;
    cdd_ref(z);
    CddNode* r = dd_apply(x, dd_not(z), CddOp::And);
    cdd_unref(z);
    return r;
}

CddHandle::CddHandle(const RawBound* dbm, uint32_t dim) : CddHandle(dd_fromZone(dbm, dim)) {}
