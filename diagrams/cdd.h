// Clock difference diagrams: shared, reduced decision diagrams whose inner
// nodes split one clock difference x_i - x_j into consecutive intervals or
// test one boolean variable.  A diagram is a tagged node pointer: bit 0 set
// means the complement of the node.  The package keeps one process-wide
// instance, throws nothing and reports errors as negative codes.
//
// Every operation answers a pointer that carries no reference; keep it in a
// CddHandle (diagrams/handle.h) before the next call that may make nodes.
#pragma once

#include <cstdint>

#include "zones/bounds.h"

struct CddNode;

// One interval of a clock-difference node: the child that holds for the
// values above the previous pair's bound up to and including this bound.
struct CddPair
{
    CddNode* child;
    RawBound bound;
    // Ignored on input; in a stored node, the child's key at creation, so
    // that the node's hash never changes while it sits in its table.
    uint32_t childKey;
};

// Row of the level table.
struct CddLevel
{
    int32_t type;  // 0 clock difference, 1 boolean
    int32_t i;
    int32_t j;  // the clock pair, i > j; unset for boolean levels
    int32_t pairIndex;
};

struct CddCollectStats
{
    int nodes;
    int free;
    int time;
    int totalTime;
    int number;
};

struct CddRehashStats
{
    int level;
    int buckets;
    int keys;
    int max;
    int number;
    int time;
    int totalTime;
};

struct CddOp
{
    static constexpr int And = 0;
    static constexpr int Xor = 1;
};

// The terminal diagrams: dd_false is the empty set, dd_true its complement.
extern CddNode* const dd_false;
extern CddNode* const dd_true;

// Bound words with a meaning of their own in intervals.
inline constexpr RawBound CDD_NO_LOWER = static_cast<RawBound>(0x80000002u);
inline constexpr RawBound CDD_INFINITY = 0x7ffffffe;

// Package lifecycle, levels and the node store.
int dd_startPackage(int maxPairsPerNode, int cacheSize, int stackPairs);
// The most pairs a clock-difference node may have and still fit in a page.
int dd_pageNodeLimit();
void dd_stopPackage();
bool dd_packageRunning();
int dd_addClocks(int n);
int dd_addBoolLevels(int n);
int dd_levelCount();
CddLevel* dd_getLevel(int level);
CddNode* dd_makeNode(int level, const CddPair* pairs, int n);
CddNode* dd_makeBoolNode(int level, CddNode* low, CddNode* high);
int dd_release(CddNode* value);
int dd_reportError(int code);
void dd_setCollectHook(void (*hook)(const CddCollectStats*));
void dd_setRehashHook(void (*hook)(const CddRehashStats*));
void dd_setCollectStartHook(void (*hook)());
const char* dd_versionString();
int dd_versionMinor();
void dd_collectAll();

// Reading a diagram.
inline CddNode* dd_regular(CddNode* p)
{
    return reinterpret_cast<CddNode*>(reinterpret_cast<uintptr_t>(p) & ~uintptr_t(1));
}
inline bool dd_isComplement(CddNode* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 1) != 0;
}
inline CddNode* dd_not(CddNode* p)
{
    return reinterpret_cast<CddNode*>(reinterpret_cast<uintptr_t>(p) ^ 1);
}
bool dd_isTerminal(CddNode* p);
int dd_nodeLevel(CddNode* p);  // 0xfffff for the terminals
int dd_refCount(CddNode* p);
// Pairs of a clock-difference node, as stored (before the complement bit of
// the value is applied); n receives the pair count.
const CddPair* dd_nodePairs(CddNode* p, int* n);
// Children of a boolean node, as stored.
CddNode* dd_lowChild(CddNode* p);
CddNode* dd_highChild(CddNode* p);

// Operations.
CddNode* dd_apply(CddNode* a, CddNode* b, int op);
CddNode* dd_ifThenElse(CddNode* x, CddNode* t, CddNode* e);
CddNode* dd_fromZone(const RawBound* dbm, uint32_t dim);
CddNode* dd_extractZone(CddNode* x, RawBound* dbm, uint32_t dim);
CddNode* dd_reduce(CddNode* x);
CddNode* dd_applyReduce(CddNode* a, CddNode* b, int op);
CddNode* dd_mergeIntervals(CddNode* x);
CddNode* dd_boolVar(int level);
CddNode* dd_upperBound(int level, RawBound upper);
CddNode* dd_interval(int level, RawBound lower, RawBound upper);
CddNode* dd_pairInterval(int i, int j, RawBound lower, RawBound upper);
CddNode* dd_pairBound(int i, int j, RawBound bound);
CddNode* dd_replace(CddNode* x, int* levelMap, int* clockMap);
CddNode* dd_restrict(CddNode* x, int level, RawBound lower, RawBound upper);
int dd_nodeCount(CddNode* x);
int dd_edgeCount(CddNode* x);
bool dd_containsZone(CddNode* x, const RawBound* dbm, uint32_t dim);
bool dd_equivalent(CddNode* a, CddNode* b);
void dd_clockLevels(int* flags, int clock);
void dd_check(CddNode* x);
