#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/branchingcondition.h"
#include "model/errors.h"
#include "compiled_model.h"

// Discrete property conditions with location atoms are tested on the
// location vector; each must give what the one bytecode run of the whole
// condition gives, its value and its errors alike.

namespace {

const char* const declarations = "clock x; int[-3,3] i; int[0,4] j; int a[3]; const int C = 2;\n"
                                 "int f(int v) { return v + 1; }\n"
                                 "process T() { state l0, l1, l2; init l0; }\n"
                                 "P = T(); Q = T(); R = T();\n"
                                 "system P, Q, R;";

// Atoms: locations, constants, and integer conditions of which some raise
// (division by zero when j is 0, an index out of range when j is 3 or 4, a
// negative shift count when i is negative).
const char* const locationAtoms[] = {"P.l0", "P.l1", "P.l2", "Q.l0", "Q.l1", "Q.l2", "R.l0", "R.l1", "R.l2"};
const char* const otherAtoms[] = {"true",
                                  "false",
                                  "0",
                                  "C",
                                  "i",
                                  "j - 2",
                                  "i / j > 0",
                                  "a[j] == 0",
                                  "(1 << i) > 1",
                                  "i % j",
                                  "P.l1 + Q.l1 == 1",
                                  "i == C",
                                  "j > 3",
                                  "a[j - 1] < 1"};

class FormulaGenerator
{
public:
    explicit FormulaGenerator(uint32_t seed) : random(seed) {}

    std::string next(int depth)
    {
        const int choice = pick(depth <= 0 ? 2 : 6);
        if (choice == 0)
            return locationAtoms[pick(std::size(locationAtoms))];
        if (choice == 1)
            return pick(3) == 0 ? otherAtoms[pick(std::size(otherAtoms))]
                                : locationAtoms[pick(std::size(locationAtoms))];
        if (choice == 2)
            return "!" + next(depth - 1);
        // Now and then a condition runs over two lines, where errors
        // name the first.
        const char* op = pick(2) == 0 ? (pick(20) == 0 ? " &&\n " : " && ") : " || ";
        return "(" + next(depth - 1) + op + next(depth - 1) + ")";
    }

    int pick(size_t n) { return static_cast<int>(random() % n); }

private:
    std::mt19937 random;
};

// The value of a compiled condition on a state, or the text of what it
// raised.
std::string outcome(Expression& code, PublicState* state)
{
    try {
        return std::to_string(code.evaluate(state));
    } catch (const CannotEvaluateExpression& e) {
        return std::string("error: ") + e.what();
    }
}

class BranchingConditionTest : public CompiledModelTest
{
protected:
    void SetUp() override
    {
        CompiledModelTest::SetUp();
        ASSERT_TRUE(compile(declarations));
        state = initialState();
        for (int k = 0; k < builder->getVariables()->size(); ++k)
            if (auto* at = dynamic_cast<Location*>(builder->getVariables()->at(k)))
                locations[static_cast<size_t>(at->process)].push_back(at->location);
    }

    // The whole condition as one bytecode run, the way it was compiled
    // before location atoms were tested directly.
    ObjectHandle<Expression> wholeBytecode(const KLOB::ExpressionHandle& e)
    {
        KLOB::RangeEvaluator valuation(model->getConstantValuation());
        Compiler compiler(builder->getProgram(), builder->getVariables(), valuation, builder->getVariables()->at(0));
        return compiler.compileValue(e);
    }

    // The compiled code of a discrete property.
    ObjectHandle<Expression> propertyCode(const KLOB::ExpressionHandle& e)
    {
        TCTLHandle f = builder->compileFormula(e);
        EXPECT_EQ(f->getKind(), TCTL_ADAPTOR);
        return static_cast<TCTLExpressionAdaptor*>(f.get())->expression;
    }

    void randomise(FormulaGenerator& random)
    {
        for (size_t p = 0; p < 3; ++p)
            state->setLocation(static_cast<int>(p), locations[p][static_cast<size_t>(random.pick(3))]);
        variable("i")->setValue(state, random.pick(7) - 3);
        variable("j")->setValue(state, random.pick(5));
        for (const char* cell : {"a[0]", "a[1]", "a[2]"})
            variable(cell)->setValue(state, random.pick(2));
    }

    GlobalState* state = nullptr;
    std::vector<const ControlState*> locations[3];
};

TEST_F(BranchingConditionTest, AgreesWithTheBytecodeOnRandomConditions)
{
    FormulaGenerator random(20261216);
    int direct = 0;
    int raised = 0;
    for (int n = 0; n < 400; ++n) {
        const std::string text = random.next(1 + random.pick(5));
        SCOPED_TRACE(text);
        KLOB::ExpressionHandle e = expression(text);
        ObjectHandle<Expression> before = wholeBytecode(e);
        ObjectHandle<Expression> after = propertyCode(e);
        ASSERT_TRUE(after);
        if (dynamic_cast<BranchingCondition*>(after.get()) != nullptr)
            ++direct;
        NotExpression negatedBefore(before);
        NotExpression negatedAfter(after);
        for (int k = 0; k < 12; ++k) {
            randomise(random);
            const std::string expected = outcome(*before, state);
            raised += expected.rfind("error", 0) == 0 ? 1 : 0;
            ASSERT_EQ(outcome(*after, state), expected);
            ASSERT_EQ(outcome(negatedAfter, state), outcome(negatedBefore, state));
            // A recording state reads the locations of the state it views.
            RegionRecorder view(state);
            ASSERT_EQ(outcome(*after, &view), expected);
        }
    }
    // Most conditions take the direct path, and errors are met.
    EXPECT_GT(direct, 300);
    EXPECT_GT(raised, 100);
}

TEST_F(BranchingConditionTest, WhereTheDirectTestIsUsed)
{
    struct Case
    {
        const char* text;
        bool direct;
        size_t steps;
        size_t parts;
    };
    const std::vector<Case> cases = {
        {"P.l1", true, 1, 0},
        {"!(P.l1 && Q.l1 || P.l1 && R.l1 || Q.l1 && R.l1)", true, 6, 0},
        // A constant takes no step; an integer subtree is one part.
        {"false || P.l2 && (i > 0 && j < 2)", true, 2, 1},
        {"P.l0 && i / j > 0", true, 2, 1},
        // No location atom under the connectives: one bytecode run.
        {"i > 0 && j < 2", false, 0, 0},
        {"P.l1 + Q.l1 == 1", false, 0, 0},
        // A call: the instruction budget is one per run.
        {"P.l1 && f(i) > 0", false, 0, 0},
        // Parts on another line than the condition would report another
        // line in their errors.
        {"P.l1 &&\n i / j > 0", false, 0, 0},
        {"P.l1 &&\n Q.l1", true, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ObjectHandle<Expression> code = propertyCode(expression(c.text));
        auto* direct = dynamic_cast<BranchingCondition*>(code.get());
        ASSERT_EQ(direct != nullptr, c.direct);
        if (direct != nullptr) {
            EXPECT_EQ(direct->steps.size(), c.steps);
            EXPECT_EQ(direct->parts.size(), c.parts);
        }
    }
    // Within a formula with clocks, each discrete part on its own.
    TCTLHandle mixed = builder->compileFormula(expression("P.l0 && x >= 0"));
    ASSERT_EQ(mixed->getKind(), TCTL_AND);
    auto* left = static_cast<TCTLExpressionAdaptor*>(static_cast<AndExpr*>(mixed.get())->left.get());
    EXPECT_NE(dynamic_cast<BranchingCondition*>(left->expression.get()), nullptr);
    EXPECT_TRUE(mixed->evaluate(state));
}

TEST_F(BranchingConditionTest, LongAndDeepConditions)
{
    // A long chain of pairs, as a mutual exclusion property has, builds and
    // runs without recursion.
    std::string chain = "P.l1 && Q.l1";
    for (int k = 0; k < 50000; ++k)
        chain += k % 2 == 0 ? " || Q.l2 && R.l2" : " || P.l2 && R.l1";
    KLOB::ExpressionHandle e = expression(chain);
    ObjectHandle<Expression> code = propertyCode(e);
    ASSERT_NE(dynamic_cast<BranchingCondition*>(code.get()), nullptr);
    EXPECT_EQ(code->evaluate(state), 0);
    state->setLocation(0, locations[0][2]);
    state->setLocation(2, locations[2][1]);
    EXPECT_EQ(code->evaluate(state), 1);
    EXPECT_EQ(wholeBytecode(e)->evaluate(state), 1);

    // An integer part that fills the operand stack alone (built as a tree:
    // the parser refuses such nesting): under the left value of && or ||
    // the whole run overflows, and so must the property.
    using KLOB::ExpressionHandle;
    using KLOB::TypeHandle;
    state->setLocation(0, locations[0][0]);
    const ExpressionHandle at = expression("P.l0");
    const KLOB::SourcePosition where = at.getPosition();
    // A variable in every term: the compiler folds sums of constants.
    const ExpressionHandle term = expression("j");
    ExpressionHandle deep = term;
    for (int k = 0; k < 1022; ++k)
        deep = ExpressionHandle::createBinary(where, KLOB::KindPlus, term, deep, TypeHandle::intBase());
    const ExpressionHandle positive = ExpressionHandle::createBinary(
        where, KLOB::KindGreaterEqual, deep, ExpressionHandle::createConstant(where, 0), TypeHandle::boolBase());
    const ExpressionHandle both =
        ExpressionHandle::createBinary(where, KLOB::KindAnd, at, positive, TypeHandle::boolBase());
    const ExpressionHandle either = ExpressionHandle::createBinary(
        where, KLOB::KindOr, ExpressionHandle::createUnary(where, KLOB::KindNot, at, TypeHandle::boolBase()), both,
        TypeHandle::boolBase());
    for (const ExpressionHandle& d : {both, either}) {
        const std::string whole = outcome(*wholeBytecode(d), state);
        EXPECT_EQ(whole.rfind("error: Expression too deep", 0), 0u) << whole;
        EXPECT_EQ(outcome(*propertyCode(d), state), whole);
    }
    // Alone it fits.
    EXPECT_EQ(outcome(*wholeBytecode(positive), state), "1");
}

}  // namespace
