#ifndef TESTS_ENGINE_TEST_JOB_H
#define TESTS_ENGINE_TEST_JOB_H

#include <string>
#include <vector>

#include "engine/stages/job.h"
#include "engine/checkers/modelchecker.h"
#include "model/propertybuilder.h"
#include "model/state.h"

// A verification request as a test makes it: the property read with the
// checker's property builder, the model's initial state, and what the
// checker reports (the result, the trace, errors, the explored count).
class TestJob : public AbstractJob
{
public:
    TestJob(ModelChecker* checker, const PropertyEntry& entry) : checker(checker), entry(entry) {}
    void setTrace(const ObjectHandle<Trace>& a, const ObjectHandle<Trace>& b) override
    {
        first = a;
        second = b;
    }
    void setResult(JobResult r) override { result = r; }
    int32_t getType() override { return entry.type; }
    KLOB::ExpressionHandle getExpression() override { return entry.expression; }
    void reportExplored(int32_t count) override { explored = count; }
    void reportWaiting(int32_t) override {}
    void getInitialState(GlobalState* out) override
    {
        GlobalState* s = checker->getInitialState();
        out->copy(s);
        s->release();
    }
    void error(const char* message) override { errors.push_back(message); }

    ModelChecker* checker;
    PropertyEntry entry;
    JobResult result = JOB_CHECKING;
    // The count of explored states the progress stage last reported.
    int32_t explored = 0;
    ObjectHandle<Trace> first;
    ObjectHandle<Trace> second;
    std::vector<std::string> errors;
};

#endif
