// The operators whose evaluation may raise an error on values of their
// operands, and on which values: one table for the two readers, the formula
// builder (operandsMayRaise, by source kind) and codeMayRaise (by opcode).
// An operator that joins the language and may raise this way joins here.
#ifndef MODEL_RAISING_H
#define MODEL_RAISING_H

#include <cstdint>

#include "model/program.h"
#include "modellang/expression.h"

// What makes an operator raise, on the range of its second operand.
enum class RaisesOn {
    ZeroDivisor,    // a divisor or modulus of 0
    NegativeCount,  // a negative shift count (others take the low five bits)
    IndexOutside,   // an index outside the array
};

struct RaisingOperator
{
    int32_t kind;    // KLOB::ExpressionKind
    int32_t opcode;  // the Opcode that evaluates it
    RaisesOn on;
};

inline constexpr RaisingOperator raisingOperators[] = {
    {KLOB::KindDivide, OP_DIV, RaisesOn::ZeroDivisor},        {KLOB::KindModulo, OP_MOD, RaisesOn::ZeroDivisor},
    {KLOB::KindShiftLeft, OP_BLSH, RaisesOn::NegativeCount},  {KLOB::KindShiftRight, OP_BRSH, RaisesOn::NegativeCount},
    {KLOB::KindArrayIndex, OP_ARRAY, RaisesOn::IndexOutside},
};

// The entry of a source kind or an opcode; null for one that raises on no
// operand value.
inline const RaisingOperator* raisingByKind(int32_t kind)
{
    for (const RaisingOperator& r : raisingOperators)
        if (r.kind == kind)
            return &r;
    return nullptr;
}

inline const RaisingOperator* raisingByOpcode(int32_t opcode)
{
    for (const RaisingOperator& r : raisingOperators)
        if (r.opcode == opcode)
            return &r;
    return nullptr;
}

#endif
