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
    const std::vector<Case> cases = {
        {"E<> P.B", 1, JOB_SATISFIED, {"A", "B"}},
        {"E<> P.D", 1, JOB_SATISFIED, {"A", "B", "D"}},
        {"E<> P.C", 1, JOB_NOT_SATISFIED, {}},
        {"A[] n <= 2", 1, JOB_SATISFIED, {}},
        {"A[] n == 0", 1, JOB_NOT_SATISFIED, {"A", "B"}},
        {"A[] n <= 1", 2, JOB_NOT_SATISFIED, {"A", "B", "D"}},
        {"E<> P.D", 2, JOB_SATISFIED, {"A", "B", "D"}},
        {"E<> P.D", 3, JOB_SATISFIED, {"A", "B", "D"}},
        {"E<> P.D", 0, JOB_SATISFIED, {}},
        // D has no way out: the only deadlock.
        {"E<> deadlock", 1, JOB_SATISFIED, {"A", "B", "D"}},
        {"A[] not deadlock", 1, JOB_NOT_SATISFIED, {"A", "B", "D"}},
        {"E<> deadlock && n == 1", 1, JOB_NOT_SATISFIED, {}},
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
    const std::vector<Case> cases = {{2, {"S", "G"}}, {3, {"S", "M", "G"}}};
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
    const std::vector<Case> cases = {{0, false, false}, {1, false, false}, {2, false, true}, {3, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        load(chainModel());
        makeChecker(withTrace(c.trace));
        EXPECT_EQ(ClockInfo::find("#tau") >= 0, c.tau);
        if (c.tau) {
            EXPECT_EQ(ClockInfo::tauClock, ClockInfo::size() - 1);
            EXPECT_GT(ClockInfo::tauClock, ClockInfo::find("x"));
        }
        EXPECT_EQ(VariableInfo::metas().find("#depth") >= 0, c.depth);
    }
}

TEST_F(CheckerTest, FastestTracesRequireLuNormalisation)
{
    load(chainModel());
    CheckerOptions options = withTrace(3);
    options.normalisation = 2;
    EXPECT_THROW(makeChecker(options), InvalidOptionsException);
    options.normalisation = 3;
    EXPECT_NO_THROW(makeChecker(options));
    EXPECT_EQ(checker->getOptions().normalisation, 3);
    options.normalisation = 0;
    makeChecker(options);
    EXPECT_EQ(checker->getOptions().normalisation, 3);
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
    const std::vector<Case> cases = {
        {0, 0, false, true, 0, lu, nullptr},
        {0, 0, false, false, 0, local, nullptr},
        {0, 0, true, true, 0, difference, nullptr},
        {0, 1, false, true, 1, difference, nullptr},
        {0, 1, true, false, 1, difference, nullptr},
        {0, 2, false, false, 2, local, nullptr},
        {0, 2, true, true, 2, nullptr, needDifference},
        {0, 3, false, true, 3, lu, nullptr},
        {0, 3, false, false, 3, nullptr, noLu},
        {0, 3, true, true, 3, nullptr, needDifference},
        {1, 7, false, true, 7, nullptr, nullptr},
        {2, 7, true, true, 7, nullptr, needDifference},
        // Fastest traces: automatic means lower/upper bounds.
        {3, 0, false, true, 3, lu, nullptr},
        {3, 0, false, false, 3, nullptr, noLu},
        {3, 0, true, true, 3, nullptr, needDifference},
        {3, 3, false, true, 3, lu, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.trace) + " " + std::to_string(c.kind) + " " +
                     std::to_string(c.differenceConstraints) + " " + std::to_string(c.luAllowed));
        CheckerOptions options;
        options.trace = c.trace;
        options.normalisation = c.kind;
        const ExtrapolationChoice fromOptions = chooseExtrapolation(options, nullptr);
        EXPECT_EQ(fromOptions.kind, c.effectiveKind);
        EXPECT_EQ(fromOptions.stage, nullptr);
        const SearchFacts facts{c.differenceConstraints, c.luAllowed};
        try {
            const ExtrapolationChoice chosen = chooseExtrapolation(options, &facts);
            EXPECT_EQ(c.error, nullptr) << "chosen";
            EXPECT_EQ(chosen.kind, c.effectiveKind);
            EXPECT_STREQ(chosen.stage == nullptr ? "" : chosen.stage, c.stage == nullptr ? "" : c.stage);
            // A chosen stage the registry cannot make would leave the search
            // without extrapolation.
            if (chosen.stage != nullptr) {
                std::unique_ptr<pipeline::Connectable> made(FilterConfiguration().create(chosen.stage));
                EXPECT_NE(made, nullptr) << chosen.stage << " is not registered";
            }
        } catch (const SystemException& e) {
            EXPECT_STREQ(e.what(), c.error == nullptr ? "" : c.error);
        }
    }
    // Fastest traces with any kind but automatic and lower/upper are refused
    // from the options alone.
    for (int32_t kind : {1, 2, 4}) {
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

TEST_F(CheckerTest, SecondCheckerTakesOverAndTheFirstRebuildsItsTables)
{
    load(chainModel());
    makeChecker(withTrace(0));
    auto other = std::make_unique<KLOB::TimedAutomataSystem>();
    KLOB::ErrorCollector errors;
    ASSERT_TRUE(KLOB::loadXmlBuffer(xmlModel("clock x, y, z;", {waysTemplate}, "system Q;").c_str(), &errors,
                                    other.get(), true));
    {
        ModelChecker second(other.get(), withTrace(0));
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

TEST_F(CheckerTest, SecondCheckerIsRefusedWhileStatesOfTheFirstAreOut)
{
    load(chainModel());
    makeChecker(withTrace(1));
    auto other = std::make_unique<KLOB::TimedAutomataSystem>();
    KLOB::ErrorCollector errors;
    ASSERT_TRUE(KLOB::loadXmlBuffer(xmlModel("clock x, y, z;", {waysTemplate}, "system Q;").c_str(), &errors,
                                    other.get(), true));
    EXPECT_EQ(verify("E<> P.D")->result, JOB_SATISFIED);
    GlobalState* taken = checker->getInitialState();
    try {
        ModelChecker second(other.get(), withTrace(0));
        ADD_FAILURE() << "second checker activated";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Another checker is active");
    }
    // The first keeps its tables, and the state taken from it stays valid.
    EXPECT_TRUE(checker->isActive());
    EXPECT_LT(ClockInfo::find("z"), 0);
    taken->delay();
    std::vector<CollectedSuccessor> out;
    checker->getTransitions(taken, out);
    EXPECT_EQ(out.size(), 1u);
    for (CollectedSuccessor& c : out)
        c.state->release();
    auto job = verify("E<> P.D");
    EXPECT_EQ(job->result, JOB_SATISFIED);
    ASSERT_TRUE(job->first.get() != nullptr);
    EXPECT_EQ(replay(job->first), (std::vector<std::string>{"A", "B", "D"}));
    checker->releaseState(taken);
    // With every state back the second may take over.
    ModelChecker second(other.get(), withTrace(0));
    EXPECT_TRUE(second.isActive());
    EXPECT_GE(ClockInfo::find("z"), 0);
}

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
    makeChecker(withTrace(0));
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
    const std::vector<Case> cases = {
        {0, 0, nullptr},
        {1, 1, nullptr},
        {2, 1, nullptr},
        {3, 2, nullptr},
        {4, 0, "Representation not supported"},
        {-1, 0, "Representation not supported"},
        {0x11, 0, "Representation not supported"},
        {0, 3, "Order not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.representation) + "/" + std::to_string(c.order));
        load(chainModel());
        CheckerOptions options;
        options.representation = c.representation;
        options.order = c.order;
        makeChecker(options);
        if (c.message == nullptr) {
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
