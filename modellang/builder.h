// The interface between the readers of the model language and whatever is
// built from what they read.  The parser passes names, counts and codes only;
// expressions travel on the builder's own stack in postfix order.
#pragma once

#include <cstdint>
#include <exception>

#include "modellang/diagnostics.h"

namespace KLOB {

// Prefix argument of pushNamedType and pushStructType.  These are parser
// codes, not the prefix bits of a type: the system builder maps them.
enum TypePrefixCode : int32_t {
    TpNone = 0,
    TpConst = 1,
    TpUrgent = 2,
    TpBroadcast = 4,
    TpUrgentBroadcast = 6,
    TpMeta = 8,
};

// Thrown by every operation a builder does not implement.  It carries no
// message of its own and is never caught by the parser.
class NotSupportedException : public std::exception
{};

// Names given to the operations live only for the call.  Kinds are the codes
// of ExpressionKind, directions those of SyncDirection.
//
// Each operation says what it takes from and leaves on the builder's
// expression stack, written "stack: below top -> result" (top last; "-" is
// nothing), and what it does to the pending types, the types a declaration
// line is being built from.  Every operation may throw TypeException for a
// fault in the user's text (the parser records it at the rule's span and goes
// on, so the effect on the stacks stays as written) and NotSupportedException
// when the builder does not implement it.  After a syntax error the stack
// may hold less than an operation takes: builders then take what is there.
class ParserBuilder
{
public:
    virtual ~ParserBuilder() = default;

    // Once at the start of every parse; the collector is not owned.
    virtual void attachErrorHandler(ErrorCollector* errors) = 0;
    // Before the operations of nearly every rule: the span new nodes get.
    virtual void setSourcePosition(const SourcePosition& position) = 0;
    // Asked by the scanner for every identifier; stack untouched.
    virtual bool isTypeName(const char* name) = 0;

    // ---- declarations: types, variables, parameters, functions ----

    // stack: boundCount range bounds (lower below upper) -> -; pushes the
    // named type with the prefix as the pending type.  Throws for a name that
    // is no type (a placeholder type is pending all the same).
    virtual void pushNamedType(int32_t prefix, const char* name, int32_t boundCount) = 0;
    // stack: -; the fieldCount fields announced since the brace become one
    // pending record type.
    virtual void pushStructType(int32_t prefix, int32_t fieldCount) = 0;
    // stack: dimensions array sizes -> -; a field of the line's pending type.
    // Throws for a duplicate name, a constant field or a type no field has.
    virtual void addStructField(const char* name, int32_t dimensions) = 0;
    // stack: -; drops the field line's pending type.
    virtual void endFieldDeclaration() = 0;
    // stack: dimensions array sizes -> -; a type name for the pending type.
    // Throws for a duplicate name.
    virtual void declareTypeName(const char* name, int32_t dimensions) = 0;
    // stack: -; drops the pending type of the typedef line.
    virtual void endTypeDeclaration() = 0;
    // stack: dimensions array sizes, the initialiser (when hasInitialiser)
    // -> -; a variable of the pending type, which stays for the next name.
    virtual void declareVariable(const char* name, int32_t dimensions, bool hasInitialiser) = 0;
    // stack: -; drops the pending type of the declaration line.
    virtual void endVariableDeclaration() = 0;
    // stack: elementCount elements -> one initialiser list.
    virtual void buildInitialiserList(int32_t elementCount) = 0;
    // stack: element -> the same element, labelled with the field name
    // (empty for an element without one).
    virtual void nameInitialiserField(const char* name) = 0;
    // stack: guard (when hasGuard), measure -> -.
    virtual void addProgressMeasure(bool hasGuard) = 0;
    // stack: dimensions array sizes -> -; a parameter of the pending type,
    // which stays.  Throws for a duplicate name or a value parameter of a
    // type that cannot be passed by value.
    virtual void declareParameter(const char* name, bool reference, int32_t dimensions) = 0;
    // stack: -; drops the parameter's pending type.
    virtual void endParameter() = 0;
    // stack: -; takes the pending return type and the parameters declared
    // since the last function or template; opens the body.
    virtual void functionBegin(const char* name, int32_t parameterCount) = 0;
    // stack: -; closes the body.
    virtual void functionEnd() = 0;

    // ---- templates, locations, edges (also called by the XML reader) ----

    // stack: -; takes the parameters declared since the last function or
    // template; what follows belongs to the template.
    virtual void templateBegin(const char* name, int32_t parameterCount) = 0;
    // stack: -.
    virtual void templateEnd() = 0;
    // stack: the invariant (when hasInvariant) -> -.
    virtual void addLocation(const char* name, bool hasInvariant) = 0;
    // stack: -.  The name must be a location of the template.
    virtual void markCommitted(const char* name) = 0;
    // stack: -.  The name must be a location of the template.
    virtual void markUrgent(const char* name) = 0;
    // stack: -.  Throws when the name is no location.
    virtual void setInitialLocation(const char* name) = 0;
    // stack: the parts announced since the last edge -> -; a missing guard
    // or update counts as true.  Throws for an unknown source or target (the
    // parts are dropped all the same).
    virtual void addEdge(const char* source, const char* target) = 0;
    // stack: guard -> guard; announces it for the next addEdge.
    virtual void edgeGuard() = 0;
    // stack: channel -> synchronisation; announces it for the next addEdge.
    virtual void edgeSync(int32_t direction) = 0;
    // stack: update -> update; announces it for the next addEdge.
    virtual void edgeUpdate() = 0;

    // ---- statements of function bodies ----

    // stack: -; opens a nested block (the body's own brace opens none).
    virtual void openBlock() = 0;
    // stack: -; closes it as one statement.
    virtual void closeBlock() = 0;
    // stack: -; appends an empty statement.
    virtual void addEmptyStatement() = 0;
    // stack: initialisation, condition, step -> the same; before the body.
    virtual void openFor() = 0;
    // stack: initialisation, condition, step -> -; the body and the three
    // become one for statement.
    virtual void closeFor() = 0;
    // stack: -; declares the loop variable of the pending type, which it
    // drops.  Throws outside a function or when the variable is refused.
    virtual void iterationBegin(const char* name) = 0;
    // stack: -; the body becomes the iteration's.
    virtual void iterationEnd(const char* name) = 0;
    // stack: -; before the condition.
    virtual void openWhile() = 0;
    // stack: condition -> -; with the body, one while statement.
    virtual void closeWhile() = 0;
    // stack: -; before the body.
    virtual void openDoWhile() = 0;
    // stack: condition -> -; with the body, one do-while statement.
    virtual void closeDoWhile() = 0;
    // stack: -; before the condition.
    virtual void openIf() = 0;
    // stack: -; between the branches.
    virtual void openElse() = 0;
    // stack: condition -> -; with the branch or branches, one if statement.
    virtual void closeIf(bool hasElse) = 0;
    // stack: -; appends a break.
    virtual void addBreakStatement() = 0;
    // stack: -; appends a continue.
    virtual void addContinueStatement() = 0;
    // stack: value -> -; opens the switch.
    virtual void openSwitch() = 0;
    // stack: -; closes it as one statement.
    virtual void closeSwitch() = 0;
    // stack: value -> -; opens a case.
    virtual void openCase() = 0;
    // stack: -.
    virtual void closeCase() = 0;
    // stack: -; opens the default case.
    virtual void openDefault() = 0;
    // stack: -.
    virtual void closeDefault() = 0;
    // stack: expression -> -; appends it as a statement.
    virtual void addExpressionStatement() = 0;
    // stack: value (when hasValue) -> -; appends a return.
    virtual void addReturnStatement(bool hasValue) = 0;

    // ---- expressions, in postfix order ----

    // stack: - -> false.
    virtual void pushFalse() = 0;
    // stack: - -> true.
    virtual void pushTrue() = 0;
    // stack: - -> the identifier.  Throws for an unknown name (pushing false)
    // or a name that cannot be referenced (after pushing it).
    virtual void pushIdentifier(const char* name) = 0;
    // stack: - -> the constant.
    virtual void pushInteger(int32_t value) = 0;
    // stack: - -> the callee.  Throws for an unknown name (the callee is
    // pushed without a symbol) and, in the system builder, for recursion.
    virtual void callBegin(const char* name) = 0;
    // stack: callee, argumentCount arguments -> the call (false when the
    // callee was unknown).
    virtual void callEnd(int32_t argumentCount) = 0;
    // stack: untouched; after argument index (from 0).
    virtual void callArgument(int32_t index) = 0;
    // stack: array, index -> the element.
    virtual void makeIndex() = 0;
    // stack: operand -> operand++.
    virtual void makePostIncrement() = 0;
    // stack: operand -> ++operand.
    virtual void makePreIncrement() = 0;
    // stack: operand -> operand--.
    virtual void makePostDecrement() = 0;
    // stack: operand -> --operand.
    virtual void makePreDecrement() = 0;
    // stack: left, right -> the assignment of that kind (KindAssign to
    // KindShiftRightAssign).
    virtual void makeAssignment(int32_t kind) = 0;
    // stack: operand -> the operator of that kind applied (KindMinus gives
    // unary minus; KindPlus leaves the operand as it is).
    virtual void makeUnary(int32_t kind) = 0;
    // stack: left, right -> the two-operand operator of that kind.
    virtual void makeBinary(int32_t kind) = 0;
    // stack: condition, then, else -> the inline if.
    virtual void makeInlineIf() = 0;
    // stack: left, right -> left, right as one comma expression.
    virtual void makeComma() = 0;
    // stack: record -> record.name.  A missing member or a non-record is
    // reported to the collector, not thrown.
    virtual void makeMemberAccess(const char* name) = 0;
    // stack: - -> deadlock.
    virtual void pushDeadlock() = 0;

    // ---- instances, the system line, properties, the rest ----

    // stack: -; before the arguments.
    virtual void instanceBegin(const char* name, const char* templateName) = 0;
    // stack: argumentCount arguments -> -; the instance of the template.
    // Throws for an unknown or non-template name or a duplicate instance.
    virtual void instanceEnd(const char* name, const char* templateName, int32_t argumentCount) = 0;
    // stack: -.  Throws for an unknown name.
    virtual void addSystemProcess(const char* name) = 0;
    // stack: -; after a whole model text, and at the end of a document.
    virtual void modelEnd() = 0;
    // stack: -; the property "quit".  Does nothing unless overridden.
    virtual void requestQuit() {}
    // stack: formula (two for KindLeadsTo, the first below) -> -; kind is
    // KindEF to KindLeadsTo, line the first line of the property.  Does
    // nothing unless overridden.
    virtual void addProperty(int32_t kind, int32_t line)
    {
        (void)kind;
        (void)line;
    }
    // stack: list -> -.
    virtual void setBeforeUpdate() = 0;
    // stack: list -> -.
    virtual void setAfterUpdate() = 0;
    // stack: -; the first name of a priority order.
    virtual void priorityFirst(const char* name) = 0;
    // stack: -; "=" and a name in a priority order.
    virtual void priorityEqual(const char* name) = 0;
    // stack: -; "<" and a name in a priority order.
    virtual void priorityHigher(const char* name) = 0;
};

// A base whose operations refuse by default, so that a builder implements
// only what its texts can reach: each throws NotSupportedException and
// touches nothing, except attachErrorHandler and setSourcePosition (stored),
// isTypeName and isLocationName (false), modelEnd and requestQuit (nothing).
class AbstractBuilder : public ParserBuilder
{
public:
    void attachErrorHandler(ErrorCollector* collector) override;
    void setSourcePosition(const SourcePosition& span) override;
    bool isTypeName(const char* name) override;
    void pushNamedType(int32_t prefix, const char* name, int32_t boundCount) override;
    void pushStructType(int32_t prefix, int32_t fieldCount) override;
    void addStructField(const char* name, int32_t dimensions) override;
    void endFieldDeclaration() override;
    void declareTypeName(const char* name, int32_t dimensions) override;
    void endTypeDeclaration() override;
    void declareVariable(const char* name, int32_t dimensions, bool hasInitialiser) override;
    void endVariableDeclaration() override;
    void buildInitialiserList(int32_t elementCount) override;
    void nameInitialiserField(const char* name) override;
    void addProgressMeasure(bool hasGuard) override;
    void declareParameter(const char* name, bool reference, int32_t dimensions) override;
    void endParameter() override;
    void functionBegin(const char* name, int32_t parameterCount) override;
    void functionEnd() override;
    void templateBegin(const char* name, int32_t parameterCount) override;
    void templateEnd() override;
    void addLocation(const char* name, bool hasInvariant) override;
    void markCommitted(const char* name) override;
    void markUrgent(const char* name) override;
    void setInitialLocation(const char* name) override;
    void addEdge(const char* source, const char* target) override;
    void edgeGuard() override;
    void edgeSync(int32_t direction) override;
    void edgeUpdate() override;
    void openBlock() override;
    void closeBlock() override;
    void addEmptyStatement() override;
    void openFor() override;
    void closeFor() override;
    void iterationBegin(const char* name) override;
    void iterationEnd(const char* name) override;
    void openWhile() override;
    void closeWhile() override;
    void openDoWhile() override;
    void closeDoWhile() override;
    void openIf() override;
    void openElse() override;
    void closeIf(bool hasElse) override;
    void addBreakStatement() override;
    void addContinueStatement() override;
    void openSwitch() override;
    void closeSwitch() override;
    void openCase() override;
    void closeCase() override;
    void openDefault() override;
    void closeDefault() override;
    void addExpressionStatement() override;
    void addReturnStatement(bool hasValue) override;
    void pushFalse() override;
    void pushTrue() override;
    void pushIdentifier(const char* name) override;
    void pushInteger(int32_t value) override;
    void callBegin(const char* name) override;
    void callEnd(int32_t argumentCount) override;
    void callArgument(int32_t index) override;
    void makeIndex() override;
    void makePostIncrement() override;
    void makePreIncrement() override;
    void makePostDecrement() override;
    void makePreDecrement() override;
    void makeAssignment(int32_t kind) override;
    void makeUnary(int32_t kind) override;
    void makeBinary(int32_t kind) override;
    void makeInlineIf() override;
    void makeComma() override;
    void makeMemberAccess(const char* name) override;
    void pushDeadlock() override;
    void instanceBegin(const char* name, const char* templateName) override;
    void instanceEnd(const char* name, const char* templateName, int32_t argumentCount) override;
    void addSystemProcess(const char* name) override;
    void modelEnd() override;
    void addProperty(int32_t kind, int32_t line) override;
    void setBeforeUpdate() override;
    void setAfterUpdate() override;
    void priorityFirst(const char* name) override;
    void priorityEqual(const char* name) override;
    void priorityHigher(const char* name) override;

    virtual bool isLocationName(const char* name);

protected:
    // Not owned; null until the first parse attaches one.
    ErrorCollector* errors = nullptr;
    // The span last given by the parser; new nodes are stamped with it.
    SourcePosition position{-1, -1, -1, -1};
};

}  // namespace KLOB
