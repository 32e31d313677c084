/*
 * Maps stage names to functions that make pipeline filters: the constructor registers the built-in
 * stages, setFactory and alias add or replace entries, and create builds a new filter from a name.
 */
#include "engine/filterconfiguration.h"

#include "engine/delayfilters.h"
#include "engine/expansion.h"
#include "engine/normalisation.h"
#include "engine/propertykeys.h"
#include "engine/successorfilters.h"
#include "engine/transitionfilters.h"

FilterConfiguration::FilterConfiguration()
{
    setFactory(StageName::normalisation, createNormalisationFilter);
    // Both normalisation names make the same kind of filter.
    setFactory(StageName::differenceNormalisation, createNormalisationFilter);
    setFactory(StageName::localNormalisation, createLocalNormalisationFilter);
    setFactory(StageName::luLocalNormalisation, createLULocalNormalisationFilter);
    setFactory(StageName::delay, createDelayFilter);
    setFactory(StageName::deallocation, createDeallocationSink);
    setFactory(StageName::newSuccessor, createNewSuccessorFilter);
    setFactory(StageName::randomTransition, createRandomTransitionFilter);
    setFactory(StageName::newTransition, createNewTransitionFilter);
    setFactory(StageName::tracestore, createTraceStoreFilter);
    setFactory(StageName::progress, createNewProgress);
}

FilterConfiguration::~FilterConfiguration() = default;

void FilterConfiguration::setFactory(const char* name, FilterFactory factory)
{
    factories[name] = factory;
}

void FilterConfiguration::alias(const char* name, const char* other)
{
    // Look other up first: creating name's entry must not disturb the read.
    FilterFactory factory = factories[other];
    // The alias copies the factory as it is now, so a later setFactory on other leaves name
    // unchanged; aliasing a name with no factory stores an empty one.
    factories[name] = factory;
}

pipeline::Connectable* FilterConfiguration::create(const char* name) const
{
    auto found = factories.find(name);
    // A name never set, or one aliased to a missing factory, yields null.
    if (found == factories.end() || found->second == nullptr) {
        return nullptr;
    }
    return found->second();
}
