#include "engine/lists/zoneindex.h"

#include <algorithm>

#include "model/errors.h"
#include "zones/dbm.h"

ZoneDominanceIndex::ZoneDominanceIndex(const std::vector<Difference>& chosen) : differences(chosen)
{
    if (differences.empty() || differences.size() > maxDifferences)
        throw Bug("A zone index takes one to sixteen clock differences");
    for (const Difference& d : differences) {
        if (d.first == d.second)
            throw Bug("A zone index difference needs two clocks");
        largest = std::max({largest, d.first, d.second});
    }
}

ZoneDominanceIndex::Point ZoneDominanceIndex::pointOf(const RawBound* dbm, uint32_t dim) const
{
    Point p{};
    // Fewer differences repeat the last one: a repeated coordinate never
    // changes an answer.
    for (size_t k = 0; k < maxDifferences; ++k) {
        const Difference& d = differences[std::min(k, differences.size() - 1)];
        p[2 * k] = zone_cell(dbm, dim, d.second, d.first);
        p[2 * k + 1] = zone_cell(dbm, dim, d.first, d.second);
    }
    return p;
}

void ZoneDominanceIndex::update(int32_t n)
{
    Node& x = nodes[static_cast<size_t>(n)];
    std::copy_n(x.at.begin(), treeCoordinates, x.least.begin());
    x.greatest = x.least;
    for (int32_t c : {x.left, x.right})
        if (c >= 0) {
            const Node& y = nodes[static_cast<size_t>(c)];
            for (size_t m = 0; m < treeCoordinates; ++m) {
                x.least[m] = std::min(x.least[m], y.least[m]);
                x.greatest[m] = std::max(x.greatest[m], y.greatest[m]);
            }
        }
}

void ZoneDominanceIndex::split(int32_t t, const Node& key, int32_t& left, int32_t& right)
{
    if (t < 0) {
        left = right = -1;
        return;
    }
    Node& x = nodes[static_cast<size_t>(t)];
    if (before(x, key)) {
        split(x.right, key, x.right, right);
        left = t;
    } else {
        split(x.left, key, left, x.left);
        right = t;
    }
    update(t);
}

int32_t ZoneDominanceIndex::merge(int32_t left, int32_t right)
{
    if (left < 0)
        return right;
    if (right < 0)
        return left;
    if (nodes[static_cast<size_t>(left)].priority > nodes[static_cast<size_t>(right)].priority) {
        const int32_t r = merge(nodes[static_cast<size_t>(left)].right, right);
        nodes[static_cast<size_t>(left)].right = r;
        update(left);
        return left;
    }
    const int32_t l = merge(left, nodes[static_cast<size_t>(right)].left);
    nodes[static_cast<size_t>(right)].left = l;
    update(right);
    return right;
}

uint32_t ZoneDominanceIndex::add(StateSetEntry* entry, const Point& point, uint32_t sequence)
{
    int32_t n;
    if (!freeNodes.empty()) {
        n = freeNodes.back();
        freeNodes.pop_back();
    } else {
        nodes.emplace_back();
        n = static_cast<int32_t>(nodes.size() - 1);
    }
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    Node& x = nodes[static_cast<size_t>(n)];
    x.at = point;
    x.sequence = sequence;
    x.priority = random;
    x.left = x.right = -1;
    x.entry = entry;
    update(n);
    int32_t left;
    int32_t right;
    split(root, nodes[static_cast<size_t>(n)], left, right);
    root = merge(merge(left, n), right);
    ++count;
    return static_cast<uint32_t>(n);
}

int32_t ZoneDominanceIndex::eraseFrom(int32_t t, const Node& key)
{
    if (t < 0)
        throw Bug("Erasing an entry that is not in the zone index");
    Node& x = nodes[static_cast<size_t>(t)];
    if (x.sequence == key.sequence)
        return merge(x.left, x.right);
    if (before(key, x)) {
        const int32_t l = eraseFrom(x.left, key);
        nodes[static_cast<size_t>(t)].left = l;
    } else {
        const int32_t r = eraseFrom(x.right, key);
        nodes[static_cast<size_t>(t)].right = r;
    }
    update(t);
    return t;
}

void ZoneDominanceIndex::erase(uint32_t node)
{
    if (node >= nodes.size() || nodes[node].entry == nullptr)
        throw Bug("Erasing an entry that is not in the zone index");
    const Node key = nodes[node];
    root = eraseFrom(root, key);
    nodes[node].entry = nullptr;
    freeNodes.push_back(static_cast<int32_t>(node));
    --count;
}

namespace {

using Point = ZoneDominanceIndex::Point;

// Each of the first n coordinates of a at least (up) or at most (down) b's.
template <bool Up, size_t n, typename A>
bool beyond(const A& a, const Point& b)
{
    for (size_t m = 0; m < n; ++m)
        if (Up ? a[m] < b[m] : a[m] > b[m])
            return false;
    return true;
}

}  // namespace

// Up collects the entries at least the point, down those at most it; the
// entry equal to it is up's only.
template <bool Up>
bool ZoneDominanceIndex::answers(const Node& x, const Point& q)
{
    return beyond<Up, coordinates>(x.at, q) && (Up || x.at != q);
}

template <bool Up>
void ZoneDominanceIndex::collectSubtree(int32_t t, const Point& q, Out& out) const
{
    while (t >= 0) {
        const Node& x = nodes[static_cast<size_t>(t)];
        if (!beyond<Up, treeCoordinates>(Up ? x.greatest : x.least, q))
            return;
        if (answers<Up>(x, q))
            out.emplace_back(x.sequence, x.entry);
        collectSubtree<Up>(x.left, q, out);
        t = x.right;
    }
}

template <bool Up>
void ZoneDominanceIndex::collect(int32_t t, const Point& q, Out& out) const
{
    while (t >= 0) {
        const Node& x = nodes[static_cast<size_t>(t)];
        if (!beyond<Up, treeCoordinates>(Up ? x.greatest : x.least, q))
            return;
        // Keys grow to the right: on the side beyond this node every key
        // is beyond too, on the other side none is once this one is not.
        const int32_t further = Up ? x.right : x.left;
        const int32_t nearer = Up ? x.left : x.right;
        if (Up ? x.at[0] >= q[0] : x.at[0] <= q[0]) {
            if (answers<Up>(x, q))
                out.emplace_back(x.sequence, x.entry);
            collectSubtree<Up>(further, q, out);
            t = nearer;
        } else {
            t = further;
        }
    }
}

void ZoneDominanceIndex::query(const Point& point, Out& out) const
{
    collect<true>(root, point, out);
    collect<false>(root, point, out);
}

void ZoneDominanceIndex::entries(std::vector<std::pair<uint32_t, StateSetEntry*>>& out) const
{
    for (const Node& x : nodes)
        if (x.entry != nullptr)
            out.emplace_back(x.sequence, x.entry);
}
