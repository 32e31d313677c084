#ifndef TESTS_MODEL_MODEL_FIXTURE_H
#define TESTS_MODEL_MODEL_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "model/expression.h"
#include "model/location.h"
#include "model/process.h"
#include "model/system.h"
#include "model/state.h"
#include "model/tables.h"
#include "model/tctl.h"

// Every test of the compiled model starts and ends with empty tables.
class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override { clearTables(); }
    void TearDown() override
    {
        clearTables();
        GlobalState::setCostFunction(nullptr);
    }
    static void clearTables() { clearModelTables(); }
    // The reference clock and the named clocks.
    static void addClocks(const std::vector<std::string>& names)
    {
        ClockInfo::addClock("t(0)");
        for (const std::string& name : names)
            ClockInfo::addClock(name);
    }
};

// One process P with locations A and B, clocks x and y, integers a (0..10,
// initially 3) and b (-5..5, initially -2) and a meta variable m.
class SystemTest : public ModelTest
{
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        addClocks({"x", "y"});
        VariableInfo::integers().add("a", 0, 10, 3);
        VariableInfo::integers().add("b", -5, 5, -2);
        VariableInfo::metas().add("m", 0, 100, 7);
        system = ObjectHandle<System>(new System(1, 2));
        process = ObjectHandle<Process>(new Process(2, "P"));
        for (int n = 0; n < 2; ++n) {
            ControlState* l = system->locations.add(0, n, n == 0 ? "A" : "B", false, false);
            process->setLocation(n, l);
        }
        process->initial = process->locations[0];
        system->setProcess(0, process);
    }
    void TearDown() override
    {
        process.reset();
        system.reset();
        ModelTest::TearDown();
    }

    ObjectHandle<System> system;
    ObjectHandle<Process> process;
};

// An expression computed by a test function.
class FunctionExpression : public Expression
{
public:
    explicit FunctionExpression(std::function<int32_t(PublicState*)> f) : f(std::move(f)) {}
    void accept(ExpressionVisitor& visitor) override { visitor.visitOther(this); }
    int32_t evaluate(PublicState* state) override { return f(state); }
    std::function<int32_t(PublicState*)> f;
};

inline ObjectHandle<Expression> constant(int32_t value)
{
    return ObjectHandle<Expression>(new Constant(value));
}

inline ObjectHandle<Expression> function(std::function<int32_t(PublicState*)> f)
{
    return ObjectHandle<Expression>(new FunctionExpression(std::move(f)));
}

// x_i - x_j < bound (strict) or <= bound, over constant clocks.
inline ClockConstraint clockConstraint(int i, int j, int bound, bool strict)
{
    std::set<int32_t> ci;
    std::set<int32_t> cj;
    if (i != 0)
        ci.insert(i);
    if (j != 0)
        cj.insert(j);
    return ClockConstraint(constant(i), constant(j), constant(bound), strict, ci, cj, bound, bound);
}

inline TCTLHandle clockExpr(int i, int j, int bound, bool strict)
{
    return TCTLHandle(new ClockExpr(clockConstraint(i, j, bound, strict)));
}

#endif
