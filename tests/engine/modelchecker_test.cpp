/*
 * Runs ModelChecker end to end on XML models loaded through the CheckerTest fixture. The tests
 * cover verdicts and replayed traces for reachability, invariance and deadlock queries. They check
 * how the trace option picks the trace and adds internal clocks, and they cover the table
 * chooseExtrapolation must answer. Clock and variable tables are global, via ClockInfo and
 * VariableInfo, so the tests also check that two checkers hand over activity, and that a checker
 * with states out refuses a second one. The remaining tests cover containsDeadlock, successor
 * collection and the passed-waiting-list factory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "engine/checkers/filterconfiguration.h"
#include "engine/checkers/modelchecker.h"
#include "engine/checkers/reachability.h"
#include "engine/stages/propertykeys.h"
#include "model/errors.h"
#include "model/tables.h"

namespace {

// Q: a fast way (two steps, x >= 4 in total) and a slow way (one step,
// x >= 10) from S to G.
const std::string waysTemplate = R"(<template><name>Q</name>
  <location id="s"><name>S</name></location>
  <location id="m"><name>M</name></location>
  <location id="g"><name>G</name></location>
  <init ref="s"/>
  <transition><source ref="s"/><target ref="g"/><label kind="guard">x &gt;= 10</label></transition>
  <transition><source ref="s"/><target ref="m"/><label kind="guard">x &gt;= 1</label></transition>
  <transition><source ref="m"/><target ref="g"/><label kind="guard">x &gt;= 4</label></transition>
</template>)";

// Default options with only the trace mode changed.
CheckerOptions withTrace(int trace)
{
    CheckerOptions options;
    options.trace = trace;
    return options;
}

}  // namespace

TEST_F(CheckerTest, ReachabilityAndInvarianceVerdictsWithReplayableTraces)
{
    struct Case
    {
        const char* property;
        int trace;
        JobResult result;
        std::vector<std::string> path;  // empty: no trace
    };
    // An empty path means no trace is expected at all. For a failed invariance the trace ends at a
    // violating state: B for n == 0 and D for n <= 1. With None, a satisfied query still yields no
    // trace.
    const std::vector<Case> cases = {
        {"E<> P.B", TraceOption::Some, JOB_SATISFIED, {"A", "B"}},
        {"E<> P.D", TraceOption::Some, JOB_SATISFIED, {"A", "B", "D"}},
        {"E<> P.C", TraceOption::Some, JOB_NOT_SATISFIED, {}},
        {"A[] n <= 2", TraceOption::Some, JOB_SATISFIED, {}},
        {"A[] n == 0", TraceOption::Some, JOB_NOT_SATISFIED, {"A", "B"}},
        {"A[] n <= 1", TraceOption::Shortest, JOB_NOT_SATISFIED, {"A", "B", "D"}},
        {"E<> P.D", TraceOption::Shortest, JOB_SATISFIED, {"A", "B", "D"}},
        {"E<> P.D", TraceOption::Fastest, JOB_SATISFIED, {"A", "B", "D"}},
        {"E<> P.D", TraceOption::None, JOB_SATISFIED, {}},
        // D has no way out: the only deadlock.
        {"E<> deadlock", TraceOption::Some, JOB_SATISFIED, {"A", "B", "D"}},
        {"A[] not deadlock", TraceOption::Some, JOB_NOT_SATISFIED, {"A", "B", "D"}},
        {"E<> deadlock && n == 1", TraceOption::Some, JOB_NOT_SATISFIED, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + " trace " + std::to_string(c.trace));
        load(chainModel());
        makeChecker(withTrace(c.trace));
        auto job = verify(c.property);
        EXPECT_EQ(job->result, c.result);
        if (c.path.empty()) {
            EXPECT_TRUE(job->first.get() == nullptr);
            continue;
        }
        ASSERT_TRUE(job->first.get() != nullptr);
        EXPECT_EQ(replay(job->first), c.path);
        // In every traced row the second part of the job is expected to have length 0.
        EXPECT_EQ(job->second->length(), 0);
    }
}

TEST_F(CheckerTest, ShortestAndFastestTracesChooseDifferentWays)
{
    struct Case
    {
        int trace;
        std::vector<std::string> path;
    };
    // Shortest: the single slow step; fastest: the two quick steps.
    const std::vector<Case> cases = {{TraceOption::Shortest, {"S", "G"}}, {TraceOption::Fastest, {"S", "M", "G"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        load(xmlModel("clock x;", {waysTemplate}, "system Q;"));
        makeChecker(withTrace(c.trace));
        auto job = verify("E<> Q.G");
        EXPECT_EQ(job->result, JOB_SATISFIED);
        ASSERT_TRUE(job->first.get() != nullptr);
        EXPECT_EQ(replay(job->first), c.path);
    }
}

TEST_F(CheckerTest, InternalClocksFollowTheTraceOption)
{
    struct Case
    {
        int trace;
        bool tau;
        bool depth;
    };
    // Only Fastest adds the #tau clock, and only Shortest adds the #depth meta variable. Some and
    // None add neither.
    const std::vector<Case> cases = {{TraceOption::None, false, false},
                                     {TraceOption::Some, false, false},
                                     {TraceOption::Shortest, false, true},
                                     {TraceOption::Fastest, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        load(chainModel());
        makeChecker(withTrace(c.trace));
        EXPECT_EQ(ClockInfo::find("#tau") >= 0, c.tau);
        if (c.tau) {
            // #tau is appended as the last clock, after the model's x.
            EXPECT_EQ(ClockInfo::tauClock, ClockInfo::size() - 1);
            EXPECT_GT(ClockInfo::tauClock, ClockInfo::find("x"));
        }
        EXPECT_EQ(VariableInfo::metas().find("#depth") >= 0, c.depth);
    }
}

TEST_F(CheckerTest, FastestTracesRequireLuNormalisation)
{
    load(chainModel());
    CheckerOptions options = withTrace(TraceOption::Fastest);
    options.normalisation = NormalisationOption::Local;
    // Fastest with Local is refused when the checker is built. With Automatic, the options the
    // checker keeps already read LowerUpper.
    EXPECT_THROW(makeChecker(options), InvalidOptionsException);
    options.normalisation = NormalisationOption::LowerUpper;
    EXPECT_NO_THROW(makeChecker(options));
    EXPECT_EQ(checker->getOptions().normalisation, NormalisationOption::LowerUpper);
    options.normalisation = NormalisationOption::Automatic;
    makeChecker(options);
    EXPECT_EQ(checker->getOptions().normalisation, NormalisationOption::LowerUpper);
}

// Every combination of trace, kind and search that the choice tells apart,
// and every stage it chooses registered; a new extrapolation adds its rows
// here.
TEST(ChooseExtrapolation, OneAnswerForEveryOptionAndSearch)
{
    const char* const difference = StageName::differenceNormalisation;
    const char* const local = StageName::localNormalisation;
    const char* const lu = StageName::luLocalNormalisation;
    const char* const needDifference = "Need difference extrapolation for system with difference constraints";
    const char* const noLu = "Cannot use LU extrapolation for this property";
    struct Case
    {
        int32_t trace;
        int32_t kind;
        bool differenceConstraints;
        bool luAllowed;
        int32_t effectiveKind;
        const char* stage;  // null: the registry's default
        const char* error;  // null: chosen
    };
    using namespace TraceOption;
    using namespace NormalisationOption;
    // A kind no NormalisationOption names.
    const int32_t unnamed = Last + 1;
    // A stage of null means the registry's default, and an error of null means a choice is made.
    // Difference constraints force the difference stage under Automatic or Difference, and the
    // needDifference error under Local, LowerUpper or an unnamed kind. If LU is not allowed,
    // Automatic falls back to the local stage, while LowerUpper is refused.
    const std::vector<Case> cases = {
        {None, Automatic, false, true, Automatic, lu, nullptr},
        {None, Automatic, false, false, Automatic, local, nullptr},
        {None, Automatic, true, true, Automatic, difference, nullptr},
        {None, Difference, false, true, Difference, difference, nullptr},
        {None, Difference, true, false, Difference, difference, nullptr},
        {None, Local, false, false, Local, local, nullptr},
        {None, Local, true, true, Local, nullptr, needDifference},
        {None, LowerUpper, false, true, LowerUpper, lu, nullptr},
        {None, LowerUpper, false, false, LowerUpper, nullptr, noLu},
        {None, LowerUpper, true, true, LowerUpper, nullptr, needDifference},
        {Some, unnamed, false, true, unnamed, nullptr, nullptr},
        {Shortest, unnamed, true, true, unnamed, nullptr, needDifference},
        // Fastest traces: automatic means lower/upper bounds.
        {Fastest, Automatic, false, true, LowerUpper, lu, nullptr},
        {Fastest, Automatic, false, false, LowerUpper, nullptr, noLu},
        {Fastest, Automatic, true, true, LowerUpper, nullptr, needDifference},
        {Fastest, LowerUpper, false, true, LowerUpper, lu, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.trace) + " " + std::to_string(c.kind) + " " +
                     std::to_string(c.differenceConstraints) + " " + std::to_string(c.luAllowed));
        CheckerOptions options;
        options.trace = c.trace;
        options.normalisation = c.kind;
        // Without search facts only the kind is settled, so the stage is always null. For Fastest
        // with Automatic, the kind already becomes LowerUpper here.
        const ExtrapolationChoice fromOptions = chooseExtrapolation(options, nullptr);
        EXPECT_EQ(fromOptions.kind, c.effectiveKind);
        EXPECT_EQ(fromOptions.stage, nullptr);
        const SearchFacts facts{c.differenceConstraints, c.luAllowed};
        try {
            const ExtrapolationChoice chosen = chooseExtrapolation(options, &facts);
            EXPECT_EQ(c.error, nullptr) << "chosen";
            EXPECT_EQ(chosen.kind, c.effectiveKind);
            // Nulls are compared as empty strings, so a null on one side and a name on the other
            // still fails.
            EXPECT_STREQ(chosen.stage == nullptr ? "" : chosen.stage, c.stage == nullptr ? "" : c.stage);
            // A chosen stage the registry cannot make would leave the search
            // without extrapolation.
            if (chosen.stage != nullptr) {
                std::unique_ptr<pipeline::Connectable> made(FilterConfiguration().create(chosen.stage));
                EXPECT_NE(made, nullptr) << chosen.stage << " is not registered";
            }
        } catch (const SystemException& e) {
            // Where a choice was expected, comparing with "" turns an unexpected exception into a
            // failure that shows its message.
            EXPECT_STREQ(e.what(), c.error == nullptr ? "" : c.error);
        }
    }
    // Fastest traces with any kind but automatic and lower/upper are refused
    // from the options alone.
    for (int32_t kind : {Difference, Local, unnamed}) {
        // These kinds are rejected from the options alone, so no facts are passed and the call
        // must throw.
        CheckerOptions options;
        options.trace = TraceOption::Fastest;
        options.normalisation = kind;
        try {
            chooseExtrapolation(options, nullptr);
            ADD_FAILURE() << kind << " accepted";
        } catch (const InvalidOptionsException& e) {
            EXPECT_STREQ(e.what(), "Must use LU normalisation for continous cost");
        }
    }
}

// Building a second checker makes it active and puts its clocks, such as z, into the global
// tables. Verifying with the first checker takes the tables back and drops z. The second checker
// is inactive when its scope ends, so destroying it leaves the first checker's tables alone.
TEST_F(CheckerTest, SecondCheckerTakesOverAndTheFirstRebuildsItsTables)
{
    load(chainModel());
    makeChecker(withTrace(TraceOption::None));
    auto other = std::make_unique<KLOB::TimedAutomataSystem>();
    KLOB::ErrorCollector errors;
    ASSERT_TRUE(KLOB::loadXmlBuffer(xmlModel("clock x, y, z;", {waysTemplate}, "system Q;").c_str(), &errors,
                                    other.get(), true));
    {
        ModelChecker second(other.get(), withTrace(TraceOption::None));
        EXPECT_TRUE(second.isActive());
        EXPECT_FALSE(checker->isActive());
        EXPECT_GE(ClockInfo::find("z"), 0);
        // Using the first again rebuilds its tables.
        auto job = verify("E<> P.D");
        EXPECT_EQ(job->result, JOB_SATISFIED);
        EXPECT_TRUE(checker->isActive());
        EXPECT_FALSE(second.isActive());
        EXPECT_LT(ClockInfo::find("z"), 0);
    }
    // The second one was not active when it went: the first keeps its tables.
    EXPECT_TRUE(checker->isActive());
    EXPECT_GE(ClockInfo::find("x"), 0);
}

// While a state of the first checker is held, constructing a second one throws a Bug and the first
// keeps its tables. Once releaseState returns the taken state, the second checker can take over.
TEST_F(CheckerTest, SecondCheckerIsRefusedWhileStatesOfTheFirstAreOut)
{
    load(chainModel());
    makeChecker(withTrace(TraceOption::Some));
    auto other = std::make_unique<KLOB::TimedAutomataSystem>();
    KLOB::ErrorCollector errors;
    ASSERT_TRUE(KLOB::loadXmlBuffer(xmlModel("clock x, y, z;", {waysTemplate}, "system Q;").c_str(), &errors,
                                    other.get(), true));
    EXPECT_EQ(verify("E<> P.D")->result, JOB_SATISFIED);
    GlobalState* taken = checker->getInitialState();
    try {
        ModelChecker second(other.get(), withTrace(TraceOption::None));
        ADD_FAILURE() << "second checker activated";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Another checker is active");
    }
    // The first keeps its tables, and the state taken from it stays valid.
    EXPECT_TRUE(checker->isActive());
    EXPECT_LT(ClockInfo::find("z"), 0);
    // The taken state is delayed so that the initial edge's guard can hold, which gives the one
    // successor expected below.
    taken->delay();
    std::vector<CollectedSuccessor> out;
    checker->getTransitions(taken, out);
    EXPECT_EQ(out.size(), 1u);
    // Collected successors belong to the caller and are released here.
    for (CollectedSuccessor& c : out)
        c.state->release();
    auto job = verify("E<> P.D");
    EXPECT_EQ(job->result, JOB_SATISFIED);
    ASSERT_TRUE(job->first.get() != nullptr);
    EXPECT_EQ(replay(job->first), (std::vector<std::string>{"A", "B", "D"}));
    checker->releaseState(taken);
    // With every state back the second may take over.
    ModelChecker second(other.get(), withTrace(TraceOption::None));
    EXPECT_TRUE(second.isActive());
    EXPECT_GE(ClockInfo::find("z"), 0);
}

// The deadlock may sit under not, and, or nested at any depth. A default-constructed, empty handle
// counts as containing none.
TEST(ContainsDeadlock, LooksAtEveryDepth)
{
    using KLOB::ExpressionHandle;
    const KLOB::SourcePosition at;
    const ExpressionHandle dl = ExpressionHandle::createDeadlock(at);
    const ExpressionHandle one = ExpressionHandle::createConstant(at, 1);
    const ExpressionHandle two = ExpressionHandle::createConstant(at, 2);
    const ExpressionHandle conjunction = ExpressionHandle::createBinary(at, KLOB::KindAnd, one, dl);
    struct Case
    {
        const char* name;
        ExpressionHandle expression;
        bool deadlock;
    };
    const std::vector<Case> cases = {
        {"deadlock", dl, true},
        {"not (1 && deadlock)", ExpressionHandle::createUnary(at, KLOB::KindNot, conjunction), true},
        {"not (1 || (2 && deadlock))",
         ExpressionHandle::createUnary(
             at, KLOB::KindNot,
             ExpressionHandle::createBinary(at, KLOB::KindOr, one,
                                            ExpressionHandle::createBinary(at, KLOB::KindAnd, two, dl))),
         true},
        {"not (1 && 2)",
         ExpressionHandle::createUnary(at, KLOB::KindNot, ExpressionHandle::createBinary(at, KLOB::KindAnd, one, two)),
         false},
        {"empty", ExpressionHandle(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(containsDeadlock(c.expression), c.deadlock);
    }
}

TEST_F(CheckerTest, TransitionsOfAStateWithoutEnabledEdgesAreNone)
{
    load(chainModel());
    makeChecker(withTrace(TraceOption::None));
    GlobalState* s = checker->getInitialState();
    std::vector<CollectedSuccessor> out;
    // The state is not delayed: at x == 0 the guard x >= 2 fails.
    checker->getTransitions(s, out);
    EXPECT_TRUE(out.empty());
    s->delay();
    checker->getTransitions(s, out);
    EXPECT_EQ(out.size(), 1u);
    for (CollectedSuccessor& c : out)
        c.state->release();
    out.clear();
    // D has no outgoing edge.
    GlobalState* d = s->clone();
    // Location index 3 is D, which has no outgoing edge, so no successor is collected.
    d->setLocation(0, checker->getSystem()->getProcess(0)->locations[3]);
    checker->getTransitions(d, out);
    EXPECT_TRUE(out.empty());
    d->release();
    s->release();
}

TEST_F(CheckerTest, ListFactoriesRefuseUnknownRepresentationsAndOrders)
{
    struct Case
    {
        int representation;
        int order;
        const char* message;  // null: accepted
    };
    // Representation 4, representation -1, and the minimal-constraint representation combined with
    // PassedModeFlag are all refused, as is order 3. makeChecker accepts every row; only the
    // factory throws.
    const std::vector<Case> cases = {
        {Representation::Dbm, SearchOrder::BreadthFirst, nullptr},
        {Representation::MinimalConstraint, SearchOrder::DepthFirst, nullptr},
        {Representation::BitState, SearchOrder::DepthFirst, nullptr},
        {Representation::ConvexHull, SearchOrder::RandomDepthFirst, nullptr},
        {4, SearchOrder::BreadthFirst, "Representation not supported"},
        {-1, SearchOrder::BreadthFirst, "Representation not supported"},
        {Representation::MinimalConstraint | Representation::PassedModeFlag, SearchOrder::BreadthFirst,
         "Representation not supported"},
        {Representation::Dbm, 3, "Order not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.representation) + "/" + std::to_string(c.order));
        load(chainModel());
        CheckerOptions options;
        options.representation = c.representation;
        options.order = c.order;
        makeChecker(options);
        if (c.message == nullptr) {
            // The static factory is called after makeChecker with these options. The list it
            // returns is owned and deleted by the caller.
            PassedWaitingList* list = ModelChecker::createPassedWaitingList();
            EXPECT_NE(list, nullptr);
            delete list;
            continue;
        }
        try {
            delete ModelChecker::createPassedWaitingList();
            ADD_FAILURE() << "accepted";
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}
