// The root of a compiled model.  System holds the processes, the table of
// all locations, the code run before and after every step's updates, the
// initialiser, the progress measures and the pool of state blocks:
// allocateState reuses a released block or makes one sized by the
// process-wide tables of that moment, so the tables (the checker's depth
// counter and time clock included) must be complete before the first
// state; statesOut counts the blocks not given back.  RegionRecorder records
// the clock constraints and resets of a step (predecessor uses it);
// IncrementMeta is the depth counter's update.  Built by CommonBuilder, read
// by every stage of the engine and by the server.
#ifndef MODEL_SYSTEM_H
#define MODEL_SYSTEM_H

#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/object.h"
#include "model/expression.h"
#include "model/location.h"
#include "model/process.h"
#include "model/state.h"
#include "model/tables.h"
#include "model/visitor.h"

class Transition;

// The root of a compiled model: its processes, all locations, the code run
// around every step and on the initial state, and the pool of state blocks.
class System : public base::Object, public ModelElement
{
public:
    using ProgressMeasure = std::pair<ObjectHandle<Expression>, ObjectHandle<Expression>>;

    System(int processCount, unsigned locationCount);
    ~System() override;

    void accept(ModelVisitor& visitor) override;

    void setProcess(int index, const ObjectHandle<Process>& process);
    int getProcessCount() const { return static_cast<int>(processes.size()); }
    Process* getProcess(int index) const { return processes[static_cast<size_t>(index)].get(); }
    void analyseProcesses();

    // State blocks.
    int getStateWords() const;
    int getStateSize() const { return getStateWords() * 4; }
    GlobalState* constructState(void* block);
    GlobalState* allocateState();
    GlobalState* getInitialState();
    // Blocks taken from the pool and not given back.
    size_t statesOut() const { return blocksMade > freeStates.size() ? blocksMade - freeStates.size() : 0; }

    void addBeforeUpdate(const ObjectHandle<Expression>& e);
    void addAfterUpdate(const ObjectHandle<Expression>& e);
    const ObjectHandle<Expression>& getBeforeUpdate() const { return beforeUpdate; }
    const ObjectHandle<Expression>& getAfterUpdate() const { return afterUpdate; }
    void setInitialiser(const ObjectHandle<Expression>& e) { initialiser = e; }
    void addDepthCounter();

    // The committed and urgent tests of a state, asked for every successor:
    // answered without a look at the state while no location that exists
    // has the flag (most models have none), else in one pass over the
    // location pointers without an early exit.  hasCommittedLocation is
    // countCommitted > 0, hasUrgentOrCommittedLocation that or
    // hasUrgentLocation.
    int countCommitted(const GlobalState* state) const;
    bool hasUrgentLocation(const GlobalState* state) const;
    bool hasCommittedLocation(const GlobalState* state) const;
    bool hasUrgentOrCommittedLocation(const GlobalState* state) const;
    bool hasUrgentSyncEnabled(GlobalState* state) const
    {
        // Most models have no urgent channel: answered without a call.
        return ChannelInfo::urgentCount != 0 && urgentSyncEnabled(state);
    }
    bool noMarkedLocationEntered(const Transition* const* edges, const GlobalState* state) const;
    bool checkInvariants(GlobalState* state) const;
    // Lets time pass in the zone (upper bounds removed), then checkInvariants,
    // in one pass over the zone where the invariants are upper bounds.
    bool delayAndCheckInvariants(GlobalState* state) const;
    // The updates of a step, after its guards: the before-update, the edges'
    // updates in order, the after-update.  Errors of model code pass through.
    void applyUpdates(PublicState* state, const Transition* const* edges) const;
    // The same on a state: the resets to 0 of consecutive edges whose
    // updates do nothing else are made together, in one pass over the zone,
    // which leaves the zone the resets one by one would.
    void applyUpdates(GlobalState* state, const Transition* const* edges) const;
    // Turns zone, a set of valuations after the step over edges from source,
    // into the valuations of source that lead into it.  A step that fails on
    // model code does not exist: the zone is left empty and the answer false.
    bool predecessor(const GlobalState* source, const Transition* const* edges, Zone* zone) const;

    void printControl(const GlobalState* state, std::ostream& out) const;
    void printState(const GlobalState* state, std::ostream& out) const;
    void print(std::ostream& out) const;

    std::vector<ObjectHandle<Process>> processes;
    bool hasPriorities;
    ObjectHandle<Expression> beforeUpdate;
    ObjectHandle<Expression> afterUpdate;
    std::list<ProgressMeasure> progressMeasures;
    LocationTable locations;

private:
    bool meetInvariants(GlobalState* state, bool delay) const;
    friend class GlobalState;
    struct Layout
    {
        size_t integers;
        size_t metas;
        size_t zone;
        size_t bytes;
    };
    Layout layout() const;
    bool urgentSyncEnabled(GlobalState* state) const;

    std::vector<GlobalState*> freeStates;
    size_t blocksMade = 0;

public:
    ObjectHandle<Expression> initialiser;
};

// A view of a state that records the clock constraints and assignments made
// on it; integer assignments change only its copies.
class RegionRecorder : public PublicState
{
public:
    explicit RegionRecorder(const GlobalState* state);
    ~RegionRecorder() override;
    RegionRecorder(const RegionRecorder&) = delete;
    RegionRecorder& operator=(const RegionRecorder&) = delete;

    int32_t* getIntegers() override { return integers.get(); }
    int32_t* getMetas() override { return metas.get(); }
    bool constrain(const ZoneConstraint* c, int n) override;
    void setClock(int clock, int32_t value) override { assignments.push_back({clock, value}); }
    const ControlState* getLocation(int process) const override { return state->getLocation(process); }
    GlobalState* getGlobalState() override { return nullptr; }

    std::unique_ptr<int32_t[]> integers;
    std::unique_ptr<int32_t[]> metas;
    std::vector<ZoneConstraint> constraints;
    std::vector<std::pair<int, int32_t>> assignments;
    const GlobalState* state;
};

// The after-update expression that counts the depth of a state.
class IncrementMeta : public Expression
{
public:
    explicit IncrementMeta(int metaIndex) : metaIndex(metaIndex) {}
    void accept(ExpressionVisitor&) override {}
    // Does nothing on a recording view.
    int32_t evaluate(PublicState* state) override;
    std::pair<int32_t, int32_t> range() const { return {0, 0}; }
    int metaIndex;
};

#endif
