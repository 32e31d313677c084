/*
 * Turns the parser's postfix calls into expression nodes on an ExpressionStack. Each push call
 * makes a leaf; each make call takes its operands off the top, deepest first, and pushes one node
 * in their place, typed from its operands or the resolved symbol. Names resolve in the scope set
 * at construction, the model's global scope. After an error the stack still holds one entry per
 * operand, because unknown names leave an entry before throwing and missing operands become
 * constant 0, so the parser's later counts still line up.
 */
#include "modellang/expressionbuilder.h"

#include <algorithm>
#include <string>

namespace KLOB {

namespace {

// True only for a non-empty type whose base is exactly `base`, so callers need no separate empty
// check.
bool hasBase(const TypeHandle& type, const TypeHandle& base)
{
    return !type.empty() && type.getBase() == base;
}

// Base types whose symbols may stand as values in an expression.
bool isReferable(const TypeHandle& type)
{
    // An empty type, such as that of an unresolved symbol, is never referable.
    if (type.empty())
        return false;
    const TypeHandle base = type.getBase();
    return base == TypeHandle::intBase() || base == TypeHandle::boolBase() || base == TypeHandle::arrayBase() ||
           base == TypeHandle::clockBase() || base == TypeHandle::channelBase() || base == TypeHandle::recordBase() ||
           base == TypeHandle::processBase() || base == TypeHandle::voidBase();
}

}  // namespace

// The entry `depth` places below the top, or an empty handle when the stack is not that deep, so a
// miscounted read never indexes out of range.
ExpressionHandle ExpressionStack::get(size_t depth) const
{
    if (depth >= entries.size())
        return ExpressionHandle();
    return entries[entries.size() - 1 - depth];
}

// An empty stack gets the expression pushed, so the stack afterwards always holds at least one
// entry.
void ExpressionStack::replaceTop(const ExpressionHandle& expression)
{
    if (entries.empty())
        entries.push_back(expression);
    else
        entries.back() = expression;
}

// Removes at most what is there: with two entries, pop(5) leaves an empty stack instead of
// underflowing the size.
void ExpressionStack::pop(size_t count)
{
    entries.resize(entries.size() - std::min(count, entries.size()));
}

// With a null model the frame stays empty, so every resolve fails and every name is reported
// unknown.
ExpressionBuilder::ExpressionBuilder(TimedAutomataSystem* model) : system(model)
{
    if (model != nullptr)
        frame = model->getGlobals().scope;
}

// Fails without lookup when there is no scope.
bool ExpressionBuilder::resolve(const char* name, SymbolHandle& symbol) const
{
    return !frame.empty() && frame.resolve(name, symbol);
}

// Reads from the deepest of the `count` entries upward, so operands keep source order: with [a, b,
// c] on the stack and count 2, the result is [b, c].
std::vector<ExpressionHandle> ExpressionBuilder::takeOperands(size_t count)
{
    std::vector<ExpressionHandle> operands(count);
    for (size_t i = 0; i < count; ++i) {
        ExpressionHandle entry = expressions.get(count - 1 - i);
        // A slot missing after a syntax error gets constant 0 at the current position.
        operands[i] = entry.empty() ? ExpressionHandle::createConstant(position, 0) : entry;
    }
    expressions.pop(count);
    return operands;
}

// keepType carries the operand's type for the increments; the other unary operators get the
// untyped base.
void ExpressionBuilder::replaceTopWithUnary(ExpressionKind kind, bool keepType)
{
    ExpressionHandle operand = takeOperands(1)[0];
    TypeHandle type = keepType ? operand.getType() : TypeHandle::untypedBase();
    expressions.push(ExpressionHandle::createUnary(position, kind, operand, type));
}

bool ExpressionBuilder::isTypeName(const char* name)
{
    SymbolHandle symbol;
    return resolve(name, symbol) && hasBase(symbol.getType(), TypeHandle::typedefBase());
}

void ExpressionBuilder::pushFalse()
{
    expressions.push(ExpressionHandle::createConstant(position, 0));
}

void ExpressionBuilder::pushTrue()
{
    expressions.push(ExpressionHandle::createConstant(position, 1));
}

void ExpressionBuilder::pushIdentifier(const char* name)
{
    SymbolHandle symbol;
    if (!resolve(name, symbol)) {
        // Leaves a false constant in the identifier's place before throwing, so the operand slot
        // is still filled.
        pushFalse();
        throw TypeException("Unknown identifier: %s", name);
    }
    expressions.push(ExpressionHandle::createIdentifier(position, symbol));
    // The identifier is already pushed when this throws, so the stack shape is the same as on
    // success.
    if (!isReferable(symbol.getType()))
        throw TypeException("Identifier of this type cannot be referenced in an expression");
}

void ExpressionBuilder::pushInteger(int32_t value)
{
    expressions.push(ExpressionHandle::createConstant(position, value));
}

void ExpressionBuilder::callBegin(const char* name)
{
    SymbolHandle symbol;
    bool found = resolve(name, symbol);
    // Pushes the callee even when unresolved, with an empty symbol, so callEnd always finds a
    // callee slot under the arguments.
    expressions.push(ExpressionHandle::createIdentifier(position, found ? symbol : SymbolHandle()));
    if (!found)
        throw TypeException("Unknown identifier: %s", name);
}

void ExpressionBuilder::callEnd(int32_t argumentCount)
{
    // One slot for the callee plus one per argument; a negative count is taken as zero arguments.
    size_t count = static_cast<size_t>(std::max<int32_t>(argumentCount, 0)) + 1;
    ExpressionHandle callee = expressions.get(count - 1);
    // An unresolved or non-identifier callee drops the callee and its arguments and pushes a false
    // constant in place of the whole call.
    if (callee.empty() || callee.getKind() != KindIdentifier || callee.getSymbol().empty()) {
        expressions.pop(count);
        pushFalse();
        return;
    }
    TypeHandle calleeType = callee.getSymbol().getType();
    // Calling a symbol that is not a function gives the void type.
    TypeHandle type =
        hasBase(calleeType, TypeHandle::functionBase()) ? calleeType.getReturnType() : TypeHandle::voidBase();
    // children[0] is the callee, then the arguments in source order.
    std::vector<ExpressionHandle> children = takeOperands(count);
    expressions.push(ExpressionHandle::createNary(position, KindCall, children, type));
}

void ExpressionBuilder::callArgument(int32_t) {}

void ExpressionBuilder::makeIndex()
{
    std::vector<ExpressionHandle> operands = takeOperands(2);
    TypeHandle arrayType = operands[0].getType();
    // Indexing gives the element type of an array; anything else gives the untyped base.
    TypeHandle type = hasBase(arrayType, TypeHandle::arrayBase()) ? arrayType.getSub() : TypeHandle::untypedBase();
    expressions.push(ExpressionHandle::createBinary(position, KindArrayIndex, operands[0], operands[1], type));
}

void ExpressionBuilder::makePostIncrement()
{
    replaceTopWithUnary(KindPostIncrement, true);
}

void ExpressionBuilder::makePreIncrement()
{
    replaceTopWithUnary(KindPreIncrement, true);
}

void ExpressionBuilder::makePostDecrement()
{
    replaceTopWithUnary(KindPostDecrement, true);
}

void ExpressionBuilder::makePreDecrement()
{
    replaceTopWithUnary(KindPreDecrement, true);
}

void ExpressionBuilder::makeAssignment(int32_t kind)
{
    // An assignment takes the type of its left side, the value written.
    std::vector<ExpressionHandle> operands = takeOperands(2);
    expressions.push(ExpressionHandle::createBinary(position, static_cast<ExpressionKind>(kind), operands[0],
                                                    operands[1], operands[0].getType()));
}

void ExpressionBuilder::makeUnary(int32_t kind)
{
    // Unary plus leaves its operand on the stack as it is, with no node.
    if (kind == KindPlus)
        return;
    // The parser's minus code becomes KindUnaryMinus, since KindMinus is the two-operand
    // subtraction.
    replaceTopWithUnary(kind == KindMinus ? KindUnaryMinus : static_cast<ExpressionKind>(kind), false);
}

void ExpressionBuilder::makeBinary(int32_t kind)
{
    std::vector<ExpressionHandle> operands = takeOperands(2);
    expressions.push(ExpressionHandle::createBinary(position, static_cast<ExpressionKind>(kind), operands[0],
                                                    operands[1], TypeHandle::untypedBase()));
}

void ExpressionBuilder::makeInlineIf()
{
    std::vector<ExpressionHandle> operands = takeOperands(3);
    // The conditional takes the type of its then branch.
    expressions.push(ExpressionHandle::createTernary(position, KindInlineIf, operands[0], operands[1], operands[2],
                                                     operands[1].getType()));
}

void ExpressionBuilder::makeComma()
{
    std::vector<ExpressionHandle> operands = takeOperands(2);
    // A comma expression has the value, and so the type, of its right operand.
    expressions.push(
        ExpressionHandle::createBinary(position, KindComma, operands[0], operands[1], operands[1].getType()));
}

void ExpressionBuilder::makeMemberAccess(const char* name)
{
    ExpressionHandle record = takeOperands(1)[0];
    TypeHandle recordType = record.getType();
    // Only records and processes have fields, looked up by name in the scope of the record type.
    if (hasBase(recordType, TypeHandle::recordBase()) || hasBase(recordType, TypeHandle::processBase())) {
        ScopeHandle fields = recordType.getScope();
        int32_t field = fields.empty() ? -1 : fields.getIndexOf(name);
        if (field >= 0) {
            TypeHandle type = fields.getSymbol(field).getType();
            // A location of a process reads as an integer.
            if (hasBase(type, TypeHandle::locationBase()))
                type = TypeHandle::intBase();
            expressions.push(ExpressionHandle::createDot(position, record, field, type));
            return;
        }
        // A missing member still yields a dot node with field index -1, so the stack keeps its
        // shape; the error names the record as printed.
        if (errors != nullptr)
            errors->addError("%s has no member named %s", record.toString(true).c_str(), name);
        expressions.push(ExpressionHandle::createDot(position, record, -1, TypeHandle::untypedBase()));
        return;
    }
    expressions.push(ExpressionHandle::createDot(position, record, -1, TypeHandle::untypedBase()));
    if (errors != nullptr)
        errors->addError("This is not a structure");
}

void ExpressionBuilder::pushDeadlock()
{
    expressions.push(ExpressionHandle::createDeadlock(position));
}

bool ExpressionBuilder::isLocationName(const char* name)
{
    SymbolHandle symbol;
    // Compares the symbol's whole type with the location base, not just its base.
    return resolve(name, symbol) && symbol.getType() == TypeHandle::locationBase();
}

bool ExpressionBuilder::isPropertyBuilder()
{
    // Overridden by builders for properties, the only ones that accept the property forms.
    return false;
}

}  // namespace KLOB
