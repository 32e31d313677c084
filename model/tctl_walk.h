// The walks over the connectives of a formula that the formula classes
// (tctl.cpp), the normal forms (tctl_normalform.cpp) and the ordered split
// (tctl_ordersplit.cpp) share: the operands of a connective, and a post-order
// walk with explicit stacks, however long the formula's chains.  Only those
// files include it.
#ifndef MODEL_TCTL_WALK_H
#define MODEL_TCTL_WALK_H

#include <utility>
#include <vector>

#include "model/tctl.h"

namespace tctlwalk {

// The operands of a connective (either may be empty in a leads-to pair);
// false for every other formula.
inline bool operands(TCTLExpression* e, TCTLExpression*& l, TCTLExpression*& r)
{
    // By kind: the walks ask for every node of a long property.
    const TCTLKind kind = e->getKind();
    if (kind == TCTL_AND) {
        auto* a = static_cast<AndExpr*>(e);
        l = a->left.get();
        r = a->right.get();
        return true;
    }
    if (kind == TCTL_OR) {
        auto* o = static_cast<OrExpr*>(e);
        l = o->left.get();
        r = o->right.get();
        return true;
    }
    return false;
}

// Post-order over the connectives below root, with an explicit stack: leaf
// for every other formula (also an empty operand), join for each
// connective after its operands.  The results travel on a value stack; the
// right operand is walked first when rightFirst holds.
template <class Value, class Leaf, class Join>
Value postOrder(TCTLExpression* root, bool rightFirst, Leaf leaf, Join join)
{
    struct Frame
    {
        TCTLExpression* e;
        bool joined;
    };
    std::vector<Frame> work{{root, false}};
    std::vector<Value> values;
    while (!work.empty()) {
        Frame f = work.back();
        work.pop_back();
        TCTLExpression* l = nullptr;
        TCTLExpression* r = nullptr;
        if (f.e == nullptr || !operands(f.e, l, r)) {
            values.push_back(leaf(f.e));
            continue;
        }
        if (f.joined) {
            // Joined where they stand, the result put in the first one's
            // place: no value is moved out only to be destroyed.
            auto&& second = values.back();
            auto&& first = values[values.size() - 2];
            // first and second in walking order: give them back as left, right.
            Value joined = rightFirst ? join(f.e, std::move(second), std::move(first))
                                      : join(f.e, std::move(first), std::move(second));
            values.pop_back();
            values.back() = std::move(joined);
            continue;
        }
        work.push_back({f.e, true});
        work.push_back({rightFirst ? l : r, false});
        work.push_back({rightFirst ? r : l, false});
    }
    return std::move(values.back());
}

}  // namespace tctlwalk

#endif
