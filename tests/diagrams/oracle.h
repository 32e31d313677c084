// An oracle for diagrams: evaluation at a valuation on a grid of doubled
// integers (so strict and non-strict bounds differ at the grid points),
// random zones, and a feasibility test for the paths of a diagram.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "diagrams/cdd.h"
#include "diagrams/handle.h"
#include "zones/dbm.h"

namespace oracle {

using Point = std::vector<int>;  // doubled clock values, point[0] = 0
using Matrix = std::vector<RawBound>;

// Whether the doubled difference v lies within the bound b.
inline bool within(int v, RawBound b)
{
    if (b == ZONE_INFINITY)
        return true;
    int c = b >> 1;
    return (b & 1) ? v <= 2 * c : v < 2 * c;
}

inline bool evaluate(CddNode* x, const Point& p, const std::vector<int>& booleans = {})
{
    while (!dd_isTerminal(x)) {
        bool c = dd_isComplement(x);
        const CddLevel* lv = dd_getLevel(dd_nodeLevel(x));
        if (lv->type == 1) {
            x = booleans.at(dd_nodeLevel(x)) ? dd_highChild(x) : dd_lowChild(x);
        } else {
            int n = 0;
            const CddPair* pairs = dd_nodePairs(x, &n);
            int v = p[lv->i] - p[lv->j];
            int k = 0;
            while (!within(v, pairs[k].bound))
                ++k;
            x = pairs[k].child;
        }
        if (c)
            x = dd_not(x);
    }
    return x == dd_true;
}

inline bool inZone(const Matrix& z, uint32_t dim, const Point& p)
{
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j)
            if (i != j && !within(p[i] - p[j], z[i * dim + j]))
                return false;
    return true;
}

// Every point with clock values 0, 1/2, ..., top/2.
inline void forEachPoint(uint32_t dim, int top, const std::function<void(const Point&)>& f)
{
    Point p(dim, 0);
    for (;;) {
        f(p);
        uint32_t k = 1;
        while (k < dim && p[k] == top)
            p[k++] = 0;
        if (k >= dim)
            return;
        ++p[k];
    }
}

// A random closed non-empty zone with constants in -4..6.
inline Matrix randomZone(std::mt19937& rng, uint32_t dim)
{
    for (;;) {
        Matrix z(dim * dim);
        zone_init(z.data(), dim);
        int constraints = 1 + static_cast<int>(rng() % (2 * dim));
        bool ok = true;
        for (int c = 0; c < constraints && ok; ++c) {
            uint32_t i = rng() % dim, j = rng() % dim;
            if (i == j)
                continue;
            int value = static_cast<int>(rng() % 11) - 4;
            ok = zone_constrain(z.data(), dim, i, j, 2 * value + static_cast<int>(rng() % 2));
        }
        if (ok)
            return z;
    }
}

// The diagram of a zone built by conjunction of its entries.
inline CddHandle zoneByIntervals(const Matrix& z, uint32_t dim)
{
    CddHandle r(dd_true);
    for (uint32_t i = 0; i < dim; ++i)
        for (uint32_t j = 0; j < dim; ++j)
            if (i != j && z[i * dim + j] != ZONE_INFINITY) {
                CddHandle b(dd_pairBound(static_cast<int>(i), static_cast<int>(j), z[i * dim + j]));
                r = dd_apply(r, b, CddOp::And);
            }
    return r;
}

// Calls f with the constraints (as a matrix over free clocks) of every path
// to dd_true.
inline void forEachTruePath(CddNode* x, uint32_t dim, const std::function<void(const Matrix&)>& f)
{
    Matrix m(dim * dim, ZONE_INFINITY);
    for (uint32_t i = 0; i < dim; ++i)
        m[i * dim + i] = ZONE_ZERO_BOUND;
    std::function<void(CddNode*, Matrix)> walk = [&](CddNode* v, Matrix cur) {
        if (dd_isTerminal(v)) {
            if (v == dd_true)
                f(cur);
            return;
        }
        bool c = dd_isComplement(v);
        const CddLevel* lv = dd_getLevel(dd_nodeLevel(v));
        if (lv->type == 1) {
            walk(c ? dd_not(dd_lowChild(v)) : dd_lowChild(v), cur);
            walk(c ? dd_not(dd_highChild(v)) : dd_highChild(v), cur);
            return;
        }
        int n = 0;
        const CddPair* pairs = dd_nodePairs(v, &n);
        RawBound lower = CDD_NO_LOWER;
        for (int k = 0; k < n; ++k) {
            Matrix next = cur;
            uint32_t i = static_cast<uint32_t>(lv->i), j = static_cast<uint32_t>(lv->j);
            if (pairs[k].bound < next[i * dim + j])
                next[i * dim + j] = pairs[k].bound;
            if (lower != CDD_NO_LOWER && 1 - lower < next[j * dim + i])
                next[j * dim + i] = 1 - lower;
            walk(c ? dd_not(pairs[k].child) : pairs[k].child, next);
            lower = pairs[k].bound;
        }
    };
    walk(x, m);
}

// Every path of x, to either terminal, is feasible.
inline bool allPathsFeasible(CddNode* x, uint32_t dim)
{
    bool ok = true;
    auto check = [&](const Matrix& m) {
        Matrix copy = m;
        if (!zone_close(copy.data(), dim))
            ok = false;
    };
    forEachTruePath(x, dim, check);
    forEachTruePath(dd_not(x), dim, check);
    return ok;
}

}  // namespace oracle
