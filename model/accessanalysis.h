// Static access analysis of model expressions.  AccessAnalyser answers which
// variables an expression denotes, reads or writes without running it; a
// subscript that can take several values stands for every element its
// range reaches.  addWithSubCells adds a variable with all its elements and
// fields.  Also the compilers' nesting limit, maxCompileNesting (2500), with
// refuseDeepNesting and refuseDeepType (both NestingTooDeep).  CommonBuilder
// uses the analyser for the clock and integer sets of edges and the
// channels of synchronisations, the formula builder for the clocks of a
// constraint.
#ifndef MODEL_ACCESSANALYSIS_H
#define MODEL_ACCESSANALYSIS_H

#include <cstdint>
#include <memory>

#include "modellang/expression.h"
#include "modellang/interpreter.h"
#include "model/variable.h"

// Which variables an expression denotes, reads or writes, found without
// running anything.  A subscript that can take several values stands for
// every element it can reach.
class AccessAnalyser
{
public:
    // The valuation is not owned; it binds constants and template parameters.
    // When it is a range evaluator it also bounds the subscripts.
    AccessAnalyser(const KLOB::Interpreter& valuation, Variable* scope);

    // The one variable e denotes when it is fixed at compile time, else null.
    Variable* resolve(const KLOB::ExpressionHandle& e) const;
    // Adds every variable e can denote.
    void collectCells(const KLOB::ExpressionHandle& e, VariableSet& out) const;
    // Adds the variables that evaluating e certainly writes.
    void collectWrites(const KLOB::ExpressionHandle& e, VariableSet& out) const;
    // Adds the variables whose values the operators inside e read.
    void collectReads(const KLOB::ExpressionHandle& e, VariableSet& out) const;

private:
    // An identifier bound by the valuation stands for its bound expression.
    KLOB::ExpressionHandle unbind(const KLOB::ExpressionHandle& e) const;
    KLOB::IntRange subscriptRange(const KLOB::ExpressionHandle& index) const;
    void collectWritesAt(const KLOB::ExpressionHandle& e, VariableSet& out, int depth) const;
    void collectCellsAt(const KLOB::ExpressionHandle& e, VariableSet& out, int depth) const;
    Variable* resolveAt(const KLOB::ExpressionHandle& e, int depth) const;
    void addReadCells(const KLOB::ExpressionHandle& e, VariableSet& out) const;

    const KLOB::Interpreter& valuation;
    std::unique_ptr<KLOB::RangeEvaluator> ownRanges;
    const KLOB::RangeEvaluator* ranges;
    Variable* scope;
};

// Adds v and, recursively, all its elements and fields.
void addWithSubCells(Variable* v, VariableSet& out);
void addWithSubCells(const VariableSet& vs, VariableSet& out);

// Nesting deeper than this is refused when compiling model code, so that
// deep input cannot exhaust the call stack; long left-nested chains of
// operators are walked without recursion and do not count against it.
constexpr int maxCompileNesting = 2500;
[[noreturn]] void refuseDeepNesting();
// The same for the array dimensions and record levels of one variable.
[[noreturn]] void refuseDeepType();

#endif
