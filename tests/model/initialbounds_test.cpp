/*
 * Compiles one model whose fourteen A to B edges each guard on a single clock difference and whose
 * B to A edge only writes. It then runs an InitialBoundResolver over the system with the initial
 * state, and checks for each edge whether the bound was marked unwritten and given the value it
 * has in that state. The case table is indexed like the edges, so the k-th row describes the bound
 * of the k-th edge; the final writing edge has no row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/initialbounds.h"
#include "model/pooledstate.h"
#include "model/tctl.h"
#include "model/transition.h"
#include "compiled_model.h"

namespace {

// One edge per difference bound; the edges after the bounds only write.
const char* const modelText =
    "clock x, y;\n"
    "int u; int w; int a[3]; int k; int q; int m = 6; int v = 9;\n"
    "struct { int f; int g; } s;\n"
    "void bump(int &r) { r = r + 1; }\n"
    "void setq() { q = 1; }\n"
    "process T(int &p, const int K, int c) {\n"
    "  int own = 2; int other;\n"
    "  state A, B;\n"
    "  init A;\n"
    "  trans A -> B { guard x - y <= u; },\n"
    "        A -> B { guard x - y <= w; },\n"
    "        A -> B { guard x - y <= a[1]; },\n"
    "        A -> B { guard x - y <= s.g; },\n"
    "        A -> B { guard x - y <= s.f; },\n"
    "        A -> B { guard x - y <= k; },\n"
    "        A -> B { guard x - y <= q; },\n"
    "        A -> B { guard x - y <= p; },\n"
    "        A -> B { guard y - x >= K + v; },\n"
    "        A -> B { guard x - y < own; },\n"
    "        A -> B { guard x - y <= other; },\n"
    "        A -> B { guard x - y <= c; },\n"
    "        A -> B { guard x <= u; },\n"
    "        A -> B { guard x - y <= m; },\n"
    "        B -> A { assign w = 1, a[2] = 1, s.f = 1, bump(k), setq(), p = 2, other = 1; };\n"
    "}\n"
    "P = T(m, 3, 5);\n"
    "system P;";

// SetUp fails the test at once if the model does not compile, so every test body can use system.
class InitialBounds : public CompiledModelTest
{
protected:
    void SetUp() override
    {
        CompiledModelTest::SetUp();
        ASSERT_TRUE(compile(modelText));
    }

    const ClockConstraint& constraintOf(size_t edge)
    {
        const Transition& e = *system->getProcess(0)->getTransitions()[edge];
        // The cast assumes the edge's clock guard is a ClockExpr; each A to B edge has one
        // constraint, so front is that constraint.
        return static_cast<ClockExpr*>(e.clockGuard.get())->constraints.front();
    }
};

}  // namespace

TEST_F(InitialBounds, DifferenceBoundsThatNothingWritesTakeTheInitialValue)
{
    struct Case
    {
        const char* bound;
        bool unwritten;
        int32_t initial;
    };
    const std::vector<Case> cases = {
        {"a global nothing writes", true, 0},
        {"a global an edge writes", false, 0},
        {"an element of an array an edge writes into", false, 0},
        {"a field of a record another field of which is written", false, 0},
        {"a field that is written", false, 0},
        {"a global passed by reference", false, 0},
        {"a global a function writes", false, 0},
        {"a reference parameter the process writes", false, 0},
        {"a constant parameter and a global nothing writes", true, -12},
        {"a process variable with its initialiser", true, 2},
        {"a process variable an edge writes", false, 0},
        {"a value parameter bound to a constant: one value already", false, 0},
        {"no difference", false, 0},
        {"a global the process writes through its parameter", false, 0},
    };
    GlobalState* initial = system->getInitialState();
    PooledState held(initial);
    // The resolver reads variable values from the initial state; accept walks the system and sets
    // unwrittenBound and initialBound on the constraints.
    InitialBoundResolver resolver(initial);
    system->accept(resolver);
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].bound);
        // Row k and edge k must stay in step: adding an edge before the writing edge needs a row
        // at the same place.
        const ClockConstraint& c = constraintOf(k);
        EXPECT_EQ(c.unwrittenBound, cases[k].unwritten);
        EXPECT_EQ(c.initialBound.has_value(), cases[k].unwritten);
        if (c.initialBound) {
            // Row 8 is y - x >= K + v with K = 3 and v = 9, which the constraint holds as a bound
            // of -12; row 9 takes own's initialiser, 2.
            EXPECT_EQ(*c.initialBound, cases[k].initial);
        }
        // The range stays what the compiler found.
        if (c.unwrittenBound) {
            EXPECT_LT(c.boundLower, c.boundUpper);
        }
    }
    // The negation keeps the value, negated.
    const ClockConstraint negation = constraintOf(8).negate();
    EXPECT_TRUE(negation.unwrittenBound);
    ASSERT_TRUE(negation.initialBound.has_value());
    EXPECT_EQ(*negation.initialBound, 12);
}
