/*
 * Tests that a Job keeps the type, property, result and traces it is given, that its initial state
 * replaces whatever a state held with the system's own, and that its error method throws the
 * message unformatted. Each test builds its own Job on the fixture's system and releases the
 * states it takes.
 */
#include <gtest/gtest.h>

#include "engine/stages/tracestore.h"
#include "model/errors.h"
#include "server/verificationjob.h"
#include "tests/model/model_fixture.h"

namespace {

class JobTest : public SystemTest
{};

TEST_F(JobTest, KeepsWhatTheCheckerReports)
{
    const KLOB::ExpressionHandle property = KLOB::ExpressionHandle::createConstant({}, 1);
    Job job(system, 1, property);
    EXPECT_EQ(job.getType(), 1);
    EXPECT_TRUE(job.getExpression().equal(property));
    EXPECT_EQ(job.getResult(), 0);
    EXPECT_FALSE(job.getFirstTrace());
    EXPECT_FALSE(job.getSecondTrace());

    ObjectHandle<Trace> first(new NullTrace());
    ObjectHandle<Trace> second(new NullTrace());
    job.setTrace(first, second);
    // The check below shows JOB_NOT_SATISFIED reads back as 3 after the explored and waiting
    // counts are reported.
    job.setResult(JOB_NOT_SATISFIED);
    job.reportExplored(10);
    job.reportWaiting(3);
    EXPECT_EQ(job.getFirstTrace().get(), first.get());
    EXPECT_EQ(job.getSecondTrace().get(), second.get());
    EXPECT_EQ(job.getResult(), 3);
}

TEST_F(JobTest, InitialStateIsTheSystemsOwn)
{
    // Whatever the out state held before, it becomes the initial state.
    GlobalState* out = system->getInitialState();
    // Location, integer and zone all differ from the initial state, so equality shows every part
    // was overwritten.
    out->setLocation(0, process->locations[1]);
    out->getIntegers()[0] = 9;
    out->delay();
    Job job(system, 0, KLOB::ExpressionHandle());
    job.getInitialState(out);
    GlobalState* initial = system->getInitialState();
    EXPECT_TRUE(out->equals(initial));
    initial->release();
    out->release();
}

TEST_F(JobTest, ErrorRaisesTheMessageVerbatim)
{
    Job job(system, 0, KLOB::ExpressionHandle());
    try {
        // Percent signs would be format directives if the text were formatted; the expected text
        // proves it is not.
        job.error("100% of %d refused");
        ADD_FAILURE() << "no exception";
    } catch (const ProtocolError& e) {
        EXPECT_STREQ(e.what(), "100% of %d refused");
    }
}

}  // namespace
