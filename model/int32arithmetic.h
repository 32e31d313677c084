// The three 32-bit helpers the compilers, the interpreter and the formulas
// share: an int64 result wrapped to int32, and negation that wraps (the
// model's arithmetic) or saturates (a clock bound).  Header only.
#ifndef MODEL_INT32ARITHMETIC_H
#define MODEL_INT32ARITHMETIC_H

#include <cstdint>

// The low 32 bits of value, as two's complement: the model's arithmetic
// wraps.
inline int32_t wrapped(int64_t value)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// -value as the model's arithmetic computes it: INT32_MIN stays itself.
inline int32_t negatedWrapping(int32_t value)
{
    return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

// -value as a bound: INT32_MIN negates to INT32_MAX (no bound), never to
// itself.
inline int32_t negatedSaturating(int32_t value)
{
    return value == INT32_MIN ? INT32_MAX : -value;
}

#endif
