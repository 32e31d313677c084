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
class ParserBuilder
{
public:
    virtual ~ParserBuilder() = default;

    virtual void attachErrorHandler(ErrorCollector* errors) = 0;
    virtual void setSourcePosition(const SourcePosition& position) = 0;
    virtual bool isTypeName(const char* name) = 0;
    virtual void pushNamedType(int32_t prefix, const char* name, int32_t boundCount) = 0;
    virtual void pushStructType(int32_t prefix, int32_t fieldCount) = 0;
    virtual void addStructField(const char* name, int32_t dimensions) = 0;
    virtual void endFieldDeclaration() = 0;
    virtual void declareTypeName(const char* name, int32_t dimensions) = 0;
    virtual void endTypeDeclaration() = 0;
    virtual void declareVariable(const char* name, int32_t dimensions, bool hasInitialiser) = 0;
    virtual void endVariableDeclaration() = 0;
    virtual void buildInitialiserList(int32_t elementCount) = 0;
    virtual void nameInitialiserField(const char* name) = 0;
    virtual void addProgressMeasure(bool hasGuard) = 0;
    virtual void declareParameter(const char* name, bool reference, int32_t dimensions) = 0;
    virtual void endParameter() = 0;
    virtual void functionBegin(const char* name, int32_t parameterCount) = 0;
    virtual void functionEnd() = 0;
    virtual void templateBegin(const char* name, int32_t parameterCount) = 0;
    virtual void templateEnd() = 0;
    virtual void addLocation(const char* name, bool hasInvariant) = 0;
    virtual void markCommitted(const char* name) = 0;
    virtual void markUrgent(const char* name) = 0;
    virtual void setInitialLocation(const char* name) = 0;
    virtual void addEdge(const char* source, const char* target) = 0;
    virtual void edgeGuard() = 0;
    virtual void edgeSync(int32_t direction) = 0;
    virtual void edgeUpdate() = 0;
    virtual void openBlock() = 0;
    virtual void closeBlock() = 0;
    virtual void addEmptyStatement() = 0;
    virtual void openFor() = 0;
    virtual void closeFor() = 0;
    virtual void iterationBegin(const char* name) = 0;
    virtual void iterationEnd(const char* name) = 0;
    virtual void openWhile() = 0;
    virtual void closeWhile() = 0;
    virtual void openDoWhile() = 0;
    virtual void closeDoWhile() = 0;
    virtual void openIf() = 0;
    virtual void openElse() = 0;
    virtual void closeIf(bool hasElse) = 0;
    virtual void addBreakStatement() = 0;
    virtual void addContinueStatement() = 0;
    virtual void openSwitch() = 0;
    virtual void closeSwitch() = 0;
    virtual void openCase() = 0;
    virtual void closeCase() = 0;
    virtual void openDefault() = 0;
    virtual void closeDefault() = 0;
    virtual void addExpressionStatement() = 0;
    virtual void addReturnStatement(bool hasValue) = 0;
    virtual void pushFalse() = 0;
    virtual void pushTrue() = 0;
    virtual void pushIdentifier(const char* name) = 0;
    virtual void pushInteger(int32_t value) = 0;
    virtual void callBegin(const char* name) = 0;
    virtual void callEnd(int32_t argumentCount) = 0;
    virtual void callArgument(int32_t index) = 0;
    virtual void makeIndex() = 0;
    virtual void makePostIncrement() = 0;
    virtual void makePreIncrement() = 0;
    virtual void makePostDecrement() = 0;
    virtual void makePreDecrement() = 0;
    virtual void makeAssignment(int32_t kind) = 0;
    virtual void makeUnary(int32_t kind) = 0;
    virtual void makeBinary(int32_t kind) = 0;
    virtual void makeInlineIf() = 0;
    virtual void makeComma() = 0;
    virtual void makeMemberAccess(const char* name) = 0;
    virtual void pushDeadlock() = 0;
    virtual void instanceBegin(const char* name, const char* templateName) = 0;
    virtual void instanceEnd(const char* name, const char* templateName, int32_t argumentCount) = 0;
    virtual void addSystemProcess(const char* name) = 0;
    virtual void modelEnd() = 0;
    virtual void requestQuit() {}
    virtual void addProperty(int32_t kind, int32_t line)
    {
        (void)kind;
        (void)line;
    }
    virtual void setBeforeUpdate() = 0;
    virtual void setAfterUpdate() = 0;
    virtual void priorityFirst(const char* name) = 0;
    virtual void priorityEqual(const char* name) = 0;
    virtual void priorityHigher(const char* name) = 0;
};

// A base whose operations refuse by default, so that a builder implements
// only what its texts can reach.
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
