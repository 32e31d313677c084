// The tests of types and kinds that the Compiler's files share (the code of
// expressions, folding, the fixed forms and the statements): a type's base,
// a clock comparison, == and != between records or arrays.  Only those
// files include it.
#ifndef MODEL_BYTECODECOMPILER_SHARED_H
#define MODEL_BYTECODECOMPILER_SHARED_H

#include <cstdint>

#include "modellang/expression.h"
#include "modellang/symbols.h"

namespace bytecodecompiler {

inline bool hasBase(const KLOB::TypeHandle& type, const KLOB::TypeHandle& base)
{
    return !type.empty() && type.getBase() == base;
}

// A clock comparison, as the type checker types them.
inline bool isClockTyped(const KLOB::ExpressionHandle& e)
{
    KLOB::TypeHandle type = e.getType();
    return !type.empty() &&
           (type.getBase() == KLOB::TypeHandle::invariantBase() || type.getBase() == KLOB::TypeHandle::guardBase());
}

inline bool isCompound(const KLOB::TypeHandle& type)
{
    return hasBase(type, KLOB::TypeHandle::recordBase()) || hasBase(type, KLOB::TypeHandle::arrayBase());
}

// == or != between two records (or arrays): every cell is compared.
inline bool isCompoundComparison(const KLOB::ExpressionHandle& e)
{
    int32_t kind = e.getKind();
    return (kind == KLOB::KindEqual || kind == KLOB::KindNotEqual) && e.getSize() == 2 && !e[0].empty() &&
           isCompound(e[0].getType());
}

}  // namespace bytecodecompiler

#endif
