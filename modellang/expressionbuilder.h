// The builder that turns the parser's postfix calls into expression trees,
// with every name resolved in the scopes of a loaded model.  Declarations,
// statements, templates and the rest keep the refusing defaults; the system
// and property builders add them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "modellang/builder.h"
#include "modellang/expression.h"
#include "modellang/symbols.h"
#include "modellang/system.h"

namespace KLOB {

// Pending expressions, the last element on top.  Reads below the bottom give
// the empty handle and pops stop at the bottom, because after a syntax error
// the parser's counts need not match what is on the stack.
class ExpressionStack
{
public:
    void push(const ExpressionHandle& expression) { entries.push_back(expression); }
    // The entry `depth` places below the top (0 is the top).
    ExpressionHandle get(size_t depth) const;
    // Replaces the top, or pushes when the stack is empty.
    void replaceTop(const ExpressionHandle& expression);
    void pop(size_t count = 1);
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

private:
    std::vector<ExpressionHandle> entries;
};

class ExpressionBuilder : public AbstractBuilder
{
public:
    explicit ExpressionBuilder(TimedAutomataSystem* system);

    ExpressionStack& expressionStack() { return expressions; }

    bool isTypeName(const char* name) override;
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
    bool isLocationName(const char* name) override;

    virtual bool isPropertyBuilder();

protected:
    bool resolve(const char* name, SymbolHandle& symbol) const;
    // Takes the top `count` entries, deepest first.  Entries missing after a
    // syntax error are made up as constants, so that nodes never hold an
    // empty child.
    std::vector<ExpressionHandle> takeOperands(size_t count);
    void replaceTopWithUnary(ExpressionKind kind, bool keepType);

    ExpressionStack expressions;
    TimedAutomataSystem* system;
    ScopeHandle frame;
};

}  // namespace KLOB
