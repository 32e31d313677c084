/*
 * Implements System: the state blocks and their pool, the initial state, the per-step tests
 * (committed and urgent locations, urgent synchronisation, invariants), the updates, the
 * predecessor of a step, and printing. The layout of a block is recomputed from the current table
 * sizes on each call. allocateState reuses a block from freeStates when one is there; otherwise it
 * constructs a fresh block through constructState. predecessor replays the step's guards and
 * updates on a RegionRecorder, then applies the recorded clock assignments and constraints to the
 * zone it is given.
 */
#include "model/system.h"

#include <cstring>
#include <iostream>
#include <new>

#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/tables.h"
#include "model/tctl.h"
#include "model/transition.h"
#include "model/verbose.h"
#include "zones/dbm.h"

// When true, evaluation errors that are caught below are reported on std::cerr before being
// treated as a failed test.
bool modelVerbose = false;

System::System(int processCount, unsigned locationCount)
    : processes(static_cast<size_t>(processCount)), hasPriorities(false), locations(locationCount)
{}

System::~System()
{
    // Only pooled blocks are freed here; blocks still counted by statesOut are left alone.
    for (GlobalState* state : freeStates)
        GlobalState::freeBlock(state);
}

void System::accept(ModelVisitor& visitor)
{
    // Process slots that were never set hold empty handles and are skipped; the system itself is
    // visited last, after every process.
    for (const ObjectHandle<Process>& p : processes)
        if (p)
            p->accept(visitor);
    visitor.visitSystem(this);
}

void System::setProcess(int index, const ObjectHandle<Process>& process)
{
    processes[static_cast<size_t>(index)] = process;
    process->numberTransitions(index);
}

void System::analyseProcesses()
{
    for (const ObjectHandle<Process>& p : processes)
        if (p)
            p->analyse();
}

System::Layout System::layout() const
{
    // Pointer-sized slots right behind the header, then the two value
    // vectors and the zone; the block is a whole number of 8-byte units.
    Layout l;
    // The locations take one pointer per process right behind the header; for example, 3 processes
    // add 3 * sizeof(const ControlState*) bytes.
    l.integers = sizeof(GlobalState) + sizeof(const ControlState*) * processes.size();
    l.metas = l.integers + sizeof(int32_t) * static_cast<size_t>(ValueVector::words(VariableInfo::integers().size()));
    l.zone = l.metas + sizeof(int32_t) * static_cast<size_t>(ValueVector::words(VariableInfo::metas().size()));
    const size_t end = l.zone + sizeof(int32_t) * static_cast<size_t>(region::words(ClockInfo::size()));
    // Rounds up to a multiple of 8: an end of 100 gives 104, and an end of 104 stays 104.
    l.bytes = (end + 7) & ~static_cast<size_t>(7);
    return l;
}

int System::getStateWords() const
{
    // Because bytes is a multiple of 8, the word count is always even.
    return static_cast<int>(layout().bytes / sizeof(int32_t));
}

GlobalState* System::constructState(void* block)
{
    // A null block yields null with nothing constructed.
    if (block == nullptr)
        return nullptr;
    const Layout l = layout();
    char* bytes = static_cast<char*>(block);
    // The header is built with placement new at the start of the block, so locations() finds the
    // pointer slots directly after it.
    GlobalState* state = new (block) GlobalState(this, getProcessCount());
    for (int p = 0; p < getProcessCount(); ++p)
        state->locations()[p] = nullptr;
    // The vectors and the zone are constructed at their layout offsets inside the same block, so a
    // state needs no allocation beyond its block.
    state->integers = ValueVector::construct(VariableInfo::integers().size(), bytes + l.integers);
    state->metas = ValueVector::construct(VariableInfo::metas().size(), bytes + l.metas);
    state->zone = region::construct(ClockInfo::size(), false, bytes + l.zone);
    return state;
}

GlobalState* System::allocateState()
{
    // A recycled block keeps the locations, values and zone of its last use; getInitialState
    // overwrites them all.
    if (!freeStates.empty()) {
        GlobalState* state = freeStates.back();
        freeStates.pop_back();
        return state;
    }
    // The pool's room for the block is made with the block, so that its
    // release allocates nothing; a failure here has made nothing yet.
    if (freeStates.capacity() <= blocksMade)
        freeStates.reserve(2 * blocksMade + 16);
    // The reserve above grows the pool to 16 on the first block and to 2 * blocksMade + 16
    // whenever it is full (for example 48 at 16 blocks), so every block made has room. blocksMade
    // is counted only after operator new has returned.
    GlobalState* state = constructState(::operator new(layout().bytes));
    ++blocksMade;
    return state;
}

GlobalState* System::getInitialState()
{
    GlobalState* state = allocateState();
    // A recycled block must not carry the flag or handle of its last use.
    state->storeFlag = 0;
    state->traceHandle = -1;
    for (int p = 0; p < getProcessCount(); ++p)
        state->setLocation(p, processes[static_cast<size_t>(p)]->initial);
    // The zone, integer values and meta values all start from their initial settings, whatever the
    // block held before.
    region::setInitial(state->zone);
    state->integers->setInitialValues(VariableInfo::integers());
    state->metas->setInitialValues(VariableInfo::metas());
    if (initialiser) {
        // A model whose initial values cannot be computed gets its block back.
        PooledState held(state);
        initialiser->evaluate(state);
        // take is reached only when evaluate returns, so the block goes back only when the
        // initialiser throws.
        held.take();
    }
    return state;
}

void System::addBeforeUpdate(const ObjectHandle<Expression>& e)
{
    // The first expression is stored alone; each later one becomes the right operand of a
    // CommaExpression whose left operand is the chain built so far.
    if (!beforeUpdate)
        beforeUpdate = e;
    else
        beforeUpdate = ObjectHandle<Expression>(new CommaExpression(beforeUpdate, e));
}

void System::addAfterUpdate(const ObjectHandle<Expression>& e)
{
    if (!afterUpdate)
        afterUpdate = e;
    else
        afterUpdate = ObjectHandle<Expression>(new CommaExpression(afterUpdate, e));
}

void System::addDepthCounter()
{
    VariableInfo& metas = VariableInfo::metas();
    // Calling this a second time adds neither a second meta nor a second increment.
    if (metas.find("#depth") >= 0)
        return;
    // The counter is a meta with range 0 to 0x7fffffff and starts at 0; IncrementMeta stops at the
    // top of that range.
    const int index = metas.add("#depth", 0, 0x7fffffff, 0);
    addAfterUpdate(ObjectHandle<Expression>(new IncrementMeta(index)));
}

int System::countCommitted(const GlobalState* state) const
{
    // When no location in the model is committed, the state is not read at all.
    if (ControlState::committedLocations() == 0)
        return 0;
    const ControlState* const* at = state->locations();
    const int n = getProcessCount();
    int count = 0;
    for (int p = 0; p < n; ++p)
        count += at[p]->isCommitted() ? 1 : 0;
    return count;
}

namespace {

// Whether a location of the state passes the test: one walk without an early
// exit, which the compiler keeps free of branches.
template <class Test>
bool anyLocation(const GlobalState* state, int n, Test test)
{
    const ControlState* const* at = state->locations();
    bool any = false;
    // Using |= instead of an early return visits every process, as the comment above requires.
    for (int p = 0; p < n; ++p)
        any |= test(at[p]);
    return any;
}

}  // namespace

bool System::hasUrgentLocation(const GlobalState* state) const
{
    return ControlState::urgentLocations() != 0 &&
           anyLocation(state, getProcessCount(), [](const ControlState* l) { return l->isUrgent(); });
}

bool System::hasCommittedLocation(const GlobalState* state) const
{
    return ControlState::committedLocations() != 0 &&
           anyLocation(state, getProcessCount(), [](const ControlState* l) { return l->isCommitted(); });
}

bool System::hasUrgentOrCommittedLocation(const GlobalState* state) const
{
    // The bitwise | evaluates both flags of each location.
    return (ControlState::committedLocations() != 0 || ControlState::urgentLocations() != 0) &&
           anyLocation(state, getProcessCount(),
                       [](const ControlState* l) { return l->isCommitted() | l->isUrgent(); });
}

bool System::urgentSyncEnabled(GlobalState* state) const
{
    // Collects the locations that have any urgent channel; these are the only ones that can form a
    // synchronising pair.
    std::vector<const ControlState*> candidates;
    for (int p = 0; p < getProcessCount(); ++p) {
        const ControlState* location = state->getLocation(p);
        // One enabled urgent broadcast send is enough on its own, without a partner.
        for (const Transition* e : location->urgentBroadcastSends)
            if (e->isEnabled(state))
                return true;
        if (location->urgentChannels.any())
            candidates.push_back(location);
    }
    // Enabledness is tested before the synchronisation is evaluated; an
    // edge whose synchronisation cannot be evaluated is not enabled.
    auto syncValue = [state](const Transition* e, int32_t& value) {
        try {
            value = e->sync->evaluate(state);
            return true;
        } catch (const CannotEvaluateExpression& error) {
            if (modelVerbose)
                std::cerr << "Cannot evaluate synchronisation: " << error.what() << std::endl;
            return false;
        }
    };
    // Each unordered pair of distinct candidates is tested once, and canSynchronise rules a pair
    // out before any edge of it is evaluated.
    for (size_t a = 0; a < candidates.size(); ++a)
        for (size_t b = a + 1; b < candidates.size(); ++b) {
            const ControlState* p = candidates[a];
            const ControlState* q = candidates[b];
            if (!p->urgentChannels.canSynchronise(q->urgentChannels))
                continue;
            for (const Transition* e : p->urgentSyncEdges) {
                int32_t v;
                if (!e->isEnabled(state) || !syncValue(e, v))
                    continue;
                for (const Transition* f : q->urgentSyncEdges) {
                    int32_t w;
                    if (!f->isEnabled(state) || !syncValue(f, w))
                        continue;
                    // The values are compared in 64 bits so that negating INT32_MIN cannot
                    // overflow; for example, v = 3 matches w = -3.
                    if (static_cast<int64_t>(w) == -static_cast<int64_t>(v))
                        return true;
                }
            }
        }
    return false;
}

bool System::noMarkedLocationEntered(const Transition* const* edges, const GlobalState* state) const
{
    // A null or empty edge list answers false.
    if (edges == nullptr || edges[0] == nullptr)
        return false;
    for (const Transition* const* e = edges; *e != nullptr; ++e) {
        const int p = (*e)->processIndex;
        // Each edge's process is checked at its location in state; one marked location makes the
        // answer false.
        if (processes[static_cast<size_t>(p)]->isMarked(state->getLocation(p)->number))
            return false;
    }
    return true;
}

bool System::checkInvariants(GlobalState* state) const
{
    return meetInvariants(state, false);
}

bool System::delayAndCheckInvariants(GlobalState* state) const
{
    return meetInvariants(state, true);
}

bool System::meetInvariants(GlobalState* state, bool delay) const
{
    // Invariants of one constant upper bound are gathered and met together,
    // which leaves the zone one at a time would.  Any other is evaluated
    // where it stands, after what was gathered before it, so that it sees
    // the zone and raises its errors as one process at a time would; none
    // runs after the zone became empty.  A delay goes with the first bounds
    // met, or comes before the first invariant evaluated.
    constexpr uint32_t capacity = 64;
    // Up to 64 upper bounds are buffered; when the buffer is full, it is met before the next bound
    // is stored.
    uint32_t clocks[capacity];
    RawBound bounds[capacity];
    uint32_t gathered = 0;
    Zone* zone = state->zone;
    // meetGathered empties the buffer. While the delay is pending, it calls the delaying form even
    // with n == 0, so the delay happens exactly once.
    auto meetGathered = [&] {
        const uint32_t n = gathered;
        const uint32_t dim = static_cast<uint32_t>(zone->dim);
        gathered = 0;
        if (delay) {
            delay = false;
            return zone_delayConstrainUpperBounds(zone->raw(), dim, clocks, bounds, n);
        }
        return n == 0 || zone_constrainUpperBounds(zone->raw(), dim, clocks, bounds, n);
    };
    const ControlState* const* locations = state->locations();
    const int count = getProcessCount();
    try {
        for (int p = 0; p < count; ++p) {
            const ControlState* location = locations[p];
            const ControlState::InvariantForm form = location->invariantForm();
            if (form == ControlState::InvariantForm::Nothing)
                continue;
            if (form == ControlState::InvariantForm::UpperBound) {
                if (gathered == capacity && !meetGathered())
                    return false;
                clocks[gathered] = location->invariantClock();
                bounds[gathered] = location->invariantBound();
                ++gathered;
                continue;
            }
            // The bounds gathered so far are met first, so the invariant is evaluated on the zone
            // as the earlier processes left it; && stops at the first failure.
            if (!meetGathered() || !location->invariant->evaluate(state))
                return false;
        }
        // This final call also carries out the delay when no location had an invariant.
        return meetGathered();
    } catch (const CannotEvaluateExpression& e) {
        // A throwing invariant counts as unmet; by then the zone may already have been constrained
        // by earlier bounds.
        if (modelVerbose)
            std::cerr << "Cannot evaluate invariant: " << e.what() << std::endl;
        return false;
    }
}

void System::applyUpdates(PublicState* state, const Transition* const* edges) const
{
    if (beforeUpdate)
        beforeUpdate->evaluate(state);
    // The edges are read up to their terminating null entry.
    for (const Transition* const* e = edges; *e != nullptr; ++e)
        (*e)->applyUpdate(state);
    if (afterUpdate)
        afterUpdate->evaluate(state);
}

void System::applyUpdates(GlobalState* state, const Transition* const* edges) const
{
    if (beforeUpdate)
        beforeUpdate->evaluate(state);
    constexpr uint32_t capacity = 64;
    uint32_t clocks[capacity];
    uint32_t gathered = 0;
    auto resetGathered = [&] {
        if (gathered != 0)
            region::resetToZero(state->zone, clocks, gathered);
        gathered = 0;
    };
    for (const Transition* const* e = edges; *e != nullptr; ++e) {
        const Transition* t = *e;
        // An edge with no update is skipped entirely.
        if (t->update.get() == nullptr)
            continue;
        const size_t n = t->zeroResets.size();
        // Only edges whose update is nothing but resets to zero, with at most 64 of them, are
        // buffered; any other edge goes through applyUpdate.
        if (t->onlyResetsToZero() && n <= capacity) {
            // The buffer is flushed before it would overflow: with 60 resets gathered, an edge
            // with 10 first flushes the 60, then buffers its own 10.
            if (gathered + n > capacity)
                resetGathered();
            for (size_t k = 0; k < n; ++k)
                clocks[gathered++] = t->zeroResets[k];
            continue;
        }
        // A general update flushes the pending resets first, so it sees the zone as the earlier
        // edges left it.
        resetGathered();
        t->applyUpdate(state);
    }
    resetGathered();
    if (afterUpdate)
        afterUpdate->evaluate(state);
}

bool System::predecessor(const GlobalState* source, const Transition* const* edges, Zone* zone) const
{
    // The same code as the step itself, on copies of the source's values, so
    // that clock assignments see what the step saw.
    RegionRecorder recorder(source);
    // A null edge list is read as an empty one, so only the before-update and after-update run.
    static const Transition* const noEdges[] = {nullptr};
    if (edges == nullptr)
        edges = noEdges;
    bool exists = true;
    try {
        // Guards are applied in order and stop at the first one that reports an empty result.
        for (const Transition* const* e = edges; exists && *e != nullptr; ++e)
            exists = (*e)->applyGuard(&recorder);
        if (exists)
            applyUpdates(&recorder, edges);
    } catch (const CannotEvaluateExpression& error) {
        if (modelVerbose)
            std::cerr << "State discarded: " << error.what() << std::endl;
        exists = false;
    }
    // A failed constraint need not leave a mark: the reference clock's
    // diagonal gets one.
    if (!exists) {
        zone->raw()[0] = -1;
        return false;
    }
    const uint32_t dim = static_cast<uint32_t>(zone->dim);
    // Assignments are undone in reverse order. Each one first intersects the zone with the clock
    // equalling the assigned value, then releases that clock.
    for (auto a = recorder.assignments.rbegin(); a != recorder.assignments.rend(); ++a) {
        // Releasing the clock must not hide that no valuation had its value.
        if (!region::constrainEqual(zone, a->first, a->second)) {
            // The step exists, but no valuation leads into the zone, so the answer is true with
            // the zone left empty.
            zone->raw()[0] = -1;
            return true;
        }
        zone_releaseClock(zone->raw(), dim, static_cast<uint32_t>(a->first));
    }
    const std::vector<ZoneConstraint>& c = recorder.constraints;
    // A single constraint is applied directly; several are applied together in one call.
    if (c.size() == 1)
        zone_constrain(zone->raw(), dim, static_cast<uint32_t>(c[0].i), static_cast<uint32_t>(c[0].j), c[0].bound);
    else if (!c.empty())
        zone_constrainAll(zone->raw(), dim, c.data(), static_cast<uint32_t>(c.size()));
    return true;
}

void System::printControl(const GlobalState* state, std::ostream& out) const
{
    out << "( ";
    // Each process is printed as process.location, in process order.
    for (int p = 0; p < getProcessCount(); ++p)
        out << processes[static_cast<size_t>(p)]->name << "." << state->getLocation(p)->name << " ";
    out << ")\n";
}

void System::printState(const GlobalState* state, std::ostream& out) const
{
    out << "\n";
    // The control part is printed first, then the zone, then the integer values and the meta
    // values.
    printControl(state, out);
    region::print(state->zone, out);
    out << " ";
    state->integers->print(out, VariableInfo::integers());
    out << " ";
    state->metas->print(out, VariableInfo::metas());
    out << "\n";
}

void System::print(std::ostream& out) const
{
    out << "The system has " << processes.size() << " processes.\n\n";
    // Process slots that were never set are skipped.
    for (const ObjectHandle<Process>& p : processes)
        if (p)
            p->print(out);
}

// ---- RegionRecorder

RegionRecorder::RegionRecorder(const GlobalState* source)
    : integers(new int32_t[static_cast<size_t>(source->integers->getCount()) + 1]),
      metas(new int32_t[static_cast<size_t>(source->metas->getCount()) + 1]), state(source)
{
    // The recorder works on copies of the source's values, so updates replayed on it leave the
    // source unchanged.
    std::memcpy(integers.get(), source->integers->getValues(),
                sizeof(int32_t) * static_cast<size_t>(source->integers->getCount()));
    std::memcpy(metas.get(), source->metas->getValues(),
                sizeof(int32_t) * static_cast<size_t>(source->metas->getCount()));
}

RegionRecorder::~RegionRecorder() = default;

bool RegionRecorder::constrain(const ZoneConstraint* c, int n)
{
    // Constraints are only appended, and the answer is always true because the recorder has no
    // zone to test for emptiness.
    constraints.insert(constraints.end(), c, c + n);
    return true;
}

// ---- IncrementMeta

int32_t IncrementMeta::evaluate(PublicState* state)
{
    // A recording view has no GlobalState, so nothing is counted on it.
    GlobalState* global = state->getGlobalState();
    if (global == nullptr)
        return 0;
    int32_t& value = global->getMetas()[metaIndex];
    // The depth saturates rather than wrap.
    if (value < INT32_MAX)
        ++value;
    return 0;
}
