/*
 * Tests the access analyser on a small global model: which array cells an expression may touch,
 * which single variable it surely names, what it certainly writes and what it reads. Each test
 * gets a freshly compiled model, a range evaluator over its constants and an analyser rooted at
 * the first variable of the builder. Most cases are tables of expression text against expected
 * variable names, compared in the set's order except for reads. Further tests build expressions by
 * hand for shapes the parser or type checker refuses, and check a reference parameter from inside
 * a process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "model/accessanalysis.h"
#include "compiled_model.h"

namespace {

// The subscript ranges are set against the three-cell arrays: i spans every index and more, j only
// reaches index 0, k lies wholly above index 2, and one is fixed at 1. P binds T's reference
// parameter p to g[2].
const char* const declarations =
    "int a[3]; int b[3]; int[0,5] i; int[-2,0] j; int[4,6] k; int[1,1] one; int[0,1] two;\n"
    "int x; int y; bool c; int g[3]; clock t; chan ch[3];\n"
    "int f() { return 1; }\n"
    "process T(int &p, const int K) { state s; init s; } P = T(g[2], 1); system P;";

class AccessAnalysisTest : public CompiledModelTest
{
protected:
    void SetUp() override
    {
        CompiledModelTest::SetUp();
        ASSERT_TRUE(compile(declarations));
        valuation = std::make_unique<KLOB::RangeEvaluator>(model->getConstantValuation());
        // The analyser is given the evaluator, so the evaluator must be built first.
        analyser = std::make_unique<AccessAnalyser>(*valuation, builder->getVariables()->at(0));
    }
    void TearDown() override
    {
        // Released in reverse order of creation, so the analyser goes before the evaluator it was
        // built on.
        analyser.reset();
        valuation.reset();
        CompiledModelTest::TearDown();
    }

    // Keeps the set's iteration order, so the cell and write tests also check that order; the read
    // test sorts both sides instead.
    static std::vector<std::string> names(const VariableSet& set)
    {
        std::vector<std::string> out;
        for (Variable* v : set)
            out.push_back(v->getName());
        return out;
    }
    using Names = std::vector<std::string>;

    std::unique_ptr<KLOB::RangeEvaluator> valuation;
    std::unique_ptr<AccessAnalyser> analyser;
};

TEST_F(AccessAnalysisTest, CellsOfSubscriptsFollowTheirRanges)
{
    // Out-of-range subscript values are dropped: a[j] with j in [-2,0] leaves only a[0], and a[k]
    // with k in [4,6] leaves nothing. A conditional gives the cells of both branches. An
    // assignment or pre-increment yields its target, but a post-increment or a sum yields none.
    const std::vector<std::pair<const char*, Names>> cases = {
        {"a[i]", {"a[0]", "a[1]", "a[2]"}},
        {"a[j]", {"a[0]"}},
        {"a[k]", {}},
        {"a[one]", {"a[1]"}},
        {"c ? a[one] : b[0]", {"a[1]", "b[0]"}},
        {"x = y", {"x"}},
        {"++x", {"x"}},
        {"x++", {}},
        {"x + y", {}},
    };
    for (const auto& [text, expected] : cases) {
        VariableSet cells;
        analyser->collectCells(expression(text), cells);
        EXPECT_EQ(names(cells), expected) << text;
    }
    // Channel cells are constants holding the channel ids.
    VariableSet channels;
    // two ranges over [0,1], so two channel cells are expected, and getValue(nullptr) reads each
    // constant without a state.
    analyser->collectCells(expression("ch[two]"), channels);
    std::vector<int32_t> ids;
    for (Variable* v : channels)
        ids.push_back(v->getValue(nullptr));
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));
}

TEST_F(AccessAnalysisTest, ResolveOnlyWhatIsFixed)
{
    // Only a single fixed cell resolves: a[two] could be a[0] or a[1] and gives null, c ? x : x
    // names x on both branches, and x = 3 names its target.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a[two]", nullptr}, {"a[one]", "a[1]"},     {"a[2]", "a[2]"}, {"x", "x"},
        {"c ? x : x", "x"},  {"c ? x : y", nullptr}, {"x = 3", "x"},   {"x + 1", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        Variable* v = analyser->resolve(expression(text));
        if (expected == nullptr)
            EXPECT_EQ(v, nullptr) << text;
        else {
            ASSERT_NE(v, nullptr) << text;
            EXPECT_EQ(v->getName(), expected) << text;
        }
    }
}

TEST_F(AccessAnalysisTest, WritesAreWhatCertainlyHappens)
{
    KLOB::SourcePosition at;
    // Array assignment is refused by the type checker, so it is built here.
    KLOB::ExpressionHandle arrays =
        KLOB::ExpressionHandle::createBinary(at, KLOB::KindAssign, expression("a"), expression("b"));
    // Writes count only when every path makes them: differing branches give nothing, a write right
    // of && may be skipped while one on its left always runs, and a[i]++ has no fixed cell.
    // Whole-array assignment adds the array and each of its cells, and an empty handle writes
    // nothing.
    const std::vector<std::pair<KLOB::ExpressionHandle, Names>> cases = {
        {expression("x = y"), {"x"}},
        {arrays, {"a", "a[0]", "a[1]", "a[2]"}},
        {expression("c ? (x = 1) : (x = 2)"), {"x"}},
        {expression("c ? (x = 1) : (y = 2)"), {}},
        {expression("f() && (x = 1)"), {}},
        {expression("(x = 1) && f()"), {"x"}},
        {expression("a[one]++"), {"a[1]"}},
        {expression("a[i]++"), {}},
        {expression("(x = 1) + (y += 2)"), {"x", "y"}},
        {expression("t = 0"), {"t"}},
        {KLOB::ExpressionHandle(), {}},
    };
    for (const auto& [e, expected] : cases) {
        VariableSet writes;
        analyser->collectWrites(e, writes);
        EXPECT_EQ(names(writes), expected) << (e.empty() ? "(none)" : e.toString());
    }
}

TEST_F(AccessAnalysisTest, ReadsAreTheOperatorsOperands)
{
    // Reads are the operands of operators, not the top expression itself: a bare c reads nothing,
    // x = y + 1 reads only y, a[i] reads only its subscript, and a conditional reads its condition
    // but not its branches.
    const std::vector<std::pair<const char*, Names>> cases = {
        {"x == 1", {"x"}},       {"c", {}},
        {"x = y + 1", {"y"}},    {"a[i] == 2", {"a[0]", "a[1]", "a[2]", "i"}},
        {"a[i]", {"i"}},         {"c ? x : y", {"c"}},
        {"-x + !c", {"x", "c"}}, {"t <= 3", {"t"}},
    };
    for (const auto& [text, expected] : cases) {
        VariableSet reads;
        analyser->collectReads(expression(text), reads);
        Names got = names(reads);
        Names want = expected;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << text;
    }
}

TEST_F(AccessAnalysisTest, ReferenceParameterResolvesToItsArgument)
{
    KLOB::ProcessDecl& process = model->getProcesses().front();
    Variable* pv = builder->getVariables()->at(0)->findChild(process.symbol);
    ASSERT_NE(pv, nullptr);
    // The process mapping is added so that p's binding to g[2] is known to this evaluator.
    KLOB::RangeEvaluator local(model->getConstantValuation());
    local.addValuation(process.mapping);
    // Rooted at the process's own variable rather than the global root.
    AccessAnalyser inProcess(local, pv);
    KLOB::SymbolHandle p = process.templ->parameters.getSymbol(0);
    KLOB::ExpressionHandle id = KLOB::ExpressionHandle::createIdentifier(KLOB::SourcePosition(), p);
    Variable* target = inProcess.resolve(id);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->getName(), "g[2]");
    VariableSet cells;
    inProcess.collectCells(id, cells);
    EXPECT_EQ(names(cells), (Names{"g[2]"}));
}

// The walks name every kind: none is skipped silently (a kind they do not
// know would throw Bug).
TEST_F(AccessAnalysisTest, EveryKindIsWalked)
{
    const KLOB::SourcePosition at;
    const KLOB::ExpressionHandle x = expression("x");
    // The callee child of the call, reused as the first operand of the hand-built call below.
    const KLOB::ExpressionHandle f = expression("f()")[0];
    const KLOB::ExpressionHandle channel = expression("ch[0]");
    // Codes that are not kinds are skipped; each kind with a particular shape is built by hand and
    // every other kind gets childCountOf(code) copies of x.
    for (int32_t code = 0; code <= 1024; ++code) {
        if (!KLOB::isKind(code))
            continue;
        const auto kind = static_cast<KLOB::ExpressionKind>(code);
        KLOB::ExpressionHandle e;
        if (kind == KLOB::KindIdentifier)
            e = x;
        else if (kind == KLOB::KindConstant)
            e = KLOB::ExpressionHandle::createConstant(at, 1);
        else if (kind == KLOB::KindDeadlock)
            e = KLOB::ExpressionHandle::createDeadlock(at);
        else if (kind == KLOB::KindSync)
            e = KLOB::ExpressionHandle::createSync(at, channel, KLOB::SyncSend);
        else if (kind == KLOB::KindDot)
            e = KLOB::ExpressionHandle::createDot(at, x, 0);
        else if (kind == KLOB::KindCall)
            e = KLOB::ExpressionHandle::createNary(at, kind, {f, x});
        else if (kind == KLOB::KindList)
            e = KLOB::ExpressionHandle::createNary(at, kind, {x, x});
        else
            e = KLOB::ExpressionHandle::createNary(
                at, kind, std::vector<KLOB::ExpressionHandle>(size_t(KLOB::ExpressionHandle::childCountOf(code)), x));
        VariableSet out;
        EXPECT_NO_THROW(analyser->collectReads(e, out)) << code;
        EXPECT_NO_THROW(analyser->collectWrites(e, out)) << code;
        EXPECT_NO_THROW(analyser->collectCells(e, out)) << code;
    }
}

TEST_F(AccessAnalysisTest, SubCellsAreAddedWithoutRecursion)
{
    VariableSet out;
    // Expects the array itself followed by each of its cells.
    addWithSubCells(variable("a"), out);
    EXPECT_EQ(names(out), (Names{"a", "a[0]", "a[1]", "a[2]"}));
}

}  // namespace
