// The Compiler's folding of the values the compiled model fixes: literals,
// constants and value parameters of the global frame and of each process
// (from their initialisers or arguments, element by element through arrays
// and records), channel ids and clock indices of fixed cells (a process's
// reference parameter names one), and what the operators make of them, as
// the interpreter computes it.  A value whose code could raise an error is
// not fixed.
#include "model/bytecodecompiler.h"

#include <climits>
#include <optional>
#include <vector>

#include "model/bytecodecompiler_shared.h"
#include "model/int32arithmetic.h"
#include "modellang/kindtable.h"

using namespace KLOB;
using namespace bytecodecompiler;

namespace {
// Deeper fixed sub-expressions (and chains of constants) keep their code.
constexpr int maxFoldDepth = 200;

// The operator of a two-operand kind on fixed operands, as the interpreter
// computes it; empty where the code would raise an error.
std::optional<int32_t> applyFixed(int32_t kind, int32_t a, int32_t b)
{
    switch (kind) {
    case KindPlus:
        return wrapped(static_cast<int64_t>(a) + b);
    case KindMinus:
        return wrapped(static_cast<int64_t>(a) - b);
    case KindMultiply:
        return wrapped(static_cast<int64_t>(a) * b);
    case KindDivide:
        if (b == 0)
            return std::nullopt;
        return (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
    case KindModulo:
        if (b == 0)
            return std::nullopt;
        return b == -1 ? 0 : a % b;
    case KindBitAnd:
        return a & b;
    case KindBitOr:
        return a | b;
    case KindBitXor:
        return a ^ b;
    case KindShiftLeft:
        if (b < 0)
            return std::nullopt;
        return static_cast<int32_t>(static_cast<uint32_t>(a) << (b & 31));
    case KindShiftRight:
        if (b < 0)
            return std::nullopt;
        return a >> (b & 31);
    case KindMin:
        return a < b ? a : b;
    case KindMax:
        return a > b ? a : b;
    case KindLess:
        return a < b ? 1 : 0;
    case KindLessEqual:
        return a <= b ? 1 : 0;
    case KindEqual:
        return a == b ? 1 : 0;
    case KindNotEqual:
        return a != b ? 1 : 0;
    case KindGreaterEqual:
        return a >= b ? 1 : 0;
    case KindGreater:
        return a > b ? 1 : 0;
    default:
        return std::nullopt;
    }
}

// The innermost element type, through arrays.
TypeHandle innermost(TypeHandle type)
{
    while (hasBase(type, TypeHandle::arrayBase()))
        type = type.getSub();
    return type;
}

}  // namespace

std::optional<int32_t> Compiler::fixedValue(const ExpressionHandle& e)
{
    if (!folding || e.empty())
        return std::nullopt;
    return fixedAt(e, 0);
}

std::optional<int32_t> Compiler::fixedAt(const ExpressionHandle& e, int depth)
{
    if (e.empty() || depth > maxFoldDepth || isClockTyped(e) || isCompoundComparison(e))
        return std::nullopt;
    const int32_t kind = e.getKind();
    switch (kind) {
    case KindConstant:
        return e.getValue();
    case KindIdentifier:
    case KindArrayIndex:
    case KindDot: {
        FixedCell cell;
        if (!fixedCell(e, depth, cell))
            return std::nullopt;
        return cellValue(cell, depth);
    }
    case KindNot: {
        std::optional<int32_t> a = fixedAt(e[0], depth + 1);
        if (!a)
            return std::nullopt;
        return *a == 0 ? 1 : 0;
    }
    case KindUnaryMinus: {
        std::optional<int32_t> a = fixedAt(e[0], depth + 1);
        if (!a)
            return std::nullopt;
        return negatedWrapping(*a);
    }
    case KindAnd:
    case KindOr: {
        // The right operand runs only when the left does not decide.
        std::optional<int32_t> a = fixedAt(e[0], depth + 1);
        if (!a)
            return std::nullopt;
        if ((*a == 0) == (kind == KindAnd))
            return kind == KindAnd ? 0 : 1;
        std::optional<int32_t> b = fixedAt(e[1], depth + 1);
        if (!b)
            return std::nullopt;
        return *b != 0 ? 1 : 0;
    }
    case KindInlineIf: {
        std::optional<int32_t> condition = fixedAt(e[0], depth + 1);
        if (!condition)
            return std::nullopt;
        return fixedAt(*condition != 0 ? e[1] : e[2], depth + 1);
    }
    case KindSync: {
        std::optional<int32_t> channel = fixedAt(e[0], depth + 1);
        if (!channel)
            return std::nullopt;
        return e.getSync() == SyncReceive ? negatedWrapping(*channel) : *channel;
    }
    default:
        break;
    }
    if (!isValueOperator(kind) || e.getSize() != 2)
        return std::nullopt;
    // The left spine of a long chain is walked in a loop.
    std::vector<const ExpressionHandle*> spine{&e};
    while (spine.size() <= static_cast<size_t>(maxFoldDepth)) {
        const ExpressionHandle& left = (*spine.back())[0];
        if (left.empty() || !isValueOperator(left.getKind()) || left.getKind() == KindAnd || left.getKind() == KindOr ||
            left.getSize() != 2 || isClockTyped(left) || isCompoundComparison(left))
            break;
        spine.push_back(&left);
    }
    std::optional<int32_t> value = fixedAt((*spine.back())[0], depth + 1);
    for (auto it = spine.rbegin(); value && it != spine.rend(); ++it) {
        const ExpressionHandle& node = **it;
        std::optional<int32_t> right = fixedAt(node[1], depth + 1);
        value = right ? applyFixed(node.getKind(), *value, *right) : std::nullopt;
    }
    return value;
}

bool Compiler::fixedCell(const ExpressionHandle& e, int depth, FixedCell& cell)
{
    if (depth > maxFoldDepth)
        return false;
    switch (e.getKind()) {
    case KindIdentifier: {
        SymbolHandle symbol = e.getSymbol();
        Variable* v = scope == nullptr || symbol.empty() ? nullptr : scope->lookup(symbol);
        if (v == nullptr)
            return false;
        TypeHandle type = e.getType();
        if (!type.empty() && type.hasPrefix(PrefixReference)) {
            // A process's reference parameter is an alias fixed when the
            // model is compiled; a function's is a cell set by each call.
            auto* alias = dynamic_cast<ConstantVariable*>(v);
            if (alias == nullptr || alias->firstChild != nullptr || alias->value < 0 ||
                alias->value >= variables->size())
                return false;
            v = variables->at(alias->value);
        }
        cell = FixedCell{v, ExpressionHandle(), nullptr, TypeHandle()};
        defineCell(v, cell);
        return true;
    }
    case KindArrayIndex:
    case KindDot: {
        FixedCell base;
        if (!fixedCell(e[0], depth + 1, base))
            return false;
        std::optional<int32_t> k;
        if (e.getKind() == KindDot)
            k = e.getIndex();
        else
            k = fixedAt(e[1], depth + 1);
        // A negative or missing element is an error of the code: not fixed.
        Variable* child = !k || *k < 0 ? nullptr : base.variable->getChild(*k);
        if (child == nullptr)
            return false;
        cell = FixedCell{child, ExpressionHandle(), nullptr, TypeHandle()};
        const ExpressionHandle& list = base.definition;
        if (!list.empty() && list.getKind() == KindList && *k < list.getSize()) {
            // The initialiser list gives element k of an array, field k of a record.
            if (e.getKind() == KindArrayIndex && hasBase(base.type, TypeHandle::arrayBase()))
                cell = FixedCell{child, list[*k], base.frame, base.type.getSub()};
            else if (e.getKind() == KindDot && hasBase(base.type, TypeHandle::recordBase())) {
                ScopeHandle fields = base.type.getRecordFields();
                if (!fields.empty() && *k < fields.getSize())
                    cell = FixedCell{child, list[*k], base.frame, fields.getSymbol(*k).getType()};
            }
        } else if (e.getKind() == KindDot)
            defineCell(child, cell);  // a constant of a process, named through it
        return true;
    }
    default:
        return false;
    }
}

void Compiler::defineCell(Variable* v, FixedCell& cell) const
{
    // As the initialiser fills them: constants and value parameters of
    // the global frame and of each process, from their initialiser or
    // argument.
    if (v->symbol.empty() || v->parent == nullptr)
        return;
    TypeHandle type = v->symbol.getType();
    if (type.empty() || !type.hasPrefix(PrefixConstant) || type.hasPrefix(PrefixReference))
        return;
    TypeHandle inner = innermost(type);
    if (!hasBase(inner, TypeHandle::intBase()) && !hasBase(inner, TypeHandle::boolBase()) &&
        !hasBase(inner, TypeHandle::recordBase()))
        return;
    Variable* frame = v->parent;
    ExpressionHandle definition;
    if (frame->index == 0) {
        auto* declaration = static_cast<VariableDecl*>(v->symbol.getData());
        if (declaration != nullptr)
            definition = declaration->initialiser;
    } else if (hasBase(frame->symbol.getType(), TypeHandle::processBase())) {
        auto* process = static_cast<ProcessDecl*>(frame->symbol.getData());
        if (process == nullptr || process->templ == nullptr)
            return;
        auto argument = process->mapping.find(v->symbol);
        if (argument != process->mapping.end())
            definition = argument->second;
        else if (auto* declaration = static_cast<VariableDecl*>(v->symbol.getData()))
            definition = declaration->initialiser;
    }
    if (definition.empty())
        return;
    cell.definition = definition;
    cell.frame = frame;
    cell.type = type;
}

std::optional<int32_t> Compiler::cellValue(const FixedCell& cell, int depth)
{
    Variable* v = cell.variable;
    if (v->firstChild != nullptr)
        return std::nullopt;
    if (auto* constant = dynamic_cast<ConstantVariable*>(v))
        return constant->value;
    if (auto* clock = dynamic_cast<ClockVariable*>(v))
        return clock->clock;
    // Constants live in static cells that the initialiser fills.
    if (dynamic_cast<StaticVariable*>(v) == nullptr || cell.definition.empty() || cell.definition.getKind() == KindList)
        return std::nullopt;
    auto known = cellValues.find(v->index);
    if (known != cellValues.end())
        return known->second;
    if (!evaluating.insert(v->index).second)
        return std::nullopt;
    Variable* outer = scope;
    scope = cell.frame;
    std::optional<int32_t> value = fixedAt(cell.definition, depth + 1);
    scope = outer;
    evaluating.erase(v->index);
    // A boolean is stored as 0 or 1.
    if (value && hasBase(cell.type, TypeHandle::boolBase()))
        value = *value != 0 ? 1 : 0;
    cellValues[v->index] = value;
    return value;
}
