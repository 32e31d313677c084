// The semantic check of a loaded model: every expression gets its type,
// every declaration, initialiser, label, argument and function body is
// checked, and the findings go to the collector with the location path of
// the element that holds them.  The checker also completes the model for
// the compiler: expression types, initialisers in normal form, constant
// values and the variables each function may change.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <vector>

#include "modellang/contextvisitor.h"
#include "modellang/diagnostics.h"
#include "modellang/expression.h"
#include "modellang/interpreter.h"
#include "modellang/statement.h"
#include "modellang/symbols.h"
#include "modellang/system.h"

namespace KLOB {

// The most cells (array elements and record fields, counted through every
// level) that one declared variable may have: each becomes an entry of the
// compiled model's variable tables.
constexpr int64_t maxVariableCells = int64_t(1) << 22;

// The variables and template parameters whose value can change at run time.
class PersistentVariables : public SystemVisitor
{
public:
    void visitVariableDecl(VariableDecl& variable) override;
    void visitTemplateEnd(TemplateDecl& templ) override;
    const std::set<SymbolHandle>& variables() const { return persistent; }

private:
    std::set<SymbolHandle> persistent;
};

// An initialiser that does not fit its declared type.
class InitialiserException : public std::exception
{
public:
    InitialiserException(const ExpressionHandle& expression, const char* text) noexcept;
    const char* what() const noexcept override { return message; }

    ExpressionHandle expression;
    char message[256];
};

class TypeChecker : public ContextVisitor, public StatementVisitor
{
public:
    TypeChecker(TimedAutomataSystem* system, ErrorCollector* errors);
    ~TypeChecker() override;

    void visitVariableDecl(VariableDecl& variable) override;
    void visitLocationDecl(LocationDecl& location) override;
    void visitEdgeDecl(EdgeDecl& edge) override;
    void visitInstanceDecl(InstanceDecl& instance) override;
    void visitFunctionDecl(FunctionDecl& function) override;
    virtual void typeCheckProperty(ExpressionHandle formula);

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

    // Types the expression; the result is dropped (errors are reported).
    void typeCheckExpression(ExpressionHandle expression);

    // The type rules.
    bool computeExpressionType(ExpressionHandle expression);
    TypeHandle operatorType(const ExpressionHandle& left, int32_t kind, const ExpressionHandle& right) const;
    bool isLValue(const ExpressionHandle& expression) const;
    static bool isAssignable(const TypeHandle& target, const TypeHandle& value);
    static bool areInlineIfCompatible(TypeHandle first, TypeHandle second);
    void checkCall(const ExpressionHandle& call);
    void checkArgument(const Interpreter& interpreter, TypeHandle parameter, const ExpressionHandle& argument);
    bool isFixedReference(const ExpressionHandle& expression) const;

    // Type classes; they nest: integer, invariant, guard, constraint.
    static bool isVoid(const ExpressionHandle& e);
    static bool isInteger(const ExpressionHandle& e);
    static bool isClock(const ExpressionHandle& e);
    static bool isRecord(const ExpressionHandle& e);
    static bool isDiff(const ExpressionHandle& e);
    static bool isInvariant(const ExpressionHandle& e);
    static bool isGuard(const ExpressionHandle& e);
    static bool isConstraint(const ExpressionHandle& e);
    static int32_t channelKind(const TypeHandle& channel);

    bool isSideEffectFree(const ExpressionHandle& e) const;
    // Depends on nothing that changes at run time and calls no function.
    bool isConstant(const ExpressionHandle& e) const;

    const PersistentVariables& getPersistent() const { return persistent; }

private:
    void checkType(const TypeHandle& type, bool inRecord);
    void checkRange(const TypeHandle& type, bool inRecord);
    void checkArraySize(const ExpressionHandle& size, bool inRecord);
    // True when the integer constant types and is constant.
    bool checkIntegerConstant(ExpressionHandle e);
    bool evaluateConstant(const ExpressionHandle& e, int32_t& value);
    // Whether the value of a constant expression waits for something the
    // check cannot know: a template parameter.
    bool dependsOnUnknown(const ExpressionHandle& e);
    void checkVariable(VariableDecl& variable);
    // A variable with more cells than a compiled model can hold is refused.
    void checkCellCount(const SymbolHandle& symbol);
    void checkInitialiser(VariableDecl& variable);
    ExpressionHandle normaliseInitialiser(const TypeHandle& type, const ExpressionHandle& e);
    void checkFunctionExpression(const ExpressionHandle& e);
    void checkCondition(const ExpressionHandle& e);
    void checkBlock(BlockStatement* block);
    void collectAllChanges();
    // The variables outside the function that its body may write.
    static void collectChanges(FunctionDecl& function);
    // The rule of one node whose children were typed; false after an error.
    bool typeNode(ExpressionHandle e);
    // The two-operand operators over values: arithmetic, && and ||, comparisons.
    bool typeValueOperator(ExpressionHandle e, const ExpressionHandle& a, const ExpressionHandle& b);
    // = and the compound assignments.
    bool typeAssignment(ExpressionHandle e, const ExpressionHandle& a, const ExpressionHandle& b);
    bool typeArrayIndex(ExpressionHandle e);
    // False, with the error at e, when a clock comparison's bound or a value
    // assigned to a clock is a constant the zones cannot hold.
    bool clockBoundInRange(const ExpressionHandle& e);
    const Interpreter& constants();

    TimedAutomataSystem* system;
    PersistentVariables persistent;
    // Parameters and locals of the function being checked: never constants.
    std::set<SymbolHandle> functionLocals;
    // The declared return type of the function being checked.
    TypeHandle returnType;
    std::unique_ptr<Interpreter> constantInterpreter;
    // The explicit stack of computeExpressionType.
    struct TypingFrame
    {
        ExpressionHandle e;
        int32_t next;
        bool failed;
    };
    std::vector<TypingFrame> typingFrames;
};

}  // namespace KLOB
