// The apply walk over two diagrams.  Diagrams over many clocks are deep (one
// level per clock pair), so the walk keeps its frames on the heap instead of
// recursing on the call stack.
#include <utility>

#include "diagrams/ops.h"

namespace {

CddPackage& g = cdd_package;

// One pending pair of operands in the walk; state tells where to resume once the result of a child
// pair arrives in ret.
struct ApplyFrame
{
    CddNode* a;  // operands in cache order
    CddNode* b;
    uint32_t level;
    int state;
    CddNode* low;   // boolean level: the protected low result
    CddNode* last;  // clock-difference level: the protected current child
    bool mc;        // complement bit of the first child
    // ka and kb index the current interval of each operand at a clock-difference level; at is the
    // upper bound of the interval whose child is being computed.
    int ka, kb;
    RawBound at;
    size_t base;  // node-building stack top at entry
};

enum { BoolStart, BoolLow, BoolHigh, DiffStart, DiffFirst, DiffNext, DiffChild };

// An operand whose top level is not this one is the same on both sides; otherwise the answer is
// its low or high child, with the operand's complement bit applied.
CddNode* boolSide(CddNode* v, uint32_t level, bool high)
{
    if (cdd_level(dd_regular(v)) != level)
        return v;
    CddBoolNode* n = cdd_bool(dd_regular(v));
    return cdd_xor(high ? n->high : n->low, dd_isComplement(v));
}

}  // namespace

// Answers results that follow from identities alone, or nullptr when the operands must be split:
// for example, a AND NOT a is dd_false and a XOR dd_true is NOT a.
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

CddNode* cdd_applyRec(CddNode* a0, CddNode* b0, int op)
{
    CddVector<ApplyFrame> frames;
    CddNode* ret = nullptr;
    // Answers true with ret set when (a, b) needs no frame of its own.
    auto call = [&](CddNode* a, CddNode* b) {
        if (CddNode* t = cdd_applyTerminal(a, b, op)) {
            ret = t;
            return true;
        }
        // Both operations are symmetric, so ordering the operands by key lets (a, b) and (b, a)
        // share one cache slot.
        if (cdd_key(a) > cdd_key(b))
            std::swap(a, b);
        CddCacheEntry& e = cdd_applySlot(a, b, op);
        if (e.a == a && e.b == b && e.op == static_cast<uintptr_t>(op)) {
            cdd_useFound(e.result);
            ret = e.result;
            return true;
        }
        uint32_t la = cdd_level(dd_regular(a)), lb = cdd_level(dd_regular(b));
        // The split happens at the smaller level of the two; terminals report level 0xfffff, so a
        // terminal operand never sets it.
        uint32_t level = la < lb ? la : lb;
        int state = g.levels[level].type == 1 ? BoolStart : DiffStart;
        // A failed push is reported and answered as a finished call with a null result, which
        // every waiting frame passes upward.
        if (!frames.push(ApplyFrame{a, b, level, state, nullptr, nullptr, false, 0, 0, 0, 0})) {
            cdd_outOfMemory();
            ret = nullptr;
            return true;
        }
        return false;
    };
    // Ends the top frame with result r.
    auto finish = [&](CddNode* r) {
        ApplyFrame& f = frames.data[frames.size - 1];
        if (r)
            cdd_cacheStore(g.applyCache, g.applyUse, cdd_applySlot(f.a, f.b, op),
                           CddCacheEntry{r, f.a, f.b, static_cast<uintptr_t>(op)});
        --frames.size;
        ret = r;
    };
    auto unwind = [&](size_t base) {
        for (size_t k = base; k < g.stack.size; ++k)
            cdd_unref(g.stack.data[k].child);
        g.stack.size = base;
    };

    if (call(a0, b0)) {
        frames.release();
        return ret;
    }
    while (frames.size > 0) {
        // call may push onto frames and grow it, so f is fetched again after every call before it
        // is used.
        ApplyFrame* f = &frames.data[frames.size - 1];
        switch (f->state) {
        case BoolStart:
            // The state is set before the call. When the child frame finishes, the loop resumes
            // here; when call answers at once, control falls through with ret set.
            f->state = BoolLow;
            if (!call(boolSide(f->a, f->level, false), boolSide(f->b, f->level, false)))
                continue;
            [[fallthrough]];
        case BoolLow:
            f = &frames.data[frames.size - 1];
            if (!ret) {
                finish(nullptr);
                continue;
            }
            f->low = ret;
            // The low result is referenced so that it survives the node making on the high side;
            // the reference is dropped once the boolean node is made or has failed.
            cdd_ref(ret);
            f->state = BoolHigh;
            if (!call(boolSide(f->a, f->level, true), boolSide(f->b, f->level, true)))
                continue;
            [[fallthrough]];
        case BoolHigh: {
            f = &frames.data[frames.size - 1];
            CddNode* r = ret ? dd_makeBoolNode(static_cast<int>(f->level), f->low, ret) : nullptr;
            cdd_unref(f->low);
            finish(r);
            continue;
        }
        case DiffStart: {
            f->state = DiffFirst;
            f->base = g.stack.size;
            CddIntervals ia(f->a, f->level), ib(f->b, f->level);
            if (!call(ia.child(0), ib.child(0)))
                continue;
        }
            [[fallthrough]];
        case DiffFirst:
            f = &frames.data[frames.size - 1];
            if (!ret) {
                finish(nullptr);
                continue;
            }
            cdd_ref(ret);
            f->last = ret;
            // Pairs are stored with this bit applied and the finished node gets it again, so the
            // first stored child is never complemented.
            f->mc = dd_isComplement(ret);
            f->state = DiffNext;
            [[fallthrough]];
        case DiffNext: {
            CddIntervals ia(f->a, f->level), ib(f->b, f->level);
            // A merge of the two interval lists: the next bound is the smaller current one, and
            // each operand ending there moves on. With bounds 3, ∞ in a and 5, ∞ in b, children
            // are taken for (a0, b0), (a1, b0) and (a1, b1), cut at 3, 5 and ∞.
            RawBound ua = ia.bound(f->ka), ub = ib.bound(f->kb);
            RawBound at = ua < ub ? ua : ub;
            // Both lists are exhausted, so the last child closes the node with CDD_INFINITY;
            // unwind then drops the stack references and pops this frame's pairs.
            if (at == CDD_INFINITY) {
                CddNode* node = nullptr;
                if (g.stack.push(CddPair{cdd_xor(f->last, f->mc), CDD_INFINITY, 0}))
                    node = dd_makeNode(static_cast<int>(f->level), g.stack.data + f->base,
                                       static_cast<int>(g.stack.size - f->base));
                else {
                    cdd_unref(f->last);
                    cdd_outOfMemory();
                }
                unwind(f->base);
                finish(node ? cdd_xor(node, f->mc) : nullptr);
                continue;
            }
            if (ua == at)
                ++f->ka;
            if (ub == at)
                ++f->kb;
            f->at = at;
            f->state = DiffChild;
            if (!call(ia.child(f->ka), ib.child(f->kb)))
                continue;
        }
            [[fallthrough]];
        case DiffChild:
            f = &frames.data[frames.size - 1];
            if (!ret) {
                cdd_unref(f->last);
                unwind(f->base);
                finish(nullptr);
                continue;
            }
            // An equal child only extends the current interval, so a pair is emitted only on a
            // change; the reference on last passes to the pushed pair, which unwind later
            // releases.
            if (ret != f->last) {
                if (!g.stack.push(CddPair{cdd_xor(f->last, f->mc), f->at, 0})) {
                    cdd_unref(f->last);
                    unwind(f->base);
                    cdd_outOfMemory();
                    finish(nullptr);
                    continue;
                }
                cdd_ref(ret);
                f->last = ret;
            }
            f->state = DiffNext;
            continue;
        }
    }
    frames.release();
    return ret;
}
