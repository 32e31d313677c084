// The compiler from type-checked model expressions and function bodies to
// the shared Program.  A Compiler emits into one program over one
// VariableTable from a scope; emitExpression answers whether the code left
// a variable index (an address) rather than a value.  A call evaluates every
// argument before any parameter is written, so f(1, f(2, 3)) is right; every
// function body ends with "push 0, return"; a boolean is stored through
// "not, not" wherever a value is stored.  A process's frame initialisation
// evaluates sizes and ranges with its parameters bound.  addLinearTerm splits
// a clock comparison into ClockConstraintParts.  Used by CommonBuilder for
// the model and by compileFormula for properties.
#ifndef MODEL_BYTECODECOMPILER_H
#define MODEL_BYTECODECOMPILER_H

#include <cstdint>
#include <map>
#include <string>

#include "foundation/object.h"
#include "modellang/expression.h"
#include "modellang/interpreter.h"
#include "modellang/statement.h"
#include "modellang/system.h"
#include "model/expression.h"
#include "model/program.h"
#include "model/variable.h"

// One clock comparison split into clockI - clockJ ~ bound; an empty clock
// stands for the reference clock, an empty bound for 0.
struct ClockConstraintParts
{
    KLOB::ExpressionHandle clockI;
    KLOB::ExpressionHandle clockJ;
    KLOB::ExpressionHandle bound;
};

// Adds one side of a comparison to the parts: integer terms go into the
// bound (negated on the left side), clock terms become clockI (left) or
// clockJ (right).
void addLinearTerm(ClockConstraintParts& parts, const KLOB::ExpressionHandle& term, bool leftSide);

// Translates model expressions and function bodies into the shared program.
class Compiler : public KLOB::StatementVisitor
{
public:
    // The valuation is not owned; it evaluates sizes and ranges.
    Compiler(const ObjectHandle<Program>& program, const ObjectHandle<VariableTable>& variables,
             const KLOB::Interpreter& valuation, Variable* scope);

    Compiler& emit(int32_t word);
    int32_t reserve(int32_t n);
    void patch(int32_t index, int32_t value);
    int32_t currentAddress() const;

    // True when the code leaves a variable index rather than a value.
    bool emitExpression(const KLOB::ExpressionHandle& e);
    void emitValue(const KLOB::ExpressionHandle& e);
    void emitAddress(const KLOB::ExpressionHandle& e);
    void emitClockConstraint(const KLOB::ExpressionHandle& clockI, const KLOB::ExpressionHandle& clockJ,
                             bool negateBound, const KLOB::ExpressionHandle& bound, bool strict);

    ObjectHandle<Expression> compileExpression(const KLOB::ExpressionHandle& e);
    ObjectHandle<Expression> compileValue(const KLOB::ExpressionHandle& e);
    ObjectHandle<Expression> compileAddress(const KLOB::ExpressionHandle& e);
    void compileFunction(KLOB::FunctionDecl& function);
    ObjectHandle<Expression> compileInitialiser(KLOB::declarations_t& declarations);

    void emitFrameInitialisation(const KLOB::ScopeHandle& frame, const KLOB::valuation_t& mapping);
    // The type (empty when unknown) says where a boolean is stored.
    void emitInitialisation(Variable* v, const KLOB::ExpressionHandle& init,
                            const KLOB::TypeHandle& type = KLOB::TypeHandle());
    void emitDefaultInitialisation(Variable* v, const KLOB::TypeHandle& type);
    Variable* addLocalVariable(Variable* parent, const KLOB::TypeHandle& type, const std::string& name,
                               const KLOB::SymbolHandle& symbol, int depth = 0);

    int visitEmptyStatement(KLOB::EmptyStatement* statement) override;
    int visitExprStatement(KLOB::ExprStatement* statement) override;
    int visitForStatement(KLOB::ForStatement* statement) override;
    int visitIterationStatement(KLOB::IterationStatement* statement) override;
    int visitWhileStatement(KLOB::WhileStatement* statement) override;
    int visitDoWhileStatement(KLOB::DoWhileStatement* statement) override;
    int visitBlockStatement(KLOB::BlockStatement* statement) override;
    int visitSwitchStatement(KLOB::SwitchStatement* statement) override;
    int visitCaseStatement(KLOB::CaseStatement* statement) override;
    int visitDefaultStatement(KLOB::DefaultStatement* statement) override;
    int visitIfStatement(KLOB::IfStatement* statement) override;
    int visitBreakStatement(KLOB::BreakStatement* statement) override;
    int visitContinueStatement(KLOB::ContinueStatement* statement) override;
    int visitReturnStatement(KLOB::ReturnStatement* statement) override;

    Variable* getScope() const { return scope; }

private:
    bool emitAt(const KLOB::ExpressionHandle& e, int depth);
    void valueAt(const KLOB::ExpressionHandle& e, int depth);
    bool emitChain(const KLOB::ExpressionHandle& e, int depth);
    void emitClockPath(const KLOB::ExpressionHandle& e, int depth);
    void emitConstraintAt(const KLOB::ExpressionHandle& clockI, const KLOB::ExpressionHandle& clockJ, bool negateBound,
                          const KLOB::ExpressionHandle& bound, bool strict, int depth);
    bool emitInlineIf(const KLOB::ExpressionHandle& e, int depth);
    void emitCall(const KLOB::ExpressionHandle& e, int depth);
    void emitLine(const KLOB::ExpressionHandle& e);
    void emitStatement(KLOB::Statement* statement);
    KLOB::IntRange rangeOfType(const KLOB::TypeHandle& type) const;

    ObjectHandle<Program> program;
    ObjectHandle<VariableTable> variables;
    Variable* scope;
    const KLOB::Interpreter* valuation;
    int statementDepth = 0;
};

#endif
