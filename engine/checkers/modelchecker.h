// The checker facade.  VorlakSystem compiles a loaded model and makes it the
// one current model: activation empties and rebuilds the process-wide
// tables, starts the diagram package (nodes as wide as a page holds), sets
// the deadlock hook and gives bounds that keep their initial value that value
// (so does compiling a property); deactivation first drops what was made from
// the model.  Activating another while states of the active one are out raises
// Bug "Another checker is active" and leaves that one active, less its search.
// ModelChecker adds the options, the stage registry, the kept search, the list
// factories and check (verification.cpp: an A[] or E<> property's bounds per
// disjunct; an unevaluable property raises and drops the search).
// chooseExtrapolation picks the extrapolation for both the constructor's
// check of the options and each search.
#ifndef ENGINE_CHECKERS_MODELCHECKER_H
#define ENGINE_CHECKERS_MODELCHECKER_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/checkers/checkeroptions.h"
#include "engine/checkers/filterconfiguration.h"
#include "engine/stages/job.h"
#include "engine/stages/normalisationinfo.h"
#include "engine/stages/resultsinks.h"
#include "engine/checkers/tracesimulation.h"
#include "engine/stages/tracestore.h"
#include "foundation/object.h"
#include "model/commonbuilder.h"
#include "model/pooledstate.h"
#include "model/propertybuilder.h"
#include "model/state.h"
#include "model/system.h"
#include "model/tctl.h"
#include "modellang/expression.h"
#include "modellang/system.h"

class PassedList;
class PassedWaitingList;
class ReachabilityFilter;

using PassedWaitingListFactory = PassedWaitingList* (*)();
using PassedListFactory = PassedList* (*)();

// A loaded model compiled into a System that is the one current compiled
// model of the process: clocks, variables, channels, the diagram package and
// the cost function are process-wide, so every operation activates first.
class VorlakSystem : public base::Object
{
public:
    VorlakSystem(KLOB::TimedAutomataSystem* model, bool tauClock, bool depthCounter, bool passedMode);
    ~VorlakSystem() override;
    VorlakSystem(const VorlakSystem&) = delete;
    VorlakSystem& operator=(const VorlakSystem&) = delete;

    // Makes this the current compiled model, rebuilding the process-wide
    // tables when another one was current.
    void activate();
    void deactivate();
    bool isActive() const;

    ObjectHandle<System> getSystem();
    ObjectHandle<PropertyBuilder> createPropertyBuilder();
    // A copy owned by the caller.
    GlobalState* getInitialState();
    GlobalState* allocateState();
    void releaseState(GlobalState* state);
    // The enabled edge combinations of state with their successors; the
    // state itself stays with the caller and is not delayed.
    void getTransitions(GlobalState* state, std::vector<CollectedSuccessor>& out);
    // Copies of every state of the trace from initial, the start included;
    // out is left as it was when a step raises.
    void simulateTrace(GlobalState* initial, const ObjectHandle<Trace>& trace, std::vector<GlobalState*>& out);
    TCTLHandle compileProperty(AbstractJob* job);
    bool hasNonZeroClockAssignments() const { return nonZeroClockAssignments; }

protected:
    // The configuration replays use; the facade without a registry has none.
    virtual FilterConfiguration* configuration() { return nullptr; }
    // Before the tables and the diagram package of this model go: drop what
    // was made from the compiled model (states, stages, formulas).
    virtual void releaseCompiled() {}
    // After this model was compiled again on a later activation.
    virtual void recompiled() {}
    // The steps of an activation after the old tables went: compile, fill
    // the tables, start the diagram package.
    void compile();

    KLOB::TimedAutomataSystem* model;
    bool tauClock;
    bool depthCounter;
    bool passedMode;
    bool nonZeroClockAssignments = false;
    ObjectHandle<CommonBuilder> builder;
    ObjectHandle<System> system;
};

// The checker the server holds: the options, the stage registry, the
// reachability search kept between verifications, and the verification.
class ModelChecker : public VorlakSystem
{
public:
    ModelChecker(KLOB::TimedAutomataSystem* model, const CheckerOptions& options);
    ~ModelChecker() override;

    // Verifies the job's property and writes its result and trace into it.
    // A property that cannot be evaluated on a reached state raises its
    // CannotEvaluateExpression; the kept search is dropped then.  A
    // representation no list is built for (InvalidOptionsException) and an
    // extrapolation that cannot serve the search (SystemException) are
    // refused before the search starts; the checker stays usable, less its
    // kept search for the latter.
    void check(AbstractJob* job);
    void checkAll(const std::vector<AbstractJob*>& jobs);

    // The successor of state over the trace, a copy owned by the caller, or
    // null when the trace cannot be followed.  What the replay raises passes
    // as Bug, but a bound out of range and exhausted memory as themselves.
    GlobalState* getSuccessor(GlobalState* state, const ObjectHandle<Trace>& trace);
    ObjectHandle<TraceSimulation> createTraceSimulation(const ObjectHandle<Trace>& trace, GlobalState* initial);
    ObjectHandle<TraceSimulation> createJobTraceSimulation(const ObjectHandle<Trace>& trace, AbstractJob* job);

    // The list factories, reading the options of the current checker.
    static PassedWaitingList* createPassedWaitingList();
    static PassedList* createPassedList();

    // Drops the kept search after an error inside it (a property that
    // cannot be evaluated, an exhausted memory): the next verification
    // explores afresh.
    void abandonSearch();

    const CheckerOptions& getOptions() const { return options; }
    FilterConfiguration& getRegistry() { return *registry; }
    // For inspection: the kept search (null when none) and whether the last
    // verification continued the exploration before it.
    ReachabilityFilter* getKeptSearch() const { return reachability.get(); }
    bool reusedLastRun() const { return reuseLastRun; }

protected:
    FilterConfiguration* configuration() override { return registry.get(); }
    void releaseCompiled() override;
    void recompiled() override;

private:
    // The process-wide settings this checker's searches read.
    void applyProcessWide();
    void checkOptions();
    void checkProperty(const NormalisationInfo& info, AbstractJob* job);
    TCTLHandle searchedFormula(AbstractJob* job);
    // Adds the clock bounds of the job's searched formula.
    void collectBounds(AbstractJob* job, NormalisationInfo& bounds);
    // Takes initial, moved in: it becomes lastInitial, the next search's
    // start, or goes back to the pool when the last search is reused or an
    // error comes first (also one copying info).  An extrapolation the
    // registry cannot make raises Bug.
    void prepare(PooledState initial, NormalisationInfo info, bool luAllowed);
    ReachabilityFilter* getReachabilityFilter();
    std::pair<bool, int32_t> checkReachability(const TCTLHandle& formula);
    std::tuple<bool, int32_t, int32_t> checkLiveness(const TCTLHandle& formula);
    std::tuple<bool, int32_t, int32_t> checkLeadsTo(const TCTLHandle& formula);

    CheckerOptions options;
    CostFunction infimum = nullptr;
    CostFunction supremum = nullptr;
    CostFunction pruning = nullptr;
    ObjectHandle<FilterConfiguration> registry;
    std::unique_ptr<ReachabilityFilter> reachability;
    AbstractJob* job = nullptr;
    GlobalState* lastInitial = nullptr;
    std::unique_ptr<NormalisationInfo> info;
    bool differenceConstraints = false;
    bool lastLuAllowed = false;
    ObjectHandle<TraceStore> traceStore;
    bool reuseLastRun = false;
    bool reuseOption = false;
    int32_t passedSize = 0;
    bool silent = true;
};

// Whether the expression mentions the deadlock keyword at any depth.
bool containsDeadlock(const KLOB::ExpressionHandle& expression);

// What a search tells the choice of extrapolation: whether the model or the
// property compares two clocks, and whether the property allows lower and
// upper bounds (a reachability property without deadlock).
struct SearchFacts
{
    bool differenceConstraints = false;
    bool luAllowed = false;
};

// The normalisation kind in effect and the stage "normalisation-filter"
// names for a search; a null stage keeps the registry's default.
struct ExtrapolationChoice
{
    int32_t kind;
    const char* stage;
};

// The one place the extrapolation is chosen.  From the options alone
// (search null) it answers the kind, stage null: fastest traces need lower
// and upper bounds, so automatic means lower/upper there and any other kind
// raises InvalidOptionsException.  With the facts of a search it also
// answers the stage, or raises SystemException when the kind cannot serve
// that search; a kind outside the named ones (NormalisationOption::isNamed)
// keeps the registry's default, and a named kind it has no stage for raises
// Bug.
ExtrapolationChoice chooseExtrapolation(const CheckerOptions& options, const SearchFacts* search);

// The cost of a state by its depth or by the least value of the time clock.
int depthCost(const GlobalState* state);
int timeCost(const GlobalState* state);

#endif
