// ModelChecker's verification members (the class is declared in
// modelchecker.h, its other members are in modelchecker.cpp): check and
// checkAll, compiling and negating the formula, preparing the search, running
// the search of the property's type and turning its answer into the job's
// result and trace.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "engine/checkers/leadsto.h"
#include "engine/checkers/liveness.h"
#include "engine/checkers/modelchecker.h"
#include "engine/stages/propertykeys.h"
#include "engine/checkers/reachability.h"
#include "model/errors.h"
#include "model/pooledstate.h"
#include "model/tables.h"

namespace {

bool negatedType(int32_t type)
{
    return type == PROPERTY_AG || type == PROPERTY_AF;
}

bool reachabilityType(int32_t type)
{
    return type == PROPERTY_AG || type == PROPERTY_EF;
}

// With VORLAK_STATISTICS in the environment every reachability search ends
// with a line on standard error: states stored, states explored and the
// seconds the search took (the benchmark scripts read it; the protocol
// output does not change).
bool statisticsWanted()
{
    static const bool wanted = std::getenv("VORLAK_STATISTICS") != nullptr;
    return wanted;
}

}  // namespace

TCTLHandle ModelChecker::searchedFormula(AbstractJob* job)
{
    TCTLHandle formula = compileProperty(job);
    if (negatedType(job->getType())) {
        formula = formula->negate();
    }
    return formula;
}

void ModelChecker::collectBounds(AbstractJob* job, NormalisationInfo& bounds)
{
    TCTLHandle formula = searchedFormula(job);
    // The query tests each disjunct of a reachability property on its own:
    // a disjunct's bounds are needed only where it can hold.  The liveness
    // searches take the property as a whole.
    if (reachabilityType(job->getType())) {
        collectPropertyBounds(*formula, *system, bounds);
    } else {
        formula->accept(bounds);
    }
}

void ModelChecker::check(AbstractJob* job)
{
    activate();
    NormalisationInfo bounds;
    collectBounds(job, bounds);
    try {
        checkProperty(bounds, job);
    } catch (const CannotEvaluateExpression&) {
        abandonSearch();
        throw;
    }
}

void ModelChecker::abandonSearch()
{
    // A search left by an error (a property that cannot be evaluated) has
    // states whose successors were never made: continuing it could miss them.
    reachability.reset();
    reuseLastRun = false;
}

void ModelChecker::checkAll(const std::vector<AbstractJob*>& jobs)
{
    activate();
    if (options.reuse == 0) {
        for (AbstractJob* each : jobs) {
            check(each);
        }
        return;
    }
    // One extrapolation for all, so consecutive searches may continue one
    // another.
    NormalisationInfo shared;
    for (AbstractJob* each : jobs) {
        collectBounds(each, shared);
    }
    try {
        for (AbstractJob* each : jobs) {
            checkProperty(shared, each);
        }
    } catch (const CannotEvaluateExpression&) {
        abandonSearch();
        throw;
    }
}

void ModelChecker::checkProperty(const NormalisationInfo& bounds, AbstractJob* job)
{
    // Refused before prepare drops the kept search: the list factories
    // could build no list for it.
    if (!Representation::isSearchable(options.representation)) {
        throw InvalidOptionsException("Representation not supported");
    }
    this->job = job;
    job->setResult(JOB_CHECKING);
    TCTLHandle formula = searchedFormula(job);
    const int32_t type = job->getType();

    PooledState initial(system->allocateState());
    job->getInitialState(initial.get());
    bool luAllowed = false;
    if (type == PROPERTY_AG || type == PROPERTY_EF) {
        luAllowed = !containsDeadlock(job->getExpression());
    }
    prepare(std::move(initial), bounds, luAllowed);

    const int32_t representation = options.representation;
    const bool underApprox = representation == Representation::BitState || representation > Representation::ConvexHull;
    const bool overApprox =
        representation == Representation::ConvexHull || (differenceConstraints && nonZeroClockAssignments);
    if (underApprox && differenceConstraints && nonZeroClockAssignments) {
        job->error("Cannot use under-approximation for system with expressions over clock differences and "
                   "non-zero assignments to clocks.");
        return;
    }

    bool found = false;
    int32_t first = -1;
    int32_t second = -1;
    if (type == PROPERTY_AG || type == PROPERTY_EF) {
        std::tie(found, first) = checkReachability(formula);
    } else if (type == PROPERTY_EG || type == PROPERTY_AF) {
        std::tie(found, first, second) = checkLiveness(formula);
    } else if (type == PROPERTY_LEADSTO) {
        bool holds = false;
        std::tie(holds, first, second) = checkLeadsTo(formula);
        found = !holds;
    } else {
        throw Bug("Unsupported property type.");
    }

    int k;
    if (found) {
        k = overApprox ? 1 : 0;
    } else {
        k = underApprox ? 1 : 2;
    }
    if (type == PROPERTY_AG || type == PROPERTY_AF || type == PROPERTY_LEADSTO) {
        k = 2 - k;
    }
    if (found && !overApprox && options.trace != TraceOption::None) {
        job->setTrace(traceStore->getTrace(first), traceStore->createTrace(first, second));
    }
    job->setResult(k == 0 ? JOB_SATISFIED : k == 1 ? JOB_MAYBE : JOB_NOT_SATISFIED);
}

void ModelChecker::prepare(PooledState held, NormalisationInfo bounds, bool luAllowed)
{
    // The initial state is this search's once it is lastInitial; until then
    // it goes back to the pool with held.
    GlobalState* const initial = held.get();
    if (options.trace == TraceOption::Fastest && ClockInfo::tauClock >= 0 &&
        static_cast<size_t>(ClockInfo::tauClock) < bounds.maxUpper.size()) {
        bounds.maxUpper[static_cast<size_t>(ClockInfo::tauClock)] = 0x3fffffff;
        bounds.everywhere.upper[static_cast<size_t>(ClockInfo::tauClock)] = 0x3fffffff;
    }
    NormalisationInfo withSystem = bounds;
    system->accept(withSystem);
    differenceConstraints = !withSystem.constraints.empty();

    if (reachability != nullptr && !differenceConstraints && info != nullptr && bounds == *info &&
        lastInitial != nullptr && initial->equals(lastInitial) && infimum == nullptr && supremum == nullptr &&
        pruning == nullptr && options.representation != Representation::BitState && options.reuse != 0 &&
        luAllowed == lastLuAllowed) {
        reuseLastRun = true;
        return;
    }

    // Nothing of the last search may survive a refusal below: the next check
    // would continue it without the refusal.  The search goes before the
    // trace store it records into.
    reuseLastRun = false;
    reachability.reset();
    traceStore.reset();
    info.reset();
    if (lastInitial != nullptr) {
        lastInitial->release();
    }
    lastInitial = held.take();

    const SearchFacts facts{differenceConstraints, luAllowed};
    const char* extrapolation = chooseExtrapolation(options, &facts).stage;
    if (extrapolation != nullptr) {
        // A search without its extrapolation may never end: the searches
        // require the stage and refuse to start without it.
        registry->alias(StageName::normalisation, extrapolation);
    }

    // The search is built anew with the new extrapolation and trace store.
    if (options.trace != TraceOption::None) {
        traceStore = ObjectHandle<TraceStore>(new MemoryTraceStore());
    } else {
        traceStore = ObjectHandle<TraceStore>(new NullTraceStore());
    }
    lastInitial->traceHandle = traceStore->store(nullptr, -1);
    info = std::make_unique<NormalisationInfo>(bounds);
    lastLuAllowed = luAllowed;
}

ReachabilityFilter* ModelChecker::getReachabilityFilter()
{
    if (reachability == nullptr) {
        reachability.reset(createReachabilityFilter(registry.get()));
        bool reuse = options.reuse != 0;
        reachability->setProperty(PropertyKey::REUSE, &reuse);
        reachability->setProperty(PropertyKey::PWLISTFACTORY,
                                  reinterpret_cast<void*>(&ModelChecker::createPassedWaitingList));
        reachability->setProperty(PropertyKey::SYSTEM, system.get());
        reachability->setProperty(PropertyKey::TRACESTORE, traceStore.get());
    }
    reachability->setProperty(PropertyKey::EXPRESSION_INFO, info.get());
    silent = options.progress == 0;
    reachability->setProperty(PropertyKey::SILENT, &silent);
    reachability->setProperty(PropertyKey::JOB, job);
    return reachability.get();
}

std::pair<bool, int32_t> ModelChecker::checkReachability(const TCTLHandle& formula)
{
    ReachabilityFilter* search = getReachabilityFilter();
    std::unique_ptr<StopSink> sink;
    if (options.trace == TraceOption::None || options.trace == TraceOption::Some) {
        sink = std::make_unique<StopSink>(search, infimum);
    } else if (options.trace == TraceOption::Shortest || options.trace == TraceOption::Fastest) {
        sink = std::make_unique<MinCostSink>(search, infimum);
    } else {
        throw Bug("Cannot handle the requested trace type.");
    }
    search->connect(sink.get());
    search->setProperty(PropertyKey::EXPRESSION, formula.get());
    search->setProperty(PropertyKey::PRUNING, reinterpret_cast<void*>(pruning));
    search->setProperty(PropertyKey::INFCOST, reinterpret_cast<void*>(infimum));
    search->setProperty(PropertyKey::SUPCOST, reinterpret_cast<void*>(supremum));
    passedSize = options.passedListSize;
    search->setProperty(PropertyKey::PASSEDSIZE, &passedSize);
    const auto began = std::chrono::steady_clock::now();
    search->start();
    search->push(reuseLastRun ? nullptr : lastInitial);
    search->finish();
    if (statisticsWanted()) {
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        std::fprintf(stderr, "Statistics: stored %" PRId64 " explored %" PRId64 " seconds %.3f\n",
                     search->getStoredCount(), search->getExploredCount(), took.count());
    }
    GlobalState* goal = sink->getFound();
    const bool found = goal != nullptr;
    const int32_t handle = found ? goal->traceHandle : -1;
    // The search keeps no pointer to the sink beyond this search.
    search->connect(nullptr);
    return {found, handle};
}

std::tuple<bool, int32_t, int32_t> ModelChecker::checkLiveness(const TCTLHandle& formula)
{
    std::unique_ptr<LivenessChecker> liveness(createLivenessChecker(registry.get()));
    TraceStopSink sink(liveness.get());
    liveness->connect(&sink);
    liveness->setProperty(PropertyKey::PASSEDLISTFACTORY, reinterpret_cast<void*>(&ModelChecker::createPassedList));
    liveness->setProperty(PropertyKey::SYSTEM, system.get());
    liveness->setProperty(PropertyKey::TRACESTORE, traceStore.get());
    liveness->setProperty(PropertyKey::EXPRESSION_INFO, info.get());
    liveness->setProperty(PropertyKey::EXPRESSION, formula.get());
    passedSize = options.passedListSize;
    liveness->setProperty(PropertyKey::PASSEDSIZE, &passedSize);
    liveness->start();
    liveness->push(lastInitial);
    liveness->finish();
    return {sink.found, sink.first, sink.second};
}

std::tuple<bool, int32_t, int32_t> ModelChecker::checkLeadsTo(const TCTLHandle& formula)
{
    ReachabilityFilter* search = getReachabilityFilter();
    std::unique_ptr<LeadsToChecker> leadsTo(createLeadsToChecker(search, registry.get()));
    TraceStopSink sink(leadsTo.get());
    leadsTo->connect(&sink);
    leadsTo->setProperty(PropertyKey::PASSEDLISTFACTORY, reinterpret_cast<void*>(&ModelChecker::createPassedList));
    leadsTo->setProperty(PropertyKey::SYSTEM, system.get());
    leadsTo->setProperty(PropertyKey::TRACESTORE, traceStore.get());
    leadsTo->setProperty(PropertyKey::EXPRESSION_INFO, info.get());
    leadsTo->setProperty(PropertyKey::EXPRESSION, formula.get());
    passedSize = options.passedListSize;
    leadsTo->setProperty(PropertyKey::PASSEDSIZE, &passedSize);
    leadsTo->start();
    leadsTo->push(reuseLastRun ? nullptr : lastInitial);
    leadsTo->finish();
    leadsTo.reset();
    // The kept search must not point at the sink of this run.
    search->connect(nullptr);
    return {!sink.found, sink.first, sink.second};
}
