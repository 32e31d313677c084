/*
 * CddHandle holds one reference on a diagram node, taken on construction or assignment and given
 * back through dd_release when dropped; a null node from an operation becomes std::bad_alloc.
 */
#include "diagrams/handle.h"

#include <new>

#include "diagrams/store.h"

namespace {

// A node found again after its release is revived before it is counted.
void take(CddNode* p)
{
    CddNode* n = dd_regular(p);
    if (cdd_isDead(n))
        cdd_revive(n);
    cdd_ref(n);
}

CddNode* checked(CddNode* node)
{
    if (!node)
        throw std::bad_alloc();
    return node;
}

}  // namespace

CddHandle::CddHandle(const CddHandle& other) : node_(other.node_)
{
    if (node_)
        take(node_);
}

CddHandle::CddHandle(CddNode* node) : node_(checked(node))
{
    take(node_);
}

CddHandle::~CddHandle()
{
    if (node_)
        dd_release(node_);
}

CddHandle CddHandle::operator=(const CddHandle& other)
{
    assign(other.node_);
    return *this;
}

CddHandle CddHandle::operator=(CddNode* node)
{
    assign(checked(node));
    return *this;
}

void CddHandle::assign(CddNode* node)
{
    // Taking the new node before releasing the old keeps alive a node that only the old one held.
    if (node != node_) {
        if (node)
            take(node);
        CddNode* old = node_;
        node_ = node;
        if (old)
            dd_release(old);
    }
}
