// The Compiler's code for expressions: the emitting primitives, the walk
// over an expression (emitAt, with long left-nested chains in one loop),
// clock comparisons, inline ifs and calls with their argument cells, and
// the compiled forms of an expression, its value and its address.  Folding
// is in bytecodecompiler_folding.cpp, the fixed forms of updates and guards
// in bytecodecompiler_fixedforms.cpp, functions, statements and
// initialisation in bytecodecompiler_statements.cpp.
#include "model/bytecodecompiler.h"

#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "model/accessanalysis.h"
#include "model/bytecodecompiler_shared.h"
#include "model/errors.h"
#include "modellang/kindtable.h"

using namespace KLOB;
using namespace bytecodecompiler;

namespace {
// An expression without a type counts as an integer only when it is a constant; otherwise int and
// bool bases count. addLinearTerm uses this to send a term into the bound rather than treating it
// as a clock.
bool isIntegerTyped(const ExpressionHandle& e)
{
    TypeHandle type = e.getType();
    if (type.empty())
        return e.getKind() == KindConstant;
    return type.getBase() == TypeHandle::intBase() || type.getBase() == TypeHandle::boolBase();
}

// Kinds whose left-nested chains are compiled in one loop.
bool isChainable(const ExpressionHandle& e)
{
    // An empty handle, such as a missing left operand, ends the spine that emitChain walks.
    if (e.empty())
        return false;
    int32_t kind = e.getKind();
    if (kind == KindAnd || kind == KindComma)
        return true;
    // Clock-typed operators go to emitClockPath, and compound comparisons go to OP_EQN, so both
    // break a chain even though their kinds are value operators.
    return isValueOperator(kind) && !isClockTyped(e) && !isCompoundComparison(e);
}

// Kinds whose code always leaves a value, so that a fixed one may stand
// where the code of the expression itself would.
bool leavesValue(int32_t kind)
{
    // Only these kinds may be folded in emitAt. An identifier is left out so that a fixed cell
    // named as an assignment target still leaves its address.
    return isValueOperator(kind) || kind == KindConstant || kind == KindNot || kind == KindUnaryMinus ||
           kind == KindSync;
}

// The operator of each compound assignment from /= to >>=, indexed by kind
// from KindDivideAssign.
constexpr KindOperator assignmentOps[] = {{KindDivideAssign, OP_DIV},     {KindModuloAssign, OP_MOD},
                                          {KindMultiplyAssign, OP_MULT},  {KindBitAndAssign, OP_BAND},
                                          {KindBitOrAssign, OP_BOR},      {KindBitXorAssign, OP_BXOR},
                                          {KindShiftLeftAssign, OP_BLSH}, {KindShiftRightAssign, OP_BRSH}};
// The check keeps assignmentOps[kind - KindDivideAssign] in emitAt pointing at the right operator
// whenever the kind numbering changes.
static_assert(coversKinds(assignmentOps, KindDivideAssign, KindShiftRightAssign),
              "entry i of assignmentOps is the operator of kind KindDivideAssign + i, up to >>=");
}

// Example for x < y + 3. The left side x becomes clockI. The right side y + 3 pushes 3 and then y,
// so y pops first and becomes clockJ, then 3 goes into the bound as a plain term. The result is x
// - y < 3.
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
            // The first integer term starts the bound, negated when it was on the left side. Later
            // terms are added to the bound or subtracted from it.
            if (parts.bound.empty())
                parts.bound = left ? ExpressionHandle::createUnary(at, KindUnaryMinus, t, TypeHandle::intBase()) : t;
            else
                parts.bound = ExpressionHandle::createBinary(at, left ? KindMinus : KindPlus, parts.bound, t,
                                                             TypeHandle::intBase());
        } else if (t.getKind() == KindPlus) {
            // The right operand is pushed first so that the left one is popped and handled first.
            pending.push_back({t[1], left});
            pending.push_back({t[0], left});
        } else if (t.getKind() == KindMinus) {
            // Subtracting moves the right operand to the other side of the comparison, so its side
            // flag is flipped.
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

// Returns the compiler so that the words of one instruction can be chained.
Compiler& Compiler::emit(int32_t word)
{
    program->emit(word);
    return *this;
}

// Returns the index of the first of n words. Callers fill them later through patch once a jump
// target is known.
int32_t Compiler::reserve(int32_t n)
{
    return program->reserve(n);
}

void Compiler::patch(int32_t index, int32_t value)
{
    // Overwrites a word that was already emitted or reserved, such as a forward jump target.
    program->at(index) = value;
}

int32_t Compiler::currentAddress() const
{
    // The index the next word will take, used as the target of jumps.
    return program->size();
}

bool Compiler::emitFixed(const ExpressionHandle& e)
{
    // While folding is off, fixedValue is empty, so nothing is emitted and the caller compiles the
    // plain code.
    std::optional<int32_t> value = fixedValue(e);
    if (!value)
        return false;
    emit(OP_PUSH).emit(*value);
    return true;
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

// A fixed value is pushed without emitting its code. Otherwise an address is turned into the value
// it names.
void Compiler::valueAt(const ExpressionHandle& e, int depth)
{
    if (emitFixed(e))
        return;
    if (emitAt(e, depth) == Leaves::address)
        emit(OP_LOADVAR);
}

// Example for ((a + b) + c) + d. The spine is [top, (a + b) + c, a + b]. The code for a is
// emitted, then the loop goes innermost first, adding b, c and d. Every operand compiles at depth
// + 1, so chain length never counts against maxCompileNesting.
Compiler::Leaves Compiler::emitChain(const ExpressionHandle& top, int depth)
{
    std::vector<ExpressionHandle> spine{top};
    while (isChainable(spine.back()[0]))
        spine.push_back(spine.back()[0]);
    // The leftmost leaf is the operand of the innermost spine node. It is pushed as a fixed value
    // when possible.
    Leaves left = emitFixed(spine.back()[0]) ? Leaves::value : emitAt(spine.back()[0], depth + 1);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
        const ExpressionHandle& node = *it;
        int32_t kind = node.getKind();
        // A comma drops the left value. Its result is whatever the right operand leaves, which can
        // be an address.
        if (kind == KindComma) {
            emit(OP_POP);
            left = emitAt(node[1], depth + 1);
            continue;
        }
        // Every other operator works on values, so a left address is loaded first.
        if (left == Leaves::address)
            emit(OP_LOADVAR);
        left = Leaves::value;
        if (kind == KindAnd) {
            // The left value is copied and the copy is tested. When the left value is zero, the
            // jump skips the right side and the zero left on the stack is the result. Otherwise
            // the right value is combined with it by OP_AND.
            emit(OP_COPY).emit(OP_JMPZ);
            int32_t target = reserve(1);
            valueAt(node[1], depth + 1);
            emit(OP_AND);
            patch(target, currentAddress());
            continue;
        }
        if (kind == KindOr) {
            // The code computes a || b as !(!a && !b) with the same short-circuit pattern as &&. A
            // nonzero a becomes 0, skips b, and the final OP_NOT turns that into 1.
            emit(OP_NOT).emit(OP_COPY).emit(OP_JMPZ);
            int32_t target = reserve(1);
            valueAt(node[1], depth + 1);
            emit(OP_NOT).emit(OP_AND);
            patch(target, currentAddress());
            emit(OP_NOT);
            continue;
        }
        // The remaining operators take both operands as values, left below right.
        valueAt(node[1], depth + 1);
        switch (kind) {
        case KindPlus:
            emit(OP_PLUS);
            break;
        case KindMinus:
            // Subtraction is compiled as adding the negated right value.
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
            // The operators !=, >= and > are compiled as the negations of ==, < and <=.
            emit(OP_EQ).emit(OP_NOT);
            break;
        case KindGreaterEqual:
            emit(OP_LT).emit(OP_NOT);
            break;
        case KindGreater:
            emit(OP_LE).emit(OP_NOT);
            break;
        default:
            // This is reached for a chainable kind that has no opcode in this switch.
            throw Bug("Cannot build expression");
        }
    }
    return left;
}

// Pushes the clock i index, the clock j index, the bound and a flags word, then OP_CEXPR. An empty
// clock is pushed as 0.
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
    // An empty bound means every term was a clock, so the bound is 0.
    if (bound.empty())
        emit(OP_PUSH).emit(0);
    else if (fixedBound)
        emit(OP_PUSH).emit(*fixedBound);
    else
        valueAt(bound, depth + 1);
    // The flags pack strictness, the request to negate the bound, and whether the bound was
    // written negated into one word.
    emit(OP_PUSH).emit((strict ? CEXPR_STRICT : 0) | (negateBound ? CEXPR_NEGATE : 0) |
                       (writtenNegated ? CEXPR_WRITTEN_NEGATED : 0));
    emit(OP_CEXPR);
}

// The operators < and <= test clockI - clockJ against the bound. The operators > and >= swap the
// clocks and negate the bound, so x - y > 5 becomes y - x < -5. The operator == emits both
// non-strict directions and joins them with OP_AND.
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

// The layout is: condition, a jump to the else code, the then code, three reserved words, the else
// code. The reserved words are taken before the else branch is known so that its start address is
// fixed. They then hold OP_LOADVAR or an OP_NOP pad, plus a jump past the else code.
Compiler::Leaves Compiler::emitInlineIf(const ExpressionHandle& e, int depth)
{
    valueAt(e[0], depth + 1);
    emit(OP_JMPZ);
    int32_t elseTarget = reserve(1);
    Leaves first = emitAt(e[1], depth + 1);
    int32_t reserved = reserve(3);
    patch(elseTarget, currentAddress());
    Leaves second = emitAt(e[2], depth + 1);
    // Only the then branch leaves an address, so it loads that address inside the reserved words
    // before jumping to the end.
    if (first == Leaves::address && second == Leaves::value) {
        patch(reserved, OP_LOADVAR);
        patch(reserved + 1, OP_JMP);
        patch(reserved + 2, currentAddress());
        return Leaves::value;
    }
    // Only the else branch leaves an address. OP_LOADVAR goes after it, and the then branch jumps
    // past that load, because its target is read after the load was emitted.
    if (first == Leaves::value && second == Leaves::address) {
        emit(OP_LOADVAR);
        patch(reserved, OP_JMP);
        patch(reserved + 1, currentAddress());
        patch(reserved + 2, OP_NOP);
        return Leaves::value;
    }
    // Both branches leave the same kind of result, so the third word is an OP_NOP pad.
    patch(reserved, OP_JMP);
    patch(reserved + 1, currentAddress());
    patch(reserved + 2, OP_NOP);
    return first;
}

void Compiler::emitCall(const ExpressionHandle& e, int depth)
{
    const ExpressionHandle& callee = e[0];
    // Only a call through a plain identifier with a symbol can be resolved to a function variable.
    if (callee.empty() || callee.getSymbol().empty() || callee.getKind() != KindIdentifier)
        throw Bug("Cannot build expression");
    ScopeHandle parameters = callee.getSymbol().getType().getParameters();
    Variable* function = scope == nullptr ? nullptr : scope->lookup(callee.getSymbol());
    if (function == nullptr)
        throw Bug("Unknown function %s", callee.getSymbol().getName().c_str());
    const int32_t count = e.getSize() - 1;
    // A call with more arguments than declared parameters, or than the function has parameter
    // cells, is refused.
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
            // A reference argument that only yields a value is stored into a cell. The index of
            // that cell stands in for the reference.
            if (emitAt(e[i], depth + 1) == Leaves::value) {
                // A value passed by reference lives in a cell of its own.
                emit(OP_PUSH).emit(scratch(function, i - 1, TypeHandle())->index).emit(OP_SWAP).emit(OP_ASSIGN);
            }
        } else if (hasBase(p, TypeHandle::intBase()) || hasBase(p, TypeHandle::boolBase())) {
            valueAt(e[i], depth + 1);
            // Turns any nonzero argument into 1 for a bool parameter.
            if (hasBase(p, TypeHandle::boolBase()))
                emit(OP_NOT).emit(OP_NOT);
        } else {
            // A record or array argument copies from its address into the argument cell with
            // OP_ASSIGNN. When the argument yields a value instead, the swap and pop drop the cell
            // index and keep the value.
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
        // Example with count 2, first parameter: the stack holds a1, a2 and P1, and a pick of
        // depth 2 reaches a1.
        emit(OP_PUSH).emit(count - i + 1).emit(OP_PICK);
        // Each assignment's result is popped, so only the argument words remain for the cleanup
        // below.
        emit(compound[static_cast<size_t>(i - 1)] ? OP_ASSIGNN : OP_ASSIGN).emit(OP_POP);
    }
    // The argument words are dropped before the call.
    for (int32_t i = 1; i <= count; ++i)
        emit(OP_POP);
    // The value stored in the function's own variable is loaded and handed to OP_CALL.
    emit(OP_PUSH).emit(function->index).emit(OP_LOADVAR).emit(OP_CALL);
}

Variable* Compiler::scratch(Variable* function, int32_t parameter, const TypeHandle& type)
{
    auto make = [&]() { return addScratch(type, 0); };
    // Without a pool, each call site gets a fresh cell. With a pool, cells are keyed by the
    // function's index and the parameter number.
    return pool == nullptr ? make() : pool->take(function->index, parameter, make);
}

Variable* Compiler::addScratch(const TypeHandle& type, int depth)
{
    // Cells of the full int range: the copy never fails, the parameter's
    // own range is checked when it takes the value.
    if (depth > maxCompileNesting)
        refuseDeepType();
    // An array cell is a constant parent with one child per element. Its size is evaluated by the
    // valuation, and each element is built recursively at depth + 1.
    if (hasBase(type, TypeHandle::arrayBase())) {
        int32_t size = valuation->evaluate(type.getArraySize());
        Variable* array = variables->addConstant(nullptr, SymbolHandle(), 0);
        for (int32_t k = 0; k < size; ++k)
            array->addChild(addScratch(type.getSub(), depth + 1));
        return array;
    }
    // A record gets one child per field, in field order, each shaped by that field's type.
    if (hasBase(type, TypeHandle::recordBase())) {
        Variable* record = variables->addConstant(nullptr, SymbolHandle(), 0);
        ScopeHandle fields = type.getRecordFields();
        for (int32_t k = 0; k < fields.getSize(); ++k)
            record->addChild(addScratch(fields.getSymbol(k).getType(), depth + 1));
        return record;
    }
    return variables->addStatic(nullptr, SymbolHandle(), "", INT32_MIN, INT32_MAX);
}

// The checks run in a fixed order. The depth guard comes first. Clock-typed expressions come next,
// except &&, whose operands compile one by one through the chain. Folding follows, and chains
// after that.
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
    // Both sides of a compound comparison leave the address of a record. OP_EQN compares them cell
    // by cell.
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
    // The target's address comes first, then the right value. A bool is stored as 0 or 1, and a
    // record is copied with OP_ASSIGNN. The expression leaves the target's address.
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
        // An int or clock target is changed in place by OP_INCREMENT with the signed right value.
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
        // The target's address is copied and its current value loaded. That value is combined with
        // the right value through the operator table, then stored back, leaving the address.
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
        // A reference-typed identifier's cell holds the index of the variable it refers to.
        // Loading that index makes the result name the referred variable.
        emit(OP_PUSH).emit(v->index);
        if (!e.getType().empty() && e.getType().hasPrefix(PrefixReference))
            emit(OP_LOADVAR);
        return Leaves::address;
    }
    case KindConstant:
        emit(OP_PUSH).emit(e.getValue());
        return Leaves::value;
    case KindArrayIndex:
        // The base's address and the index value together give the element's address through
        // OP_ARRAY.
        emitAt(e[0], depth + 1);
        valueAt(e[1], depth + 1);
        emit(OP_ARRAY);
        return Leaves::address;
    case KindPostIncrement:
    case KindPostDecrement:
        emitAt(e[0], depth + 1);
        // Stack trace: [a] [a a] [a v] [v a] [v a a] [v a v] then [v a v±1]. The assignment and
        // pop then leave the old value v.
        emit(OP_COPY).emit(OP_LOADVAR).emit(OP_SWAP).emit(OP_COPY).emit(OP_LOADVAR);
        emit(OP_PUSH).emit(kind == KindPostIncrement ? 1 : -1);
        emit(OP_PLUS).emit(OP_ASSIGN).emit(OP_POP);
        return Leaves::value;
    case KindPreIncrement:
    case KindPreDecrement:
        // The cell is updated in place and its address is left, so the new value is read through
        // it.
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
        // A field is selected like an array element, with the field's index as the subscript.
        emit(OP_PUSH).emit(e.getIndex()).emit(OP_ARRAY);
        return Leaves::address;
    case KindInlineIf:
        return emitInlineIf(e, depth);
    case KindSync:
        emitAt(e[0], depth + 1);
        emit(OP_LOADVAR);
        // The channel's value is loaded and negated for a receive, so the send and receive of one
        // channel differ in sign.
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
    // The program runs from this entry, through the line marker and the expression's code, to
    // OP_HALT.
    int32_t entry = currentAddress();
    emitLine(e);
    emitExpression(e);
    emit(OP_HALT);
    return ObjectHandle<Expression>(new ProgramExpression(program, entry));
}

ObjectHandle<Expression> Compiler::compileValue(const ExpressionHandle& e)
{
    // Same as compileExpression, except the result is always a value, with an address loaded
    // before OP_HALT.
    int32_t entry = currentAddress();
    emitLine(e);
    emitValue(e);
    emit(OP_HALT);
    return ObjectHandle<Expression>(new ProgramExpression(program, entry));
}
