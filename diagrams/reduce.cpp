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
class ConstraintGraph
{
public:
    // Clock c is vertex c. Index n_ is the sentinel of two circular lists: the relaxation queue
    // and the preorder tree list. Every potential starts at 0.
    explicit ConstraintGraph(int clocks)
        : n_(clocks), value_(clocks, 0), strict_(clocks, 0), edges_(clocks), qNext_(clocks + 1), qPrev_(clocks + 1),
          queued_(clocks, 0), tNext_(clocks + 1), tPrev_(clocks + 1), depth_(clocks, 0), inTree_(clocks, 0)
    {
        qNext_[n_] = qPrev_[n_] = n_;
    }

    void addEdge(int i, int j, RawBound b)
    {
        edges_[i].push_back(Edge{j, b});
        // Only a source whose new edge the current potentials violate is queued. Every unqueued
        // clock therefore satisfies all its edges, which lets feasible answer at once when the
        // queue is empty.
        if (!queued_[i] && improves(i, j, b))
            enqueue(i);
    }

    // Pops the clock's last edge, so each clock's edges must come off in reverse order of adding.
    // A removal cannot violate the potentials, so the queue is left alone.
    void removeEdge(int i) { edges_[i].pop_back(); }

    bool feasible()
    {
        // Nothing queued: every edge is satisfied by the potentials.
        if (qNext_[n_] == n_)
            return true;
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
                // f's old subtree is the run after f in preorder with greater depth. Its clocks
                // leave both tree and queue, because f's new value will reach them again. Meeting
                // a there means f already reaches a through tree links, and a now lowers f: a
                // cycle that keeps lowering potentials, so the constraints are infeasible.
                if (inTree_[f]) {
                    for (int x = tNext_[f]; x != n_ && depth_[x] > depth_[f];) {
                        if (x == a) {
                            // Requeues every clock that still has a violated edge, which restores
                            // the queue rule after the relaxation stopped partway.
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

    // Shared by all fused frames. Each frame appends its merged intervals at its mergedBase and
    // truncates back to it when it finishes, so the innermost frame's entries are at the end.
    std::vector<CddPair> merged;    // merged intervals of apply-reduce: child a, bound
    std::vector<CddNode*> mergedB;  // and child b

private:
    struct Edge
    {
        int target;
        RawBound weight;
    };

    bool improves(int a, int f, RawBound w) const
    {
        // A weight at or past CDD_INFINITY is no constraint. Potentials compare by value first,
        // then by more strict edges: with both potentials at 0, an even weight 0 still improves f,
        // because it adds one strict edge.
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
    // No lower end means no edge. Otherwise the raw bound is negated around 1: lower 7 gives
    // weight -6, which flips the low bit so that a non-strict end becomes a strict edge. A result
    // past infinity is clamped, so improves ignores it.
    if (lower == CDD_NO_LOWER)
        return CDD_INFINITY;
    int64_t w = 1 - static_cast<int64_t>(lower);
    return w >= CDD_INFINITY ? CDD_INFINITY : static_cast<RawBound>(w);
}

// The walk of reduce and of apply-reduce.  Diagrams over many clocks are
// deep, so the walk keeps its frames on the heap; the constraints of the
// current path are added to the graph around each child's walk.
class ReduceWalk
{
public:
    ReduceWalk(ConstraintGraph& graph, int op) : graph_(graph), op_(op) {}
    ~ReduceWalk() { frames_.release(); }

    // A root that needs no frame is answered at once. Otherwise run steps frames until the root's
    // frame finishes, and ret_ carries each finished frame's result to its caller, null on
    // failure.
    CddNode* reduce(CddNode* x) { return run(callReduce(x)); }
    CddNode* applyReduce(CddNode* a, CddNode* b) { return run(callFused(a, b)); }

private:
    enum State { BoolStart, BoolLow, BoolHigh, DiffStart, DiffTail, DiffFirstChild, DiffLoop, DiffChild, DiffFinal };

    struct Frame
    {
        CddNode* x;  // reduce: the value reduced; apply-reduce: unused
        CddNode* a;  // apply-reduce: the operands in cache order
        CddNode* b;
        CddNode* held;  // a cache hit protected while it is reduced
        bool fused;
        bool merged;  // apply-reduce at a clock-difference level: owns merged entries
        int level, i, j, n;
        State state;
        int k;
        CddNode* low;
        CddNode* last;
        bool dc;
        bool changed;
        bool bounded;
        RawBound lower;
        size_t base;
        size_t mergedBase;
    };

    Frame& top() { return frames_.data[frames_.size - 1]; }

    bool push(const Frame& f)
    {
        if (frames_.push(f))
            return true;
        cdd_outOfMemory();
        ret_ = nullptr;
        return false;
    }

    // Each call answers true with ret_ set when no frame was needed.
    bool callReduce(CddNode* x, CddNode* held = nullptr)
    {
        CddNode* r = dd_regular(x);
        // The terminal, complemented or not, is already reduced. A held count is dropped here
        // because no frame will own it.
        if (r == &cdd_terminal) {
            ret_ = x;
            if (held)
                cdd_unref(held);
            return true;
        }
        int level = static_cast<int>(cdd_level(r));
        const CddLevel& lv = g.levels[level];
        Frame f{};
        f.x = x;
        f.held = held;
        f.level = level;
        f.i = lv.i;
        f.j = lv.j;
        // Boolean levels (type 1) walk both sides. Clock-difference levels walk their pairs, with
        // n set to the pair count.
        f.state = lv.type == 1 ? BoolStart : DiffStart;
        f.n = lv.type == 1 ? 0 : cdd_pairCount(r);
        if (!push(f)) {
            if (held)
                cdd_unref(held);
            return true;
        }
        return false;
    }

    bool callFused(CddNode* a, CddNode* b)
    {
        if (CddNode* t = cdd_applyTerminal(a, b, op_))
            return callReduce(t);
        if (cdd_key(a) > cdd_key(b))
            std::swap(a, b);
        CddCacheEntry& e = cdd_applySlot(a, b, op_);
        if (e.a == a && e.b == b && e.op == static_cast<uintptr_t>(op_)) {
            // The cache is only read: a hit is reduced under the path.
            cdd_useFound(e.result);
            // The hit gets a count and is handed to the reduce call as held, which drops it when
            // its frame finishes, or at once when no frame is needed.
            cdd_ref(e.result);
            return callReduce(e.result, e.result);
        }
        uint32_t la = cdd_level(dd_regular(a)), lb = cdd_level(dd_regular(b));
        uint32_t level = la < lb ? la : lb;
        const CddLevel& lv = g.levels[level];
        Frame f{};
        f.a = a;
        f.b = b;
        f.fused = true;
        f.level = static_cast<int>(level);
        f.i = lv.i;
        f.j = lv.j;
        f.state = lv.type == 1 ? BoolStart : DiffStart;
        if (lv.type != 1) {
            // The merged intervals, kept by index: the lists grow in the walk.
            CddIntervals ia(a, level), ib(b, level);
            f.mergedBase = graph_.merged.size();
            // Merges both interval lists at the union of their bounds. For example, a with bounds
            // 2, 5, infinity and b with 5, infinity give 2 (a0,b0), 5 (a1,b0), infinity (a2,b1).
            for (int ka = 0, kb = 0;;) {
                RawBound ua = ia.bound(ka), ub = ib.bound(kb);
                RawBound at = ua < ub ? ua : ub;
                graph_.merged.push_back(CddPair{ia.child(ka), at, 0});
                graph_.mergedB.push_back(ib.child(kb));
                if (at == CDD_INFINITY)
                    break;
                if (ua == at)
                    ++ka;
                if (ub == at)
                    ++kb;
            }
            f.n = static_cast<int>(graph_.merged.size() - f.mergedBase);
            f.merged = true;
        }
        if (!push(f)) {
            if (f.merged) {
                graph_.merged.resize(f.mergedBase);
                graph_.mergedB.resize(f.mergedBase);
            }
            return true;
        }
        return false;
    }

    void finish(CddNode* r)
    {
        Frame& f = top();
        if (f.held)
            cdd_unref(f.held);
        if (f.merged) {
            graph_.merged.resize(f.mergedBase);
            graph_.mergedB.resize(f.mergedBase);
        }
        --frames_.size;
        ret_ = r;
    }

    RawBound bound(const Frame& f, int k) const
    {
        if (f.fused)
            return graph_.merged[f.mergedBase + k].bound;
        return cdd_pairs(dd_regular(f.x))[k].bound;
    }

    // The child of interval k as it stands (null for apply-reduce, whose
    // results are always built).
    CddNode* original(const Frame& f, int k) const
    {
        if (f.fused)
            return nullptr;
        return cdd_xor(cdd_pairs(dd_regular(f.x))[k].child, dd_isComplement(f.x));
    }

    bool callChild(const Frame& f, int k)
    {
        if (f.fused)
            return callFused(graph_.merged[f.mergedBase + k].child, graph_.mergedB[f.mergedBase + k]);
        return callReduce(original(f, k));
    }

    bool callSide(const Frame& f, bool high)
    {
        if (f.fused) {
            auto side = [&](CddNode* v) {
                // An operand on another level does not split here and goes to both sides
                // unchanged. A node's child keeps the operand's complement bit.
                if (static_cast<int>(cdd_level(dd_regular(v))) != f.level)
                    return v;
                CddBoolNode* n = cdd_bool(dd_regular(v));
                return cdd_xor(high ? n->high : n->low, dd_isComplement(v));
            };
            return callFused(side(f.a), side(f.b));
        }
        CddBoolNode* n = cdd_bool(dd_regular(f.x));
        return callReduce(cdd_xor(high ? n->high : n->low, dd_isComplement(f.x)));
    }

    void unwind(size_t base)
    {
        for (size_t s = base; s < g.stack.size; ++s)
            cdd_unref(g.stack.data[s].child);
        g.stack.size = base;
    }

    bool emit(Frame& f, RawBound upper)
    {
        // The run's child is pushed relative to the first child's complement dc, so the first pair
        // is regular and dc is applied to the built node. The count held on last passes to the
        // stack entry.
        if (g.stack.push(CddPair{cdd_xor(f.last, f.dc), upper, 0}))
            return true;
        // On failure, every count the frame holds is released and the error status is set. The
        // caller then finishes the frame with null.
        cdd_unref(f.last);
        unwind(f.base);
        cdd_outOfMemory();
        return false;
    }

    CddNode* run(bool immediate)
    {
        if (immediate)
            return ret_;
        while (frames_.size > 0)
            step();
        return ret_;
    }

    // Advances the top frame until it finishes or calls a child that needs
    // a frame of its own.
    void step()
    {
        // f is re-read in each state after a call, because a child that needed a frame may have
        // moved the frame array. When that child finishes, step re-enters here at the saved state
        // with the child's result in ret_.
        Frame* f = &top();
        switch (f->state) {
        case BoolStart:
            f->state = BoolLow;
            if (!callSide(*f, false))
                return;
            [[fallthrough]];
        case BoolLow:
            f = &top();
            if (!ret_)
                return finish(nullptr);
            f->low = ret_;
            // The low result is counted so that it survives the high side's walk. The count is
            // dropped once the node is built.
            cdd_ref(ret_);
            f->state = BoolHigh;
            if (!callSide(*f, true))
                return;
            [[fallthrough]];
        case BoolHigh: {
            f = &top();
            CddNode* r = ret_ ? dd_makeBoolNode(f->level, f->low, ret_) : nullptr;
            cdd_unref(f->low);
            return finish(r);
        }
        case DiffStart:
            f->changed = f->fused;
            for (f->k = 0;; ++f->k) {
                // Only the last, unbounded interval is left, so the node collapses to that child's
                // reduced value, returned as it is.
                if (f->k >= f->n - 1) {
                    f->state = DiffTail;
                    if (!callChild(*f, f->n - 1))
                        return;
                    return finish(ret_);
                }
                // Finds the first interval whose upper bound, added as x_i - x_j against the
                // path's constraints, keeps them feasible. Each infeasible interval is dropped.
                graph_.addEdge(f->i, f->j, bound(*f, f->k));
                if (graph_.feasible())
                    break;
                graph_.removeEdge(f->i);
                f->changed = true;
                if (f->k + 1 == f->n - 1) {
                    // Every lower interval is impossible.
                    f->state = DiffTail;
                    if (!callChild(*f, f->n - 1))
                        return;
                    return finish(ret_);
                }
            }
            f->state = DiffFirstChild;
            if (!callChild(*f, f->k))
                return;
            [[fallthrough]];
        case DiffFirstChild:
            f = &top();
            graph_.removeEdge(f->i);
            if (!ret_)
                return finish(nullptr);
            if (ret_ != original(*f, f->k))
                f->changed = true;
            f->dc = dd_isComplement(ret_);
            f->base = g.stack.size;
            cdd_ref(ret_);
            f->last = ret_;
            ++f->k;
            f->state = DiffLoop;
            [[fallthrough]];
        case DiffLoop:
            f = &top();
            if (f->k < f->n) {
                f->lower = bound(*f, f->k - 1);
                // Each later interval adds its lower end, the complement of interval k-1's bound,
                // as an edge from j to i. When that is infeasible, the remaining intervals are
                // skipped and DiffFinal closes the current run at infinity.
                graph_.addEdge(f->j, f->i, lowerWeight(f->lower));
                if (!graph_.feasible()) {
                    // Every higher interval is impossible.
                    graph_.removeEdge(f->j);
                    f->changed = true;
                } else {
                    RawBound upper = bound(*f, f->k);
                    f->bounded = upper != CDD_INFINITY;
                    if (f->bounded)
                        graph_.addEdge(f->i, f->j, upper);
                    f->state = DiffChild;
                    if (!callChild(*f, f->k))
                        return;
                    return afterChild();
                }
            }
            f->state = DiffFinal;
            [[fallthrough]];
        case DiffFinal: {
            f = &top();
            if (!emit(*f, CDD_INFINITY))
                return finish(nullptr);
            // Nothing changed, so the stacked runs are discarded and the original value is
            // returned with its complement bit.
            if (!f->changed) {
                unwind(f->base);
                return finish(f->x);
            }
            // dd_makeNode gets the regular pairs, and dc puts the first child's complement back on
            // the result, which is null if building failed.
            CddNode* node = dd_makeNode(f->level, g.stack.data + f->base, static_cast<int>(g.stack.size - f->base));
            bool dc = f->dc;
            unwind(f->base);
            return finish(node ? cdd_xor(node, dc) : nullptr);
        }
        case DiffChild:
            return afterChild();
        case DiffTail:
            return finish(ret_);
        }
    }

    void afterChild()
    {
        Frame* f = &top();
        // Edges come off in reverse order: first the upper bound from i, then the lower end from
        // j. Each is the last edge of its clock.
        if (f->bounded)
            graph_.removeEdge(f->i);
        graph_.removeEdge(f->j);
        if (!ret_) {
            cdd_unref(f->last);
            unwind(f->base);
            return finish(nullptr);
        }
        if (ret_ != original(*f, f->k))
            f->changed = true;
        // Equal neighbouring children merge. A new run starts only when the child differs, closing
        // the previous run at interval k-1's bound. For example, children A, A, B with bounds 2,
        // 5, infinity give A up to 5 and B to infinity.
        if (ret_ != f->last) {
            if (!emit(*f, f->lower))
                return finish(nullptr);
            cdd_ref(ret_);
            f->last = ret_;
        }
        ++f->k;
        f->state = DiffLoop;
    }

    ConstraintGraph& graph_;
    int op_;
    CddVector<Frame> frames_;
    CddNode* ret_ = nullptr;
};

}  // namespace

CddNode* dd_reduce(CddNode* x)
{
    if (!x)
        return nullptr;
    size_t stackTop = g.stack.size;
    // The constraint graph's std::vector growth throws bad_alloc. That failure truncates the
    // node-building stack to its start and sets the error status, like the package's own failures.
    try {
        ConstraintGraph graph(g.clockCount);
        ReduceWalk walk(graph, CddOp::And);
        return walk.reduce(x);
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
    // The status is cleared first so that only failures within this call are reported. After
    // reporting it is cleared again, and the call returns null.
    g.errorStatus = 0;
    size_t stackTop = g.stack.size;
    CddNode* r;
    try {
        ConstraintGraph graph(g.clockCount);
        ReduceWalk walk(graph, op);
        r = walk.applyReduce(a, b);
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
