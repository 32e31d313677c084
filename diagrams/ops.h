// Internals shared by the diagram operations.
#pragma once

#include "diagrams/store.h"

// A plain count protection of an intermediate result inside the package.
class CddHeld
{
public:
    explicit CddHeld(CddNode* p = nullptr) : p_(p)
    {
        if (p_)
            cdd_ref(p_);
    }
    ~CddHeld()
    {
        if (p_)
            cdd_unref(p_);
    }
    CddHeld(const CddHeld&) = delete;
    CddHeld& operator=(const CddHeld&) = delete;

    void set(CddNode* p)
    {
        if (p)
            cdd_ref(p);
        if (p_)
            cdd_unref(p_);
        p_ = p;
    }
    CddNode* get() const { return p_; }

private:
    CddNode* p_;
};

// The intervals of a value at a clock-difference level: its own pairs when
// it lives on that level, else the single interval up to infinity.
struct CddIntervals
{
    const CddPair* pairs = nullptr;
    int n = 1;
    bool complement = false;
    CddNode* whole = nullptr;

    CddIntervals(CddNode* value, uint32_t level)
    {
        CddNode* r = dd_regular(value);
        if (cdd_level(r) == level) {
            pairs = cdd_pairs(r);
            n = cdd_pairCount(r);
            complement = dd_isComplement(value);
        } else {
            whole = value;
        }
    }
    CddNode* child(int k) const { return pairs ? cdd_xor(pairs[k].child, complement) : whole; }
    RawBound bound(int k) const { return pairs ? pairs[k].bound : CDD_INFINITY; }
};

// The apply recursion with the operation given explicitly.
CddNode* cdd_applyRec(CddNode* a, CddNode* b, int op);
// The terminal rules of apply: answers the result, or null when the
// operands need the recursion.
CddNode* cdd_applyTerminal(CddNode* a, CddNode* b, int op);
// The apply cache slot of an ordered operand pair.
CddCacheEntry& cdd_applySlot(CddNode* a, CddNode* b, int op);
// A node whose first child may be complemented: stored with all children
// complemented, handed out with the complement bit.
CddNode* cdd_makeNormalised(int level, CddPair* pairs, int n);
inline CddNode* cdd_or(CddNode* a, CddNode* b)
{
    CddNode* r = dd_apply(dd_not(a), dd_not(b), CddOp::And);
    return r ? dd_not(r) : nullptr;
}
