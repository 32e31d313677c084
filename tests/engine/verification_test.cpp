#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "engine/stages/differencenormalisation.h"
#include "engine/stages/localnormalisation.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/successorfilters.h"
#include "engine/checkers/reachability.h"
#include "model/errors.h"

TEST_F(CheckerTest, ApproximatingRepresentationsAnswerMaybe)
{
    struct Case
    {
        int representation;
        const char* property;
        JobResult result;
        bool trace;
    };
    const std::vector<Case> cases = {
        // Bit-state hashing may miss states: a holding invariant is only maybe.
        {Representation::BitState, "A[] n <= 2", JOB_MAYBE, false},
        {Representation::BitState, "A[] n == 0", JOB_NOT_SATISFIED, true},
        {Representation::BitState, "E<> P.D", JOB_SATISFIED, true},
        // The convex hull may add states: every found answer is maybe.
        {Representation::ConvexHull, "E<> P.D", JOB_MAYBE, false},
        {Representation::ConvexHull, "A[] n == 0", JOB_MAYBE, false},
        {Representation::ConvexHull, "A[] n <= 2", JOB_SATISFIED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.representation) + " " + c.property);
        load(chainModel());
        CheckerOptions options;
        options.representation = c.representation;
        options.trace = TraceOption::Some;
        makeChecker(options);
        auto job = verify(c.property);
        EXPECT_EQ(job->result, c.result);
        EXPECT_EQ(job->first.get() != nullptr, c.trace);
    }
}

TEST_F(CheckerTest, ReuseContinuesTheLastExplorationOnlyWithoutCosts)
{
    struct Case
    {
        int trace;
        bool reused;
    };
    const std::vector<Case> cases = {
        {TraceOption::None, true}, {TraceOption::Some, true}, {TraceOption::Shortest, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        load(chainModel());
        CheckerOptions options;
        options.trace = c.trace;
        options.reuse = 1;
        makeChecker(options);
        auto first = verify("E<> P.D");
        EXPECT_EQ(first->result, JOB_SATISFIED);
        EXPECT_FALSE(checker->reusedLastRun());
        ReachabilityFilter* kept = checker->getKeptSearch();
        // The passed states of the first search answer the second.
        auto second = verify("E<> P.B");
        EXPECT_EQ(second->result, JOB_SATISFIED);
        EXPECT_EQ(checker->reusedLastRun(), c.reused);
        if (c.reused) {
            EXPECT_EQ(checker->getKeptSearch(), kept);
        }
        if (c.trace != TraceOption::None) {
            ASSERT_TRUE(second->first.get() != nullptr);
            EXPECT_EQ(replay(second->first), (std::vector<std::string>{"A", "B"}));
        }
        auto third = verify("E<> n == 3");
        EXPECT_EQ(third->result, JOB_NOT_SATISFIED);
    }
}

TEST_F(CheckerTest, ExtrapolationFollowsTheProperty)
{
    struct Case
    {
        const char* property;
        bool lu;
    };
    // LU only where the property does not mention deadlock.
    const std::vector<Case> cases = {{"E<> P.D", true}, {"E<> deadlock", false}, {"A[] n < 3", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        load(chainModel());
        makeChecker(CheckerOptions());
        verify(c.property);
        std::unique_ptr<pipeline::Connectable> stage(checker->getRegistry().create(StageName::normalisation));
        EXPECT_EQ(dynamic_cast<LULocalNormalisationFilter*>(stage.get()) != nullptr, c.lu);
        EXPECT_EQ(dynamic_cast<LocalNormalisationFilter*>(stage.get()) != nullptr, !c.lu);
    }
}

namespace {

CheckerOptions withNormalisation(int kind)
{
    CheckerOptions options;
    options.normalisation = kind;
    return options;
}

}  // namespace

TEST_F(CheckerTest, ExplicitNormalisationKinds)
{
    struct Case
    {
        int kind;
        const char* property;
        const char* error;  // null: accepted
    };
    const std::vector<Case> cases = {
        {NormalisationOption::Difference, "E<> deadlock", nullptr},
        {NormalisationOption::Local, "E<> deadlock", nullptr},
        {NormalisationOption::LowerUpper, "E<> P.D", nullptr},
        {NormalisationOption::LowerUpper, "E<> deadlock", "Cannot use LU extrapolation for this property"},
        {NormalisationOption::LowerUpper, "E[] n < 2", "Cannot use LU extrapolation for this property"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.property);
        load(chainModel());
        makeChecker(withNormalisation(c.kind));
        auto job = std::make_unique<TestJob>(checker.get(), property(c.property));
        if (c.error == nullptr) {
            EXPECT_NO_THROW(checker->check(job.get()));
            EXPECT_EQ(job->result, JOB_SATISFIED);
            continue;
        }
        try {
            checker->check(job.get());
            ADD_FAILURE() << "accepted";
        } catch (const SystemException& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// Every kind the enumeration names, set through the checker's options,
// verifies: a kind the range check leaves out, or one chooseExtrapolation
// has no stage for, fails here by its name.  The model needs an
// extrapolation to end (y is reset forever, x - y grows; six resets reach B);
// a new kind adds its row.
TEST_F(CheckerTest, EveryNamedNormalisationKindVerifies)
{
    struct Kind
    {
        int32_t value;
        const char* name;
    };
    using namespace NormalisationOption;
    const std::vector<Kind> kinds = {
        {Automatic, "automatic"}, {Difference, "difference"}, {Local, "local"}, {LowerUpper, "lower/upper"}};
    // Not fatal: with Last behind, the rows below still name the kind left out.
    EXPECT_EQ(kinds.size(), static_cast<size_t>(Last + 1)) << "a kind up to Last without a row, or Last behind";
    const std::string loop = R"(<template><name>P</name>
  <location id="a"><name>A</name><label kind="invariant">y &lt;= 1</label></location>
  <location id="b"><name>B</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="a"/>
    <label kind="guard">y == 1</label><label kind="assignment">y = 0</label></transition>
  <transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 7</label></transition>
</template>)";
    struct Property
    {
        const char* text;
        JobResult result;
        std::vector<std::string> trace;  // its locations before B, empty: none
    };
    const std::vector<Property> properties = {
        {"E<> P.B", JOB_SATISFIED, std::vector<std::string>(7, "A")},
        {"A[] (P.A imply y <= 1)", JOB_SATISFIED, {}},
        {"E<> P.A and x > 3 and y > 1", JOB_NOT_SATISFIED, {}},
    };
    for (size_t i = 0; i < kinds.size(); ++i) {
        const Kind& kind = kinds[i];
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(kind.value, static_cast<int32_t>(i)) << "the rows follow the values";
        EXPECT_TRUE(isNamed(kind.value)) << kind.name << " is outside the range check";
        load(xmlModel("clock x, y;", {loop}, "system P;"));
        CheckerOptions options = withNormalisation(kind.value);
        options.trace = TraceOption::Some;
        makeChecker(options);
        for (const Property& p : properties) {
            SCOPED_TRACE(p.text);
            std::unique_ptr<TestJob> job;
            try {
                job = verify(p.text);
            } catch (const std::exception& e) {
                ADD_FAILURE() << kind.name << " refused: " << e.what();
                continue;
            }
            EXPECT_EQ(job->result, p.result);
            if (p.trace.empty()) {
                EXPECT_TRUE(job->first.get() == nullptr);
                continue;
            }
            ASSERT_TRUE(job->first.get() != nullptr);
            std::vector<std::string> expected = p.trace;
            expected.push_back("B");
            EXPECT_EQ(replay(job->first), expected);
        }
    }
}

namespace {

pipeline::Connectable* noStage()
{
    return nullptr;
}

pipeline::Connectable* sinkStage()
{
    return createDeallocationSink();
}

}  // namespace

// An extrapolation the registry cannot make is the checker's fault, told at
// the start of the search: a search without one may never end.
TEST_F(CheckerTest, ExtrapolationTheRegistryCannotMakeIsABug)
{
    struct Case
    {
        int kind;
        const char* property;
        const char* stage;
        // What the registry makes under the stage's name instead, and its
        // own factory.
        FilterFactory broken;
        FilterFactory own;
    };
    const FilterFactory local = createLocalNormalisationFilter;
    const FilterFactory lu = createLULocalNormalisationFilter;
    const std::vector<Case> cases = {
        {NormalisationOption::Automatic, "E<> P.D", StageName::luLocalNormalisation, nullptr, lu},
        {NormalisationOption::Automatic, "E<> deadlock", StageName::localNormalisation, nullptr, local},
        {NormalisationOption::Automatic, "E[] n < 2", StageName::localNormalisation, noStage, local},
        {NormalisationOption::Difference, "A[] n < 3", StageName::differenceNormalisation, nullptr,
         createNormalisationFilter},
        {NormalisationOption::Local, "P.A --> P.D", StageName::localNormalisation, sinkStage, local},
        {NormalisationOption::LowerUpper, "E<> P.D", StageName::luLocalNormalisation, sinkStage, lu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + c.property);
        load(chainModel());
        makeChecker(withNormalisation(c.kind));
        checker->getRegistry().setFactory(c.stage, c.broken);
        auto job = std::make_unique<TestJob>(checker.get(), property(c.property));
        try {
            checker->check(job.get());
            ADD_FAILURE() << "searched with result " << job->result;
        } catch (const Bug& e) {
            EXPECT_EQ(e.what(),
                      std::string("The stage registry has no stage \"") + c.stage + "\" of the kind the search needs");
        }
        EXPECT_EQ(job->result, JOB_CHECKING);
        // With the stage back the checker answers.
        checker->getRegistry().setFactory(c.stage, c.own);
        EXPECT_NE(verify(c.property)->result, JOB_CHECKING);
    }
}

TEST_F(CheckerTest, RefusedPreparationLeavesNothingToReuse)
{
    load(chainModel());
    CheckerOptions options;
    options.normalisation = NormalisationOption::LowerUpper;
    options.reuse = 1;
    options.trace = TraceOption::Some;
    makeChecker(options);
    EXPECT_EQ(verify("E<> P.D")->result, JOB_SATISFIED);
    ASSERT_NE(checker->getKeptSearch(), nullptr);
    // Same clock bounds every time: only the refusal keeps the second and
    // third check from continuing the exploration before them.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        auto job = std::make_unique<TestJob>(checker.get(), property("E<> deadlock"));
        try {
            checker->check(job.get());
            ADD_FAILURE() << "accepted with result " << job->result;
        } catch (const SystemException& e) {
            EXPECT_STREQ(e.what(), "Cannot use LU extrapolation for this property");
        }
        EXPECT_EQ(checker->getKeptSearch(), nullptr);
        EXPECT_TRUE(job->first.get() == nullptr);
    }
    // An allowed property afterwards searches afresh with a full trace.
    auto job = verify("E<> P.D");
    EXPECT_EQ(job->result, JOB_SATISFIED);
    EXPECT_FALSE(checker->reusedLastRun());
    ASSERT_TRUE(job->first.get() != nullptr);
    EXPECT_EQ(replay(job->first), (std::vector<std::string>{"A", "B", "D"}));
}

// Clocks x and y never part: a difference constraint holds or fails on the
// whole zone, whichever clock it names first, under every extrapolation the
// model allows.
TEST_F(CheckerTest, DifferenceConstraintsNamingEitherClockFirst)
{
    load(xmlModel("clock x, y;",
                  {"<template><name>P</name><location id=\"a\"><name>A</name></location><init ref=\"a\"/>"
                   "</template>"},
                  "system P;"));
    struct Case
    {
        const char* property;
        JobResult result;
    };
    const std::vector<Case> cases = {
        {"E<> y - x > 3", JOB_NOT_SATISFIED},  {"E<> x - y > 3", JOB_NOT_SATISFIED},
        {"E<> y - x < -3", JOB_NOT_SATISFIED}, {"E<> y - x >= 0 && x > 7", JOB_SATISFIED},
        {"A[] y - x <= 0", JOB_SATISFIED},
    };
    for (int kind : {NormalisationOption::Automatic, NormalisationOption::Difference}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(kind) + " " + c.property);
            CheckerOptions options;
            options.normalisation = kind;
            makeChecker(options);
            EXPECT_EQ(verify(c.property)->result, c.result);
        }
    }
}

// P: A -[x >= 3]-> B -[y >= 1, y = 0]-> B -> C; Q: D -[z >= 2]-> E.  The model
// compares x only in A, and z only in D: what a property asks of them in C
// or E its own bounds must keep exact there and wherever C and E can be
// reached from (x and z are never reset, y is reset in B).  Verdicts at the
// boundary constants, the same under every extrapolation.
TEST_F(CheckerTest, PropertyBoundsNeededAtOneLocationKeepEveryVerdict)
{
    load(xmlModel("clock x, y, z;",
                  {R"(<template><name>P</name>
  <location id="a"><name>A</name></location>
  <location id="b"><name>B</name></location>
  <location id="c"><name>C</name></location>
  <init ref="a"/>
  <transition><source ref="a"/><target ref="b"/><label kind="guard">x &gt;= 3</label></transition>
  <transition><source ref="b"/><target ref="b"/>
    <label kind="guard">y &gt;= 1</label><label kind="assignment">y = 0</label></transition>
  <transition><source ref="b"/><target ref="c"/></transition>
</template>)",
                   R"(<template><name>Q</name>
  <location id="d"><name>D</name></location>
  <location id="e"><name>E</name></location>
  <init ref="d"/>
  <transition><source ref="d"/><target ref="e"/><label kind="guard">z &gt;= 2</label></transition>
</template>)"},
                  "system P, Q;"));
    struct Case
    {
        const char* property;
        JobResult result;
    };
    const std::vector<Case> cases = {
        {"E<> P.C && x < 3", JOB_NOT_SATISFIED},
        {"E<> P.C && x <= 3", JOB_SATISFIED},
        {"E<> P.C && x > 1000 && y < 1", JOB_SATISFIED},
        {"E<> P.C && x == 1000 && y == 999", JOB_NOT_SATISFIED},
        {"E<> P.C && x == 1000 && y == 996", JOB_SATISFIED},
        {"E<> P.C && x == 7 && y == 0", JOB_SATISFIED},
        {"E<> P.B && y > 1", JOB_SATISFIED},
        {"E<> P.C && y > x", JOB_NOT_SATISFIED},
        {"A[] P.C imply x >= 3", JOB_SATISFIED},
        {"A[] P.C imply x > 3", JOB_NOT_SATISFIED},
        // Q's clock asked in P's location, and in two locations at once.
        {"E<> P.C && z < 3", JOB_NOT_SATISFIED},
        {"E<> P.C && Q.E && z <= 3 && x >= 3", JOB_SATISFIED},
        {"E<> P.C && Q.D && z > 500", JOB_SATISFIED},
        {"E<> Q.E && z < 2", JOB_NOT_SATISFIED},
        // Disjuncts with and without a location, and one that never holds.
        {"E<> (P.C && x < 3) || (P.A && P.B && x > 5) || y > 9000", JOB_SATISFIED},
        {"E<> (P.C && x < 3) || (P.A && P.B && x > 5) || (Q.D && z < 0)", JOB_NOT_SATISFIED},
        {"A[] not ((P.C && x < 3) || (Q.E && z < 2))", JOB_SATISFIED},
        // Negated location conditions require nothing.
        {"E<> not (P.A || (P.B || x >= 3))", JOB_NOT_SATISFIED},
        {"A[] P.A || (P.B || x >= 3)", JOB_SATISFIED},
    };
    for (int kind = NormalisationOption::Automatic; kind <= NormalisationOption::LowerUpper; ++kind) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(kind) + " " + c.property);
            CheckerOptions options;
            options.normalisation = kind;
            // Only the automatic choice and the difference extrapolation
            // serve a difference constraint.
            const bool difference = std::string(c.property).find("y > x") != std::string::npos;
            if (difference && kind != NormalisationOption::Automatic && kind != NormalisationOption::Difference)
                continue;
            makeChecker(options);
            EXPECT_EQ(verify(c.property)->result, c.result);
        }
    }
}
