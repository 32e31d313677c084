// The compiler from type-checked model expressions and function bodies to
// the shared Program.  A Compiler emits into one program over one
// VariableTable from a scope; emitExpression answers what the code left,
// a value or a variable index (Leaves::address).  A call reads every
// argument, left to right, before any parameter is written (a record passed
// by value is copied into argument cells of the call), then writes the
// parameters first to last, so f(1, f(2, 3)) is right and a range error
// names the first parameter out of range; ScratchCells lets formulas share
// those cells.  Every function body ends with "push 0, return" and a bool
// function returns 0 or 1; a boolean is stored through "not, not" wherever a
// value is stored.  == and != on records compare every cell; += and -= run
// their right side first and wrap.  A process's frame initialisation
// evaluates sizes and ranges with its parameters bound.  With folding on, a
// value the compiled model fixes and whose code could raise no error
// compiles to one push (fixedValue).  addLinearTerm splits
// a clock comparison into ClockConstraintParts.  Used by CommonBuilder for
// the model and by compileFormula for properties.  The definitions go by
// job: code for expressions in bytecodecompiler.cpp, folding in
// bytecodecompiler_folding.cpp, the fixed forms of updates and guards in
// bytecodecompiler_fixedforms.cpp, functions, statements and initialisation
// in bytecodecompiler_statements.cpp.
#ifndef MODEL_BYTECODECOMPILER_H
#define MODEL_BYTECODECOMPILER_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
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
// stands for the reference clock, an empty bound for 0.  The flags tell
// whether integer terms went into the bound negated or as they are.
struct ClockConstraintParts
{
    KLOB::ExpressionHandle clockI;
    KLOB::ExpressionHandle clockJ;
    KLOB::ExpressionHandle bound;
    bool negatedTerms = false;
    bool plainTerms = false;

    // Whether the bound as the model wrote it is the negation of bound's
    // value: every integer term went in negated (k < x is 0 - x < -k, while
    // x - k < y is x - y < k).
    bool boundWrittenNegated() const { return negatedTerms && !plainTerms; }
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

    // What the code of an expression leaves on top of the stack: its value,
    // or the index of the variable it names (which OP_LOADVAR reads).
    enum class Leaves { value, address };

    Compiler& emit(int32_t word);
    int32_t reserve(int32_t n);
    void patch(int32_t index, int32_t value);
    int32_t currentAddress() const;

    Leaves emitExpression(const KLOB::ExpressionHandle& e);
    void emitValue(const KLOB::ExpressionHandle& e);

    ObjectHandle<Expression> compileExpression(const KLOB::ExpressionHandle& e);
    ObjectHandle<Expression> compileValue(const KLOB::ExpressionHandle& e);
    // An update: as compileExpression, or, with folding on, assignments of
    // fixed values to fixed cells run without the interpreter, and a fixed
    // value (an edge without assignments has the update 1) a constant.
    ObjectHandle<Expression> compileUpdate(const KLOB::ExpressionHandle& e);
    // With folding on, a data guard of comparisons of a fixed int or bool
    // cell of the state with a fixed value (either way round) and clock
    // comparisons over fixed clocks and bounds, joined by &&: a
    // FixedComparison for one comparison, else a FixedGuard; null for any
    // other guard.
    ObjectHandle<Expression> compileFixedGuard(const KLOB::ExpressionHandle& e);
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

    // The value of an integer expression when the compiled model fixes it
    // (literals, constants, template parameters, channel ids, clock
    // indices and what is made of them with operators) and its code can
    // raise no error; empty otherwise, and always while folding is off.
    std::optional<int32_t> fixedValue(const KLOB::ExpressionHandle& e);
    // With folding on (the default) a fixed value compiles to one push;
    // off, every expression compiles to its plain code.
    void setFolding(bool on) { folding = on; }

private:
    // A cell the code of an expression names, fixed at compile time, and
    // what the initialiser stores in it: definition, evaluated in frame
    // (empty when the cell is none the initialiser fills with a fixed
    // value); type is the cell's declared type.
    struct FixedCell
    {
        Variable* variable = nullptr;
        KLOB::ExpressionHandle definition;
        Variable* frame = nullptr;
        KLOB::TypeHandle type;
    };
    std::optional<int32_t> fixedAt(const KLOB::ExpressionHandle& e, int depth);
    bool fixedCell(const KLOB::ExpressionHandle& e, int depth, FixedCell& cell);
    // One conjunct of compileFixedGuard: a comparison; a clock comparison as
    // the clock tests of its code (two for ==).  False where it is neither.
    bool fixedComparisonTerm(const KLOB::ExpressionHandle& e, FixedGuard::Term& term);
    bool fixedClockTerms(const KLOB::ExpressionHandle& e, std::vector<FixedGuard::Term>& terms);
    // The definition of a named constant of a global or process frame.
    void defineCell(Variable* v, FixedCell& cell) const;
    std::optional<int32_t> cellValue(const FixedCell& cell, int depth);
    // Pushes the value of e when it is fixed; false (nothing emitted) when not.
    bool emitFixed(const KLOB::ExpressionHandle& e);
    Leaves emitAt(const KLOB::ExpressionHandle& e, int depth);
    void valueAt(const KLOB::ExpressionHandle& e, int depth);
    Leaves emitChain(const KLOB::ExpressionHandle& e, int depth);
    void emitClockPath(const KLOB::ExpressionHandle& e, int depth);
    void emitConstraintAt(const KLOB::ExpressionHandle& clockI, const KLOB::ExpressionHandle& clockJ, bool negateBound,
                          bool writtenNegated, const KLOB::ExpressionHandle& bound, bool strict, int depth);
    Leaves emitInlineIf(const KLOB::ExpressionHandle& e, int depth);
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
    bool folding = true;
    // Values of constant cells found so far (by table index), and the cells
    // being evaluated, so that a constant defined through itself has none.
    std::map<int32_t, std::optional<int32_t>> cellValues;
    std::set<int32_t> evaluating;
};

#endif
