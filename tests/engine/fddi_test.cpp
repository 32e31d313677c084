// The FDDI token ring: the token is never held by two stations at once,
// under plain matrices and under minimal constraint graphs, and both
// representations explore the same states (they store zones exactly).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "checker_fixture.h"
#include "families/fddi.h"

namespace {

class FddiTest : public CheckerTest
{
protected:
    std::unique_ptr<TestJob> check(int n, int representation, const std::string& text)
    {
        load(families::fddiModel(n));
        CheckerOptions options;
        options.representation = representation;
        options.trace = TraceOption::Some;
        options.progress = 1;
        makeChecker(options);
        auto job = std::make_unique<TestJob>(checker.get(), property(text));
        checker->check(job.get());
        return job;
    }
};

}  // namespace

TEST_F(FddiTest, TheTokenIsNeverHeldTwice)
{
    int32_t previous = 0;
    for (int n = 2; n <= 6; ++n) {
        int32_t explored[2] = {0, 0};
        for (int representation : {0, 1}) {
            SCOPED_TRACE("N " + std::to_string(n) + " representation " + std::to_string(representation));
            auto job = check(n, representation, families::fddiMutualExclusion(n));
            EXPECT_EQ(job->result, JOB_SATISFIED);
            EXPECT_TRUE(job->errors.empty());
            explored[representation] = job->explored;
        }
        EXPECT_EQ(explored[0], explored[1]) << "N " << n;
        EXPECT_GT(explored[0], previous) << "N " << n;
        previous = explored[0];
    }
}

TEST_F(FddiTest, EveryStationGetsTheTokenEarlyAndLate)
{
    // The property above is not vacuous: each phase of a station is reached,
    // and a station alone does hold the token.
    struct Case
    {
        const char* property;
        JobResult result;
    };
    const Case cases[] = {
        {"E<> S3.q3", JOB_SATISFIED},  // early token, asynchronous phase (xA)
        {"E<> S3.q7", JOB_SATISFIED},  // the same in the second half (xB)
        {"E<> S1.q1", JOB_SATISFIED},  // late token: synchronous phase only
        {"E<> S2.q5", JOB_SATISFIED},
        {"A[] !(S2.q1 || S2.q2 || S2.q3)", JOB_NOT_SATISFIED},
        // Station 2 holds the token only while the ring waits for it.
        {"A[] Ring.r2 || !(S2.q1 || S2.q2 || S2.q3 || S2.q5 || S2.q6 || S2.q7)", JOB_SATISFIED},
        {"A[] Ring.r1 || !(S2.q1 || S2.q2 || S2.q3 || S2.q5 || S2.q6 || S2.q7)", JOB_NOT_SATISFIED},
    };
    for (int representation : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.property) + " representation " + std::to_string(representation));
            auto job = check(3, representation, c.property);
            EXPECT_EQ(job->result, c.result);
        }
    }
}
