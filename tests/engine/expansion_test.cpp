#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/stages/expansion.h"
#include "engine/stages/propertykeys.h"
#include "engine/stages/tracestore.h"
#include "model/errors.h"
#include "model/region.h"
#include "stage_fixture.h"

namespace {

// What a state looked like when it was pushed: locations and the bounds of
// x and y (lower, upper; 0x3fffffff for none).  The state is not kept.
struct Seen
{
    std::vector<int> locations;
    std::vector<int32_t> bounds;
    int32_t storeFlag;
    bool operator==(const Seen&) const = default;
};

Seen look(const GlobalState* s)
{
    Seen seen{{}, {}, s->storeFlag};
    for (int p = 0; p < s->processCount; ++p)
        seen.locations.push_back(s->getLocation(p)->number);
    for (int k = 1; k <= 2; ++k) {
        seen.bounds.push_back(-zone_boundValue(s->zone->at(0, k)));
        const RawBound up = s->zone->at(k, 0);
        seen.bounds.push_back(up == ZONE_INFINITY ? 0x3fffffff : zone_boundValue(up));
    }
    return seen;
}

class Watcher : public pipeline::PureSink<GlobalState>
{
public:
    bool push(GlobalState* s) override
    {
        seen.push_back(look(s));
        return true;
    }
    std::vector<Seen> seen;
};

// Releases what it receives, after looking.
class Taker : public Watcher
{
public:
    bool push(GlobalState* s) override
    {
        Watcher::push(s);
        s->release();
        return true;
    }
};

constexpr int32_t none = 0x3fffffff;

class QueryTest : public StageTest
{};

TEST_F(QueryTest, EachDisjunctThatHoldsPassesTheStateRestrictedToIt)
{
    buildTwoProcess();
    const struct
    {
        TCTLHandle formula;
        std::vector<std::vector<int32_t>> passed;  // x and y bounds per pass
    } cases[] = {
        // x <= 3 or y >= 2: both hold; the first copy is restricted to x <= 3.
        {TCTLHandle(new OrExpr(clockExpr(1, 0, 3, false), clockExpr(0, 2, -2, false))),
         {{0, 3, 0, 3}, {2, none, 2, none}}},
        // x <= 3 or x >= 2 and y <= 1: the second disjunct fails.
        {TCTLHandle(new OrExpr(clockExpr(1, 0, 3, false),
                               TCTLHandle(new AndExpr(clockExpr(0, 1, -2, false), clockExpr(2, 0, 1, false))))),
         {{0, 3, 0, 3}}},
        // a == 1 (false) or y <= 4.
        {TCTLHandle(new OrExpr(TCTLHandle(new TCTLExpressionAdaptor(intIs(0, 1))), clockExpr(2, 0, 4, false))),
         {{0, 4, 0, 4}}},
        // No disjunct holds.
        {TCTLHandle(new TCTLExpressionAdaptor(intIs(0, 1))), {}},
        // No formula: nothing passes.
        {TCTLHandle(), {}},
    };
    for (const auto& c : cases) {
        Watcher out;
        QueryFilter filter;
        filter.setProperty(PropertyKey::EXPRESSION, c.formula.get());
        filter.connect(&out);
        GlobalState* s = state({0, 0});
        s->delay();
        EXPECT_TRUE(filter.push(s));
        std::vector<std::vector<int32_t>> passed;
        for (const Seen& seen : out.seen)
            passed.push_back(seen.bounds);
        EXPECT_EQ(passed, c.passed);
        EXPECT_TRUE(lastReleased(s));
    }
}

TEST_F(QueryTest, PropertyThatCannotBeEvaluatedEndsTheQuery)
{
    // A disjunct with a conjunct that cannot be evaluated is not false where
    // the property's own order reaches that conjunct: the error passes on,
    // the state goes back to the pool, and the disjuncts before it have
    // passed the state already.
    buildTwoProcess();
    TCTLHandle broken(new TCTLExpressionAdaptor(
        function([](PublicState*) -> int32_t { throw CannotEvaluateExpression("Index out of range at line %d", 2); })));
    const TCTLHandle xUpTo3 = clockExpr(1, 0, 3, false);
    const TCTLHandle yUpTo4 = clockExpr(2, 0, 4, false);
    const TCTLHandle xUpTo5 = clockExpr(1, 0, 5, false);
    const TCTLHandle never(new TCTLExpressionAdaptor(intIs(0, 1)));
    const struct
    {
        const char* name;
        TCTLHandle formula;
        bool raises;
        size_t passedBefore;
    } cases[] = {
        {"broken and x <= 3, or y <= 4", TCTLHandle(new OrExpr(TCTLHandle(new AndExpr(broken, xUpTo3)), yUpTo4)), true,
         0},
        // Where y <= 4 fails x = y > 4, so x <= 3 leaves nothing and the
        // disjunction never reaches the broken conjunct: y <= 4 decides.
        {"y <= 4, or x <= 3 and broken", TCTLHandle(new OrExpr(yUpTo4, TCTLHandle(new AndExpr(xUpTo3, broken)))), false,
         1},
        // Here x <= 5 leaves 4 < x <= 5 where y <= 4 fails: reached, raised.
        {"y <= 4, or x <= 5 and broken", TCTLHandle(new OrExpr(yUpTo4, TCTLHandle(new AndExpr(xUpTo5, broken)))), true,
         1},
        {"broken alone", broken, true, 0},
        // A conjunct that is false first keeps the broken one unevaluated.
        {"a == 1 and broken", TCTLHandle(new AndExpr(never, broken)), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watcher out;
        QueryFilter filter;
        filter.setProperty(PropertyKey::EXPRESSION, c.formula.get());
        filter.connect(&out);
        GlobalState* s = state({0, 0});
        s->delay();
        if (!c.raises)
            EXPECT_TRUE(filter.push(s));
        else {
            try {
                filter.push(s);
                ADD_FAILURE() << "no evaluation error";
            } catch (const CannotEvaluateExpression& e) {
                EXPECT_STREQ(e.what(), "Index out of range at line 2");
            }
        }
        EXPECT_EQ(out.seen.size(), c.passedBefore);
        EXPECT_TRUE(lastReleased(s));
    }
}

class ExpansionTest : public StageTest
{
protected:
    // P0: A (initial) -> B (loops, marked), A -> C, A -> K (committed),
    // K -> C; P1: D without edges.
    void SetUp() override
    {
        StageTest::SetUp();
        build({{Loc{"A"}, Loc{"B"}, Loc{"C"}, Loc{"K", true}}, {Loc{"D"}}});
        edge(0, 0, 1, 0);
        edge(0, 1, 1, 0);
        edge(0, 0, 2, 0);
        toK = edge(0, 0, 3, 0);
        kToC = edge(0, 3, 2, 0);
        finish();
    }
    const Transition* toK;
    const Transition* kToC;
};

TEST_F(ExpansionTest, RegeneratesTheSuccessorsTheReductionDidNotStore)
{
    ASSERT_TRUE(processes[0]->isMarked(1));
    const struct
    {
        Reduction reduction;
        std::vector<std::vector<int>> out;
    } cases[] = {
        {Reduction::None, {{0, 0}}},
        // Conservative: only K (committed) went unstored; its successor C
        // has no committed location, so it was stored.
        {Reduction::Conservative, {{3, 0}, {0, 0}}},
        // Aggressive: C and K, and C again behind K.
        {Reduction::Aggressive, {{2, 0}, {2, 0}, {3, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        reductionOption = c.reduction;
        ObjectHandle<TraceStore> store(new MemoryTraceStore());
        Taker out;
        std::unique_ptr<pipeline::Connectable> stage(createExpansionFilter());
        auto* expansion = dynamic_cast<ExpansionFilter*>(stage.get());
        ASSERT_NE(expansion, nullptr);
        expansion->setProperty(PropertyKey::SYSTEM, system.get());
        expansion->setProperty(PropertyKey::TRACESTORE, store.get());
        expansion->connect(&out);
        expansion->start();

        GlobalState* stored = state({0, 0});
        stored->storeFlag = 1;
        stored->traceHandle = store->store(nullptr, -1);
        ObjectHandle<FixedReference> reference(new FixedReference(stored));
        EXPECT_TRUE(expansion->push(reference.get()));
        std::vector<std::vector<int>> locations;
        for (const Seen& seen : out.seen)
            locations.push_back(seen.locations);
        EXPECT_EQ(locations, c.out) << static_cast<int>(c.reduction);
        // Regenerated states are unstored and delayed; the stored one comes
        // last, as it was.
        for (size_t k = 0; k + 1 < out.seen.size(); ++k)
            EXPECT_EQ(out.seen[k].storeFlag, 0) << static_cast<int>(c.reduction) << " " << k;
        EXPECT_EQ(out.seen.back().storeFlag, 1);
        if (c.reduction == Reduction::Aggressive) {
            // C behind K was recorded as the step after K.
            ObjectHandle<Trace> trace = store->getTrace(static_cast<MemoryTraceStore*>(store.get())->cellCount() - 3);
            ASSERT_EQ(trace->length(), 2);
            EXPECT_EQ(trace->current()[0], toK);
            trace->next();
            EXPECT_EQ(trace->current()[0], kToC);
        }
        stored->release();
    }
}

// A clock that moves on by a fixed step at every reading.
int64_t clockNow = 0;
int64_t clockStep = 1;
void steppingClock(int64_t& seconds, int64_t& microseconds)
{
    seconds = clockNow;
    microseconds = 0;
    clockNow += clockStep;
}

class ProgressTest : public StageTest
{};

TEST_F(ProgressTest, ReportsEveryIntervalWithTheMeasuredRate)
{
    buildTwoProcess();
    clockNow = 100;
    clockStep = 2;
    NewProgress progress(&steppingClock);
    PairRecorder out;
    progress.connect(&out);
    const Transition* edges[] = {e[0], nullptr};
    GlobalState* s = state({0, 0});
    auto pushMany = [&](int n) {
        for (int k = 0; k < n; ++k) {
            SuccessorPair pair{s, edges};
            progress.push(&pair);
        }
    };
    out.answer = true;
    ::testing::internal::CaptureStderr();
    pushMany(1000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    pushMany(1);
    const std::string blanks(20, ' ');
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Throughput: 500 states/sec, Load: 0 states" + blanks + "\r");
    // The next report after as many pairs as the rate.
    ::testing::internal::CaptureStderr();
    pushMany(500);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Throughput: 250 states/sec, Load: 0 states" + blanks + "\r");
    // A rate of 0 ends the reports.
    clockNow += 2000;
    ::testing::internal::CaptureStderr();
    pushMany(250 + 5000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Throughput: 0 states/sec, Load: 0 states" + blanks + "\r");
    out.states.clear();  // the one state went round every time
    s->release();
}

}  // namespace
