/*
 * Exercises `FilterConfiguration`, a registry that maps stage names to factories. `create` gives
 * null for names with no factory. `createAs` and `requireAs` also check the kind of the stage
 * made: `createAs` returns null on a mismatch, while `requireAs` throws `Bug`. `alias` copies the
 * factory a name holds at that moment. `sourceOf` follows chains of aliases back to the name that
 * first held the factory. Names are matched by their text, but property keys passed to a search
 * are matched by their address.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/stages/delayfilters.h"
#include "engine/checkers/filterconfiguration.h"
#include "engine/checkers/liveness.h"
#include "engine/stages/differencenormalisation.h"
#include "engine/stages/localnormalisation.h"
#include "engine/stages/propertykeys.h"
#include "engine/checkers/reachability.h"
#include "engine/stages/successorfilters.h"
#include "engine/stages/transitionfilters.h"
#include "model/errors.h"

namespace {

// A factory with the registry's signature whose product is recognisable by type. Installing it
// under another name shows which factory that name holds.
pipeline::Connectable* makeDelay()
{
    return new DelayFilter();
}

// True only if the named stage exists and is a `T` or derived from it. A null result from `create`
// also yields false, and the `unique_ptr` deletes whatever was made.
template <class T>
bool createsA(const FilterConfiguration& registry, const char* name)
{
    std::unique_ptr<pipeline::Connectable> stage(registry.create(name));
    return dynamic_cast<T*>(stage.get()) != nullptr;
}

}  // namespace

TEST(FilterConfiguration, AStageTheSearchNeedsAndCannotGetIsABug)
{
    FilterConfiguration registry;
    using Transitions = pipeline::Filter<GlobalState, SuccessorPair>;
    // An unknown name and a stage of the wrong interface both throw `Bug`, while a matching stage
    // is returned for the caller to own.
    EXPECT_THROW(registry.requireAs<Transitions>("no-such-stage"), Bug);
    // The delay stage has the wrong interface for a transition stage.
    EXPECT_THROW(registry.requireAs<Transitions>(StageName::delay), Bug);
    std::unique_ptr<Transitions> made(registry.requireAs<Transitions>(StageName::newTransition));
    EXPECT_NE(made, nullptr);

    // The reachability filter needs both of these stages. A null factory, or an alias to the delay
    // stage's factory, must make its construction throw. The `delete` only runs if construction
    // wrongly succeeded.
    for (const char* missing : {StageName::newTransition, StageName::deallocation}) {
        SCOPED_TRACE(missing);
        FilterConfiguration without;
        without.setFactory(missing, nullptr);
        EXPECT_THROW(delete createReachabilityFilter(&without), Bug);
        // Named for another stage's factory: the wrong kind.
        without.alias(missing, StageName::delay);
        EXPECT_THROW(delete createReachabilityFilter(&without), Bug);
    }
    // The liveness checker needs the transition and successor stages instead. Aliasing to the
    // deallocation sink gives it a stage of the wrong kind.
    for (const char* missing : {StageName::newTransition, StageName::newSuccessor}) {
        SCOPED_TRACE(missing);
        FilterConfiguration without;
        without.setFactory(missing, nullptr);
        EXPECT_THROW(delete createLivenessChecker(&without), Bug);
        without.alias(missing, StageName::deallocation);
        EXPECT_THROW(delete createLivenessChecker(&without), Bug);
    }
}

TEST(FilterConfiguration, DefaultStagesByName)
{
    FilterConfiguration registry;
    // Both normalisation names make a `NormalisationFilter`, or something derived from it.
    EXPECT_TRUE(createsA<NormalisationFilter>(registry, StageName::normalisation));
    EXPECT_TRUE(createsA<NormalisationFilter>(registry, StageName::differenceNormalisation));
    EXPECT_TRUE(createsA<LocalNormalisationFilter>(registry, StageName::localNormalisation));
    EXPECT_TRUE(createsA<LULocalNormalisationFilter>(registry, StageName::luLocalNormalisation));
    EXPECT_TRUE(createsA<DelayFilter>(registry, StageName::delay));
    EXPECT_TRUE(createsA<DeallocationSink>(registry, StageName::deallocation));
    EXPECT_TRUE(createsA<NewSuccessorFilter>(registry, StageName::newSuccessor));
    EXPECT_TRUE(createsA<RandomTransitionFilter>(registry, StageName::randomTransition));
    EXPECT_TRUE(createsA<NewTransitionFilter>(registry, StageName::newTransition));
    EXPECT_TRUE(createsA<TraceStoreFilter>(registry, StageName::tracestore));
}

TEST(FilterConfiguration, UnregisteredAndNullFactoriesGiveNoStage)
{
    FilterConfiguration registry;
    // A fresh registry has no factory for these two stage names, nor for an unknown name.
    const char* none[] = {StageName::successor, StageName::clockReduction, "no-such-filter"};
    for (const char* name : none) {
        SCOPED_TRACE(name);
        EXPECT_EQ(registry.create(name), nullptr);
    }
    registry.setFactory(StageName::delay, nullptr);
    EXPECT_EQ(registry.create(StageName::delay), nullptr);
    // A missing source of an alias gives a null factory.
    registry.alias(StageName::newSuccessor, "missing-filter");
    EXPECT_EQ(registry.create(StageName::newSuccessor), nullptr);
    // Making an alias does not register its missing source.
    EXPECT_EQ(registry.create("missing-filter"), nullptr);
}

TEST(FilterConfiguration, AliasCopiesTheFactoryOfThatMoment)
{
    FilterConfiguration registry;
    // From here `newTransition` holds the random transition factory itself, not a reference to
    // that name.
    registry.alias(StageName::newTransition, StageName::randomTransition);
    EXPECT_TRUE(createsA<RandomTransitionFilter>(registry, StageName::newTransition));
    // A later change of the source does not follow.
    registry.setFactory(StageName::randomTransition, makeDelay);
    EXPECT_TRUE(createsA<RandomTransitionFilter>(registry, StageName::newTransition));
    EXPECT_TRUE(createsA<DelayFilter>(registry, StageName::randomTransition));
}

// A stage the search requires under its slot's name is reported by the
// name a checker chose for that slot, through aliases of aliases.
TEST(FilterConfiguration, ARequiredStageIsNamedByTheSourceOfItsAlias)
{
    FilterConfiguration registry;
    // An unaliased name is its own source.
    EXPECT_STREQ(registry.sourceOf(StageName::delay), StageName::delay);
    registry.setFactory(StageName::randomTransition, nullptr);
    registry.alias("chosen-filter", StageName::randomTransition);
    registry.alias(StageName::newTransition, "chosen-filter");
    // The chain `newTransition` → `"chosen-filter"` → `randomTransition` resolves to its end.
    EXPECT_STREQ(registry.sourceOf(StageName::newTransition), StageName::randomTransition);
    try {
        delete registry.requireAs<pipeline::Filter<GlobalState, SuccessorPair>>(StageName::newTransition);
        ADD_FAILURE() << "made a stage";
    } catch (const Bug& e) {
        // The error names the source, whose factory was set to null, and not the slot that was
        // asked for.
        EXPECT_EQ(e.what(), std::string("The stage registry has no stage \"") + StageName::randomTransition +
                                "\" of the kind the search needs");
    }
    // A factory set under the name is its own again.
    registry.setFactory(StageName::newTransition, createNewTransitionFilter);
    EXPECT_STREQ(registry.sourceOf(StageName::newTransition), StageName::newTransition);
}

TEST(FilterConfiguration, NamesAreComparedByText)
{
    FilterConfiguration registry;
    const std::string copy = "tracestore-filter";
    // The lookup below succeeds only if the two strings' texts are compared, since this proves
    // they sit at different addresses.
    ASSERT_NE(copy.c_str(), StageName::tracestore);
    EXPECT_TRUE(createsA<TraceStoreFilter>(registry, copy.c_str()));
    // Setting a factory through the copy replaces the one reached by `StageName::tracestore`.
    registry.setFactory(copy.c_str(), makeDelay);
    EXPECT_TRUE(createsA<DelayFilter>(registry, StageName::tracestore));
}

TEST(FilterConfiguration, CreateAsDropsAStageOfAnotherKind)
{
    FilterConfiguration registry;
    // The delay stage is no filter of successor pairs.
    EXPECT_EQ((registry.createAs<pipeline::Filter<SuccessorPair, SuccessorPair>>(StageName::delay)), nullptr);
    std::unique_ptr<pipeline::Filter<GlobalState, GlobalState>> delay(
        registry.createAs<pipeline::Filter<GlobalState, GlobalState>>(StageName::delay));
    EXPECT_NE(delay, nullptr);
}

TEST(PropertyKeys, AnEqualTextAtAnotherAddressIsIgnored)
{
    FilterConfiguration registry;
    ReachabilityFilter search(&registry);
    struct Factory
    {
        static PassedWaitingList* make()
        {
            ADD_FAILURE() << "factory called";
            return nullptr;
        }
    };
    const std::string copy = "old-zentrova:PWLISTFACTORY";
    ASSERT_NE(copy.c_str(), PropertyKey::PWLISTFACTORY);
    // The key has the right text but not the right address, so the search ignores it. The factory,
    // which fails the test if called, is never used, and no list is made.
    search.setProperty(copy.c_str(), reinterpret_cast<void*>(&Factory::make));
    EXPECT_EQ(search.getList(), nullptr);
    const std::string stop = "old-zentrova:STOP";
    bool value = true;
    // An unknown key with a pointer value is accepted without error.
    search.setProperty(stop.c_str(), &value);
}
