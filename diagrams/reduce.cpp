// Reduction: removal of the paths whose interval constraints contradict each
// other, with an incremental negative-cycle test over the constraints of the
// current path; and apply fused with the reduction.
#include <new>
#include <utility>
#include <vector>

#include "diagrams/ops.h"

namespace {

CddPackage& g = cdd_package;

// The constraints of the current path: x_i - x_j < b (or <= b) is the edge
// i -> j of weight b.  Potentials are kept between tests; each test relaxes
// from the queued clocks only.
class ConstraintGraph {
public:
    explicit ConstraintGraph(int clocks)
        : n_(clocks), value_(clocks, 0), strict_(clocks, 0), edges_(clocks), qNext_(clocks + 1), qPrev_(clocks + 1),
          queued_(clocks, 0), tNext_(clocks + 1), tPrev_(clocks + 1), depth_(clocks, 0), inTree_(clocks, 0)
    {
        qNext_[n_] = qPrev_[n_] = n_;
        for (auto& e : edges_)
            e.reserve(clocks > 0 ? clocks - 1 : 0);
    }

    void addEdge(int i, int j, RawBound b)
    {
        edges_[i].push_back(Edge{j, b});
        if (!queued_[i] && improves(i, j, b))
            enqueue(i);
    }

    void removeEdge(int i) { edges_[i].pop_back(); }

    bool feasible()
    {
        // Every test starts from a tree of roots only: links made by edges
        // that have been removed since would otherwise pass for cycles.
        for (int c = 0; c < n_; ++c) {
            tNext_[c] = c + 1;
            tPrev_[c] = c == 0 ? n_ : c - 1;
            depth_[c] = 0;
            inTree_[c] = 1;
        }
        tNext_[n_] = n_ > 0 ? 0 : n_;
        tPrev_[n_] = n_ > 0 ? n_ - 1 : n_;
        if (n_ > 0)
            tNext_[n_ - 1] = n_;
        while (qNext_[n_] != n_) {
            int a = qNext_[n_];
            dequeue(a);
            for (const Edge& e : edges_[a]) {
                if (!improves(a, e.target, e.weight))
                    continue;
                int f = e.target;
                value_[f] = value_[a] + (e.weight >> 1);
                strict_[f] = strict_[a] + ((e.weight & 1) == 0 ? 1 : 0);
                if (inTree_[f]) {
                    for (int x = tNext_[f]; x != n_ && depth_[x] > depth_[f];) {
                        if (x == a) {
                            rebuildQueue();
                            return false;
                        }
                        int next = tNext_[x];
                        dequeue(x);
                        unlinkTree(x);
                        x = next;
                    }
                    unlinkTree(f);
                }
                tNext_[f] = tNext_[a];
                tPrev_[f] = a;
                tPrev_[tNext_[a]] = f;
                tNext_[a] = f;
                depth_[f] = depth_[a] + 1;
                inTree_[f] = 1;
                enqueue(f);
            }
        }
        return true;
    }

    std::vector<CddPair> merged;  // merged intervals of apply-reduce: child a, bound
    std::vector<CddNode*> mergedB;  // and child b

private:
    struct Edge {
        int target;
        RawBound weight;
    };

    bool improves(int a, int f, RawBound w) const
    {
        if (w >= CDD_INFINITY)
            return false;
        int64_t v = value_[a] + (w >> 1);
        int64_t s = strict_[a] + ((w & 1) == 0 ? 1 : 0);
        return v < value_[f] || (v == value_[f] && s > strict_[f]);
    }

    void enqueue(int c)
    {
        if (queued_[c])
            return;
        queued_[c] = 1;
        qPrev_[c] = qPrev_[n_];
        qNext_[c] = n_;
        qNext_[qPrev_[n_]] = c;
        qPrev_[n_] = c;
    }

    void dequeue(int c)
    {
        if (!queued_[c])
            return;
        queued_[c] = 0;
        qNext_[qPrev_[c]] = qNext_[c];
        qPrev_[qNext_[c]] = qPrev_[c];
    }

    void unlinkTree(int c)
    {
        tNext_[tPrev_[c]] = tNext_[c];
        tPrev_[tNext_[c]] = tPrev_[c];
        inTree_[c] = 0;
    }

    void rebuildQueue()
    {
        while (qNext_[n_] != n_)
            dequeue(qNext_[n_]);
        for (int c = 0; c < n_; ++c)
            for (const Edge& e : edges_[c])
                if (improves(c, e.target, e.weight)) {
                    enqueue(c);
                    break;
                }
    }

    int n_;
    std::vector<int64_t> value_;
    std::vector<int64_t> strict_;
    std::vector<std::vector<Edge>> edges_;
    std::vector<int> qNext_, qPrev_;
    std::vector<char> queued_;
    std::vector<int> tNext_, tPrev_;
    std::vector<int> depth_;
    std::vector<char> inTree_;
};

// The lower end g of an interval as the edge x_j - x_i < 1 - g.
RawBound lowerWeight(RawBound lower)
{
    if (lower == CDD_NO_LOWER)
        return CDD_INFINITY;
    int64_t w = 1 - static_cast<int64_t>(lower);
    return w >= CDD_INFINITY ? CDD_INFINITY : static_cast<RawBound>(w);
}

// The interval walk shared by reduce and apply-reduce over a node of n
// intervals on level (i, j): bound(k) is the upper end of interval k,
// compute(k) its child reduced under the constraints in place, original(k)
// the child as it was (null when there is none to compare with).  self is
// the answer when nothing changed (null: always build).
template <class Bound, class Compute, class Original>
CddNode* reduceNode(ConstraintGraph& graph, int level, int i, int j, int n, Bound bound, Compute compute,
                    Original original, CddNode* self)
{
    bool changed = self == nullptr;
    int k = 0;
    for (;; ++k) {
        if (k >= n - 1)
            return compute(n - 1);
        graph.addEdge(i, j, bound(k));
        if (graph.feasible())
            break;
        graph.removeEdge(i);
        changed = true;
        if (k + 1 == n - 1)
            return compute(n - 1);
    }
    CddNode* d = compute(k);
    graph.removeEdge(i);
    if (!d)
        return nullptr;
    if (d != original(k))
        changed = true;
    bool dc = dd_isComplement(d);
    size_t base = g.stack.size;
    cdd_ref(d);
    CddNode* last = d;
    auto unwind = [&] {
        for (size_t s = base; s < g.stack.size; ++s)
            cdd_unref(g.stack.data[s].child);
        g.stack.size = base;
    };
    auto emit = [&](RawBound upper) {
        if (g.stack.push(CddPair{cdd_xor(last, dc), upper, 0}))
            return true;
        cdd_unref(last);
        unwind();
        cdd_outOfMemory();
        return false;
    };
    for (int m = k + 1; m < n; ++m) {
        RawBound lower = bound(m - 1);
        graph.addEdge(j, i, lowerWeight(lower));
        if (!graph.feasible()) {
            graph.removeEdge(j);
            changed = true;
            break;
        }
        RawBound upper = bound(m);
        bool bounded = upper != CDD_INFINITY;
        if (bounded)
            graph.addEdge(i, j, upper);
        CddNode* r = compute(m);
        if (bounded)
            graph.removeEdge(i);
        graph.removeEdge(j);
        if (!r) {
            cdd_unref(last);
            unwind();
            return nullptr;
        }
        if (r != original(m))
            changed = true;
        if (r != last) {
            if (!emit(lower))
                return nullptr;
            cdd_ref(r);
            last = r;
        }
    }
    if (!emit(CDD_INFINITY))
        return nullptr;
    if (!changed) {
        unwind();
        return self;
    }
    CddNode* node = dd_makeNode(level, g.stack.data + base, static_cast<int>(g.stack.size - base));
    unwind();
    return node ? cdd_xor(node, dc) : nullptr;
}

CddNode* reduceRec(ConstraintGraph& graph, CddNode* x)
{
    CddNode* r = dd_regular(x);
    if (r == &cdd_terminal)
        return x;
    bool c = dd_isComplement(x);
    int level = static_cast<int>(cdd_level(r));
    const CddLevel& lv = g.levels[level];
    if (lv.type == 1) {
        CddHeld low(reduceRec(graph, cdd_xor(cdd_bool(r)->low, c)));
        if (!low.get())
            return nullptr;
        CddNode* high = reduceRec(graph, cdd_xor(cdd_bool(r)->high, c));
        return high ? dd_makeBoolNode(level, low.get(), high) : nullptr;
    }
    if (lv.type != 0)
        return nullptr;
    const CddPair* pairs = cdd_pairs(r);
    auto child = [&](int k) { return cdd_xor(pairs[k].child, c); };
    return reduceNode(
        graph, level, lv.i, lv.j, cdd_pairCount(r), [&](int k) { return pairs[k].bound; },
        [&](int k) { return reduceRec(graph, child(k)); }, child, x);
}

CddNode* applyReduceRec(ConstraintGraph& graph, CddNode* a, CddNode* b, int op)
{
    if (CddNode* t = cdd_applyTerminal(a, b, op))
        return reduceRec(graph, t);
    if (cdd_key(a) > cdd_key(b))
        std::swap(a, b);
    CddCacheEntry& e = cdd_applySlot(a, b, op);
    if (e.a == a && e.b == b && e.op == static_cast<uintptr_t>(op)) {
        cdd_useFound(e.result);
        CddHeld hit(e.result);
        return reduceRec(graph, hit.get());
    }
    uint32_t la = cdd_level(dd_regular(a)), lb = cdd_level(dd_regular(b));
    uint32_t level = la < lb ? la : lb;
    const CddLevel& lv = g.levels[level];
    if (lv.type == 1) {
        auto side = [level](CddNode* v, bool high) {
            if (cdd_level(dd_regular(v)) != level)
                return v;
            CddBoolNode* n = cdd_bool(dd_regular(v));
            return cdd_xor(high ? n->high : n->low, dd_isComplement(v));
        };
        CddHeld low(applyReduceRec(graph, side(a, false), side(b, false), op));
        if (!low.get())
            return nullptr;
        CddNode* high = applyReduceRec(graph, side(a, true), side(b, true), op);
        return high ? dd_makeBoolNode(static_cast<int>(level), low.get(), high) : nullptr;
    }
    // The merged intervals, kept by index: the lists grow in the recursion.
    CddIntervals ia(a, level), ib(b, level);
    size_t base = graph.merged.size();
    for (int ka = 0, kb = 0;;) {
        RawBound ua = ia.bound(ka), ub = ib.bound(kb);
        RawBound at = ua < ub ? ua : ub;
        graph.merged.push_back(CddPair{ia.child(ka), at, 0});
        graph.mergedB.push_back(ib.child(kb));
        if (at == CDD_INFINITY)
            break;
        if (ua == at)
            ++ka;
        if (ub == at)
            ++kb;
    }
    int n = static_cast<int>(graph.merged.size() - base);
    CddNode* r = reduceNode(
        graph, static_cast<int>(level), lv.i, lv.j, n, [&](int k) { return graph.merged[base + k].bound; },
        [&](int k) {
            CddNode* ca = graph.merged[base + k].child;
            CddNode* cb = graph.mergedB[base + k];
            return applyReduceRec(graph, ca, cb, op);
        },
        [](int) { return static_cast<CddNode*>(nullptr); }, nullptr);
    graph.merged.resize(base);
    graph.mergedB.resize(base);
    return r;
}

}  // namespace

CddNode* dd_reduce(CddNode* x)
{
    if (!x)
        return nullptr;
    size_t stackTop = g.stack.size;
    try {
        ConstraintGraph graph(g.clockCount);
        return reduceRec(graph, x);
    } catch (const std::bad_alloc&) {
        g.stack.size = stackTop;
        cdd_outOfMemory();
        return nullptr;
    }
}

CddNode* dd_applyReduce(CddNode* a, CddNode* b, int op)
{
    if (!a || !b)
        return nullptr;
    g.errorStatus = 0;
    size_t stackTop = g.stack.size;
    CddNode* r;
    try {
        ConstraintGraph graph(g.clockCount);
        r = applyReduceRec(graph, a, b, op);
    } catch (const std::bad_alloc&) {
        g.stack.size = stackTop;
        cdd_outOfMemory();
        r = nullptr;
    }
    if (g.errorStatus != 0) {
        dd_reportError(g.errorStatus);
        g.errorStatus = 0;
        return nullptr;
    }
    return r;
}
