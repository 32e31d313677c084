#include "engine/checkers/modelchecker.h"

#include <exception>
#include <new>

#include "diagrams/cdd.h"
#include "engine/stages/deadlock.h"
#include "engine/lists/passedlist.h"
#include "engine/stages/propertykeys.h"
#include "engine/lists/pwlist.h"
#include "engine/checkers/reachability.h"
#include "engine/stages/reduction.h"
#include "engine/stages/successorfilters.h"
#include "engine/lists/sweepline.h"
#include "engine/stages/transitionfilters.h"
#include "model/errors.h"
#include "model/formulabuilder.h"
#include "model/initialbounds.h"
#include "model/pooledstate.h"
#include "model/region.h"
#include "model/tables.h"
#include "model/verbose.h"

namespace {

// The one compiled model whose tables are current.
VorlakSystem* activeSystem = nullptr;

// What the list factories read: the options and the system of the checker
// built last.
CheckerOptions currentOptions;
ObjectHandle<System> currentSystem;

// Index of "#depth" among the meta variables, looked up when the checker
// that uses it is built.
int depthIndex = -1;

// The tables a compilation fills and the cost function a checker sets:
// empty before a model is compiled and after its checker lets go.
void clearProcessWideTables()
{
    clearModelTables();
    GlobalState::setCostFunction(nullptr);
}

// Gives the difference bounds that keep their initial value (of the model's
// guards and invariants, or of one formula) that value.
void resolveInitialBounds(System& system, TCTLExpression* formula)
{
    GlobalState* initial = nullptr;
    try {
        initial = system.getInitialState();
    } catch (const CannotEvaluateExpression&) {
        return;  // reported where the initial state is asked for
    } catch (const RuntimeError&) {
        return;
    }
    PooledState held(initial);
    InitialBoundResolver resolver(initial);
    if (formula != nullptr) {
        formula->accept(resolver);
    } else {
        system.accept(resolver);
    }
}

}  // namespace

int depthCost(const GlobalState* state)
{
    if (depthIndex < 0 || depthIndex >= state->metas->getCount()) {
        return 0;
    }
    return state->metas->getValues()[depthIndex];
}

int timeCost(const GlobalState* state)
{
    const int tau = ClockInfo::tauClock;
    if (tau <= 0 || tau >= state->zone->dim) {
        return 0;
    }
    // Minus the bound of 0 - tau: the least value the clock can have.
    return -(state->zone->at(0, tau) >> 1);
}

// ---- VorlakSystem

VorlakSystem::VorlakSystem(KLOB::TimedAutomataSystem* model, bool tauClock, bool depthCounter, bool passedMode)
    : model(model), tauClock(tauClock), depthCounter(depthCounter), passedMode(passedMode)
{
    activate();
}

VorlakSystem::~VorlakSystem()
{
    deactivate();
    system.reset();
    builder.reset();
}

bool VorlakSystem::isActive() const
{
    return activeSystem == this;
}

void VorlakSystem::activate()
{
    if (activeSystem == this) {
        return;
    }
    if (activeSystem != nullptr) {
        // What the active one made itself goes first; a state still out after
        // that belongs to a caller and would outlive the pool it came from.
        activeSystem->releaseCompiled();
        if (activeSystem->system.get() != nullptr && activeSystem->system->statesOut() != 0) {
            // It stays the active one: it gets back what it dropped (its
            // initial state and the process-wide settings), less the search.
            activeSystem->recompiled();
            throw Bug("Another checker is active");
        }
        activeSystem->deactivate();
    }
    const bool again = system.get() != nullptr;
    // A previous compilation may have left tables behind (one that failed,
    // or tables filled by hand); the compiler needs them empty.
    clearProcessWideTables();

    // The old system's states were made for the old tables; drop it first.
    system.reset();
    // The compiler makes deadlock formulas through the engine's predicate.
    setDeadlockFormulaFactory(makeDeadlockPredicate);
    try {
        compile();
        if (again) {
            recompiled();
        }
    } catch (...) {
        // Half made (memory ran out, say): nothing of it may stay current,
        // or the next request would find tables, a package and an active
        // checker that do not fit together.
        if (dd_packageRunning()) {
            dd_stopPackage();
        }
        system.reset();
        builder.reset();
        clearProcessWideTables();
        activeSystem = nullptr;
        throw;
    }
}

void VorlakSystem::compile()
{
    builder = ObjectHandle<CommonBuilder>(new CommonBuilder(model));
    system = builder->build();
    activeSystem = this;
    if (tauClock) {
        ClockInfo::tauClock = ClockInfo::addClock("#tau");
    }
    if (depthCounter) {
        system->addDepthCounter();
    }
    if (passedMode) {
        VariableInfo::metas().add("#passed mode", 0, 1, 0);
    }
    nonZeroClockAssignments = builder->hasNonZeroClockAssignments();
    system->analyseProcesses();
    // The tables are complete: a state can be made.
    resolveInitialBounds(*system, nullptr);
    // Nodes as wide as a page holds: a zone of many intervals on one clock
    // (say, a fan of equality guards) needs one pair per interval.  The
    // package answers an exhausted memory with -1.
    if (dd_startPackage(dd_pageNodeLimit(), 10000, 10000) != 0) {
        throw std::bad_alloc();
    }
    dd_setCollectHook(nullptr);
    dd_setRehashHook(nullptr);
    if (dd_addClocks(ClockInfo::size()) < 0) {
        throw std::bad_alloc();
    }
}

void VorlakSystem::deactivate()
{
    if (activeSystem != this) {
        return;
    }
    releaseCompiled();
    if (dd_packageRunning()) {
        dd_stopPackage();
    }
    clearProcessWideTables();
    activeSystem = nullptr;
}

ObjectHandle<System> VorlakSystem::getSystem()
{
    activate();
    return system;
}

ObjectHandle<PropertyBuilder> VorlakSystem::createPropertyBuilder()
{
    activate();
    return ObjectHandle<PropertyBuilder>(new PropertyBuilder(builder));
}

GlobalState* VorlakSystem::getInitialState()
{
    activate();
    return system->getInitialState();
}

GlobalState* VorlakSystem::allocateState()
{
    activate();
    return system->allocateState();
}

void VorlakSystem::releaseState(GlobalState* state)
{
    activate();
    state->release();
}

void VorlakSystem::getTransitions(GlobalState* state, std::vector<CollectedSuccessor>& out)
{
    activate();
    EnabledTransitions enabled(system);
    enabled.collect(state, out);
}

void VorlakSystem::simulateTrace(GlobalState* initial, const ObjectHandle<Trace>& trace, std::vector<GlobalState*>& out)
{
    activate();
    // The copies go to out only when the whole trace is replayed: a step
    // that raises gives back the copies made before it.
    PooledStates copies;
    ObjectHandle<TraceSimulation> simulation(new TraceSimulation(trace, system, initial, configuration()));
    if (simulation->getState() != nullptr) {
        copies.add(simulation->getState()->clone());
    }
    while (!simulation->atEnd()) {
        simulation->step();
        if (simulation->getState() != nullptr) {
            copies.add(simulation->getState()->clone());
        }
    }
    out.reserve(out.size() + copies.states.size());
    out.insert(out.end(), copies.states.begin(), copies.states.end());
    copies.states.clear();
}

TCTLHandle VorlakSystem::compileProperty(AbstractJob* job)
{
    activate();
    const int32_t type = job->getType();
    KLOB::ExpressionHandle expression = job->getExpression();
    if (type >= PROPERTY_AG && type <= PROPERTY_AF) {
        TCTLHandle formula = builder->compileFormula(expression);
        resolveInitialBounds(*system, formula.get());
        return formula;
    }
    if (type == PROPERTY_LEADSTO) {
        TCTLHandle premise = builder->compileFormula(expression[0]);
        TCTLHandle goal = builder->compileFormula(expression[1]);
        resolveInitialBounds(*system, premise.get());
        resolveInitialBounds(*system, goal.get());
        return TCTLHandle(new OrExpr(premise, goal));
    }
    throw Bug("Invalid property type");
}

bool containsDeadlock(const KLOB::ExpressionHandle& expression)
{
    // An explicit stack: property expressions may nest deeply.
    std::vector<const KLOB::ExpressionHandle*> pending{&expression};
    while (!pending.empty()) {
        const KLOB::ExpressionHandle* e = pending.back();
        pending.pop_back();
        if (e->empty()) {
            continue;
        }
        if (e->getKind() == KLOB::KindDeadlock) {
            return true;
        }
        for (int32_t i = 0; i < e->getSize(); ++i) {
            pending.push_back(&(*e)[i]);
        }
    }
    return false;
}

ExtrapolationChoice chooseExtrapolation(const CheckerOptions& options, const SearchFacts* search)
{
    int32_t kind = options.normalisation;
    if (options.trace == TraceOption::Fastest) {
        // The time clock's lower bound is the cost: only lower/upper bounds
        // leave it exact.
        if (kind == NormalisationOption::Automatic) {
            kind = NormalisationOption::LowerUpper;
        } else if (kind != NormalisationOption::LowerUpper) {
            throw InvalidOptionsException("Must use LU normalisation for continous cost");
        }
    }
    if (search == nullptr) {
        return {kind, nullptr};
    }
    if (kind == NormalisationOption::Automatic) {
        return {kind, search->differenceConstraints ? StageName::differenceNormalisation
                      : search->luAllowed           ? StageName::luLocalNormalisation
                                                    : StageName::localNormalisation};
    }
    if (kind == NormalisationOption::Difference) {
        return {kind, StageName::differenceNormalisation};
    }
    // Only the difference extrapolation keeps difference constraints exact.
    if (search->differenceConstraints) {
        throw SystemException("Need difference extrapolation for system with difference constraints");
    }
    if (!NormalisationOption::isNamed(kind)) {
        return {kind, nullptr};
    }
    if (kind == NormalisationOption::LowerUpper) {
        if (!search->luAllowed) {
            throw SystemException("Cannot use LU extrapolation for this property");
        }
        return {kind, StageName::luLocalNormalisation};
    }
    if (kind == NormalisationOption::Local) {
        return {kind, StageName::localNormalisation};
    }
    // A named kind this choice forgot would search with the default stage.
    throw Bug("No extrapolation is chosen for the normalisation kind %d", static_cast<int>(kind));
}

// ---- ModelChecker

ModelChecker::ModelChecker(KLOB::TimedAutomataSystem* model, const CheckerOptions& options)
    : VorlakSystem(model, options.trace == TraceOption::Fastest, options.trace == TraceOption::Shortest,
                   (options.representation & Representation::PassedModeFlag) != 0),
      options(options), registry(new FilterConfiguration())
{
    checkOptions();
    if (options.trace == TraceOption::Shortest) {
        infimum = pruning = depthCost;
    } else if (options.trace == TraceOption::Fastest) {
        infimum = pruning = timeCost;
    }
    registry->setFactory(StageName::progress, createJobProgressFilter);
    if (options.order == SearchOrder::RandomDepthFirst) {
        registry->alias(StageName::newTransition, StageName::randomTransition);
    }
    lastInitial = VorlakSystem::getInitialState();
    applyProcessWide();
}

void ModelChecker::applyProcessWide()
{
    modelVerbose = options.verbose != 0;
    reductionOption = static_cast<Reduction>(options.reduction);
    if (options.trace == TraceOption::Shortest) {
        depthIndex = VariableInfo::metas().find("#depth");
        GlobalState::setCostFunction(depthCost);
    }
    currentOptions = options;
    currentSystem = system;
}

void ModelChecker::releaseCompiled()
{
    // Everything here refers to the compiled model or holds diagrams, and
    // the package stops right after.
    reachability.reset();
    traceStore.reset();
    info.reset();
    // The pool frees only the blocks given back to it.
    if (lastInitial != nullptr) {
        lastInitial->release();
        lastInitial = nullptr;
    }
    if (currentSystem.get() == system.get()) {
        currentSystem.reset();
    }
}

void ModelChecker::recompiled()
{
    lastInitial = system->getInitialState();
    reuseLastRun = false;
    applyProcessWide();
}

ModelChecker::~ModelChecker()
{
    // The base destructor deactivates once this part is gone, when its call
    // of releaseCompiled reaches only the empty base version: this class
    // lets go of its own compiled objects here.
    ModelChecker::releaseCompiled();
    registry.reset();
}

void ModelChecker::checkOptions()
{
    options.normalisation = chooseExtrapolation(options, nullptr).kind;
}

GlobalState* ModelChecker::getSuccessor(GlobalState* state, const ObjectHandle<Trace>& trace)
{
    try {
        activate();
        ObjectHandle<TraceSimulation> simulation = createTraceSimulation(trace, state);
        while (!simulation->atEnd()) {
            simulation->step();
        }
        GlobalState* reached = simulation->getState();
        return reached == nullptr ? nullptr : reached->clone();
    } catch (const BoundOutOfRange&) {
        // The model's fault, answered by the command loop like a search's.
        throw;
    } catch (const std::bad_alloc&) {
        // Answered as exhausted memory, not as the checker's fault.
        throw;
    } catch (const std::exception& e) {
        // Nothing else a replay raises is a refusal of the request: it stays
        // an internal fault (SystemException would be answered).
        throw Bug("%s", e.what());
    }
}

ObjectHandle<TraceSimulation> ModelChecker::createTraceSimulation(const ObjectHandle<Trace>& trace,
                                                                  GlobalState* initial)
{
    activate();
    return ObjectHandle<TraceSimulation>(new TraceSimulation(trace, system, initial, registry.get()));
}

ObjectHandle<TraceSimulation> ModelChecker::createJobTraceSimulation(const ObjectHandle<Trace>& trace, AbstractJob* job)
{
    activate();
    // The simulation starts from a copy of its own.
    PooledState start(system->allocateState());
    job->getInitialState(start.get());
    return createTraceSimulation(trace, start.get());
}

PassedWaitingList* ModelChecker::createPassedWaitingList()
{
    const int32_t representation = currentOptions.representation;
    const int32_t order = currentOptions.order;
    if (!Representation::isSearchable(representation)) {
        throw Bug("Representation not supported");
    }
    if (order < SearchOrder::BreadthFirst || order > SearchOrder::RandomDepthFirst) {
        throw Bug("Order not supported");
    }
    const OrderKind orderKind = order == SearchOrder::BreadthFirst ? OrderKind::Queue : OrderKind::Stack;
    PassedWaitingList* list;
    if (representation == Representation::BitState) {
        list = createBitStateHashingPassedWaitingList(orderKind);
    } else {
        const SetKind setKind = representation == Representation::ConvexHull ? SetKind::ConvexHull : SetKind::Dbm;
        if (currentOptions.sweepLine != 0 && currentSystem.get() != nullptr) {
            list = createSweepLinePassedWaitingList(orderKind, setKind, currentSystem->progressMeasures);
        } else {
            list = createSimplePassedWaitingList(orderKind, setKind);
        }
    }
    bool reduce = representation == Representation::MinimalConstraint;
    list->setProperty(PropertyKey::REDUCE, &reduce);
    return list;
}

PassedList* ModelChecker::createPassedList()
{
    const int32_t representation = currentOptions.representation;
    PassedList* list;
    switch (representation) {
    case Representation::Dbm:
    case Representation::MinimalConstraint:
        list = createDBMPassedList();
        break;
    case Representation::BitState:
        list = createBitStatePassedList();
        break;
    case Representation::ConvexHull:
        list = createConvexHullPassedList();
        break;
    default:
        throw Bug("Representation not supported");
    }
    bool reduce = representation == Representation::MinimalConstraint;
    list->setProperty(PropertyKey::REDUCE, &reduce);
    return list;
}
