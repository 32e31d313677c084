// Operator tables indexed by expression kind: KindOperator pairs a kind with
// the operator it stands for, and coversKinds checks at compile time that a
// table has one entry per kind of a range, in kind order, so that a table
// indexed by (kind - first) cannot drift from the kind numbers.  Used by the
// interpreter's and the bytecode compiler's compound-assignment tables.
#ifndef MODELLANG_KINDTABLE_H
#define MODELLANG_KINDTABLE_H

#include <cstddef>
#include <cstdint>

namespace KLOB {

struct KindOperator
{
    int32_t kind;
    int32_t op;
};

template <size_t N>
constexpr bool coversKinds(const KindOperator (&table)[N], int32_t first, int32_t last)
{
    if (static_cast<int64_t>(N) != static_cast<int64_t>(last) - first + 1)
        return false;
    for (size_t i = 0; i < N; ++i)
        if (table[i].kind != first + static_cast<int32_t>(i))
            return false;
    return true;
}

}  // namespace KLOB

#endif
