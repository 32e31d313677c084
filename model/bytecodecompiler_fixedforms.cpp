// The Compiler's fixed forms, run without the interpreter: an update of
// fixed values assigned to fixed cells (FixedAssignments), and a guard of
// comparisons of a state cell with a fixed value and clock comparisons over
// fixed clocks and bounds (FixedComparison, FixedGuard).  Any other update
// or guard keeps its code.
#include "model/bytecodecompiler.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "model/bytecodecompiler_shared.h"
#include "model/int32arithmetic.h"
#include "zones/bounds.h"

using namespace KLOB;
using namespace bytecodecompiler;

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
            bound = !negateBound ? *value : negatedSaturating(*value);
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
