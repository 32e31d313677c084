/*
 * Registers the engine's default stage factories under their names. An alias copies another name's
 * entry and records where the factory came from. create calls the factory, and sourceOf reports
 * that origin for error messages.
 */
#include "engine/checkers/filterconfiguration.h"

#include "engine/stages/delayfilters.h"
#include "engine/stages/expansion.h"
#include "engine/stages/differencenormalisation.h"
#include "engine/stages/localnormalisation.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/successorfilters.h"
#include "engine/stages/transitionfilters.h"

FilterConfiguration::FilterConfiguration()
{
    setFactory(StageName::normalisation, createNormalisationFilter);
    // Both names share one factory, so either slot makes the same stage.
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
    // A set factory clears any alias source, so the name again reports itself.
    factories[name] = Entry{factory, nullptr};
}

void FilterConfiguration::alias(const char* name, const char* other)
{
    // Look other up first: creating name's entry must not disturb the read.
    Entry entry = factories[other];
    // Keeps an existing source, so with a aliased to b and b aliased to c, a reports c. An unknown
    // other yields an empty entry, and create then returns null.
    if (entry.source == nullptr)
        entry.source = other;
    factories[name] = entry;
}

pipeline::Connectable* FilterConfiguration::create(const char* name) const
{
    auto found = factories.find(name);
    // A null factory counts as no factory.
    if (found == factories.end() || found->second.factory == nullptr) {
        return nullptr;
    }
    return found->second.factory();
}

const char* FilterConfiguration::sourceOf(const char* name) const
{
    auto found = factories.find(name);
    if (found == factories.end() || found->second.source == nullptr)
        return name;
    return found->second.source;
}
