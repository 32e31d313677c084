// Statements of function bodies and their visitors: the statement classes,
// StatementVisitor, AbstractStatementVisitor and CollectChangesVisitor.
// Every statement owns its sub-statements: a block its list, a loop its
// body, an if both branches.  They come in by std::unique_ptr, so that a
// statement that cannot be made or placed when memory runs out takes its
// parts with it (engine/README.md, "Ownership across calls that may
// allocate").
#ifndef MODELLANG_STATEMENT_H
#define MODELLANG_STATEMENT_H

#include <memory>
#include <set>
#include <vector>

#include "modellang/expression.h"
#include "modellang/symbols.h"
#include "modellang/system.h"

namespace KLOB {
// Declared ahead because Statement::accept takes a StatementVisitor pointer, while the visitor
// classes below name every statement class and so cannot come first.
class StatementVisitor;

// The abstract root of all statements. Copying is removed because the compound subclasses hold
// their children as raw pointers, and a copy would leave two statements holding the same children.
class Statement
{
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    virtual ~Statement() = default;
    // This is the double-dispatch entry point. Each concrete class overrides it, and
    // StatementVisitor has one visit method for each concrete class.
    virtual int accept(StatementVisitor* visitor) = 0;
};

class EmptyStatement : public Statement
{
public:
    int accept(StatementVisitor* visitor) override;
};

class ExprStatement : public Statement
{
public:
    explicit ExprStatement(const ExpressionHandle& expr) : expr(expr) {}
    int accept(StatementVisitor* visitor) override;

    ExpressionHandle expr;
};

class ForStatement : public Statement
{
public:
    // The body is released only in the initializer of body, which is the last member declared. If
    // an earlier member's initialization throws, the parameter still owns the body and frees it.
    ForStatement(const ExpressionHandle& init, const ExpressionHandle& cond, const ExpressionHandle& step,
                 std::unique_ptr<Statement> body)
        : init(init), cond(cond), step(step), body(body.release())
    {}
    ~ForStatement() override;
    int accept(StatementVisitor* visitor) override;

    ExpressionHandle init;
    ExpressionHandle cond;
    ExpressionHandle step;
    Statement* body;
};

// Runs its body once for every value of its loop variable's type.
class IterationStatement : public Statement
{
public:
    // This follows the ForStatement order: scope and symbol are initialized before body is
    // released, and position has a default initializer that cannot fail.
    IterationStatement(const SymbolHandle& symbol, const ScopeHandle& scope, std::unique_ptr<Statement> body)
        : scope(scope), symbol(symbol), body(body.release())
    {}
    ~IterationStatement() override;
    int accept(StatementVisitor* visitor) override;

    ScopeHandle scope;
    SymbolHandle symbol;
    Statement* body;
    // The loop header, for reports about the loop variable.
    SourcePosition position{-1, -1, -1, -1};
};

class WhileStatement : public Statement
{
public:
    // cond is declared before body, so the condition handle is copied before the body leaves the
    // unique_ptr.
    WhileStatement(const ExpressionHandle& cond, std::unique_ptr<Statement> body) : cond(cond), body(body.release()) {}
    ~WhileStatement() override;
    int accept(StatementVisitor* visitor) override;

    ExpressionHandle cond;
    Statement* body;
};

class DoWhileStatement : public Statement
{
public:
    DoWhileStatement(std::unique_ptr<Statement> body, const ExpressionHandle& cond) : body(body.release()), cond(cond)
    {}
    ~DoWhileStatement() override;
    int accept(StatementVisitor* visitor) override;

    Statement* body;
    ExpressionHandle cond;
};

// A block; its scope is the declarations part's scope.
class BlockStatement : public Statement, public declarations_t
{
public:
    using iterator = std::vector<Statement*>::iterator;
    using const_iterator = std::vector<Statement*>::const_iterator;

    explicit BlockStatement(const ScopeHandle& scope);
    ~BlockStatement() override;
    int accept(StatementVisitor* visitor) override;

    // Takes the statement whole: when the list cannot grow, it is deleted.
    void push(std::unique_ptr<Statement> statement)
    {
        // The pointer is stored while the unique_ptr still owns it and is released only after
        // push_back succeeds. Swapping these two lines would leak the statement whenever the
        // vector fails to grow.
        statements.push_back(statement.get());
        statement.release();
    }
    std::unique_ptr<Statement> pop();
    // The iterators yield raw pointers and the block keeps ownership, so code walking a block must
    // not delete what it visits.
    iterator begin() { return statements.begin(); }
    iterator end() { return statements.end(); }
    const_iterator begin() const { return statements.begin(); }
    const_iterator end() const { return statements.end(); }
    bool isEmpty() const { return statements.empty(); }
    // scope is not declared in this class; it comes from the declarations_t base.
    ScopeHandle getScope() const { return scope; }

    // The vector is public, so code can append to it directly. Only push, however, frees the
    // statement when appending fails.
    std::vector<Statement*> statements;
};

// A block with a condition. Because it overrides accept, visitors can tell it apart from a plain
// block, and it still inherits the block's statement list and scope.
class SwitchStatement : public BlockStatement
{
public:
    SwitchStatement(const ScopeHandle& scope, const ExpressionHandle& cond) : BlockStatement(scope), cond(cond) {}
    int accept(StatementVisitor* visitor) override;

    ExpressionHandle cond;
};

// Like SwitchStatement, this is a block with its own condition and accept override.
// DefaultStatement below is the same without a condition.
class CaseStatement : public BlockStatement
{
public:
    CaseStatement(const ScopeHandle& scope, const ExpressionHandle& cond) : BlockStatement(scope), cond(cond) {}
    int accept(StatementVisitor* visitor) override;

    ExpressionHandle cond;
};

class DefaultStatement : public BlockStatement
{
public:
    explicit DefaultStatement(const ScopeHandle& scope) : BlockStatement(scope) {}
    int accept(StatementVisitor* visitor) override;
};

class IfStatement : public Statement
{
public:
    // falseCase defaults to null, and releasing an empty unique_ptr gives null, which is how a
    // missing else is stored. Both branches are released after cond is copied, because cond is
    // declared first.
    IfStatement(const ExpressionHandle& cond, std::unique_ptr<Statement> trueCase,
                std::unique_ptr<Statement> falseCase = nullptr)
        : cond(cond), trueCase(trueCase.release()), falseCase(falseCase.release())
    {}
    ~IfStatement() override;
    int accept(StatementVisitor* visitor) override;

    ExpressionHandle cond;
    Statement* trueCase;
    Statement* falseCase;  // null without an else
};

class BreakStatement : public Statement
{
public:
    int accept(StatementVisitor* visitor) override;
};

class ContinueStatement : public Statement
{
public:
    int accept(StatementVisitor* visitor) override;
};

class ReturnStatement : public Statement
{
public:
    ReturnStatement() = default;
    explicit ReturnStatement(const ExpressionHandle& value) : value(value) {}
    int accept(StatementVisitor* visitor) override;

    ExpressionHandle value;  // empty for a return without value
};

// There is one pure method per concrete statement class, each returning int. Adding a statement
// class means adding a method here and overriding it in both visitor classes below.
class StatementVisitor
{
public:
    virtual ~StatementVisitor() = default;
    virtual int visitEmptyStatement(EmptyStatement* statement) = 0;
    virtual int visitExprStatement(ExprStatement* statement) = 0;
    virtual int visitForStatement(ForStatement* statement) = 0;
    virtual int visitIterationStatement(IterationStatement* statement) = 0;
    virtual int visitWhileStatement(WhileStatement* statement) = 0;
    virtual int visitDoWhileStatement(DoWhileStatement* statement) = 0;
    virtual int visitBlockStatement(BlockStatement* statement) = 0;
    virtual int visitSwitchStatement(SwitchStatement* statement) = 0;
    virtual int visitCaseStatement(CaseStatement* statement) = 0;
    virtual int visitDefaultStatement(DefaultStatement* statement) = 0;
    virtual int visitIfStatement(IfStatement* statement) = 0;
    virtual int visitBreakStatement(BreakStatement* statement) = 0;
    virtual int visitContinueStatement(ContinueStatement* statement) = 0;
    virtual int visitReturnStatement(ReturnStatement* statement) = 0;
};

// Defaults: leaves go to visitLeafStatement, compound statements visit
// what they hold.
class AbstractStatementVisitor : public StatementVisitor
{
public:
    int visitEmptyStatement(EmptyStatement* statement) override;
    int visitExprStatement(ExprStatement* statement) override;
    int visitForStatement(ForStatement* statement) override;
    int visitIterationStatement(IterationStatement* statement) override;
    int visitWhileStatement(WhileStatement* statement) override;
    int visitDoWhileStatement(DoWhileStatement* statement) override;
    int visitBlockStatement(BlockStatement* statement) override;
    int visitSwitchStatement(SwitchStatement* statement) override;
    int visitCaseStatement(CaseStatement* statement) override;
    int visitDefaultStatement(DefaultStatement* statement) override;
    int visitIfStatement(IfStatement* statement) override;
    int visitBreakStatement(BreakStatement* statement) override;
    int visitContinueStatement(ContinueStatement* statement) override;
    int visitReturnStatement(ReturnStatement* statement) override;
    // The default leaf visits call this method. A subclass can override it alone to handle every
    // leaf in one place while still walking the compound statements.
    virtual int visitLeafStatement(Statement* statement);
};

// Gathers every symbol a body may change into a set it does not own, and
// the symbols the body declares itself (the parameters its block lists,
// its locals and loop variables).
class CollectChangesVisitor : public StatementVisitor
{
public:
    // Keeps the address of the caller's set, not a copy, so the set must outlive the visitor.
    explicit CollectChangesVisitor(std::set<SymbolHandle>& changes) : changes(&changes) {}
    // Returns a reference into this visitor, which is valid only while the visitor lives.
    const std::set<SymbolHandle>& declared() const { return own; }

    int visitEmptyStatement(EmptyStatement* statement) override;
    int visitExprStatement(ExprStatement* statement) override;
    int visitForStatement(ForStatement* statement) override;
    int visitIterationStatement(IterationStatement* statement) override;
    int visitWhileStatement(WhileStatement* statement) override;
    int visitDoWhileStatement(DoWhileStatement* statement) override;
    int visitBlockStatement(BlockStatement* statement) override;
    int visitSwitchStatement(SwitchStatement* statement) override;
    int visitCaseStatement(CaseStatement* statement) override;
    int visitDefaultStatement(DefaultStatement* statement) override;
    int visitIfStatement(IfStatement* statement) override;
    int visitBreakStatement(BreakStatement* statement) override;
    int visitContinueStatement(ContinueStatement* statement) override;
    int visitReturnStatement(ReturnStatement* statement) override;

private:
    void declare(const ScopeHandle& scope);

    std::set<SymbolHandle>* changes;
    // Both sets order symbols by SymbolHandle::operator<, that is, by creation serial. A symbol
    // made third therefore comes before one made seventh whatever their addresses, so iteration
    // order repeats between runs.
    std::set<SymbolHandle> own;
};
}

#endif
