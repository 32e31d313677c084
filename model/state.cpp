/*
 * Operations on a global state: one control location per process, a zone, integer and meta
 * variables, a store flag and a trace handle. Blocks come from the owning System (allocateState,
 * constructState), and copy fills a built block from another state, so clone and cloneInto are an
 * allocation followed by copy. Discrete equality and hashing look only at the locations and the
 * integers, not at metas, zone or flags. relation adds zone inclusion and, when a cost function is
 * set, an order by cost. The cost function is one static pointer shared by every state.
 */
#include "model/state.h"

#include <new>
#include <ostream>

#include "foundation/words.h"
#include "model/errors.h"
#include "model/location.h"
#include "model/system.h"
#include "zones/dbm.h"

CostFunction GlobalState::costFunction = nullptr;

GlobalState::GlobalState(System* owner, int count)
    : processCount(count), zone(nullptr), integers(nullptr), metas(nullptr), storeFlag(0), traceHandle(-1),
      system(owner)
{}

bool GlobalState::constrain(const ZoneConstraint* c, int n)
{
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    if (n == 1)
        return zone_constrain(zone->raw(), dim, static_cast<uint32_t>(c->i), static_cast<uint32_t>(c->j), c->bound);
    return zone_constrainAll(zone->raw(), dim, c, static_cast<uint32_t>(n));
}

void GlobalState::setClock(int clock, int32_t value)
{
    zone_setClock(zone->raw(), static_cast<uint32_t>(zone->dim), static_cast<uint32_t>(clock), value);
}

GlobalState* GlobalState::copy(const GlobalState* from)
{
    const ControlState* const* source = from->locations();
    const ControlState** target = locations();
    for (int p = 0; p < from->processCount; ++p)
        target[p] = source[p];
    // region::assign copies from->dim squared words, so this state's zone must have been built
    // with the same dimension.
    region::assign(zone, from->zone);
    integers->copy(from->integers);
    metas->copy(from->metas);
    traceHandle = from->traceHandle;
    storeFlag = from->storeFlag;
    return this;
}

GlobalState* GlobalState::clone() const
{
    return system->allocateState()->copy(this);
}

GlobalState* GlobalState::cloneInto(void* block) const
{
    return system->constructState(block)->copy(this);
}

// Copies the locations, integers, metas, trace handle and store flag but not the zone, which this
// function leaves as allocateState set it up.
GlobalState* GlobalState::cloneDiscrete() const
{
    GlobalState* s = system->allocateState();
    const ControlState* const* source = locations();
    const ControlState** target = s->locations();
    for (int p = 0; p < processCount; ++p)
        target[p] = source[p];
    s->integers->copy(integers);
    s->metas->copy(metas);
    s->traceHandle = traceHandle;
    s->storeFlag = storeFlag;
    return s;
}

bool GlobalState::equalsDiscrete(const GlobalState* other) const
{
    const ControlState* const* a = locations();
    const ControlState* const* b = other->locations();
    for (int p = 0; p < processCount; ++p)
        if (a[p] != b[p])
            return false;
    return integers->equals(other->integers);
}

bool GlobalState::equals(const GlobalState* other) const
{
    return equalsDiscrete(other) && region::equals(zone, other->zone);
}

ZoneRelation GlobalState::relation(const GlobalState* other) const
{
    if (!equalsDiscrete(other))
        return ZoneRelation::Different;
    ZoneRelation r = region::relation(zone, other->zone);
    if (costFunction == nullptr)
        return r;
    const int ct = costFunction(this);
    const int co = costFunction(other);
    // Inclusion holds only where the larger zone's cost is not above the smaller's: Superset stays
    // so only if co >= ct, else Different. Equal zones are ordered by cost alone, e.g. ct 5 and co
    // 3 give Subset; equal costs stay Equal.
    switch (r) {
    case ZoneRelation::Different:
        return ZoneRelation::Different;
    case ZoneRelation::Superset:
        return co >= ct ? ZoneRelation::Superset : ZoneRelation::Different;
    case ZoneRelation::Subset:
        return ct >= co ? ZoneRelation::Subset : ZoneRelation::Different;
    case ZoneRelation::Equal:
        if (co < ct)
            return ZoneRelation::Subset;
        if (ct < co)
            return ZoneRelation::Superset;
        return ZoneRelation::Equal;
    }
    // Reached only if the relation is outside the four cases, which region::relation already
    // raises as a Bug for codes above 3.
    throw Bug("Strange result from region::relation");
}

void GlobalState::delay()
{
    zone_delay(zone->raw(), static_cast<uint32_t>(zone->dim));
}

void GlobalState::pricedDelay()
{
    throw Bug("Not implemented");
}

// A state with no zone counts as not unbounded.
bool GlobalState::isUnbounded() const
{
    return zone != nullptr && zone_hasNoUpperBounds(zone->raw(), static_cast<uint32_t>(zone->dim));
}

uint32_t GlobalState::hashDiscrete() const
{
    // The ids are read through the location pointers as the hash goes: no
    // copy of them first.
    const ControlState* const* l = locations();
    const uint32_t seed = util_hashWordsOf([l](uint32_t p) { return static_cast<uint32_t>(l[p]->id); },
                                           static_cast<uint32_t>(processCount), 0);
    const uint32_t count = static_cast<uint32_t>(integers->getCount());
    // With no integers the hash is the location hash alone; otherwise that hash seeds the hash of
    // the integer values.
    return count == 0 ? seed : util_hashWords(integers->getValues(), count, seed);
}

void GlobalState::release() noexcept
{
    // Releasing runs while an exhausted memory unwinds, so it must not
    // throw.  The pool made room for every block it made (allocateState);
    // a block made elsewhere that it has no room for goes back to the heap.
    try {
        system->freeStates.push_back(this);
    } catch (const std::bad_alloc&) {
        // The block leaves the System's count of made blocks as it goes back to the heap.
        --system->blocksMade;
        freeBlock(this);
    }
}

void GlobalState::freeBlock(void* block)
{
    ::operator delete(block);
}

int GlobalState::getCost(const GlobalState* state)
{
    // Without a cost function every state costs 0.
    return costFunction != nullptr ? costFunction(state) : 0;
}

void GlobalState::setCostFunction(CostFunction function)
{
    costFunction = function;
}

void GlobalState::print(std::ostream& out)
{
    // Printing goes through the owning System.
    system->printState(this, out);
}
