#include "model/formulabuilder.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/accessanalysis.h"
#include "model/branchingcondition.h"
#include "model/commonbuilder.h"
#include "model/errors.h"
#include "model/raising.h"
#include "model/int32arithmetic.h"
#include "model/location.h"
#include "model/variable.h"
#include "zones/bounds.h"

using namespace KLOB;

namespace {
DeadlockFormulaFactory deadlockFactory = nullptr;

bool hasBase(const TypeHandle& type, const TypeHandle& base)
{
    return !type.empty() && type.getBase() == base;
}

bool isDiscrete(const ExpressionHandle& e)
{
    TypeHandle type = e.getType();
    if (type.empty())
        return e.getKind() == KindConstant;
    return type.getBase() == TypeHandle::intBase() || type.getBase() == TypeHandle::boolBase();
}

// The refusal of a clock bound without a range, with its cause where the
// range evaluator knows it.
CannotEvaluateExpression unevaluableRange(const ExpressionHandle& bound, const std::string& cause)
{
    if (cause.empty())
        return CannotEvaluateExpression("The range of %s cannot be evaluated", bound.toString().c_str());
    return CannotEvaluateExpression("The range of %s cannot be evaluated: %s", bound.toString().c_str(), cause.c_str());
}

// Whether an operand of the expression may raise an error, whatever the
// ranges of the operands under it allow: one of the raising operators
// (model/raising.h, which codeMayRaise reads too) whose second operand's
// range holds a value it raises on, or has no range.  Calls, and kinds the
// walk does not know, may raise.
bool operandsMayRaise(const RangeEvaluator& valuation, const AccessAnalyser& cells, const ExpressionHandle& root)
{
    auto rangeOf = [&](const ExpressionHandle& e, IntRange& out) {
        try {
            out = valuation.boundedRangeOf(e);
            return true;
        } catch (const UndefinedRangeException&) {
        } catch (const InterpreterException&) {
        }
        return false;
    };
    std::vector<ExpressionHandle> pending{root};
    while (!pending.empty()) {
        const ExpressionHandle e = pending.back();
        pending.pop_back();
        if (e.empty())
            return true;
        const int32_t kind = e.getKind();
        IntRange r(0, 0);
        if (const RaisingOperator* raising = raisingByKind(kind)) {
            if (e.getSize() != 2 || !rangeOf(e[1], r))
                return true;
            switch (raising->on) {
            case RaisesOn::ZeroDivisor:
                if (r.lower <= 0 && r.upper >= 0)
                    return true;
                break;
            case RaisesOn::NegativeCount:
                if (r.lower < 0)
                    return true;
                break;
            case RaisesOn::IndexOutside: {
                if (r.lower < 0)
                    return true;
                VariableSet arrays;
                cells.collectCells(e[0], arrays);
                if (arrays.empty())
                    return true;
                for (Variable* array : arrays)
                    if (r.upper >= array->getChildCount())
                        return true;
                break;
            }
            }
        } else if (kind != KindConstant && kind != KindIdentifier && kind != KindDot && kind != KindNot &&
                   kind != KindUnaryMinus && kind != KindInlineIf && !(isValueOperator(kind) && kind != KindRate))
            return true;
        for (int32_t k = 0; k < e.getSize(); ++k)
            pending.push_back(e[k]);
    }
    return false;
}

// Whether every evaluation of an integer expression raises an error: a
// division or remainder by a divisor that is always 0 on a part that every
// evaluation reaches (the code skips the right operand of && and || and the
// branches of ?:, and calls are not looked into).
bool alwaysDividesByZero(const RangeEvaluator& valuation, const ExpressionHandle& e)
{
    std::vector<ExpressionHandle> pending{e};
    while (!pending.empty()) {
        const ExpressionHandle node = pending.back();
        pending.pop_back();
        if (node.empty())
            continue;
        const int32_t kind = node.getKind();
        if ((kind == KindDivide || kind == KindModulo) && node.getSize() == 2) {
            try {
                const IntRange divisor = valuation.rangeOf(node[1]);
                if (divisor.lower == 0 && divisor.upper == 0)
                    return true;
            } catch (const UndefinedRangeException&) {
            } catch (const InterpreterException&) {
            }
        }
        // Every operand of arithmetic, comparisons and indexing; the operand
        // of a unary operator (found by its class, so that a new one is
        // walked too; a clock rate is no value); the first of the others.
        int32_t reached = 0;
        if (isArithmetic(kind) || isComparison(kind) || kind == KindArrayIndex)
            reached = node.getSize();
        else if ((isUnaryOperator(kind) && kind != KindRate) || kind == KindAnd || kind == KindOr ||
                 kind == KindInlineIf || kind == KindDot)
            reached = std::min<int32_t>(1, node.getSize());
        for (int32_t k = 0; k < reached; ++k)
            pending.push_back(node[k]);
    }
    return false;
}

bool isFormulaConnective(const ExpressionHandle& e)
{
    return !e.empty() && (e.getKind() == KindAnd || e.getKind() == KindOr) && !isDiscrete(e);
}

ExpressionHandle joinClockParts(const ExpressionHandle& guard, const ExpressionHandle& l, const ExpressionHandle& r)
{
    if (l.empty())
        return r;
    if (r.empty())
        return l;
    TypeHandle type = TypeHandle::invariantBase();
    if (hasBase(l.getType(), TypeHandle::constraintBase()) || hasBase(r.getType(), TypeHandle::constraintBase()))
        type = TypeHandle::constraintBase();
    else if (hasBase(l.getType(), TypeHandle::guardBase()) || hasBase(r.getType(), TypeHandle::guardBase()))
        type = TypeHandle::guardBase();
    return ExpressionHandle::createBinary(guard.getPosition(), KindAnd, l, r, type);
}

ExpressionHandle clockPartAt(const ExpressionHandle& guard, int depth)
{
    if (depth > maxCompileNesting)
        refuseDeepNesting();
    if (guard.empty())
        return ExpressionHandle();
    if (guard.getKind() != KindAnd) {
        if (hasBase(guard.getType(), TypeHandle::invariantBase()) || hasBase(guard.getType(), TypeHandle::guardBase()))
            return guard;
        return ExpressionHandle();
    }
    // The left spine of a long conjunction is walked in a loop.
    std::vector<ExpressionHandle> spine{guard};
    while (!spine.back()[0].empty() && spine.back()[0].getKind() == KindAnd)
        spine.push_back(spine.back()[0]);
    ExpressionHandle part = clockPartAt(spine.back()[0], depth + 1);
    for (auto it = spine.rbegin(); it != spine.rend(); ++it)
        part = joinClockParts(*it, part, clockPartAt((*it)[1], depth + 1));
    return part;
}

// The locations a discrete formula requires where it holds (wanted true) or
// where it fails (wanted false), through conjunctions, disjunctions and
// negations down to location names.
void locationConditions(const AccessAnalyser& analyser, const ExpressionHandle& formula, bool wanted,
                        std::vector<LocationCondition>& out)
{
    std::vector<std::pair<ExpressionHandle, bool>> pending{{formula, wanted}};
    while (!pending.empty()) {
        const auto [e, holds] = pending.back();
        pending.pop_back();
        if (e.empty())
            continue;
        const int32_t kind = e.getKind();
        if ((kind == KindAnd && holds) || (kind == KindOr && !holds)) {
            pending.push_back({e[0], holds});
            pending.push_back({e[1], holds});
        } else if (kind == KindNot) {
            pending.push_back({e[0], !holds});
        } else if (holds) {
            if (const auto* at = dynamic_cast<const Location*>(analyser.resolve(e)))
                out.push_back({at->process, at->location->number});
        }
    }
}
}

void setDeadlockFormulaFactory(DeadlockFormulaFactory factory)
{
    deadlockFactory = factory;
}

DeadlockFormulaFactory getDeadlockFormulaFactory()
{
    return deadlockFactory;
}

ExpressionHandle extractClockGuard(const ExpressionHandle& guard)
{
    return clockPartAt(guard, 0);
}

TCTLHandle CommonBuilder::compileFormula(const ExpressionHandle& expr)
{
    // The property builder and the checker both ask for the formula of one
    // request: the second asks for the same expression node.
    for (const auto& [node, formula] : formulas)
        if (node == expr)
            return formula;
    // Compiled apart: the shared program stays as the model made it, and
    // the formula's code goes when the formula goes.  A formula that calls
    // model functions needs their code at the same addresses.
    ObjectHandle<Program> own(new Program(variables));
    if (containsCall(expr))
        own->code = program->code;
    RangeEvaluator valuation(model->getConstantValuation());
    Variable* global = variables->at(0);
    Compiler compiler(own, variables, valuation, global);
    compiler.setFolding(folding);
    formulaCells.restart();
    compiler.setScratchCells(&formulaCells);
    TCTLHandle formula = buildFormula(global, valuation, compiler, expr);
    formulas.push_front({expr, formula});
    if (formulas.size() > keptFormulas)
        formulas.pop_back();
    return formula;
}

TCTLHandle CommonBuilder::buildFormula(Variable* scope, const RangeEvaluator& valuation, Compiler& compiler,
                                       const ExpressionHandle& expr)
{
    return buildFormulaAt(scope, valuation, compiler, expr, 0);
}

TCTLHandle CommonBuilder::buildFormulaAt(Variable* scope, const RangeEvaluator& valuation, Compiler& compiler,
                                         const ExpressionHandle& expr, int depth)
{
    if (depth > maxCompileNesting)
        refuseDeepNesting();
    if (expr.empty())
        throw Bug("Operation %d not supported.", -1);
    if (isDiscrete(expr)) {
        // Location atoms are tested on the location vector; what else the
        // condition reads still runs as bytecode.
        ObjectHandle<Expression> code = compileBranchingCondition(compiler, scope, expr);
        if (!code)
            code = compileDiscreteExpression(compiler, expr);
        auto* predicate = new TCTLExpressionAdaptor(code);
        TCTLHandle formula(predicate);
        AccessAnalyser analyser(valuation, scope);
        predicate->operandsInRange = !operandsMayRaise(valuation, analyser, expr);
        locationConditions(analyser, expr, true, predicate->whereTrue);
        locationConditions(analyser, expr, false, predicate->whereFalse);
        return formula;
    }
    int32_t kind = expr.getKind();
    if (kind == KindNot)
        return buildFormulaAt(scope, valuation, compiler, expr[0], depth + 1)->negate();
    if (kind == KindDeadlock) {
        if (deadlockFactory == nullptr)
            throw Bug("Operation %d not supported.", kind);
        return deadlockFactory(system);
    }
    if (isComparison(kind))
        return buildClockConstraint(scope, valuation, compiler, expr);
    if (kind != KindAnd && kind != KindOr)
        throw Bug("Operation %d not supported.", kind);

    // Right operands are built before left ones, down the left spine of a
    // long chain without recursion; then the chain is joined bottom-up.
    std::vector<ExpressionHandle> spine{expr};
    while (isFormulaConnective(spine.back()[0]))
        spine.push_back(spine.back()[0]);
    std::vector<TCTLHandle> rights;
    rights.reserve(spine.size());
    for (const ExpressionHandle& node : spine)
        rights.push_back(buildFormulaAt(scope, valuation, compiler, node[1], depth + 1));
    TCTLHandle formula = buildFormulaAt(scope, valuation, compiler, spine.back()[0], depth + 1);
    for (size_t k = spine.size(); k-- > 0;) {
        if (spine[k].getKind() == KindAnd)
            formula = conjunction(formula, rights[k]);
        else
            formula = TCTLHandle(new OrExpr(formula, rights[k]));
    }
    return formula;
}

const UnwrittenVariables& CommonBuilder::unwrittenVariables()
{
    if (!unwritten)
        unwritten = std::make_unique<UnwrittenVariables>(*model);
    return *unwritten;
}

TCTLHandle CommonBuilder::buildClockConstraint(Variable* scope, const RangeEvaluator& valuation, Compiler& compiler,
                                               const ExpressionHandle& comparison)
{
    int32_t kind = comparison.getKind();
    if (!isComparison(kind))
        throw Bug("Cannot normalise constraint of this kind");
    ClockConstraintParts parts;
    addLinearTerm(parts, comparison[0], true);
    addLinearTerm(parts, comparison[1], false);

    AccessAnalyser analyser(valuation, scope);
    auto clockSide = [&](const ExpressionHandle& clock, ObjectHandle<Expression>& code, std::set<int32_t>& indices) {
        if (clock.empty()) {
            code = makeConstant(0);
            return;
        }
        if (!hasBase(clock.getType(), TypeHandle::clockBase()))
            throw Bug("Clock comparison over a term that is no clock: %s", clock.toString().c_str());
        VariableSet cells;
        analyser.collectCells(clock, cells);
        std::set<int> found = VariableTable::getClockIndices(cells);
        indices.insert(found.begin(), found.end());
        code = compileDiscreteExpression(compiler, clock);
    };
    ObjectHandle<Expression> clockI;
    ObjectHandle<Expression> clockJ;
    std::set<int32_t> setI;
    std::set<int32_t> setJ;
    clockSide(parts.clockI, clockI, setI);
    clockSide(parts.clockJ, clockJ, setJ);

    ObjectHandle<Expression> bound;
    IntRange range(0, 0);
    bool neverMet = false;
    if (parts.bound.empty())
        bound = makeConstant(0);
    else {
        bound = compileDiscreteExpression(compiler, parts.bound);
        // A bound that always raises needs no range: it bounds nothing. Any
        // other needs one that bounds its values, or the extrapolation
        // would keep its clocks without end.
        neverMet = alwaysDividesByZero(valuation, parts.bound);
        if (!neverMet) {
            try {
                range = valuation.boundedRangeOf(parts.bound);
            } catch (const UndefinedRangeException& e) {
                throw unevaluableRange(parts.bound, e.gap.describe());
            } catch (const InterpreterException&) {
                throw unevaluableRange(parts.bound, "");
            }
        }
    }
    ObjectHandle<Expression> minusBound(new NegatedBound(bound));
    const ExpressionHandle sides[] = {parts.clockI, parts.clockJ, parts.bound};
    int32_t lo = range.lower;
    int32_t hi = range.upper;
    // A difference bound over a range that stays at its initial value is
    // collected at that one value.
    const bool unwritten = !neverMet && !setI.empty() && !setJ.empty() && lo != hi &&
                           unwrittenVariables().fixed(parts.bound, valuation.getValuation());

    // The difference extrapolation splits zones at every value a difference
    // bound can take (bounds beyond the encodable range all encode alike):
    // past a limit that set would outgrow any search.
    if (!neverMet && !unwritten && !setI.empty() && !setJ.empty()) {
        const int64_t first = std::max<int64_t>(lo, -ZONE_VALUE_LIMIT);
        const int64_t last = std::min<int64_t>(hi, ZONE_VALUE_LIMIT);
        if (last - first >= maxDifferenceBoundValues)
            throw CannotEvaluateExpression("The range of %s is too wide for a difference bound",
                                           parts.bound.toString().c_str());
    }

    const bool inRange = std::none_of(std::begin(sides), std::end(sides), [&](const ExpressionHandle& side) {
        return !side.empty() && operandsMayRaise(valuation, analyser, side);
    });
    auto make = [&](ClockConstraint c) {
        c.operandsInRange = inRange;
        c.unwrittenBound = unwritten;
        c.neverMet = neverMet;
        c.boundWrittenNegated = parts.boundWrittenNegated();
        return TCTLHandle(new ClockExpr(c));
    };
    auto upper = [&](bool strict) { return make(ClockConstraint(clockI, clockJ, bound, strict, setI, setJ, lo, hi)); };
    auto lower = [&](bool strict) {
        return make(ClockConstraint(clockJ, clockI, minusBound, strict, setJ, setI, negatedSaturating(hi),
                                    negatedSaturating(lo)));
    };
    switch (kind) {
    case KindLess:
        return upper(true);
    case KindLessEqual:
        return upper(false);
    case KindGreaterEqual:
        return lower(false);
    case KindGreater:
        return lower(true);
    case KindEqual:
        return conjunction(upper(false), lower(false));
    case KindNotEqual:
        return TCTLHandle(new OrExpr(upper(true), lower(true)));
    default:
        throw Bug("Cannot normalise constraint of this kind");
    }
}
