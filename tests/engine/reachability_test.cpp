// The reachability search as the checker drives it: the progress stage when
// silent, the initial state as goal, a stop during the expansion of a
// continued search, a fresh start on a search that still holds states, and
// the fresh search after the options change.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checker_fixture.h"
#include "engine/stages/propertykeys.h"
#include "engine/checkers/reachability.h"
#include "engine/stages/resultsinks.h"
#include "engine/stages/successorpair.h"

namespace {

// What the progress stage of the search saw.
struct ProgressRecord
{
    int starts = 0;
    int finishes = 0;
    int pushes = 0;
    std::set<const char*> keys;
};
ProgressRecord progressRecord;

// Stands in for the progress stage and records what reaches it.
class RecordingProgress : public pipeline::AbstractFilter<SuccessorPair, SuccessorPair>
{
public:
    void start() override { ++progressRecord.starts; }
    void finish() override { ++progressRecord.finishes; }
    void setProperty(const char* key, void*) override { progressRecord.keys.insert(key); }
    bool push(SuccessorPair* pair) override
    {
        ++progressRecord.pushes;
        return output->push(pair);
    }
};

pipeline::Connectable* createRecordingProgress()
{
    return new RecordingProgress();
}

// Counts the goal states it receives and stops the search at each.
class CountingStopSink : public pipeline::PureSink<GlobalState>
{
public:
    explicit CountingStopSink(pipeline::Connectable* driver) : driver(driver) {}
    bool push(GlobalState*) override
    {
        ++count;
        driver->setProperty(PropertyKey::STOP, &stopValue);
        return true;
    }
    pipeline::Connectable* driver;
    int count = 0;
};

class ReachabilityTest : public CheckerTest
{
protected:
    void makeRecordingChecker(CheckerOptions options)
    {
        load(chainModel());
        makeChecker(options);
        checker->getRegistry().setFactory(StageName::progress, createRecordingProgress);
        progressRecord = ProgressRecord();
    }
};

}  // namespace

TEST_F(ReachabilityTest, SilentProgressStageIsStartedFinishedAndGivenItsProperties)
{
    for (int progress : {0, 1}) {
        SCOPED_TRACE(progress);
        CheckerOptions options;
        options.progress = static_cast<uint8_t>(progress);
        makeRecordingChecker(options);
        EXPECT_EQ(verify("E<> P.D")->result, JOB_SATISFIED);
        EXPECT_EQ(progressRecord.starts, 1);
        EXPECT_EQ(progressRecord.finishes, 1);
        for (const char* key : {PropertyKey::SYSTEM, PropertyKey::TRACESTORE, PropertyKey::EXPRESSION_INFO,
                                PropertyKey::SILENT, PropertyKey::JOB, PropertyKey::EXPRESSION})
            EXPECT_EQ(progressRecord.keys.count(key), 1u) << key;
        // Only a search that reports progress passes successors through it.
        if (progress == 0) {
            EXPECT_EQ(progressRecord.pushes, 0);
        } else {
            EXPECT_GT(progressRecord.pushes, 0);
        }
    }
}

TEST_F(ReachabilityTest, InitialStateSatisfyingThePropertyStopsAfterOneState)
{
    for (int trace : {0, 1}) {
        SCOPED_TRACE(trace);
        CheckerOptions options;
        options.progress = 1;
        options.trace = trace;
        makeRecordingChecker(options);
        auto job = verify("E<> P.A");
        EXPECT_EQ(job->result, JOB_SATISFIED);
        // No state was expanded.
        EXPECT_EQ(progressRecord.pushes, 0);
        if (trace != 0) {
            ASSERT_TRUE(job->first.get() != nullptr);
            EXPECT_EQ(job->first->length(), 0);
        }
        // The initial state alone, stored and still waiting.
        EXPECT_EQ(checker->getKeptSearch()->getList()->size(), 1);
    }
}

TEST_F(ReachabilityTest, StopDuringTheExpansionOfAContinuedSearchSkipsTheWaitingStates)
{
    CheckerOptions options;
    options.progress = 1;
    options.trace = TraceOption::Some;
    options.reuse = 1;
    makeRecordingChecker(options);
    // Breadth-first: B is found when A is expanded and stays waiting.
    EXPECT_EQ(verify("E<> P.B")->result, JOB_SATISFIED);
    const int waiting = checker->getKeptSearch()->getList()->size();
    EXPECT_EQ(waiting, 1);
    progressRecord.pushes = 0;
    {
        // Both passed states satisfy n <= 1: the stop at the first ends the
        // enumeration, and the waiting B is not expanded.
        ReachabilityFilter* search = checker->getKeptSearch();
        TestJob both(checker.get(), property("E<> n <= 1"));
        TCTLHandle goal = checker->compileProperty(&both);
        CountingStopSink sink(search);
        search->connect(&sink);
        search->setProperty(PropertyKey::EXPRESSION, goal.get());
        search->start();
        search->push(nullptr);
        search->finish();
        search->connect(nullptr);
        EXPECT_EQ(sink.count, 1);
        EXPECT_EQ(progressRecord.pushes, 0);
        EXPECT_EQ(search->getList()->size(), waiting);
    }
    // Through the checker: a passed state answers.
    auto job = verify("E<> P.A");
    EXPECT_TRUE(checker->reusedLastRun());
    EXPECT_EQ(job->result, JOB_SATISFIED);
    EXPECT_EQ(progressRecord.pushes, 0);
    EXPECT_EQ(checker->getKeptSearch()->getList()->size(), waiting);
    ASSERT_TRUE(job->first.get() != nullptr);
    EXPECT_EQ(replay(job->first), (std::vector<std::string>{"A"}));
    // The waiting state is still there for the next continuation.
    job = verify("E<> P.D");
    EXPECT_TRUE(checker->reusedLastRun());
    EXPECT_EQ(job->result, JOB_SATISFIED);
    EXPECT_GT(progressRecord.pushes, 0);
    EXPECT_EQ(replay(job->first), (std::vector<std::string>{"A", "B", "D"}));
}

TEST_F(ReachabilityTest, FreshStartEmptiesTheList)
{
    makeRecordingChecker(CheckerOptions());
    // Every state is passed after this search.
    EXPECT_EQ(verify("E<> P.C")->result, JOB_NOT_SATISFIED);
    ReachabilityFilter* search = checker->getKeptSearch();
    ASSERT_NE(search, nullptr);
    TestJob job(checker.get(), property("E<> P.D"));
    TCTLHandle goal = checker->compileProperty(&job);
    GlobalState* initial = checker->getInitialState();
    {
        // Starting again from the same initial state: were the old states
        // kept, they would cover the new ones and nothing would be found.
        StopSink sink(search, nullptr);
        search->connect(&sink);
        search->setProperty(PropertyKey::EXPRESSION, goal.get());
        search->start();
        search->push(initial);
        search->finish();
        search->connect(nullptr);
        ASSERT_NE(sink.getFound(), nullptr);
        EXPECT_EQ(sink.getFound()->getLocation(0)->name, "D");
    }
    initial->release();
}

TEST_F(ReachabilityTest, ChangedOptionsStartAFreshSearch)
{
    // The server drops its checker on every option change; the new one
    // searches afresh even where the old one would have continued.
    CheckerOptions options;
    options.reuse = 1;
    options.trace = TraceOption::None;
    makeRecordingChecker(options);
    EXPECT_EQ(verify("E<> P.D")->result, JOB_SATISFIED);
    EXPECT_EQ(verify("E<> P.B")->result, JOB_SATISFIED);
    EXPECT_TRUE(checker->reusedLastRun());
    options.trace = TraceOption::Some;
    makeChecker(options);
    EXPECT_EQ(checker->getKeptSearch(), nullptr);
    auto job = verify("E<> P.B");
    EXPECT_FALSE(checker->reusedLastRun());
    EXPECT_EQ(job->result, JOB_SATISFIED);
    ASSERT_TRUE(job->first.get() != nullptr);
    EXPECT_EQ(replay(job->first), (std::vector<std::string>{"A", "B"}));
}
