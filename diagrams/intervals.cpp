// Interval builders, restriction, the clock and level replacement and the
// merging of intervals.
#include "diagrams/ops.h"

namespace {

// Every function here reads and updates the one package state through this alias.
CddPackage& g = cdd_package;

// Negation of an interval bound for the swapped clock pair.
RawBound negate(RawBound b)
{
    if (b == CDD_NO_LOWER)
        return CDD_INFINITY;
    if (b == CDD_INFINITY)
        return CDD_NO_LOWER;
    return static_cast<RawBound>(1 - static_cast<int64_t>(b));
}

// Expects i > j. The triangular index gives each unordered clock pair its own slot, for example
// (3,1) gives 3·2/2 + 1 = 4, the same layout dd_addClocks writes into pairTable.
int pairLevel(int i, int j)
{
    return g.pairTable[i * (i - 1) / 2 + j];
}

// Rebuilds x with each boolean level moved to levelMap[level] and each clock-pair level rebuilt
// over the clocks clockMap gives. The work is done on the regular node and the complement is put
// back on the answer. Answers are remembered in transformCache1 and tagged with the current
// generation, so entries left by an earlier dd_replace call never match.
CddNode* replaceRec(CddNode* x, int* levelMap, int* clockMap)
{
    CddNode* r = dd_regular(x);
    if (r == &cdd_terminal)
        return x;
    bool c = dd_isComplement(x);
    uint32_t h = ((g.generation + cdd_key(r)) * 0xc00005u) * 4256249u;
    CddCacheEntry& e = g.transformCache1[h % static_cast<uint32_t>(g.cacheSize)];
    // A hit must name this node, have no second operand and carry this call's generation.
    if (e.a == r && e.b == nullptr && e.op == g.generation) {
        cdd_useFound(e.result);
        return cdd_xor(e.result, c);
    }
    int level = static_cast<int>(cdd_level(r));
    const CddLevel& lv = g.levels[level];
    CddHeld result;
    // A boolean node becomes if-then-else on the new variable, with the rebuilt high child on the
    // true side.
    if (lv.type == 1) {
        CddHeld low(replaceRec(cdd_bool(r)->low, levelMap, clockMap));
        if (!low.get())
            return nullptr;
        CddHeld high(replaceRec(cdd_bool(r)->high, levelMap, clockMap));
        if (!high.get())
            return nullptr;
        CddHeld var(dd_boolVar(levelMap[level]));
        if (!var.get())
            return nullptr;
        result.set(dd_ifThenElse(var.get(), high.get(), low.get()));
    } else {
        result.set(dd_false);
        RawBound lower = CDD_NO_LOWER;
        const CddPair* pairs = cdd_pairs(r);
        for (int k = 0, n = cdd_pairCount(r); k < n; ++k) {
            CddHeld child(replaceRec(pairs[k].child, levelMap, clockMap));
            if (!child.get())
                return nullptr;
            CddHeld range(dd_pairInterval(clockMap[lv.i], clockMap[lv.j], lower, pairs[k].bound));
            if (!range.get())
                return nullptr;
            CddHeld part(dd_apply(range.get(), child.get(), CddOp::And));
            if (!part.get())
                return nullptr;
            result.set(cdd_or(result.get(), part.get()));
            if (!result.get())
                return nullptr;
            lower = pairs[k].bound;
        }
    }
    CddNode* answer = result.get();
    // The cache keeps the uncomplemented answer, so one entry serves both x and its negation.
    cdd_cacheStore(g.transformCache1, g.transformUse1, e, CddCacheEntry{answer, r, nullptr, g.generation});
    return cdd_xor(answer, c);
}

// Joins neighbouring intervals of each clock node and keeps the function the same. Unlike
// replaceRec, it pushes the complement down into the children and keeps no cache.
CddNode* mergeRec(CddNode* x)
{
    CddNode* r = dd_regular(x);
    if (r == &cdd_terminal)
        return x;
    bool c = dd_isComplement(x);
    int level = static_cast<int>(cdd_level(r));
    if (g.levels[level].type == 1) {
        CddHeld low(mergeRec(cdd_xor(cdd_bool(r)->low, c)));
        if (!low.get())
            return nullptr;
        CddNode* high = mergeRec(cdd_xor(cdd_bool(r)->high, c));
        return high ? dd_makeBoolNode(level, low.get(), high) : nullptr;
    }
    const CddPair* pairs = cdd_pairs(r);
    int n = cdd_pairCount(r);
    CddHeld result(dd_false);
    // The current run: child over (from, to].
    CddHeld run(cdd_xor(pairs[0].child, c));
    RawBound from = CDD_NO_LOWER, to = pairs[0].bound;
    // Merges the run's diagram recursively and adds it to the result restricted to (from, upper].
    // It answers false when any step ran out of memory.
    auto close = [&](RawBound upper) {
        CddHeld merged(mergeRec(run.get()));
        if (!merged.get())
            return false;
        CddHeld part(dd_restrict(merged.get(), level, from, upper));
        if (!part.get())
            return false;
        result.set(cdd_or(result.get(), part.get()));
        return result.get() != nullptr;
    };
    for (int k = 1; k < n; ++k) {
        CddNode* next = cdd_xor(pairs[k].child, c);
        RawBound upper = pairs[k].bound;
        // Two adjacent pieces can be joined when giving "run or next" over the whole span (from,
        // upper] equals keeping each child on its own interval.
        CddHeld both(cdd_or(run.get(), next));
        if (!both.get())
            return nullptr;
        CddHeld left1(dd_restrict(run.get(), level, from, to));
        CddHeld left2(dd_restrict(next, level, to, upper));
        if (!left1.get() || !left2.get())
            return nullptr;
        CddHeld left(cdd_or(left1.get(), left2.get()));
        CddHeld right(dd_restrict(both.get(), level, from, upper));
        if (!left.get() || !right.get())
            return nullptr;
        // For example, a run true on (−,3] followed by a child true on (3,7] gives the same
        // function as one piece over (−,7], so the run grows and no restriction is built yet.
        if (dd_equivalent(left.get(), right.get())) {
            run.set(both.get());
            to = upper;
            continue;
        }
        if (!close(to))
            return nullptr;
        run.set(next);
        from = to;
        to = upper;
    }
    // The last run is open above, so it closes at infinity.
    if (!close(CDD_INFINITY))
        return nullptr;
    return result.get();
}

}  // namespace

// The variable is true on its high branch and false on its low branch.
CddNode* dd_boolVar(int level)
{
    return dd_makeBoolNode(level, dd_false, dd_true);
}

// The upper bound is true up to and including upper and false above it. dd_true is the
// complemented terminal, so the pairs go through cdd_makeNormalised, which keeps the first child
// of the stored node regular.
CddNode* dd_upperBound(int level, RawBound upper)
{
    if (upper == CDD_INFINITY)
        return dd_true;
    if (upper == CDD_NO_LOWER)
        return dd_false;
    CddPair pairs[2] = {{dd_true, upper, 0}, {dd_false, CDD_INFINITY, 0}};
    return cdd_makeNormalised(level, pairs, 2);
}

// The diagram is true on (lower, upper]. Its first child is dd_false, which is already regular, so
// dd_makeNode is called directly.
CddNode* dd_interval(int level, RawBound lower, RawBound upper)
{
    if (lower == CDD_NO_LOWER)
        return dd_upperBound(level, upper);
    // An interval whose upper end is not above its lower end is empty; a
    // node with such bounds would break the increasing order of its pairs.
    if (upper <= lower)
        return dd_false;
    if (upper == CDD_INFINITY) {
        CddPair pairs[2] = {{dd_false, lower, 0}, {dd_true, CDD_INFINITY, 0}};
        return dd_makeNode(level, pairs, 2);
    }
    CddPair pairs[3] = {{dd_false, lower, 0}, {dd_true, upper, 0}, {dd_false, CDD_INFINITY, 0}};
    return dd_makeNode(level, pairs, 3);
}

// Levels exist only for pairs with the larger clock first. For i < j the bounds are negated and
// swap roles. For example (1,3) with (no lower, 5] becomes the level of (3,1) with (−4, ∞).
CddNode* dd_pairInterval(int i, int j, RawBound lower, RawBound upper)
{
    if (i > j)
        return dd_interval(pairLevel(i, j), lower, upper);
    return dd_interval(pairLevel(j, i), negate(upper), negate(lower));
}

CddNode* dd_pairBound(int i, int j, RawBound bound)
{
    return dd_pairInterval(i, j, CDD_NO_LOWER, bound);
}

// The full range gives back x itself, with no new node and no new reference.
CddNode* dd_restrict(CddNode* x, int level, RawBound lower, RawBound upper)
{
    if (lower == CDD_NO_LOWER && upper == CDD_INFINITY)
        return x;
    CddHeld range(dd_interval(level, lower, upper));
    if (!range.get())
        return nullptr;
    return dd_apply(x, range.get(), CddOp::And);
}

// Raising the generation makes every memo entry from earlier calls stale before the walk starts.
CddNode* dd_replace(CddNode* x, int* levelMap, int* clockMap)
{
    if (!x)
        return nullptr;
    g.generation++;
    return replaceRec(x, levelMap, clockMap);
}

// Each call recomputes everything, because mergeRec keeps no memo.
CddNode* dd_mergeIntervals(CddNode* x)
{
    if (!x)
        return nullptr;
    return mergeRec(x);
}
