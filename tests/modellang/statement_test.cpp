/*
 * Builds statement trees by hand over a scope of int symbols and checks three things: the symbols
 * CollectChangesVisitor gathers as changed, the counts AbstractStatementVisitor's default
 * traversal returns when only leaf visits are counted, and BlockStatement's ownership and deletion
 * order of its children. The fixture adds ten int variables to a fresh scope and has helpers that
 * resolve names and build identifier, constant, binary and assignment expressions, all at one
 * fixed position.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modellang/statement.h"
#include "modellang/system.h"

using namespace KLOB;

namespace {
// Every built expression gets this span; none of the checks depend on it.
const SourcePosition here{1, 1, 1, 2};

ExpressionHandle k(int32_t v)
{
    return ExpressionHandle::createConstant(here, v);
}

class Statements : public ::testing::Test
{
protected:
    Statements()
    {
        scope = ScopeHandle::createScope();
        for (const char* name : {"i", "n", "x", "y", "z", "w", "u", "v", "c", "r"})
            scope.addSymbol(name, TypeHandle::intBase(), nullptr);
        // addFunction in the first test declares g into this scope.
        declarations.scope = scope;
    }
    SymbolHandle sym(const std::string& name)
    {
        SymbolHandle s;
        // An unknown name fails the test and yields a default SymbolHandle.
        EXPECT_TRUE(scope.resolve(name, s)) << name;
        return s;
    }
    ExpressionHandle id(const std::string& name) { return ExpressionHandle::createIdentifier(here, sym(name)); }
    static ExpressionHandle bin(ExpressionKind kind, ExpressionHandle l, ExpressionHandle r)
    {
        // Assignments are built as binary expressions as well, each with type int.
        return ExpressionHandle::createBinary(here, kind, l, r, TypeHandle::intBase());
    }
    ExpressionHandle assign(const std::string& name, int32_t v) { return bin(KindAssign, id(name), k(v)); }

    ScopeHandle scope;
    declarations_t declarations;
};

// Writes its number into a shared log when destroyed.
class Tracked : public EmptyStatement
{
public:
    Tracked(std::vector<int>& log, int number) : log(log), number(number) {}
    // Pushing the number from the destructor lets a test read the order in which statements were
    // deleted.
    ~Tracked() override { log.push_back(number); }
    std::vector<int>& log;
    int number;
};

class Counting : public AbstractStatementVisitor
{
public:
    // Returns a running count that is kept across accept calls, so each result is the number of
    // leaves visited since this visitor was created.
    int visitLeafStatement(Statement*) override { return ++leaves; }
    int leaves = 0;
};
}

TEST_F(Statements, CollectChangesOverAHandBuiltBody)
{
    // void g(int& ref, int value); g's own body changes w.
    ScopeHandle parameters = ScopeHandle::createScope(scope);
    // z is passed to this reference parameter, so it counts as changed, while u, passed by value,
    // does not.
    parameters.addSymbol("ref", TypeHandle::intBase().setPrefix(true, PrefixReference), nullptr);
    parameters.addSymbol("value", TypeHandle::intBase(), nullptr);
    FunctionDecl* g = nullptr;
    declarations.addFunction(TypeHandle::createFunction(parameters, TypeHandle::voidBase()), "g", g);
    // Changes listed on g itself are added at each call, which is how w ends up in the set with no
    // w in the body.
    g->changes.insert(sym("w"));

    // for (i = 0; i < n; i++) { if (c) x = 1; else y = 2; g(z, u); }
    // while (v < 3) ; return r;  -- reads of n, c, u, v, r change nothing
    BlockStatement body(ScopeHandle::createScope(scope));
    auto loopBody = std::make_unique<BlockStatement>(ScopeHandle::createScope(scope));
    loopBody->push(std::make_unique<IfStatement>(id("c"), std::make_unique<ExprStatement>(assign("x", 1)),
                                                 std::make_unique<ExprStatement>(assign("y", 2))));
    ExpressionHandle call = ExpressionHandle::createNary(
        here, KindCall, {ExpressionHandle::createIdentifier(here, g->symbol), id("z"), id("u")});
    loopBody->push(std::make_unique<ExprStatement>(call));
    body.push(std::make_unique<ForStatement>(assign("i", 0), bin(KindLess, id("i"), id("n")),
                                             ExpressionHandle::createUnary(here, KindPostIncrement, id("i")),
                                             std::move(loopBody)));
    body.push(std::make_unique<WhileStatement>(bin(KindLess, id("v"), k(3)), std::make_unique<EmptyStatement>()));
    body.push(std::make_unique<ReturnStatement>(id("r")));
    body.push(std::make_unique<ReturnStatement>());

    std::set<SymbolHandle> changes;
    CollectChangesVisitor collector(changes);
    body.accept(&collector);
    // i is in the set through both its initial assignment and i++. Reads in the conditions, the
    // call arguments and the return values add nothing.
    EXPECT_EQ(changes, (std::set<SymbolHandle>{sym("i"), sym("x"), sym("y"), sym("z"), sym("w")}));

    // An if without else walks its then branch alone; an empty body changes nothing.
    std::set<SymbolHandle> thenOnly;
    CollectChangesVisitor second(thenOnly);
    IfStatement onlyThen(id("c"), std::make_unique<ExprStatement>(assign("x", 1)));
    onlyThen.accept(&second);
    EXPECT_EQ(thenOnly, std::set<SymbolHandle>{sym("x")});

    std::set<SymbolHandle> none;
    CollectChangesVisitor third(none);
    BlockStatement empty(scope);
    // An empty block visits nothing and returns 0.
    EXPECT_EQ(empty.accept(&third), 0);
    EXPECT_TRUE(none.empty());
}

TEST_F(Statements, CollectChangesOfTheOtherStatementKinds)
{
    SymbolHandle loopVariable = scope.addSymbol("k", TypeHandle::intBase(), nullptr);
    BlockStatement body(scope);
    // The loop variable k is not collected, though the assignment in the loop body is.
    body.push(std::make_unique<IterationStatement>(loopVariable, ScopeHandle::createScope(scope),
                                                   std::make_unique<ExprStatement>(assign("x", 1))));
    body.push(std::make_unique<DoWhileStatement>(std::make_unique<ExprStatement>(assign("y", 1)),
                                                 bin(KindAssign, id("z"), k(0))));
    auto choice = std::make_unique<SwitchStatement>(scope, bin(KindAssign, id("w"), k(0)));
    auto first = std::make_unique<CaseStatement>(scope, bin(KindAssign, id("u"), k(0)));
    first->push(std::make_unique<ExprStatement>(assign("v", 1)));
    first->push(std::make_unique<BreakStatement>());
    auto other = std::make_unique<DefaultStatement>(scope);
    other->push(std::make_unique<ExprStatement>(assign("r", 1)));
    other->push(std::make_unique<ContinueStatement>());
    choice->push(std::move(first));
    choice->push(std::move(other));
    body.push(std::move(choice));

    std::set<SymbolHandle> changes;
    CollectChangesVisitor collector(changes);
    body.accept(&collector);
    EXPECT_EQ(changes, (std::set<SymbolHandle>{sym("x"), sym("y"), sym("z"), sym("w"), sym("u"), sym("v"), sym("r")}));
    EXPECT_EQ(changes.count(loopVariable), 0u);
}

TEST_F(Statements, AbstractVisitorDefaults)
{
    Counting counting;
    BlockStatement empty(scope);
    EXPECT_EQ(empty.accept(&counting), 0);

    BlockStatement block(scope);
    block.push(std::make_unique<EmptyStatement>());
    block.push(std::make_unique<ExprStatement>(k(1)));
    block.push(std::make_unique<ReturnStatement>(k(2)));
    // Three leaves, so 3. Later calls keep counting: the while adds its break (4), the if adds
    // both branches (6), and the case adds its one statement (7).
    EXPECT_EQ(block.accept(&counting), 3);

    WhileStatement loop(k(1), std::make_unique<BreakStatement>());
    EXPECT_EQ(loop.accept(&counting), 4);
    IfStatement branches(k(1), std::make_unique<ContinueStatement>(), std::make_unique<EmptyStatement>());
    EXPECT_EQ(branches.accept(&counting), 6);
    CaseStatement label(scope, k(1));
    label.push(std::make_unique<EmptyStatement>());
    EXPECT_EQ(label.accept(&counting), 7);
}

TEST_F(Statements, BlocksOwnTheirStatementsAndDeleteLastFirst)
{
    std::vector<int> log;
    {
        BlockStatement block(scope);
        for (int i = 1; i <= 3; ++i)
            block.push(std::make_unique<Tracked>(log, i));
        // pop hands the last statement back to the caller, and resetting it deletes Tracked 3
        // first.
        std::unique_ptr<Statement> last = block.pop();
        EXPECT_EQ(static_cast<Tracked*>(last.get())->number, 3);
        last.reset();
        block.push(std::make_unique<Tracked>(log, 4));
        // begin and end walk the three statements left: 1, 2 and 4.
        EXPECT_EQ(std::vector<Statement*>(block.begin(), block.end()).size(), 3u);
    }
    // After the popped 3, the block deletes its children last first: 4, 2, 1.
    EXPECT_EQ(log, (std::vector<int>{3, 4, 2, 1}));
}
