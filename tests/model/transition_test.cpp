/*
 * Exercises the Transition edge type and the EdgeCombination built from null-terminated edge
 * arrays against a delayed initial state of the fixture system. Each test builds edges through the
 * edge() helper, which fixes the source, target, sync, guard and update so that only the guard or
 * update under test changes. Guards are checked through isEnabled, which only evaluates, and
 * applyGuard or applyGuards, which also tighten the state's zone; the zone bounds asserted use the
 * doubled form, where a non-strict bound c reads 2*c+1 and a strict one 2*c. Each guard evaluation
 * error is reported on stderr only while the global modelVerbose flag is on.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "model/errors.h"
#include "model/program.h"
#include "model/transition.h"
#include "model/verbose.h"
#include "model_fixture.h"
#include "zones/bounds.h"

namespace {

class TransitionTest : public SystemTest
{
protected:
    // The initial state is delayed once so the guards below meet a zone whose clocks have left
    // zero; every test releases it in TearDown.
    void SetUp() override
    {
        SystemTest::SetUp();
        state = system->getInitialState();
        state->delay();
    }
    void TearDown() override
    {
        state->release();
        SystemTest::TearDown();
    }
    // Every edge runs from location A to location B of process P and prints as "a > 1, tau, a = 2"
    // whatever guard expressions are passed in.
    ObjectHandle<Transition> edge(ObjectHandle<Expression> dataGuard, TCTLHandle clockGuard)
    {
        ObjectHandle<Transition> t(new Transition());
        t->source = process->locations[0];
        t->target = process->locations[1];
        t->setSync(constant(0), {}, "tau");
        t->setGuard(dataGuard, clockGuard, "a > 1");
        t->setUpdate(constant(0), "a = 2");
        return t;
    }
    GlobalState* state = nullptr;
};

TEST_F(TransitionTest, WritesTheEdgeLineAndPrints)
{
    ObjectHandle<Transition> t = edge(constant(1), clockExpr(1, 0, 5, false));
    t->processIndex = 2;
    t->number = 0;
    std::ostringstream line;
    t->write(line);
    EXPECT_EQ(line.str(), "2 1\n");
    t->process = process.get();
    std::ostringstream text;
    // The indent of 2 puts two tabs before the edge and again before its guard text.
    t->print(text, 2);
    EXPECT_EQ(text.str(), "\t\tP.A->P.B { \t\ta > 1, tau, a = 2 }");
    const Transition* edges[] = {t.get(), t.get(), nullptr};
    std::ostringstream many;
    // The static form prints each edge up to the null entry, one per line, with no indentation.
    Transition::print(many, edges);
    EXPECT_EQ(many.str(), "P.A->P.B { a > 1, tau, a = 2 }\nP.A->P.B { a > 1, tau, a = 2 }\n");
    // The argument-less print is reserved and throws Bug instead of printing.
    try {
        t->print();
        FAIL();
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Transition::print() should NOT be used !!");
    }
}

TEST_F(TransitionTest, GuardErrorsDisableTheEdge)
{
    auto divideByZero =
        function([](PublicState*) -> int32_t { throw CannotEvaluateExpression("Division by zero at line %d", 3); });
    ObjectHandle<Transition> t = edge(divideByZero, TCTLHandle(new TCTLExpressionAdaptor(divideByZero)));
    testing::internal::CaptureStderr();
    // A guard that throws while being evaluated makes the edge disabled rather than passing the
    // exception on; with modelVerbose off nothing reaches stderr.
    EXPECT_FALSE(t->isEnabled(state));
    EXPECT_FALSE(t->applyGuard(state));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    modelVerbose = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(t->isEnabled(state));
    EXPECT_FALSE(t->applyGuard(state));
    // modelVerbose is global, so it is switched off again before the assertion, which keeps the
    // other tests quiet.
    modelVerbose = false;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot evaluate guard: Division by zero at line 3\nCannot evaluate guard: Division by zero at line 3\n");

    // The same with a compiled guard a / 0 > 0.
    ObjectHandle<VariableTable> table(new VariableTable());
    table->addConstant(nullptr, KLOB::SymbolHandle(), 0);
    table->addRegular(nullptr, KLOB::SymbolHandle(), 0);
    ObjectHandle<Program> program(new Program(table));
    for (int32_t w :
         std::vector<int32_t>{OP_LINE, 7, OP_PUSH, 1, OP_LOADVAR, OP_PUSH, 0, OP_DIV, OP_PUSH, 0, OP_LT, OP_HALT})
        program->emit(w);
    ObjectHandle<Transition> compiled =
        edge(ObjectHandle<Expression>(new ProgramExpression(program, 0)), clockExpr(1, 0, 5, false));
    modelVerbose = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(compiled->isEnabled(state));
    modelVerbose = false;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot evaluate guard: Division by zero at line 7\n");

    ObjectHandle<Transition> ok =
        edge(function([](PublicState* s) { return s->getIntegers()[0] - 3; }), clockExpr(1, 0, 5, true));
    // The initial value of integer 0 is 3, so the guard yields 0 and the edge is disabled; after
    // setting it to 4 it yields 1 and the edge is enabled.
    EXPECT_FALSE(ok->isEnabled(state));
    state->getIntegers()[0] = 4;
    EXPECT_TRUE(ok->isEnabled(state));
    EXPECT_TRUE(ok->applyGuard(state));
    // A strict bound of 5 on entry (1,0) is stored as 2*5 = 10.
    EXPECT_EQ(state->zone->at(1, 0), 10);
}

TEST_F(TransitionTest, UpdatesOnStatesAndValuations)
{
    ObjectHandle<Transition> t = edge(constant(1), clockExpr(1, 0, 5, false));
    t->setUpdate(function([](PublicState* s) {
                     s->setClock(2, 3);
                     s->getIntegers()[0] = 9;
                     return 0;
                 }),
                 "y = 3, a = 9");
    float clocks[3] = {0.0f, 1.5f, 2.5f};
    // applyToValuation runs the update on a copy of the state and only writes back the clocks:
    // clock 2 takes 3.0, clock 1 keeps 1.5, and integer 0 stays at 3.
    t->applyToValuation(state, clocks);
    EXPECT_EQ(clocks[2], 3.0f);
    EXPECT_EQ(clocks[1], 1.5f);
    EXPECT_EQ(state->getIntegers()[0], 3);  // the copy took the write
    t->applyUpdate(state);
    EXPECT_EQ(state->getIntegers()[0], 9);
    // Setting clock 2 to 3 fixes entry (2,0) to the non-strict bound 2*3+1 = 7.
    EXPECT_EQ(state->zone->at(2, 0), 7);
    // An empty update expression makes both apply calls do nothing.
    t->setUpdate(ObjectHandle<Expression>(), "");
    t->applyUpdate(state);
    t->applyToValuation(state, clocks);

    auto failing = function([](PublicState*) -> int32_t {
        throw CannotEvaluateExpression("Assignment to variable %s at line %d is out of range", "a", 1);
    });
    t->setUpdate(failing, "");
    // Unlike guard errors, an update error is passed on to the caller.
    EXPECT_THROW(t->applyUpdate(state), CannotEvaluateExpression);
}

TEST_F(TransitionTest, EdgeCombinations)
{
    ObjectHandle<Transition> upper = edge(constant(1), clockExpr(1, 0, 5, false));
    ObjectHandle<Transition> lower = edge(constant(1), clockExpr(0, 1, -2, false));
    ObjectHandle<Transition> never = edge(constant(1), clockExpr(0, 1, -9, false));
    // A combination with no edges has guards that always pass and a priority of 0.
    const Transition* none[] = {nullptr};
    EdgeCombination empty(none);
    EXPECT_TRUE(empty.applyGuards(state));
    EXPECT_EQ(empty.getPriority(), 0);
    empty.release();

    const Transition* both[] = {upper.get(), lower.get(), nullptr};
    EdgeCombination c(both);
    // The constructor copies the null-terminated array, so the combination does not keep a pointer
    // to the caller's stack array.
    EXPECT_NE(c.getEdges(), both);
    EXPECT_EQ(c.getEdges()[1], lower.get());
    EXPECT_EQ(c.getEdges()[2], nullptr);
    EXPECT_TRUE(c.applyGuards(state));
    // Both guards narrow the same zone: the upper bound 5 gives 2*5+1 = 11 at (1,0) and the lower
    // bound 2 gives 2*(-2)+1 = -3 at (0,1).
    EXPECT_EQ(state->zone->at(1, 0), 11);
    EXPECT_EQ(state->zone->at(0, 1), -3);

    const Transition* failing[] = {never.get(), upper.get(), nullptr};
    EdgeCombination f(system.get(), state, failing);
    // A lower bound of 9 followed by an upper bound of 5 leaves no valuation, so applyGuards
    // reports false.
    EXPECT_FALSE(f.applyGuards(state));
    f.release();

    EdgeCombination shared(none);
    shared.release();
    // After release the combination can take another's edges by assign, which shares the same edge
    // array rather than copying it.
    shared.assign(c);
    EXPECT_EQ(shared.getEdges(), c.getEdges());
    shared.release();
    // Both priority comparisons are strict, so a combination is neither lower nor higher than
    // itself.
    EXPECT_FALSE(EdgeCombination::lowerPriority(c, c));
    EXPECT_FALSE(EdgeCombination::higherPriority(c, c));
}

}  // namespace
