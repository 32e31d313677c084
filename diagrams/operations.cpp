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

CddNode* applyDiff(CddNode* a, CddNode* b, uint32_t level, int op)
{
    CddIntervals ia(a, level), ib(b, level);
    size_t base = g.stack.size;
    CddNode* m = cdd_applyRec(ia.child(0), ib.child(0), op);
    if (!m)
        return nullptr;
    cdd_ref(m);
    bool mc = dd_isComplement(m);
    CddNode* last = m;  // protected, like every emitted child
    auto unwind = [&] {
        for (size_t k = base; k < g.stack.size; ++k)
            cdd_unref(g.stack.data[k].child);
        g.stack.size = base;
    };
    int ka = 0, kb = 0;
    for (;;) {
        RawBound ua = ia.bound(ka), ub = ib.bound(kb);
        RawBound at = ua < ub ? ua : ub;
        if (at == CDD_INFINITY)
            break;
        if (ua == at)
            ++ka;
        if (ub == at)
            ++kb;
        CddNode* r = cdd_applyRec(ia.child(ka), ib.child(kb), op);
        if (!r) {
            cdd_unref(last);
            unwind();
            return nullptr;
        }
        if (r != last) {
            if (!g.stack.push(CddPair{cdd_xor(last, mc), at, 0})) {
                cdd_unref(last);
                unwind();
                cdd_outOfMemory();
                return nullptr;
            }
            cdd_ref(r);
            last = r;
        }
    }
    if (!g.stack.push(CddPair{cdd_xor(last, mc), CDD_INFINITY, 0})) {
        cdd_unref(last);
        unwind();
        cdd_outOfMemory();
        return nullptr;
    }
    CddNode* node = dd_makeNode(static_cast<int>(level), g.stack.data + base, static_cast<int>(g.stack.size - base));
    unwind();
    return node ? cdd_xor(node, mc) : nullptr;
}

void copyMatrix(RawBound* dst, const RawBound* src, uint32_t dim)
{
    uint32_t n = dim * dim;
    if (n < 200)
        util_copyWords(dst, src, n);
    else
        std::memcpy(dst, src, static_cast<size_t>(n) * sizeof(RawBound));
}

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
            copyMatrix(copy, dbm, dim);
            ZoneConstraint cs[2];
            uint32_t nc = 0;
            if (upper != CDD_INFINITY)
                cs[nc++] = ZoneConstraint{static_cast<int32_t>(i), static_cast<int32_t>(j), upper};
            if (lower != CDD_NO_LOWER)
                cs[nc++] = ZoneConstraint{static_cast<int32_t>(j), static_cast<int32_t>(i), zone_complement(lower)};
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

CddNode* cdd_applyTerminal(CddNode* a, CddNode* b, int op)
{
    if (op == CddOp::And) {
        if (a == b)
            return a;
        if (b == dd_true)
            return a;
        if (a == dd_false || b == dd_false || a == dd_not(b))
            return dd_false;
        if (a == dd_true)
            return b;
        return nullptr;
    }
    if (a == b)
        return dd_false;
    if (a == dd_not(b))
        return dd_true;
    if (a == dd_false)
        return b;
    if (b == dd_false)
        return a;
    if (a == dd_true)
        return dd_not(b);
    if (b == dd_true)
        return dd_not(a);
    return nullptr;
}

CddCacheEntry& cdd_applySlot(CddNode* a, CddNode* b, int op)
{
    uint32_t h = ((static_cast<uint32_t>(op) + cdd_key(a)) * 0xc00005u + cdd_key(b)) * 4256249u;
    return g.applyCache[h % static_cast<uint32_t>(g.cacheSize)];
}

CddNode* cdd_applyRec(CddNode* a, CddNode* b, int op)
{
    if (CddNode* t = cdd_applyTerminal(a, b, op))
        return t;
    if (cdd_key(a) > cdd_key(b))
        std::swap(a, b);
    CddCacheEntry& e = cdd_applySlot(a, b, op);
    if (e.a == a && e.b == b && e.op == static_cast<uintptr_t>(op)) {
        cdd_useFound(e.result);
        return e.result;
    }
    uint32_t la = cdd_level(dd_regular(a)), lb = cdd_level(dd_regular(b));
    uint32_t level = la < lb ? la : lb;
    CddNode* r;
    if (g.levels[level].type == 1) {
        auto low = [level](CddNode* v) {
            return cdd_level(dd_regular(v)) == level ? cdd_xor(cdd_bool(dd_regular(v))->low, dd_isComplement(v)) : v;
        };
        auto high = [level](CddNode* v) {
            return cdd_level(dd_regular(v)) == level ? cdd_xor(cdd_bool(dd_regular(v))->high, dd_isComplement(v))
                                                     : v;
        };
        CddNode* lo = cdd_applyRec(low(a), low(b), op);
        if (!lo)
            return nullptr;
        cdd_ref(lo);
        CddNode* hi = cdd_applyRec(high(a), high(b), op);
        r = hi ? dd_makeBoolNode(static_cast<int>(level), lo, hi) : nullptr;
        cdd_unref(lo);
    } else {
        r = applyDiff(a, b, level, op);
    }
    if (!r)
        return nullptr;
    e = CddCacheEntry{r, a, b, static_cast<uintptr_t>(op)};
    return r;
}

CddNode* cdd_makeNormalised(int level, CddPair* pairs, int n)
{
    bool c = dd_isComplement(pairs[0].child);
    for (int k = 0; k < n; ++k)
        pairs[k].child = cdd_xor(pairs[k].child, c);
    CddNode* r = dd_makeNode(level, pairs, n);
    return r ? cdd_xor(r, c) : nullptr;
}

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
        count += pairs == 0 ? 2 : pairs;
    });
    return count;
}

void dd_check(CddNode* x)
{
    if (!x)
        return;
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

void dd_clockLevels(int* flags, int clock)
{
    for (int other = 0; other < g.clockCount; ++other) {
        if (other == clock)
            continue;
        int i = other > clock ? other : clock, j = other > clock ? clock : other;
        flags[g.pairTable[i * (i - 1) / 2 + j]] = 1;
    }
}
