// The formula side of the model compiler.  extractClockGuard takes the
// clock conjuncts out of a guard's top-level conjunction; the deadlock
// formula hook lets the engine, which model/ cannot name, register the
// function that makes the predicate "deadlock" (without one a formula that
// mentions it is refused with a Bug).  formulabuilder.cpp also defines
// CommonBuilder::compileFormula, buildFormula and buildClockConstraint; a
// discrete part with location atoms becomes a BranchingCondition.
#ifndef MODEL_FORMULABUILDER_H
#define MODEL_FORMULABUILDER_H

#include <cstdint>

#include "foundation/object.h"
#include "modellang/expression.h"
#include "model/system.h"
#include "model/tctl.h"

// The most values a difference bound (x - y compared with an expression that
// the model writes) may range over: the difference extrapolation keeps one
// zone constraint per value, so a wider range refuses the model.
inline constexpr int64_t maxDifferenceBoundValues = int64_t(1) << 20;

// The clock-typed conjuncts of a guard's top-level conjunction, joined
// again; empty when the guard has none.
KLOB::ExpressionHandle extractClockGuard(const KLOB::ExpressionHandle& guard);

// The deadlock predicate needs the engine's successor stages, which this
// library cannot name; the engine registers the function that makes it.
using DeadlockFormulaFactory = TCTLHandle (*)(const ObjectHandle<System>& system);
void setDeadlockFormulaFactory(DeadlockFormulaFactory factory);
DeadlockFormulaFactory getDeadlockFormulaFactory();

#endif
