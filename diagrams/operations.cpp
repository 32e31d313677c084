// Apply, if-then-else, conversion between zones and diagrams, and the
// inspection functions.
#include <cstdio>
#include <cstring>
#include <utility>

#include "diagrams/ops.h"
#include "foundation/words.h"
#include "zones/dbm.h"

namespace {

CddPackage& g = cdd_package;

// Answers whether every point of the zone lies inside x. A boolean node must contain the zone on
// both branches, because the zone says nothing about boolean levels. A pair level whose clock is
// outside the zone's dimension answers false.
bool containsRec(CddNode* x, const RawBound* dbm, uint32_t dim)
{
    if (x == dd_true)
        return true;
    if (x == dd_false)
        return false;
    CddNode* r = dd_regular(x);
    bool c = dd_isComplement(x);
    const CddLevel& lv = g.levels[cdd_level(r)];
    if (lv.type == 1)
        return containsRec(cdd_xor(cdd_bool(r)->low, c), dbm, dim) &&
               containsRec(cdd_xor(cdd_bool(r)->high, c), dbm, dim);
    uint32_t i = static_cast<uint32_t>(lv.i), j = static_cast<uint32_t>(lv.j);
    if (i >= dim || j >= dim)
        return false;
    // One scratch matrix per call is reused for every interval of this node.
    auto* copy = static_cast<RawBound*>(cdd_allocate(static_cast<size_t>(dim) * dim * sizeof(RawBound)));
    if (!copy)
        return false;
    bool contained = true;
    RawBound lower = CDD_NO_LOWER;
    const CddPair* pairs = cdd_pairs(r);
    int n = cdd_pairCount(r);
    for (int k = 0; k < n && contained; ++k) {
        CddNode* child = cdd_xor(pairs[k].child, c);
        RawBound upper = pairs[k].bound;
        if (child != dd_true) {
            util_copyMatrixWords(copy, dbm, dim * dim);
            ZoneConstraint cs[2];
            uint32_t nc = 0;
            // The interval (lower, upper] on i − j becomes the bound (i,j,upper) and, for the
            // lower end, (j,i) with the complemented lower bound.
            if (upper != CDD_INFINITY)
                cs[nc++] = ZoneConstraint{static_cast<int32_t>(i), static_cast<int32_t>(j), upper};
            if (lower != CDD_NO_LOWER)
                cs[nc++] = ZoneConstraint{static_cast<int32_t>(j), static_cast<int32_t>(i), zone_complement(lower)};
            // An interval the zone cannot reach gives a constrain failure and is skipped.
            if (zone_constrainAll(copy, dim, cs, nc) && !containsRec(child, copy, dim))
                contained = false;
        }
        lower = upper;
    }
    cdd_free(copy);
    return contained;
}

// Depth-first walk over the nodes of a diagram, each once: f sees every
// node; the marks are cleared by a second walk.
template <class F>
bool walkNodes(CddNode* x, F f)
{
    CddVector<CddNode*> stack;
    bool ok = true;
    // The first walk sets CDD_MARK on each node reached and the second clears it, so the marks are
    // clear again when walkNodes returns. The terminal is never marked.
    auto visit = [&](CddNode* root, bool marking) {
        auto seen = [&](CddNode* n) { return ((n->info & CDD_MARK) != 0) == marking; };
        auto push = [&](CddNode* n) {
            if (n == &cdd_terminal || seen(n))
                return;
            n->info ^= CDD_MARK;
            if (!stack.push(n))
                ok = false;
        };
        push(dd_regular(root));
        while (stack.size > 0) {
            CddNode* n = stack.data[--stack.size];
            if (marking)
                f(n);
            if (cdd_pairCount(n) == 0) {
                push(cdd_bool(n)->low);
                push(dd_regular(cdd_bool(n)->high));
            } else {
                const CddPair* p = cdd_pairs(n);
                for (int k = 0, e = cdd_pairCount(n); k < e; ++k)
                    push(dd_regular(p[k].child));
            }
        }
    };
    visit(x, true);
    visit(x, false);
    stack.release();
    return ok;
}

}  // namespace

// Complements every child when the first one is complemented, so the stored node's first child is
// regular, then complements the answer back. The caller's array is changed in place.
CddNode* cdd_makeNormalised(int level, CddPair* pairs, int n)
{
    bool c = dd_isComplement(pairs[0].child);
    for (int k = 0; k < n; ++k)
        pairs[k].child = cdd_xor(pairs[k].child, c);
    CddNode* r = dd_makeNode(level, pairs, n);
    return r ? cdd_xor(r, c) : nullptr;
}

// The error status is cleared before the recursion, and any failure the recursion recorded turns
// into a report and a null result.
CddNode* dd_apply(CddNode* a, CddNode* b, int op)
{
    if (!a || !b)
        return nullptr;
    g.errorStatus = 0;
    g.applyOp = op;
    CddNode* r = cdd_applyRec(a, b, op);
    if (g.errorStatus != 0) {
        dd_reportError(g.errorStatus);
        g.errorStatus = 0;
        return nullptr;
    }
    return r;
}

// Builds (x ∧ t) ∨ (¬x ∧ e), writing the OR as ¬(¬d ∧ ¬f). d and f hold references while later
// applies may allocate. r is referenced before d and f are released and unreferenced afterwards,
// so it leaves with its earlier count.
CddNode* dd_ifThenElse(CddNode* x, CddNode* t, CddNode* e)
{
    CddNode* d = dd_apply(x, t, CddOp::And);
    if (!d)
        return nullptr;
    cdd_ref(d);
    CddNode* f = x ? dd_apply(dd_not(x), e, CddOp::And) : nullptr;
    if (!f) {
        dd_release(d);
        return nullptr;
    }
    cdd_ref(f);
    CddNode* r = dd_apply(dd_not(d), dd_not(f), CddOp::And);
    if (r) {
        r = dd_not(r);
        cdd_ref(r);
    }
    dd_release(d);
    dd_release(f);
    if (r)
        cdd_unref(r);
    return r;
}

int dd_nodeCount(CddNode* x)
{
    if (!x)
        return dd_reportError(-18);
    int count = 0;
    walkNodes(x, [&](CddNode*) { ++count; });
    return count;
}

int dd_edgeCount(CddNode* x)
{
    if (!x)
        return dd_reportError(-18);
    int count = 0;
    walkNodes(x, [&](CddNode* n) {
        int pairs = cdd_pairCount(n);
        // A boolean node counts two edges. A pair node counts one edge per pair.
        count += pairs == 0 ? 2 : pairs;
    });
    return count;
}

void dd_check(CddNode* x)
{
    if (!x)
        return;
    // Each child with a reference count of 0 is reported on stderr.
    walkNodes(x, [](CddNode* n) {
        auto test = [](CddNode* child) {
            if (cdd_count(dd_regular(child)) == 0)
                std::fprintf(stderr, "Invalid CDD\n");
        };
        if (cdd_pairCount(n) == 0) {
            test(cdd_bool(n)->low);
            test(cdd_bool(n)->high);
        } else {
            const CddPair* p = cdd_pairs(n);
            for (int k = 0, e = cdd_pairCount(n); k < e; ++k)
                test(p[k].child);
        }
    });
}

bool dd_containsZone(CddNode* x, const RawBound* dbm, uint32_t dim)
{
    return x && containsRec(x, dbm, dim);
}

// Two diagrams are equal when their XOR reduces to false. Both intermediate diagrams hold a
// reference until the comparison is done.
bool dd_equivalent(CddNode* a, CddNode* b)
{
    CddNode* x = dd_apply(a, b, CddOp::Xor);
    if (!x)
        return false;
    cdd_ref(x);
    CddNode* r = dd_reduce(x);
    if (r)
        cdd_ref(r);
    bool same = r == dd_false;
    dd_release(x);
    if (r)
        dd_release(r);
    return same;
}

// Sets the flag of each level whose pair includes clock and leaves other flags alone. For example,
// clock 1 with 3 clocks flags (1,0) at index 0 and (2,1) at index 2.
void dd_clockLevels(int* flags, int clock)
{
    for (int other = 0; other < g.clockCount; ++other) {
        if (other == clock)
            continue;
        int i = other > clock ? other : clock, j = other > clock ? clock : other;
        flags[g.pairTable[i * (i - 1) / 2 + j]] = 1;
    }
}
