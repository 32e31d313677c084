/*
 * Finds which variables a model expression denotes, writes for certain or reads, without
 * evaluating it. Each walk first replaces identifiers bound by the valuation with their bound
 * expressions, and counts its recursion through checkDepth, so nesting past maxCompileNesting
 * raises NestingTooDeep. Subscripts are bounded by the range evaluator: resolve needs a one-value
 * range, while collectCells takes every element the range reaches inside the array. collectWrites
 * and collectReads build on both, and raise Bug through unknownKind for any kind they do not
 * handle by name.
 */
#include "model/accessanalysis.h"

#include <algorithm>
#include <vector>

#include "model/errors.h"

using namespace KLOB;

namespace {
void checkDepth(int depth)
{
    // Depth counts from 0 at each public entry, so depth 2500 passes and 2501 raises.
    if (depth > maxCompileNesting)
        refuseDeepNesting();
}

// The kinds that neither read nor write through operands of their own: the
// leaves, lists, calls (what a called function does is not tracked) and the
// property forms.  Every other kind must be handled by name, so a kind the
// walks below do not know is a bug, not a silent gap in an edge's sets.
bool accessesNothing(int32_t kind)
{
    return (kindClasses(kind) & (ClassLeaf | ClassProperty)) != 0 || kind == KindList || kind == KindCall;
}

[[noreturn]] void unknownKind(int32_t kind)
{
    throw Bug("Access analysis of expression kind %d", kind);
}
}

void refuseDeepType()
{
    throw NestingTooDeep("Type", maxCompileNesting);
}

void refuseDeepNesting()
{
    throw NestingTooDeep("Expression", maxCompileNesting);
}

void addWithSubCells(Variable* v, VariableSet& out)
{
    // An explicit stack keeps deep variable trees off the call stack; a null v adds nothing.
    std::vector<Variable*> pending{v};
    while (!pending.empty()) {
        Variable* current = pending.back();
        pending.pop_back();
        if (current == nullptr)
            continue;
        out.insert(current);
        for (Variable* child = current->firstChild; child != nullptr; child = child->nextSibling)
            pending.push_back(child);
    }
}

void addWithSubCells(const VariableSet& vs, VariableSet& out)
{
    for (Variable* v : vs)
        addWithSubCells(v, out);
}

AccessAnalyser::AccessAnalyser(const Interpreter& valuation, Variable* scope)
    : valuation(valuation), ranges(dynamic_cast<const RangeEvaluator*>(&valuation)), scope(scope)
{
    // When the valuation is not itself a RangeEvaluator, one is built over its valuation and kept
    // in ownRanges, so ranges is never null after construction.
    if (ranges == nullptr) {
        ownRanges = std::make_unique<RangeEvaluator>(valuation.getValuation());
        ranges = ownRanges.get();
    }
}

ExpressionHandle AccessAnalyser::unbind(const ExpressionHandle& e) const
{
    ExpressionHandle current = e;
    // Bindings lead to argument and initialiser expressions, which are over
    // outer names; the bound on the steps only guards a malformed valuation.
    for (int steps = 0; !current.empty() && current.getKind() == KindIdentifier; ++steps) {
        const valuation_t& bound = valuation.getValuation();
        auto found = bound.find(current.getSymbol());
        if (found == bound.end() || found->second.empty())
            break;
        // With a cycle such as x bound to y and y to x the loop would not end on its own; after
        // 2501 steps checkDepth raises NestingTooDeep.
        checkDepth(steps);
        current = found->second;
    }
    return current;
}

IntRange AccessAnalyser::subscriptRange(const ExpressionHandle& index) const
{
    try {
        return ranges->rangeOf(index);
    } catch (const UndefinedRangeException&) {
        // Without a range the subscript may reach every element.
        return IntRange(INT32_MIN, INT32_MAX);
    } catch (const InterpreterException&) {
        return IntRange(INT32_MIN, INT32_MAX);
    }
}

Variable* AccessAnalyser::resolve(const ExpressionHandle& e) const
{
    return resolveAt(e, 0);
}

Variable* AccessAnalyser::resolveAt(const ExpressionHandle& expr, int depth) const
{
    checkDepth(depth);
    ExpressionHandle e = unbind(expr);
    if (e.empty())
        return nullptr;
    int32_t kind = e.getKind();
    if (kind == KindIdentifier)
        return scope == nullptr ? nullptr : scope->lookup(e.getSymbol());
    if (kind == KindArrayIndex) {
        IntRange range = subscriptRange(e[1]);
        // Only a one-value range fixes the element: with i in [2, 2], a[i] resolves to child 2;
        // with i in [0, 3] it resolves to null.
        if (range.lower != range.upper)
            return nullptr;
        Variable* array = resolveAt(e[0], depth + 1);
        return array == nullptr || range.lower < 0 ? nullptr : array->getChild(range.lower);
    }
    if (kind == KindDot) {
        Variable* record = resolveAt(e[0], depth + 1);
        return record == nullptr || e.getIndex() < 0 ? nullptr : record->getChild(e.getIndex());
    }
    // Assignments and prefix increments denote their left operand.
    if (isAssignment(kind) || kind == KindPreIncrement || kind == KindPreDecrement)
        return resolveAt(e[0], depth + 1);
    if (kind == KindInlineIf) {
        Variable* a = resolveAt(e[1], depth + 1);
        Variable* b = resolveAt(e[2], depth + 1);
        // The condition is not looked at: the result is fixed only when both branches denote the
        // same variable, and null when both are null.
        return a == b ? a : nullptr;
    }
    if (kind == KindComma)
        return resolveAt(e[1], depth + 1);
    return nullptr;
}

void AccessAnalyser::collectCells(const ExpressionHandle& e, VariableSet& out) const
{
    collectCellsAt(e, out, 0);
}

void AccessAnalyser::collectCellsAt(const ExpressionHandle& expr, VariableSet& out, int depth) const
{
    checkDepth(depth);
    ExpressionHandle e = unbind(expr);
    if (e.empty())
        return;
    int32_t kind = e.getKind();
    if (kind == KindIdentifier) {
        Variable* v = scope == nullptr ? nullptr : scope->lookup(e.getSymbol());
        if (v != nullptr)
            out.insert(v);
    } else if (kind == KindArrayIndex) {
        VariableSet arrays;
        collectCellsAt(e[0], arrays, depth + 1);
        IntRange range = subscriptRange(e[1]);
        for (Variable* array : arrays) {
            // The range is clamped to the array's bounds in 64 bits, so count - 1 and the range
            // ends cannot overflow; range [-3, 10] on a 4-element array adds children 0 to 3, and
            // a range wholly outside adds none.
            int64_t first = std::max<int64_t>(range.lower, 0);
            int64_t last = std::min<int64_t>(range.upper, int64_t(array->getChildCount()) - 1);
            for (int64_t k = first; k <= last; ++k)
                out.insert(array->getChild(int(k)));
        }
    } else if (kind == KindDot) {
        VariableSet records;
        collectCellsAt(e[0], records, depth + 1);
        for (Variable* record : records) {
            Variable* field = e.getIndex() < 0 ? nullptr : record->getChild(e.getIndex());
            if (field != nullptr)
                out.insert(field);
        }
    } else if (isAssignment(kind) || kind == KindPreIncrement || kind == KindPreDecrement)
        collectCellsAt(e[0], out, depth + 1);
    else if (kind == KindComma)
        collectCellsAt(e[1], out, depth + 1);
    else if (kind == KindInlineIf) {
        collectCellsAt(e[1], out, depth + 1);
        collectCellsAt(e[2], out, depth + 1);
    }
}

void AccessAnalyser::collectWrites(const ExpressionHandle& e, VariableSet& out) const
{
    collectWritesAt(e, out, 0);
}

void AccessAnalyser::collectWritesAt(const ExpressionHandle& expr, VariableSet& out, int depth) const
{
    checkDepth(depth);
    ExpressionHandle e = unbind(expr);
    // Left operands are followed in this loop, so that long left-nested
    // chains need no recursion.
    while (!e.empty()) {
        int32_t kind = e.getKind();
        // A value operator always evaluates both operands: the right is walked recursively and the
        // left followed by the loop. && and || follow only the left, since their right side may
        // not run.
        if (isValueOperator(kind) && kind != KindAnd && kind != KindOr) {
            collectWritesAt(e[1], out, depth + 1);
            e = unbind(e[0]);
        } else if (kind == KindArrayIndex || kind == KindComma) {
            collectWritesAt(e[1], out, depth + 1);
            e = unbind(e[0]);
        } else if (kind == KindAnd || kind == KindOr)
            e = unbind(e[0]);
        else if (isUnaryOperator(kind) || kind == KindDot)
            e = unbind(e[0]);
        else if (isAssignment(kind)) {
            collectWritesAt(e[0], out, depth + 1);
            collectWritesAt(e[1], out, depth + 1);
            // A fixed target counts as written with all its elements and fields; with a subscript
            // of several values, as in a[i] = 0 with i in [0, 3], no element is certainly written
            // and none is added.
            if (Variable* target = resolveAt(e[0], depth + 1))
                addWithSubCells(target, out);
            return;
        } else if (isIncrement(kind)) {
            collectWritesAt(e[0], out, depth + 1);
            // An increment writes only its own target, without sub-cells.
            if (Variable* target = resolveAt(e[0], depth + 1))
                out.insert(target);
            return;
        } else if (kind == KindInlineIf) {
            collectWritesAt(e[0], out, depth + 1);
            VariableSet first;
            VariableSet second;
            collectWritesAt(e[1], first, depth + 1);
            collectWritesAt(e[2], second, depth + 1);
            // Only writes that both branches make are certain: c ? (x = 1) : (x = 2, y = 3) adds x
            // but not y.
            for (Variable* v : first)
                if (second.count(v) != 0)
                    out.insert(v);
            return;
        } else if (accessesNothing(kind) || kind == KindSync)
            return;
        else
            unknownKind(kind);
    }
}

void AccessAnalyser::addReadCells(const ExpressionHandle& e, VariableSet& out) const
{
    // Reading a record or array reads all its fields and elements, so the cells the operand can
    // denote are added with their sub-cells.
    VariableSet cells;
    collectCells(e, cells);
    addWithSubCells(cells, out);
}

void AccessAnalyser::collectReads(const ExpressionHandle& expr, VariableSet& out) const
{
    // The reads are a plain union, so the tree is walked with a stack.
    std::vector<ExpressionHandle> pending{expr};
    while (!pending.empty()) {
        ExpressionHandle e = unbind(pending.back());
        pending.pop_back();
        if (e.empty())
            continue;
        int32_t kind = e.getKind();
        // Cells are added only for operands of a reading operator; pushing the operands then finds
        // the reads nested inside them.
        if (isValueOperator(kind)) {
            addReadCells(e[0], out);
            addReadCells(e[1], out);
            pending.push_back(e[0]);
            pending.push_back(e[1]);
        } else if (isUnaryOperator(kind) || isIncrement(kind)) {
            addReadCells(e[0], out);
            pending.push_back(e[0]);
        } else if (isAssignment(kind)) {
            // The right side's value is read; the left side is only walked for reads nested in it,
            // such as a subscript.
            addReadCells(e[1], out);
            pending.push_back(e[0]);
            pending.push_back(e[1]);
        } else if (kind == KindArrayIndex) {
            // The index is read; the array operand is walked only for the reads inside it.
            addReadCells(e[1], out);
            pending.push_back(e[0]);
            pending.push_back(e[1]);
        } else if (kind == KindInlineIf) {
            // Only the condition's value is read here; the branches' values are read only by an
            // enclosing operator.
            addReadCells(e[0], out);
            pending.push_back(e[0]);
            pending.push_back(e[1]);
            pending.push_back(e[2]);
        } else if (kind == KindComma) {
            pending.push_back(e[0]);
            pending.push_back(e[1]);
        } else if (kind == KindDot || kind == KindSync)
            pending.push_back(e[0]);
        else if (!accessesNothing(kind))
            unknownKind(kind);
    }
}
