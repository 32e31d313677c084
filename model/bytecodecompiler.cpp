#include "model/bytecodecompiler.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "model/accessanalysis.h"
#include "model/errors.h"
#include "model/membernames.h"
#include "modellang/kindtable.h"
#include "zones/bounds.h"

using namespace KLOB;

namespace {
bool hasBase(const TypeHandle& type, const TypeHandle& base)
{
    return !type.empty() && type.getBase() == base;
}

bool isIntegerTyped(const ExpressionHandle& e)
{
    TypeHandle type = e.getType();
    if (type.empty())
        return e.getKind() == KindConstant;
    return type.getBase() == TypeHandle::intBase() || type.getBase() == TypeHandle::boolBase();
}

// A clock comparison, as the type checker types them.
bool isClockTyped(const ExpressionHandle& e)
{
    TypeHandle type = e.getType();
    return !type.empty() &&
           (type.getBase() == TypeHandle::invariantBase() || type.getBase() == TypeHandle::guardBase());
}

bool isCompound(const TypeHandle& type)
{
    return hasBase(type, TypeHandle::recordBase()) || hasBase(type, TypeHandle::arrayBase());
}

// == or != between two records (or arrays): every cell is compared.
bool isCompoundComparison(const ExpressionHandle& e)
{
    int32_t kind = e.getKind();
    return (kind == KindEqual || kind == KindNotEqual) && e.getSize() == 2 && !e[0].empty() &&
           isCompound(e[0].getType());
}

// Kinds whose left-nested chains are compiled in one loop.
bool isChainable(const ExpressionHandle& e)
{
    if (e.empty())
        return false;
    int32_t kind = e.getKind();
    if (kind == KindAnd || kind == KindComma)
        return true;
    return isValueOperator(kind) && !isClockTyped(e) && !isCompoundComparison(e);
}

int32_t negated(int32_t value)
{
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

int32_t wrapped(int64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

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

// Kinds whose code always leaves a value, so that a fixed one may stand
// where the code of the expression itself would.
bool leavesValue(int32_t kind)
{
    return isValueOperator(kind) || kind == KindConstant || kind == KindNot || kind == KindUnaryMinus ||
           kind == KindSync;
}

// The innermost element type, through arrays.
TypeHandle innermost(TypeHandle type)
{
    while (hasBase(type, TypeHandle::arrayBase()))
        type = type.getSub();
    return type;
}

// The operator of each compound assignment from /= to >>=, indexed by kind
// from KindDivideAssign.
constexpr KindOperator assignmentOps[] = {{KindDivideAssign, OP_DIV},     {KindModuloAssign, OP_MOD},
                                          {KindMultiplyAssign, OP_MULT},  {KindBitAndAssign, OP_BAND},
                                          {KindBitOrAssign, OP_BOR},      {KindBitXorAssign, OP_BXOR},
                                          {KindShiftLeftAssign, OP_BLSH}, {KindShiftRightAssign, OP_BRSH}};
static_assert(coversKinds(assignmentOps, KindDivideAssign, KindShiftRightAssign),
              "entry i of assignmentOps is the operator of kind KindDivideAssign + i, up to >>=");
}

void addLinearTerm(ClockConstraintParts& parts, const ExpressionHandle& term, bool leftSide)
{
    // An explicit stack keeps long sums off the call stack; the left operand
    // is taken first, as a recursive walk would.
    std::vector<std::pair<ExpressionHandle, bool>> pending{{term, leftSide}};
    while (!pending.empty()) {
        auto [t, left] = pending.back();
        pending.pop_back();
        if (t.empty())
            continue;
        if (isIntegerTyped(t)) {
            (left ? parts.negatedTerms : parts.plainTerms) = true;
            const SourcePosition& at = t.getPosition();
            if (parts.bound.empty())
                parts.bound = left ? ExpressionHandle::createUnary(at, KindUnaryMinus, t, TypeHandle::intBase()) : t;
            else
                parts.bound = ExpressionHandle::createBinary(at, left ? KindMinus : KindPlus, parts.bound, t,
                                                             TypeHandle::intBase());
        } else if (t.getKind() == KindPlus) {
            pending.push_back({t[1], left});
            pending.push_back({t[0], left});
        } else if (t.getKind() == KindMinus) {
            pending.push_back({t[1], !left});
            pending.push_back({t[0], left});
        } else if (left)
            parts.clockI = t;
        else
            parts.clockJ = t;
    }
}

Compiler::Compiler(const ObjectHandle<Program>& program, const ObjectHandle<VariableTable>& variables,
                   const Interpreter& valuation, Variable* scope)
    : program(program), variables(variables), scope(scope), valuation(&valuation)
{}

Compiler& Compiler::emit(int32_t word)
{
    program->emit(word);
    return *this;
}

int32_t Compiler::reserve(int32_t n)
{
    return program->reserve(n);
}

void Compiler::patch(int32_t index, int32_t value)
{
    program->at(index) = value;
}

int32_t Compiler::currentAddress() const
{
    return program->size();
}

std::optional<int32_t> Compiler::fixedValue(const ExpressionHandle& e)
{
    if (!folding || e.empty())
        return std::nullopt;
    return fixedAt(e, 0);
}

bool Compiler::emitFixed(const ExpressionHandle& e)
{
    std::optional<int32_t> value = fixedValue(e);
    if (!value)
        return false;
    emit(OP_PUSH).emit(*value);
    return true;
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
        return negated(*a);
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
        return e.getSync() == SyncReceive ? negated(*channel) : *channel;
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

void Compiler::emitLine(const ExpressionHandle& e)
{
    emit(OP_LINE).emit(e.empty() ? 0 : e.getPosition().firstLine);
}

Compiler::Leaves Compiler::emitExpression(const ExpressionHandle& e)
{
    return emitAt(e, 0);
}

void Compiler::emitValue(const ExpressionHandle& e)
{
    valueAt(e, 0);
}

void Compiler::emitAddress(const ExpressionHandle& e)
{
    emitAt(e, 0);
}

void Compiler::valueAt(const ExpressionHandle& e, int depth)
{
    if (emitFixed(e))
        return;
    if (emitAt(e, depth) == Leaves::address)
        emit(OP_LOADVAR);
}

IntRange Compiler::rangeOfType(const TypeHandle& type) const
{
    std::pair<ExpressionHandle, ExpressionHandle> bounds = type.getRange();
    if (bounds.first.empty() || bounds.second.empty())
        return IntRange(-32767, 32767);
    // Literal bounds, the default range of int among them, need no
    // interpreter.
    IntRange range = bounds.first.getKind() == KindConstant && bounds.second.getKind() == KindConstant
                         ? IntRange(bounds.first.getValue(), bounds.second.getValue())
                         : valuation->evaluateRange(bounds);
    if (range.upper < range.lower)
        range.upper = range.lower;
    return range;
}

Compiler::Leaves Compiler::emitChain(const ExpressionHandle& top, int depth)
{
    std::vector<ExpressionHandle> spine{top};
    while (isChainable(spine.back()[0]))
        spine.push_back(spine.back()[0]);
    Leaves left = emitFixed(spine.back()[0]) ? Leaves::value : emitAt(spine.back()[0], depth + 1);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        const ExpressionHandle& node = *it;
        int32_t kind = node.getKind();
        if (kind == KindComma) {
            emit(OP_POP);
            left = emitAt(node[1], depth + 1);
            continue;
        }
        if (left == Leaves::address)
            emit(OP_LOADVAR);
        left = Leaves::value;
        if (kind == KindAnd) {
            emit(OP_COPY).emit(OP_JMPZ);
            int32_t target = reserve(1);
            valueAt(node[1], depth + 1);
            emit(OP_AND);
            patch(target, currentAddress());
            continue;
        }
        if (kind == KindOr) {
            emit(OP_NOT).emit(OP_COPY).emit(OP_JMPZ);
            int32_t target = reserve(1);
            valueAt(node[1], depth + 1);
            emit(OP_NOT).emit(OP_AND);
            patch(target, currentAddress());
            emit(OP_NOT);
            continue;
        }
        valueAt(node[1], depth + 1);
        switch (kind) {
        case KindPlus:
            emit(OP_PLUS);
            break;
        case KindMinus:
            emit(OP_UMINUS).emit(OP_PLUS);
            break;
        case KindMultiply:
            emit(OP_MULT);
            break;
        case KindDivide:
            emit(OP_DIV);
            break;
        case KindModulo:
            emit(OP_MOD);
            break;
        case KindBitAnd:
            emit(OP_BAND);
            break;
        case KindBitOr:
            emit(OP_BOR);
            break;
        case KindBitXor:
            emit(OP_BXOR);
            break;
        case KindShiftLeft:
            emit(OP_BLSH);
            break;
        case KindShiftRight:
            emit(OP_BRSH);
            break;
        case KindMin:
            emit(OP_MIN);
            break;
        case KindMax:
            emit(OP_MAX);
            break;
        case KindLess:
            emit(OP_LT);
            break;
        case KindLessEqual:
            emit(OP_LE);
            break;
        case KindEqual:
            emit(OP_EQ);
            break;
        case KindNotEqual:
            emit(OP_EQ).emit(OP_NOT);
            break;
        case KindGreaterEqual:
            emit(OP_LT).emit(OP_NOT);
            break;
        case KindGreater:
            emit(OP_LE).emit(OP_NOT);
            break;
        default:
            throw Bug("Cannot build expression");
        }
    }
    return left;
}

void Compiler::emitClockConstraint(const ExpressionHandle& clockI, const ExpressionHandle& clockJ, bool negateBound,
                                   const ExpressionHandle& bound, bool strict)
{
    emitConstraintAt(clockI, clockJ, negateBound, false, bound, strict, 0);
}

void Compiler::emitConstraintAt(const ExpressionHandle& clockI, const ExpressionHandle& clockJ, bool negateBound,
                                bool writtenNegated, const ExpressionHandle& bound, bool strict, int depth)
{
    // Index 0 is the global frame, whose value 0 names the reference clock.
    if (clockI.empty())
        emit(OP_PUSH).emit(0);
    else
        emitAt(clockI, depth + 1);
    if (clockJ.empty())
        emit(OP_PUSH).emit(0);
    else
        emitAt(clockJ, depth + 1);
    // The bound goes as the model computes it and the test negates it: a
    // value out of range is named as written, never as its negation.
    std::optional<int32_t> fixedBound = fixedValue(bound);
    if (bound.empty())
        emit(OP_PUSH).emit(0);
    else if (fixedBound)
        emit(OP_PUSH).emit(*fixedBound);
    else
        valueAt(bound, depth + 1);
    emit(OP_PUSH).emit((strict ? CEXPR_STRICT : 0) | (negateBound ? CEXPR_NEGATE : 0) |
                       (writtenNegated ? CEXPR_WRITTEN_NEGATED : 0));
    emit(OP_CEXPR);
}

void Compiler::emitClockPath(const ExpressionHandle& e, int depth)
{
    ClockConstraintParts parts;
    addLinearTerm(parts, e[0], true);
    addLinearTerm(parts, e[1], false);
    // Anything else would compile to the index of some other variable.
    for (const ExpressionHandle* clock : {&parts.clockI, &parts.clockJ})
        if (!clock->empty() && !hasBase(clock->getType(), TypeHandle::clockBase()))
            throw Bug("Clock comparison over a term that is no clock: %s", clock->toString().c_str());
    const bool written = parts.boundWrittenNegated();
    switch (e.getKind()) {
    case KindLess:
    case KindLessEqual:
        emitConstraintAt(parts.clockI, parts.clockJ, false, written, parts.bound, e.getKind() == KindLess, depth);
        break;
    case KindGreaterEqual:
    case KindGreater:
        emitConstraintAt(parts.clockJ, parts.clockI, true, written, parts.bound, e.getKind() == KindGreater, depth);
        break;
    case KindEqual:
        emitConstraintAt(parts.clockI, parts.clockJ, false, written, parts.bound, false, depth);
        emitConstraintAt(parts.clockJ, parts.clockI, true, written, parts.bound, false, depth);
        emit(OP_AND);
        break;
    default:
        throw Bug("Cannot normalise %s", e.toString().c_str());
    }
}

Compiler::Leaves Compiler::emitInlineIf(const ExpressionHandle& e, int depth)
{
    valueAt(e[0], depth + 1);
    emit(OP_JMPZ);
    int32_t elseTarget = reserve(1);
    Leaves first = emitAt(e[1], depth + 1);
    int32_t reserved = reserve(3);
    patch(elseTarget, currentAddress());
    Leaves second = emitAt(e[2], depth + 1);
    if (first == Leaves::address && second == Leaves::value) {
        patch(reserved, OP_LOADVAR);
        patch(reserved + 1, OP_JMP);
        patch(reserved + 2, currentAddress());
        return Leaves::value;
    }
    if (first == Leaves::value && second == Leaves::address) {
        emit(OP_LOADVAR);
        patch(reserved, OP_JMP);
        patch(reserved + 1, currentAddress());
        patch(reserved + 2, OP_NOP);
        return Leaves::value;
    }
    patch(reserved, OP_JMP);
    patch(reserved + 1, currentAddress());
    patch(reserved + 2, OP_NOP);
    return first;
}

void Compiler::emitCall(const ExpressionHandle& e, int depth)
{
    const ExpressionHandle& callee = e[0];
    if (callee.empty() || callee.getSymbol().empty() || callee.getKind() != KindIdentifier)
        throw Bug("Cannot build expression");
    ScopeHandle parameters = callee.getSymbol().getType().getParameters();
    Variable* function = scope == nullptr ? nullptr : scope->lookup(callee.getSymbol());
    if (function == nullptr)
        throw Bug("Unknown function %s", callee.getSymbol().getName().c_str());
    const int32_t count = e.getSize() - 1;
    if (count > 0 && (parameters.empty() || count > parameters.getSize() || count > function->getChildCount()))
        throw Bug("Cannot build expression");
    // Every argument is read, left to right, before any parameter is
    // written: an argument that calls the same function must not see a
    // half-written parameter list, and one that changes a variable must
    // not change what an earlier argument passed.  Each argument leaves one
    // word: a value, a variable index for a reference, or the index of a
    // cell holding a copy of a record or array passed by value.
    std::vector<bool> compound(static_cast<size_t>(count), false);
    for (int32_t i = 1; i <= count; ++i) {
        TypeHandle p = parameters.getSymbol(i - 1).getType();
        if (p.hasPrefix(PrefixReference)) {
            if (emitAt(e[i], depth + 1) == Leaves::value) {
                // A value passed by reference lives in a cell of its own.
                emit(OP_PUSH).emit(scratch(function, i - 1, TypeHandle())->index).emit(OP_SWAP).emit(OP_ASSIGN);
            }
        } else if (hasBase(p, TypeHandle::intBase()) || hasBase(p, TypeHandle::boolBase())) {
            valueAt(e[i], depth + 1);
            if (hasBase(p, TypeHandle::boolBase()))
                emit(OP_NOT).emit(OP_NOT);
        } else {
            emit(OP_PUSH).emit(scratch(function, i - 1, p)->index);
            if (emitAt(e[i], depth + 1) == Leaves::address) {
                emit(OP_ASSIGNN);
                compound[static_cast<size_t>(i - 1)] = true;
            } else
                emit(OP_SWAP).emit(OP_POP);
        }
    }
    // Then the parameters, first to last, so that a range error names the
    // first one out of range; argument i lies count - i + 1 words below the
    // parameter's index.
    for (int32_t i = 1; i <= count; ++i) {
        emit(OP_PUSH).emit(function->getChild(i - 1)->index);
        emit(OP_PUSH).emit(count - i + 1).emit(OP_PICK);
        emit(compound[static_cast<size_t>(i - 1)] ? OP_ASSIGNN : OP_ASSIGN).emit(OP_POP);
    }
    for (int32_t i = 1; i <= count; ++i)
        emit(OP_POP);
    emit(OP_PUSH).emit(function->index).emit(OP_LOADVAR).emit(OP_CALL);
}

Variable* Compiler::scratch(Variable* function, int32_t parameter, const TypeHandle& type)
{
    auto make = [&]() { return addScratch(type, 0); };
    return pool == nullptr ? make() : pool->take(function->index, parameter, make);
}

Variable* Compiler::addScratch(const TypeHandle& type, int depth)
{
    // Cells of the full int range: the copy never fails, the parameter's
    // own range is checked when it takes the value.
    if (depth > maxCompileNesting)
        refuseDeepType();
    if (hasBase(type, TypeHandle::arrayBase())) {
        int32_t size = valuation->evaluate(type.getArraySize());
        Variable* array = variables->addConstant(nullptr, SymbolHandle(), 0);
        for (int32_t k = 0; k < size; ++k)
            array->addChild(addScratch(type.getSub(), depth + 1));
        return array;
    }
    if (hasBase(type, TypeHandle::recordBase())) {
        Variable* record = variables->addConstant(nullptr, SymbolHandle(), 0);
        ScopeHandle fields = type.getRecordFields();
        for (int32_t k = 0; k < fields.getSize(); ++k)
            record->addChild(addScratch(fields.getSymbol(k).getType(), depth + 1));
        return record;
    }
    return variables->addStatic(nullptr, SymbolHandle(), "", INT32_MIN, INT32_MAX);
}

Compiler::Leaves Compiler::emitAt(const ExpressionHandle& e, int depth)
{
    if (depth > maxCompileNesting)
        refuseDeepNesting();
    if (e.empty())
        throw Bug("Cannot build expression");
    int32_t kind = e.getKind();
    if (kind != KindAnd && isClockTyped(e)) {
        emitClockPath(e, depth);
        return Leaves::value;
    }
    if (leavesValue(kind) && emitFixed(e))
        return Leaves::value;
    if (isChainable(e))
        return emitChain(e, depth);
    if (isCompoundComparison(e)) {
        emitAt(e[0], depth + 1);
        emitAt(e[1], depth + 1);
        emit(OP_EQN);
        if (kind == KindNotEqual)
            emit(OP_NOT);
        return Leaves::value;
    }
    switch (kind) {
    case KindOr:
        return emitChain(e, depth);
    case KindNot:
        valueAt(e[0], depth + 1);
        emit(OP_NOT);
        return Leaves::value;
    case KindAssign: {
        emitAt(e[0], depth + 1);
        TypeHandle target = e[0].getType();
        if (hasBase(target, TypeHandle::intBase()) || hasBase(target, TypeHandle::clockBase())) {
            valueAt(e[1], depth + 1);
            emit(OP_ASSIGN);
        } else if (hasBase(target, TypeHandle::boolBase())) {
            valueAt(e[1], depth + 1);
            emit(OP_NOT).emit(OP_NOT).emit(OP_ASSIGN);
        } else if (hasBase(e[1].getType(), TypeHandle::recordBase())) {
            emitAt(e[1], depth + 1);
            emit(OP_ASSIGNN);
        } else
            throw Bug("Not supported");
        return Leaves::address;
    }
    case KindPlusAssign:
    case KindMinusAssign:
        if (hasBase(e[0].getType(), TypeHandle::boolBase())) {
            // Stored through not, not like every other boolean value; the
            // target is read after the right side ran, as increment does.
            emitAt(e[0], depth + 1);
            emit(OP_COPY);
            valueAt(e[1], depth + 1);
            if (kind == KindMinusAssign)
                emit(OP_UMINUS);
            emit(OP_SWAP).emit(OP_LOADVAR).emit(OP_PLUS).emit(OP_NOT).emit(OP_NOT).emit(OP_ASSIGN);
            return Leaves::address;
        }
        emitAt(e[0], depth + 1);
        valueAt(e[1], depth + 1);
        if (kind == KindMinusAssign)
            emit(OP_UMINUS);
        emit(OP_INCREMENT);
        return Leaves::address;
    case KindDivideAssign:
    case KindModuloAssign:
    case KindMultiplyAssign:
    case KindBitAndAssign:
    case KindBitOrAssign:
    case KindBitXorAssign:
    case KindShiftLeftAssign:
    case KindShiftRightAssign:
        emitAt(e[0], depth + 1);
        emit(OP_COPY).emit(OP_LOADVAR);
        valueAt(e[1], depth + 1);
        emit(assignmentOps[kind - KindDivideAssign].op);
        if (hasBase(e[0].getType(), TypeHandle::boolBase()))
            emit(OP_NOT).emit(OP_NOT);
        emit(OP_ASSIGN);
        return Leaves::address;
    case KindIdentifier: {
        Variable* v = scope == nullptr ? nullptr : scope->lookup(e.getSymbol());
        if (v == nullptr)
            throw Bug("Unknown identifier %s", e.getSymbol().getName().c_str());
        emit(OP_PUSH).emit(v->index);
        if (!e.getType().empty() && e.getType().hasPrefix(PrefixReference))
            emit(OP_LOADVAR);
        return Leaves::address;
    }
    case KindConstant:
        emit(OP_PUSH).emit(e.getValue());
        return Leaves::value;
    case KindArrayIndex:
        emitAt(e[0], depth + 1);
        valueAt(e[1], depth + 1);
        emit(OP_ARRAY);
        return Leaves::address;
    case KindPostIncrement:
    case KindPostDecrement:
        emitAt(e[0], depth + 1);
        emit(OP_COPY).emit(OP_LOADVAR).emit(OP_SWAP).emit(OP_COPY).emit(OP_LOADVAR);
        emit(OP_PUSH).emit(kind == KindPostIncrement ? 1 : -1);
        emit(OP_PLUS).emit(OP_ASSIGN).emit(OP_POP);
        return Leaves::value;
    case KindPreIncrement:
    case KindPreDecrement:
        emitAt(e[0], depth + 1);
        emit(OP_COPY).emit(OP_LOADVAR);
        emit(OP_PUSH).emit(kind == KindPreIncrement ? 1 : -1);
        emit(OP_PLUS).emit(OP_ASSIGN);
        return Leaves::address;
    case KindUnaryMinus:
        valueAt(e[0], depth + 1);
        emit(OP_UMINUS);
        return Leaves::value;
    case KindDot:
        emitAt(e[0], depth + 1);
        emit(OP_PUSH).emit(e.getIndex()).emit(OP_ARRAY);
        return Leaves::address;
    case KindInlineIf:
        return emitInlineIf(e, depth);
    case KindSync:
        emitAt(e[0], depth + 1);
        emit(OP_LOADVAR);
        if (e.getSync() == SyncReceive)
            emit(OP_UMINUS);
        return Leaves::value;
    case KindCall:
        emitCall(e, depth);
        return Leaves::value;
    default:
        throw Bug("Cannot build expression");
    }
}

ObjectHandle<Expression> Compiler::compileExpression(const ExpressionHandle& e)
{
    int32_t entry = currentAddress();
    emitLine(e);
    emitExpression(e);
    emit(OP_HALT);
    return ObjectHandle<Expression>(new ProgramExpression(program, entry));
}

ObjectHandle<Expression> Compiler::compileValue(const ExpressionHandle& e)
{
    int32_t entry = currentAddress();
    emitLine(e);
    emitValue(e);
    emit(OP_HALT);
    return ObjectHandle<Expression>(new ProgramExpression(program, entry));
}

ObjectHandle<Expression> Compiler::compileUpdate(const ExpressionHandle& e)
{
    // A fixed value changes nothing, and its code could raise no error.
    if (std::optional<int32_t> value = fixedValue(e))
        return ObjectHandle<Expression>(new Constant(*value));
    // Comma lists of plain assignments of int, bool and clock cells, in the
    // order the code runs them.
    std::vector<std::pair<Variable*, int32_t>> assignments;
    std::vector<ExpressionHandle> pending{e};
    bool fixed = folding && !e.empty();
    while (fixed && !pending.empty()) {
        ExpressionHandle part = pending.back();
        pending.pop_back();
        if (part.getKind() == KindComma) {
            pending.push_back(part[1]);
            pending.push_back(part[0]);
            continue;
        }
        FixedCell cell;
        std::optional<int32_t> value;
        TypeHandle target = part.getKind() == KindAssign ? part[0].getType() : TypeHandle();
        const bool plain = hasBase(target, TypeHandle::intBase()) || hasBase(target, TypeHandle::clockBase()) ||
                           hasBase(target, TypeHandle::boolBase());
        if (plain && fixedCell(part[0], 0, cell))
            value = fixedValue(part[1]);
        if (!value) {
            fixed = false;
            break;
        }
        // A boolean is stored as 0 or 1.
        assignments.push_back(
            {cell.variable, hasBase(target, TypeHandle::boolBase()) ? (*value != 0 ? 1 : 0) : *value});
    }
    if (!fixed)
        return compileExpression(e);
    return ObjectHandle<Expression>(new FixedAssignments(std::move(assignments), e.getPosition().firstLine));
}

bool Compiler::fixedComparisonTerm(const ExpressionHandle& e, FixedGuard::Term& term)
{
    if (e.getSize() != 2 || isClockTyped(e) || isCompoundComparison(e))
        return false;
    // The operator with the cell on the left, and with it on the right.
    using Op = FixedComparison::Op;
    struct Ops
    {
        int32_t kind;
        Op left;
        Op right;
    };
    static constexpr Ops comparisons[] = {
        {KindLess, Op::Less, Op::Greater},
        {KindLessEqual, Op::LessEqual, Op::GreaterEqual},
        {KindEqual, Op::Equal, Op::Equal},
        {KindNotEqual, Op::NotEqual, Op::NotEqual},
        {KindGreaterEqual, Op::GreaterEqual, Op::LessEqual},
        {KindGreater, Op::Greater, Op::Less},
    };
    const Ops* ops = std::find_if(std::begin(comparisons), std::end(comparisons),
                                  [&](const Ops& o) { return o.kind == e.getKind(); });
    if (ops == std::end(comparisons))
        return false;
    for (int side = 0; side < 2; ++side) {
        const ExpressionHandle& named = e[side];
        const ExpressionHandle& other = e[1 - side];
        if (named.empty() || other.empty())
            return false;
        const TypeHandle type = named.getType();
        if (!hasBase(type, TypeHandle::intBase()) && !hasBase(type, TypeHandle::boolBase()))
            continue;
        // Only cells of the state: their reads raise nothing.
        FixedCell cell;
        if (!fixedCell(named, 0, cell) || (dynamic_cast<RegularVariable*>(cell.variable) == nullptr &&
                                           dynamic_cast<MetaVariable*>(cell.variable) == nullptr))
            continue;
        if (std::optional<int32_t> value = fixedValue(other)) {
            term.cell = cell.variable;
            term.op = side == 0 ? ops->left : ops->right;
            term.value = *value;
            return true;
        }
    }
    return false;
}

bool Compiler::fixedClockTerms(const ExpressionHandle& e, std::vector<FixedGuard::Term>& terms)
{
    // The parts as emitClockPath takes them; its refusals keep the code.
    if (e.getSize() != 2)
        return false;
    ClockConstraintParts parts;
    addLinearTerm(parts, e[0], true);
    addLinearTerm(parts, e[1], false);
    for (const ExpressionHandle* clock : {&parts.clockI, &parts.clockJ})
        if (!clock->empty() && !hasBase(clock->getType(), TypeHandle::clockBase()))
            return false;
    // The clock of a term as the code finds it: the cell's table entry, the
    // reference clock for none; a cell that is no clock keeps the code.
    auto clockOf = [this](const ExpressionHandle& c, int32_t& clock) {
        if (c.empty()) {
            clock = 0;
            return true;
        }
        FixedCell cell;
        if (!fixedCell(c, 0, cell))
            return false;
        const int32_t index = cell.variable->index;
        if (index <= 0 || index >= variables->size())
            return false;
        clock = variables->clockAt(index);
        return clock >= 0;
    };
    // As emitConstraintAt: the bound negated (saturating) for the lower
    // side, a bound out of range left to the code, which raises.
    auto constraint = [&](const ExpressionHandle& clockI, const ExpressionHandle& clockJ, bool negateBound, bool strict,
                          bool withPrevious) {
        FixedGuard::Term term;
        if (!clockOf(clockI, term.ci) || !clockOf(clockJ, term.cj))
            return false;
        int32_t bound = 0;
        if (!parts.bound.empty()) {
            std::optional<int32_t> value = fixedValue(parts.bound);
            if (!value)
                return false;
            bound = !negateBound ? *value : NegatedBound::of(*value);
        }
        if (bound >= ZONE_VALUE_LIMIT || bound <= -ZONE_VALUE_LIMIT)
            return false;
        term.bound = zone_bound(bound, !strict);
        term.withPrevious = withPrevious;
        terms.push_back(term);
        return true;
    };
    switch (e.getKind()) {
    case KindLess:
    case KindLessEqual:
        return constraint(parts.clockI, parts.clockJ, false, e.getKind() == KindLess, false);
    case KindGreaterEqual:
    case KindGreater:
        return constraint(parts.clockJ, parts.clockI, true, e.getKind() == KindGreater, false);
    case KindEqual:
        return constraint(parts.clockI, parts.clockJ, false, false, false) &&
               constraint(parts.clockJ, parts.clockI, true, false, true);
    default:
        return false;
    }
}

ObjectHandle<Expression> Compiler::compileFixedGuard(const ExpressionHandle& e)
{
    if (!folding || e.empty())
        return ObjectHandle<Expression>();
    // The conjuncts in the order the code runs them, left first.
    std::vector<FixedGuard::Term> terms;
    std::vector<ExpressionHandle> pending{e};
    while (!pending.empty()) {
        ExpressionHandle part = pending.back();
        pending.pop_back();
        if (part.empty())
            return ObjectHandle<Expression>();
        if (part.getKind() == KindAnd && part.getSize() == 2) {
            pending.push_back(part[1]);
            pending.push_back(part[0]);
            continue;
        }
        if (isClockTyped(part)) {
            if (!fixedClockTerms(part, terms))
                return ObjectHandle<Expression>();
            continue;
        }
        FixedGuard::Term term;
        if (!fixedComparisonTerm(part, term))
            return ObjectHandle<Expression>();
        terms.push_back(term);
    }
    if (terms.size() == 1 && terms[0].cell != nullptr)
        return ObjectHandle<Expression>(new FixedComparison(terms[0].cell, terms[0].op, terms[0].value));
    return ObjectHandle<Expression>(new FixedGuard(std::move(terms), e.getPosition().firstLine));
}

ObjectHandle<Expression> Compiler::compileAddress(const ExpressionHandle& e)
{
    int32_t entry = currentAddress();
    emitLine(e);
    emitAddress(e);
    emit(OP_HALT);
    return ObjectHandle<Expression>(new ProgramExpression(program, entry));
}

void Compiler::compileFunction(FunctionDecl& function)
{
    int32_t entry = currentAddress();
    Variable* fv = variables->addConstant(scope, function.symbol, entry);
    Variable* outer = scope;
    scope = fv;
    TypeHandle type = function.symbol.getType();
    returnType = type.empty() ? TypeHandle() : type.getReturnType();
    try {
        if (function.body != nullptr)
            emitStatement(function.body);
    } catch (...) {
        scope = outer;
        returnType = TypeHandle();
        throw;
    }
    scope = outer;
    returnType = TypeHandle();
    // Every body ends in a return: a path that ends without one gives 0
    // instead of running on into the code that follows.
    emit(OP_PUSH).emit(0).emit(OP_RETURN);
}

ObjectHandle<Expression> Compiler::compileInitialiser(declarations_t& declarations)
{
    int32_t entry = currentAddress();
    emitFrameInitialisation(declarations.scope, valuation_t());
    emit(OP_HALT);
    return ObjectHandle<Expression>(new ProgramExpression(program, entry));
}

void Compiler::emitFrameInitialisation(const ScopeHandle& frame, const valuation_t& mapping)
{
    for (int32_t k = 0; k < frame.getSize(); ++k) {
        SymbolHandle symbol = frame.getSymbol(k);
        TypeHandle type = symbol.getType();
        Variable* v = scope == nullptr ? nullptr : scope->findChild(symbol);
        if (v == nullptr || type.empty())
            continue;
        TypeHandle inner = type;
        while (hasBase(inner, TypeHandle::arrayBase()))
            inner = inner.getSub();
        if (hasBase(inner, TypeHandle::processBase())) {
            auto* process = static_cast<ProcessDecl*>(symbol.getData());
            if (process == nullptr || process->templ == nullptr)
                continue;
            // Sizes and ranges inside the template may use its parameters.
            Interpreter local(valuation->getValuation());
            local.addValuation(process->mapping);
            Variable* outer = scope;
            const Interpreter* outerValuation = valuation;
            scope = v;
            valuation = &local;
            try {
                emitFrameInitialisation(process->templ->scope, process->mapping);
            } catch (...) {
                scope = outer;
                valuation = outerValuation;
                throw;
            }
            scope = outer;
            valuation = outerValuation;
        } else if (hasBase(inner, TypeHandle::intBase()) || hasBase(inner, TypeHandle::boolBase()) ||
                   hasBase(inner, TypeHandle::recordBase())) {
            auto argument = mapping.find(symbol);
            if (argument == mapping.end()) {
                auto* declaration = static_cast<VariableDecl*>(symbol.getData());
                if (declaration != nullptr && !declaration->initialiser.empty()) {
                    emitLine(declaration->initialiser);
                    emitInitialisation(v, declaration->initialiser, type);
                } else
                    emitDefaultInitialisation(v, type);
            } else if (!type.hasPrefix(PrefixReference)) {
                emitLine(argument->second);
                emitInitialisation(v, argument->second, type);
            }
        }
    }
}

void Compiler::emitInitialisation(Variable* v, const ExpressionHandle& init, const TypeHandle& type)
{
    if (init.getKind() == KindList) {
        ScopeHandle fields = hasBase(type, TypeHandle::recordBase()) ? type.getRecordFields() : ScopeHandle();
        for (int32_t k = 0; k < init.getSize(); ++k) {
            Variable* child = v->getChild(k);
            if (child == nullptr)
                continue;
            TypeHandle sub;
            if (hasBase(type, TypeHandle::arrayBase()))
                sub = type.getSub();
            else if (!fields.empty() && k < fields.getSize())
                sub = fields.getSymbol(k).getType();
            emitInitialisation(child, init[k], sub);
        }
        return;
    }
    emit(OP_PUSH).emit(v->index);
    Leaves left = emitExpression(init);
    if (hasBase(type, TypeHandle::boolBase())) {
        // A boolean holds 0 or 1 whatever integer initialises it.
        if (left == Leaves::address)
            emit(OP_LOADVAR);
        emit(OP_NOT).emit(OP_NOT);
        left = Leaves::value;
    }
    emit(left == Leaves::address ? OP_ASSIGNN : OP_ASSIGN);
    emit(OP_POP);
}

void Compiler::emitDefaultInitialisation(Variable* v, const TypeHandle& type)
{
    if (hasBase(type, TypeHandle::intBase())) {
        IntRange range = rangeOfType(type);
        emit(OP_PUSH).emit(v->index).emit(OP_PUSH).emit(range.contains(0) ? 0 : range.lower);
        emit(OP_ASSIGN).emit(OP_POP);
    } else if (hasBase(type, TypeHandle::boolBase()))
        emit(OP_PUSH).emit(v->index).emit(OP_PUSH).emit(0).emit(OP_ASSIGN).emit(OP_POP);
    else if (hasBase(type, TypeHandle::arrayBase())) {
        for (Variable* child = v->firstChild; child != nullptr; child = child->nextSibling)
            emitDefaultInitialisation(child, type.getSub());
    } else if (hasBase(type, TypeHandle::recordBase())) {
        ScopeHandle fields = type.getRecordFields();
        int32_t k = 0;
        for (Variable* child = v->firstChild; child != nullptr && k < fields.getSize(); child = child->nextSibling)
            emitDefaultInitialisation(child, fields.getSymbol(k++).getType());
    }
}

Variable* Compiler::addLocalVariable(Variable* parent, const TypeHandle& type, const std::string& name,
                                     const SymbolHandle& symbol, int depth)
{
    if (depth > maxCompileNesting)
        refuseDeepType();
    if (type.empty())
        throw Bug("Invalid variable type");
    if (type.hasPrefix(PrefixReference))
        return variables->addStatic(parent, symbol, name, 0, INT32_MAX);
    if (hasBase(type, TypeHandle::arrayBase())) {
        int32_t size = valuation->evaluate(type.getArraySize());
        Variable* array = variables->addConstant(parent, symbol, 0);
        for (int32_t k = 0; k < size; ++k)
            addLocalVariable(array, type.getSub(), elementName(name, k), SymbolHandle(), depth + 1);
        return array;
    }
    if (hasBase(type, TypeHandle::recordBase())) {
        Variable* record = variables->addConstant(parent, symbol, 0);
        ScopeHandle fields = type.getRecordFields();
        for (int32_t k = 0; k < fields.getSize(); ++k) {
            SymbolHandle field = fields.getSymbol(k);
            addLocalVariable(record, field.getType(), fieldName(name, field.getName()), field, depth + 1);
        }
        return record;
    }
    if (hasBase(type, TypeHandle::intBase())) {
        IntRange range = rangeOfType(type);
        return variables->addStatic(parent, symbol, name, range.lower, range.upper);
    }
    if (hasBase(type, TypeHandle::boolBase()))
        return variables->addStatic(parent, symbol, name, 0, 1);
    throw Bug("Invalid variable type");
}

void Compiler::emitStatement(Statement* statement)
{
    if (statement == nullptr)
        return;
    if (++statementDepth > maxCompileNesting) {
        statementDepth = 0;
        refuseDeepNesting();
    }
    try {
        statement->accept(this);
    } catch (...) {
        --statementDepth;
        throw;
    }
    --statementDepth;
}

int Compiler::visitEmptyStatement(EmptyStatement*)
{
    return 0;
}

int Compiler::visitExprStatement(ExprStatement* statement)
{
    if (statement->expr.empty())
        return 0;
    emitLine(statement->expr);
    emitExpression(statement->expr);
    emit(OP_POP);
    return 0;
}

int Compiler::visitForStatement(ForStatement* statement)
{
    if (!statement->init.empty()) {
        emitLine(statement->init);
        emitExpression(statement->init);
        emit(OP_POP);
    }
    int32_t loop = currentAddress();
    int32_t exit = -1;
    if (!statement->cond.empty()) {
        emitLine(statement->cond);
        emitValue(statement->cond);
        emit(OP_JMPZ);
        exit = reserve(1);
    }
    emitStatement(statement->body);
    if (!statement->step.empty()) {
        emitLine(statement->step);
        emitExpression(statement->step);
        emit(OP_POP);
    }
    emit(OP_JMP).emit(loop);
    if (exit >= 0)
        patch(exit, currentAddress());
    return 0;
}

int Compiler::visitIterationStatement(IterationStatement* statement)
{
    TypeHandle type = statement->symbol.getType();
    if (!hasBase(type, TypeHandle::intBase()))
        throw Bug("Compiler::visitIterationStatement(): Iterations only supported for INTs at this moment!");
    IntRange range = valuation->evaluateRange(type.getRange());
    if (range.upper < range.lower)
        return 0;
    Variable* r = addLocalVariable(scope, type, statement->symbol.getName(), statement->symbol);
    emitInitialisation(r, type.getRange().first, type);
    emit(OP_PUSH).emit(r->index);
    int32_t loop = currentAddress();
    emitStatement(statement->body);
    emit(OP_LOADVAR).emit(OP_PUSH).emit(negated(range.upper)).emit(OP_PLUS).emit(OP_JMPZ);
    int32_t exit = reserve(1);
    emit(OP_PUSH).emit(r->index).emit(OP_PUSH).emit(1).emit(OP_INCREMENT).emit(OP_JMP).emit(loop);
    patch(exit, currentAddress());
    return 0;
}

int Compiler::visitWhileStatement(WhileStatement* statement)
{
    int32_t loop = currentAddress();
    emitLine(statement->cond);
    emitValue(statement->cond);
    emit(OP_JMPZ);
    int32_t exit = reserve(1);
    emitStatement(statement->body);
    emit(OP_JMP).emit(loop);
    patch(exit, currentAddress());
    return 0;
}

int Compiler::visitDoWhileStatement(DoWhileStatement* statement)
{
    int32_t loop = currentAddress();
    emitStatement(statement->body);
    emitLine(statement->cond);
    emitValue(statement->cond);
    emit(OP_NOT).emit(OP_JMPZ).emit(loop);
    return 0;
}

int Compiler::visitBlockStatement(BlockStatement* statement)
{
    ScopeHandle frame = statement->getScope();
    for (int32_t k = 0; !frame.empty() && k < frame.getSize(); ++k) {
        SymbolHandle symbol = frame.getSymbol(k);
        TypeHandle type = symbol.getType();
        // Type names declared in a block name no cell.
        if (hasBase(type, TypeHandle::typedefBase()))
            continue;
        Variable* v = addLocalVariable(scope, type, symbol.getName(), symbol);
        auto* declaration = static_cast<VariableDecl*>(symbol.getData());
        if (declaration == nullptr)
            continue;
        if (declaration->initialiser.empty())
            emitDefaultInitialisation(v, type);
        else {
            emitLine(declaration->initialiser);
            emitInitialisation(v, declaration->initialiser, type);
        }
    }
    for (Statement* s : statement->statements)
        emitStatement(s);
    return 0;
}

int Compiler::visitSwitchStatement(SwitchStatement*)
{
    throw Bug("Not implemented");
}
int Compiler::visitCaseStatement(CaseStatement*)
{
    throw Bug("Not implemented");
}
int Compiler::visitDefaultStatement(DefaultStatement*)
{
    throw Bug("Not implemented");
}
int Compiler::visitBreakStatement(BreakStatement*)
{
    throw Bug("Not implemented");
}
int Compiler::visitContinueStatement(ContinueStatement*)
{
    throw Bug("Not implemented");
}

int Compiler::visitIfStatement(IfStatement* statement)
{
    emitLine(statement->cond);
    emitValue(statement->cond);
    emit(OP_JMPZ);
    int32_t elseTarget = reserve(1);
    emitStatement(statement->trueCase);
    if (statement->falseCase != nullptr) {
        emit(OP_JMP);
        int32_t end = reserve(1);
        patch(elseTarget, currentAddress());
        emitStatement(statement->falseCase);
        patch(end, currentAddress());
    } else
        patch(elseTarget, currentAddress());
    return 0;
}

int Compiler::visitReturnStatement(ReturnStatement* statement)
{
    if (statement->value.empty())
        emit(OP_PUSH).emit(0);
    else {
        emitLine(statement->value);
        emitValue(statement->value);
        // A boolean result is 0 or 1, as a stored boolean is.
        if (hasBase(returnType, TypeHandle::boolBase()))
            emit(OP_NOT).emit(OP_NOT);
    }
    emit(OP_RETURN);
    return 0;
}
