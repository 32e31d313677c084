// The compiler from type-checked model expressions and function bodies to
// the shared Program.  A Compiler emits into one program over one
// VariableTable from a scope; emitExpression answers whether the code left
// a variable index (an address) rather than a value.  A call reads every
// argument, left to right, before any parameter is written (a record passed
// by value is copied into argument cells of the call), then writes the
// parameters first to last, so f(1, f(2, 3)) is right and a range error
// names the first parameter out of range; ScratchCells lets formulas share
// those cells.  Every function body ends with "push 0, return" and a bool
// function returns 0 or 1; a boolean is stored through "not, not" wherever a
// value is stored.  == and != on records compare every cell; += and -= run
// their right side first and wrap.  A process's frame initialisation
// evaluates sizes and ranges with its parameters bound.  addLinearTerm splits
// a clock comparison into ClockConstraintParts.  Used by CommonBuilder for
// the model and by compileFormula for properties.
#ifndef MODEL_BYTECODECOMPILER_H
#define MODEL_BYTECODECOMPILER_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// Cells a call copies its arguments into before the parameters take them:
// a value bound to a reference parameter, a record or array passed by
// value.  Without a pool each call site gets cells of its own.  Formulas
// are compiled anew for every request and never run at the same time, so
// they take their cells from a pool, which keeps the variable table as the
// model made it.
class ScratchCells
{
public:
    // Starts a new formula: its calls take the pool's cells from the first.
    void restart()
    {
        for (auto& [key, slot] : slots)
            slot.next = 0;
    }
    // The next cell for that parameter of that function (by the function's
    // variable index); make builds one when the pool has none left.
    template <typename Make>
    Variable* take(int32_t function, int32_t parameter, Make make)
    {
        Slot& slot = slots[{function, parameter}];
        if (slot.next == slot.cells.size())
            slot.cells.push_back(make());
        return slot.cells[slot.next++];
    }

private:
    struct Slot
    {
        size_t next = 0;
        std::vector<Variable*> cells;
    };
    std::map<std::pair<int32_t, int32_t>, Slot> slots;
};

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
    // Calls take their argument cells from the pool (not owned) from now on.
    void setScratchCells(ScratchCells* cells) { pool = cells; }

private:
    bool emitAt(const KLOB::ExpressionHandle& e, int depth);
    void valueAt(const KLOB::ExpressionHandle& e, int depth);
    bool emitChain(const KLOB::ExpressionHandle& e, int depth);
    void emitClockPath(const KLOB::ExpressionHandle& e, int depth);
    void emitConstraintAt(const KLOB::ExpressionHandle& clockI, const KLOB::ExpressionHandle& clockJ, bool negateBound,
                          const KLOB::ExpressionHandle& bound, bool strict, int depth);
    bool emitInlineIf(const KLOB::ExpressionHandle& e, int depth);
    void emitCall(const KLOB::ExpressionHandle& e, int depth);
    // An argument cell of the parameter's shape (a plain cell for an empty type).
    Variable* scratch(Variable* function, int32_t parameter, const KLOB::TypeHandle& type);
    Variable* addScratch(const KLOB::TypeHandle& type, int depth);
    void emitLine(const KLOB::ExpressionHandle& e);
    void emitStatement(KLOB::Statement* statement);
    KLOB::IntRange rangeOfType(const KLOB::TypeHandle& type) const;

    ObjectHandle<Program> program;
    ObjectHandle<VariableTable> variables;
    Variable* scope;
    const KLOB::Interpreter* valuation;
    int statementDepth = 0;
    ScratchCells* pool = nullptr;
    // The declared result of the function being compiled.
    KLOB::TypeHandle returnType;
};

#endif
