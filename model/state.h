// Symbolic states.  PublicState is the view through which guards, updates,
// invariants and the interpreter read and change a state (GlobalState, or a
// recording view such as RegionRecorder).  GlobalState is one block of its
// System's pool: this header, one ControlState* per process, the integer
// and meta ValueVectors and the Zone, sized from the process-wide tables
// when the block is made.  States are never deleted, only released to the
// pool.  The discrete hash runs over location ids, then integer values,
// never addresses; relation also compares costs by the process-wide
// CostFunction (none: every cost 0).  The state text is in state_text.cpp.
#ifndef MODEL_STATE_H
#define MODEL_STATE_H

#include <cstdint>
#include <iosfwd>

#include "model/region.h"
#include "model/tables.h"
#include "zones/dbm.h"

class ControlState;
class GlobalState;
class System;

// The view of a state that guards, updates, invariants and the interpreter
// use to read and change it.
class PublicState
{
public:
    virtual ~PublicState() = default;
    // The integer values, writable: value k is entry k of VariableInfo::integers().
    virtual int32_t* getIntegers() = 0;
    // The meta values, writable: value k is entry k of VariableInfo::metas().
    virtual int32_t* getMetas() = 0;
    // Intersects the zone with n constraints; false when it became empty.
    virtual bool constrain(const ZoneConstraint* c, int n) = 0;
    // Gives the clock the value: in the zone of a real state; a view records it or sets its own valuation.
    virtual void setClock(int clock, int32_t value) = 0;
    // The location the process (by index) is at.
    virtual const ControlState* getLocation(int process) const = 0;
    // The real state behind the view; null for a recording view.
    virtual GlobalState* getGlobalState() = 0;
};

using CostFunction = int (*)(const GlobalState*);

// A symbolic state: one block from its System's pool holding this header,
// one location pointer per process, the integer and meta values and the
// zone.  States are never deleted; they go back to the pool with release.
class GlobalState : public PublicState
{
public:
    int32_t* getIntegers() override { return integers->getValues(); }
    int32_t* getMetas() override { return metas->getValues(); }
    bool constrain(const ZoneConstraint* c, int n) override;
    void setClock(int clock, int32_t value) override;
    const ControlState* getLocation(int process) const override { return locations()[process]; }
    GlobalState* getGlobalState() override { return this; }

    const ControlState** locations()
    {
        return reinterpret_cast<const ControlState**>(reinterpret_cast<char*>(this) + sizeof(GlobalState));
    }
    const ControlState* const* locations() const
    {
        return reinterpret_cast<const ControlState* const*>(reinterpret_cast<const char*>(this) + sizeof(GlobalState));
    }
    void setLocation(int process, const ControlState* location) { locations()[process] = location; }

    GlobalState* copy(const GlobalState* from);
    GlobalState* clone() const;
    GlobalState* cloneInto(void* block) const;
    GlobalState* cloneDiscrete() const;
    bool equalsDiscrete(const GlobalState* other) const;
    bool equals(const GlobalState* other) const;
    ZoneRelation relation(const GlobalState* other) const;
    void delay();
    [[noreturn]] void pricedDelay();
    bool isUnbounded() const;
    // Hash of the discrete part: the locations' global ids, then the integer
    // values; never addresses, so that it is the same on every run.
    uint32_t hashDiscrete() const;

    void release() noexcept;
    static void freeBlock(void* block);

    static int getCost(const GlobalState* state);
    static void setCostFunction(CostFunction function);

    void print(std::ostream& out);
    void write(std::ostream& out, bool minimal) const;

    int processCount;
    Zone* zone;
    ValueVector* integers;
    ValueVector* metas;
    int32_t storeFlag;
    int32_t traceHandle;
    System* system;

    GlobalState(const GlobalState&) = delete;
    GlobalState& operator=(const GlobalState&) = delete;

private:
    friend class System;
    explicit GlobalState(System* owner, int processCount);
    ~GlobalState() override = default;

    // States live in pool blocks: deleting one does not compile.
    static void operator delete(void* block) { ::operator delete(block); }

    static CostFunction costFunction;
};

#endif
