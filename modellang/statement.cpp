/*
 * Lets visitors walk statement trees and frees those trees. Each accept hands its statement to the
 * visitor method for its own type and returns that method's int. AbstractStatementVisitor walks
 * into loop bodies, blocks, switch parts and both branches of an if, and sends the other kinds to
 * visitLeafStatement, which answers 0. CollectChangesVisitor walks the same shape, but it also
 * passes conditions, loop steps, expressions, return values and local initialisers to
 * collectChanges with its changes set, and it records loop symbols and block locals in own.
 * Compound statements own their children and delete them.
 */
#include "modellang/statement.h"

#include "modellang/system.h"

namespace KLOB {
// Double dispatch: the statement's own type picks the visitor method, and that method's result is
// returned unchanged.
int EmptyStatement::accept(StatementVisitor* v)
{
    return v->visitEmptyStatement(this);
}
int ExprStatement::accept(StatementVisitor* v)
{
    return v->visitExprStatement(this);
}
int ForStatement::accept(StatementVisitor* v)
{
    return v->visitForStatement(this);
}
int IterationStatement::accept(StatementVisitor* v)
{
    return v->visitIterationStatement(this);
}
int WhileStatement::accept(StatementVisitor* v)
{
    return v->visitWhileStatement(this);
}
int DoWhileStatement::accept(StatementVisitor* v)
{
    return v->visitDoWhileStatement(this);
}
int BlockStatement::accept(StatementVisitor* v)
{
    return v->visitBlockStatement(this);
}
int SwitchStatement::accept(StatementVisitor* v)
{
    return v->visitSwitchStatement(this);
}
int CaseStatement::accept(StatementVisitor* v)
{
    return v->visitCaseStatement(this);
}
int DefaultStatement::accept(StatementVisitor* v)
{
    return v->visitDefaultStatement(this);
}
int IfStatement::accept(StatementVisitor* v)
{
    return v->visitIfStatement(this);
}
int BreakStatement::accept(StatementVisitor* v)
{
    return v->visitBreakStatement(this);
}
int ContinueStatement::accept(StatementVisitor* v)
{
    return v->visitContinueStatement(this);
}
int ReturnStatement::accept(StatementVisitor* v)
{
    return v->visitReturnStatement(this);
}

// Each of the four loop kinds owns its body and deletes it.
ForStatement::~ForStatement()
{
    delete body;
}
IterationStatement::~IterationStatement()
{
    delete body;
}
WhileStatement::~WhileStatement()
{
    delete body;
}
DoWhileStatement::~DoWhileStatement()
{
    delete body;
}

IfStatement::~IfStatement()
{
    // falseCase is null when there is no else branch, and deleting null does nothing.
    delete trueCase;
    delete falseCase;
}

BlockStatement::BlockStatement(const ScopeHandle& blockScope)
{
    scope = blockScope;
}

BlockStatement::~BlockStatement()
{
    // Deletes the children from last to first, popping each one before it is deleted.
    while (!statements.empty()) {
        Statement* last = statements.back();
        statements.pop_back();
        delete last;
    }
}

std::unique_ptr<Statement> BlockStatement::pop()
{
    // There must be at least one statement. The last one passes to the caller, and the block no
    // longer deletes it.
    std::unique_ptr<Statement> last(statements.back());
    statements.pop_back();
    return last;
}

// ---- AbstractStatementVisitor ----

int AbstractStatementVisitor::visitEmptyStatement(EmptyStatement* s)
{
    // Every leaf kind goes through visitLeafStatement, so a subclass can treat them alike by
    // overriding that one method.
    return visitLeafStatement(s);
}
int AbstractStatementVisitor::visitExprStatement(ExprStatement* s)
{
    return visitLeafStatement(s);
}
int AbstractStatementVisitor::visitBreakStatement(BreakStatement* s)
{
    return visitLeafStatement(s);
}

int AbstractStatementVisitor::visitContinueStatement(ContinueStatement* s)
{
    return visitLeafStatement(s);
}

int AbstractStatementVisitor::visitReturnStatement(ReturnStatement* s)
{
    return visitLeafStatement(s);
}
int AbstractStatementVisitor::visitForStatement(ForStatement* s)
{
    // Only the body is visited; the loop's own expressions are not.
    return s->body->accept(this);
}

int AbstractStatementVisitor::visitIterationStatement(IterationStatement* s)
{
    return s->body->accept(this);
}

int AbstractStatementVisitor::visitWhileStatement(WhileStatement* s)
{
    return s->body->accept(this);
}
int AbstractStatementVisitor::visitDoWhileStatement(DoWhileStatement* s)
{
    return s->body->accept(this);
}

int AbstractStatementVisitor::visitBlockStatement(BlockStatement* s)
{
    // Returns the last statement's result, or 0 for an empty block.
    int result = 0;
    for (Statement* statement : *s)
        result = statement->accept(this);
    return result;
}

int AbstractStatementVisitor::visitSwitchStatement(SwitchStatement* s)
{
    // Switch, case and default are visited as blocks of their statements, and their conditions are
    // not looked at.
    return visitBlockStatement(s);
}
int AbstractStatementVisitor::visitCaseStatement(CaseStatement* s)
{
    return visitBlockStatement(s);
}
int AbstractStatementVisitor::visitDefaultStatement(DefaultStatement* s)
{
    return visitBlockStatement(s);
}

// Answers the result of the last branch visited.
int AbstractStatementVisitor::visitIfStatement(IfStatement* s)
{
    int result = s->trueCase->accept(this);
    if (s->falseCase != nullptr)
        result = s->falseCase->accept(this);
    return result;
}

int AbstractStatementVisitor::visitLeafStatement(Statement*)
{
    return 0;
}

// ---- CollectChangesVisitor ----

int CollectChangesVisitor::visitEmptyStatement(EmptyStatement*)
{
    // A statement with no expression changes nothing.
    return 0;
}
int CollectChangesVisitor::visitBreakStatement(BreakStatement*)
{
    return 0;
}
int CollectChangesVisitor::visitContinueStatement(ContinueStatement*)
{
    return 0;
}

int CollectChangesVisitor::visitExprStatement(ExprStatement* s)
{
    // collectChanges adds what the expression changes to the changes set that this visitor fills.
    s->expr.collectChanges(*changes);
    return 0;
}

int CollectChangesVisitor::visitForStatement(ForStatement* s)
{
    // Init, condition and step are all collected, before the body.
    s->init.collectChanges(*changes);
    s->cond.collectChanges(*changes);
    s->step.collectChanges(*changes);
    return s->body->accept(this);
}

int CollectChangesVisitor::visitIterationStatement(IterationStatement* s)
{
    // The loop's symbol goes into own, not changes.
    own.insert(s->symbol);
    return s->body->accept(this);
}

int CollectChangesVisitor::visitWhileStatement(WhileStatement* s)
{
    s->cond.collectChanges(*changes);
    return s->body->accept(this);
}

int CollectChangesVisitor::visitDoWhileStatement(DoWhileStatement* s)
{
    s->cond.collectChanges(*changes);
    return s->body->accept(this);
}

void CollectChangesVisitor::declare(const ScopeHandle& scope)
{
    // A local's initialiser runs at each entry of the block: what it
    // changes, the body changes.
    for (int32_t i = 0; !scope.empty() && i < scope.getSize(); ++i) {
        // The empty check runs on every pass, so getSize is never asked of an empty scope handle.
        SymbolHandle symbol = scope.getSymbol(i);
        own.insert(symbol);
        TypeHandle type = symbol.getType();
        TypeHandle base = type.empty() ? TypeHandle() : type.getBase();
        // Symbols with no declaration data, typedefs and functions have no initialiser to collect,
        // but they are still recorded in own.
        if (symbol.getData() == nullptr || base == TypeHandle::typedefBase() || base == TypeHandle::functionBase())
            continue;
        // Any other symbol's data is read as a VariableDecl, and the changes of its initialiser
        // are collected.
        static_cast<VariableDecl*>(symbol.getData())->initialiser.collectChanges(*changes);
    }
}

int CollectChangesVisitor::visitBlockStatement(BlockStatement* s)
{
    // Locals are declared before the statements are walked. The result is 0 whatever the
    // statements return.
    declare(s->getScope());
    for (Statement* statement : *s)
        statement->accept(this);
    return 0;
}

int CollectChangesVisitor::visitSwitchStatement(SwitchStatement* s)
{
    // The switch's condition is collected first, then its block with that block's own locals.
    s->cond.collectChanges(*changes);
    return visitBlockStatement(s);
}

int CollectChangesVisitor::visitCaseStatement(CaseStatement* s)
{
    // A case label's condition is collected as well.
    s->cond.collectChanges(*changes);
    return visitBlockStatement(s);
}

int CollectChangesVisitor::visitDefaultStatement(DefaultStatement* s)
{
    return visitBlockStatement(s);
}

int CollectChangesVisitor::visitIfStatement(IfStatement* s)
{
    // Both branches are walked whatever the condition picks, so changes made on either path are
    // collected.
    s->cond.collectChanges(*changes);
    s->trueCase->accept(this);
    if (s->falseCase != nullptr)
        s->falseCase->accept(this);
    return 0;
}

int CollectChangesVisitor::visitReturnStatement(ReturnStatement* s)
{
    // The returned expression is collected like any other expression.
    s->value.collectChanges(*changes);
    return 0;
}
}
