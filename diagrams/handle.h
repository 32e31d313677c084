// The counted value through which code outside the package holds a diagram:
// it owns one reference to its node, so the diagram survives collections and
// is released when the handle goes away.
#pragma once

#include <cstdint>

#include "diagrams/cdd.h"

class CddHandle
{
public:
    CddHandle() : node_(nullptr) {}
    CddHandle(const CddHandle& other);
    CddHandle(CddHandle&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    // Takes a package answer; a null answer (memory ran out) raises
    // std::bad_alloc instead of making a handle that holds nothing.
    CddHandle(CddNode* node);
    // The diagram of a closed zone.
    CddHandle(const RawBound* dbm, uint32_t dim);
    ~CddHandle();

    // Take the new reference before the old one is given up, so assigning a
    // handle on a part of the held diagram is safe.  Assigning a null package
    // answer raises std::bad_alloc; assigning a null handle empties this one.
    CddHandle operator=(const CddHandle& other);
    CddHandle operator=(CddNode* node);

    CddNode* get() const { return node_; }
    operator CddNode*() const { return node_; }

private:
    void assign(CddNode* node);

    CddNode* node_;
};
