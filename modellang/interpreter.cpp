/*
 * Evaluates constant expressions of a model and bounds the values of the others. Interpreter
 * computes a value as a flat vector of 32-bit integers, with arrays and records laid out element
 * by element, looks identifiers up in a valuation, and remembers each symbol's result, whether
 * success or failure. RangeEvaluator builds on it: it tries an exact value first, and otherwise
 * combines operand ranges with the declared ranges of variables and types. While doing so it
 * records in shared flags the first RangeGap that leaves a range without a real bound, and
 * boundedRangeOf turns those flags into an exception. Both classes guard recursion with a depth
 * counter and fold left-nested operator chains in a loop.
 */
#include "modellang/interpreter.h"

#include <algorithm>

#include "modellang/kindtable.h"

namespace KLOB {
namespace {
// Nesting beyond this is refused rather than risking the stack; long
// left-nested chains of operators do not count against it.
const int32_t maxDepth = 2000;

const IntRange fullRange(INT32_MIN, INT32_MAX);

// The operator of each compound assignment from += to >>=, indexed by kind
// from KindPlusAssign.
constexpr KindOperator compoundOperators[] = {
    {KindPlusAssign, KindPlus},           {KindMinusAssign, KindMinus},
    {KindDivideAssign, KindDivide},       {KindModuloAssign, KindModulo},
    {KindMultiplyAssign, KindMultiply},   {KindBitAndAssign, KindBitAnd},
    {KindBitOrAssign, KindBitOr},         {KindBitXorAssign, KindBitXor},
    {KindShiftLeftAssign, KindShiftLeft}, {KindShiftRightAssign, KindShiftRight}};
// The compound kinds are numbered consecutively from 41 to 50, so kind - KindPlusAssign indexes
// this table; the assertion keeps table order and numbering in step.
static_assert(coversKinds(compoundOperators, KindPlusAssign, KindShiftRightAssign),
              "entry i of compoundOperators is the operator of kind KindPlusAssign + i, up to >>=");

// Counts nesting for the lifetime of a scope. On refusal the constructor undoes its own increment
// before throwing, because a destructor does not run for an object whose constructor threw.
class DepthGuard
{
public:
    template <typename E>
    DepthGuard(int32_t& depth, E error) : depth(depth)
    {
        if (++depth > maxDepth) {
            --depth;
            throw error;
        }
    }
    ~DepthGuard() { --depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int32_t& depth;
};
}

// ---- Interpreter ----

Interpreter::Interpreter(const valuation_t& valuation) : valuation(valuation) {}

// New bindings may change what a remembered symbol evaluates to, including one whose evaluation
// failed earlier, so all remembered results are dropped.
void Interpreter::addValuation(const valuation_t& other)
{
    for (const auto& [symbol, expression] : other)
        valuation.emplace(symbol, expression);
    remembered.clear();
}

void Interpreter::evaluate(const ExpressionHandle& expression, std::vector<int32_t>& value) const
{
    evaluateInto(expression, value);
}

// Returns the first element of the value, so an array or record yields its first integer; only an
// empty value is refused.
int32_t Interpreter::evaluate(const ExpressionHandle& expression) const
{
    std::vector<int32_t> value;
    evaluateInto(expression, value);
    if (value.empty())
        throw InterpreterException();
    return value[0];
}

// Requires exactly one integer, the form every operator operand and index takes here.
int32_t Interpreter::evaluateScalar(const ExpressionHandle& e) const
{
    std::vector<int32_t> value;
    evaluateInto(e, value);
    if (value.size() != 1)
        throw InterpreterException();
    return value[0];
}

// Appends rather than assigns, because list and record evaluation accumulate into one vector.
void Interpreter::evaluateSymbol(const SymbolHandle& symbol, std::vector<int32_t>& value) const
{
    auto known = remembered.find(symbol);
    if (known != remembered.end()) {
        // A symbol whose definition failed once is refused at once, without walking its definition
        // again.
        if (!known->second.evaluated)
            throw InterpreterException();
        value.insert(value.end(), known->second.value.begin(), known->second.value.end());
        return;
    }
    auto entry = valuation.find(symbol);
    // A symbol defined through itself has no value.
    if (entry == valuation.end() || inProgress.count(symbol) != 0)
        throw InterpreterException();
    // Marks the symbol while its definition is evaluated, so that reaching it again through its
    // own definition is refused as a cycle instead of recursing without end.
    inProgress.insert(symbol);
    std::vector<int32_t> own;
    try {
        evaluateInto(entry->second, own);
    } catch (...) {
        inProgress.erase(symbol);
        // Records the failure before rethrowing, which keeps later lookups of the symbol linear.
        remembered[symbol] = Remembered{false, {}};
        throw;
    }
    inProgress.erase(symbol);
    value.insert(value.end(), own.begin(), own.end());
    remembered[symbol] = Remembered{true, std::move(own)};
}

void Interpreter::evaluateInto(const ExpressionHandle& e, std::vector<int32_t>& value) const
{
    if (e.empty())
        throw InterpreterException();
    // One guard covers a whole left spine; only the right operands, conditions and children below
    // add depth.
    DepthGuard guard(depth, InterpreterException());
    int32_t kind = e.getKind();
    if (isValueOperator(kind)) {
        if (e.getSize() != 2)
            throw InterpreterException();
        // Walk the left spine without recursion: sums of many terms.
        std::vector<const ExpressionHandle*> spine;
        const ExpressionHandle* current = &e;
        // For ((a + b) + c) the spine is [root, a + b] and current ends at a; the loop below adds
        // b and then c, innermost operator first.
        while (!current->empty() && isValueOperator(current->getKind()) && current->getSize() == 2) {
            spine.push_back(current);
            current = &(*current)[0];
        }
        int32_t result = evaluateScalar(*current);
        for (size_t i = spine.size(); i-- > 0;) {
            int32_t right = evaluateScalar((*spine[i])[1]);
            result = evaluateBinary(result, spine[i]->getKind(), right);
        }
        value.push_back(result);
        return;
    }
    switch (kind) {
    case KindIdentifier: {
        SymbolHandle symbol = e.getSymbol();
        if (symbol.empty())
            throw InterpreterException();
        evaluateSymbol(symbol, value);
        return;
    }
    case KindConstant:
        value.push_back(e.getValue());
        return;
    case KindNot:
        value.push_back(evaluateScalar(e[0]) == 0 ? 1 : 0);
        return;
    case KindUnaryMinus:
        // Negates through unsigned arithmetic, so -INT32_MIN gives INT32_MIN with no signed
        // overflow.
        value.push_back(int32_t(0u - uint32_t(evaluateScalar(e[0]))));
        return;
    case KindArrayIndex: {
        TypeHandle type = e[0].getType();
        if (type.empty() || type.getBase() != TypeHandle::arrayBase())
            throw InterpreterException();
        // Elements occupy m integers each: with n = 3 and m = 2, index 1 takes integers 2 and 3 of
        // the 6.
        int64_t n = evaluateScalar(type.getArraySize());
        int64_t m = sizeOf(type.getSub());
        std::vector<int32_t> array;
        evaluateInto(e[0], array);
        // The flattened array must match its declared size exactly before it is sliced.
        if (int64_t(array.size()) != n * m)
            throw InterpreterException();
        int64_t i = evaluateScalar(e[1]);
        if (i < 0 || i >= n)
            throw InterpreterException();
        value.insert(value.end(), array.begin() + i * m, array.begin() + (i + 1) * m);
        return;
    }
    case KindDot: {
        TypeHandle type = e[0].getType();
        if (type.empty())
            throw InterpreterException();
        int64_t size = sizeOf(type);
        std::vector<int32_t> record;
        evaluateInto(e[0], record);
        ScopeHandle fields = type.getRecordFields();
        int32_t p = e.getIndex();
        if (int64_t(record.size()) != size || fields.empty() || p < 0 || p >= fields.getSize())
            throw InterpreterException();
        // A field's offset is the sum of the sizes of the fields before it: for fields int,
        // int[2], bool, field 2 starts at 3 with length 1.
        int64_t offset = 0;
        for (int32_t i = 0; i < p; ++i)
            offset += sizeOf(fields.getSymbol(i).getType());
        int64_t length = sizeOf(fields.getSymbol(p).getType());
        if (offset + length > size)
            throw InterpreterException();
        value.insert(value.end(), record.begin() + offset, record.begin() + offset + length);
        return;
    }
    case KindList:
        // A list's value is its elements' values laid end to end.
        for (int32_t i = 0; i < e.getSize(); ++i)
            evaluateInto(e[i], value);
        return;
    case KindInlineIf:
        // Only the chosen branch is evaluated, so the other may be one that would fail.
        evaluateInto(evaluateScalar(e[0]) != 0 ? e[1] : e[2], value);
        return;
    default:
        throw InterpreterException();
    }
}

int32_t Interpreter::evaluateBinary(int32_t l, int32_t kind, int32_t r)
{
    switch (kind) {
    case KindPlus:
        // Addition, subtraction and multiplication wrap modulo 2^32 through unsigned arithmetic
        // instead of overflowing signed integers.
        return int32_t(uint32_t(l) + uint32_t(r));
    case KindMinus:
        return int32_t(uint32_t(l) - uint32_t(r));
    case KindMultiply:
        return int32_t(uint32_t(l) * uint32_t(r));
    case KindDivide:
        if (r == 0)
            throw InterpreterException();
        // Division by zero is refused; INT32_MIN / -1 gives INT32_MIN, the wrapped quotient, and
        // the matching remainder is 0.
        return (l == INT32_MIN && r == -1) ? INT32_MIN : l / r;
    case KindModulo:
        if (r == 0)
            throw InterpreterException();
        return (l == INT32_MIN && r == -1) ? 0 : l % r;
    case KindBitAnd:
        return l & r;
    case KindBitOr:
        return l | r;
    case KindBitXor:
        return l ^ r;
    case KindShiftLeft:
        // Only the low five bits of the count are used, so a count of 33 shifts by 1 and a count
        // of -1 shifts by 31.
        return int32_t(uint32_t(l) << (uint32_t(r) & 31u));
    case KindShiftRight:
        return l >> (uint32_t(r) & 31u);
    case KindAnd:
        // Both operands have already been evaluated by the caller, so this only combines their
        // truth values into 0 or 1.
        return (l != 0 && r != 0) ? 1 : 0;
    case KindOr:
        return (l != 0 || r != 0) ? 1 : 0;
    case KindMin:
        return std::min(l, r);
    case KindMax:
        return std::max(l, r);
    case KindLess:
        return l < r ? 1 : 0;
    case KindLessEqual:
        return l <= r ? 1 : 0;
    case KindEqual:
        return l == r ? 1 : 0;
    case KindNotEqual:
        return l != r ? 1 : 0;
    case KindGreaterEqual:
        return l >= r ? 1 : 0;
    case KindGreater:
        return l > r ? 1 : 0;
    default:
        throw InterpreterException();
    }
}

IntRange Interpreter::evaluateRange(const std::pair<ExpressionHandle, ExpressionHandle>& range) const
{
    int32_t lower = evaluateScalar(range.first);
    int32_t upper = evaluateScalar(range.second);
    return IntRange(lower, upper);
}

// Size in integers of the flattened value: 1 for scalars, n times the element size for arrays, the
// sum of field sizes for records and processes, and 0 for other bases and for an empty type.
int32_t Interpreter::sizeOf(const TypeHandle& type) const
{
    if (type.empty())
        return 0;
    DepthGuard guard(depth, InterpreterException());
    TypeHandle base = type.getBase();
    if (base == TypeHandle::intBase() || base == TypeHandle::boolBase() || base == TypeHandle::clockBase() ||
        base == TypeHandle::channelBase() || base == TypeHandle::locationBase())
        return 1;
    // Kept in 64 bits so that n times an element size, each at most INT32_MAX, cannot overflow
    // before the check below.
    int64_t size = 0;
    if (base == TypeHandle::arrayBase()) {
        int64_t n = evaluateScalar(type.getArraySize());
        // An array needs at least one element; a size that does not evaluate throws from
        // evaluateScalar.
        if (n < 1)
            throw InterpreterException();
        size = n * sizeOf(type.getSub());
    } else if (base == TypeHandle::recordBase() || base == TypeHandle::processBase()) {
        ScopeHandle fields = type.getRecordFields();
        for (int32_t i = 0; !fields.empty() && i < fields.getSize(); ++i) {
            size += sizeOf(fields.getSymbol(i).getType());
            // Stops adding once the limit is passed; the throw below reports it.
            if (size > INT32_MAX)
                break;
        }
    }
    // A value this large could never be held.
    if (size > INT32_MAX)
        throw InterpreterException();
    return int32_t(size);
}

// ---- RangeEvaluator ----

RangeEvaluator::RangeEvaluator(const valuation_t& valuation) : Interpreter(valuation) {}

// Starts from the model's constant valuation; the two constructors below add the parameter
// bindings of a process or an instance on top of it.
RangeEvaluator::RangeEvaluator(const TimedAutomataSystem& system) : Interpreter(system.getConstantValuation()) {}

RangeEvaluator::RangeEvaluator(const TimedAutomataSystem& system, const ProcessDecl& process)
    : Interpreter(system.getConstantValuation())
{
    addValuation(process.mapping);
}

RangeEvaluator::RangeEvaluator(const TimedAutomataSystem& system, const InstanceDecl& instance)
    : Interpreter(system.getConstantValuation())
{
    addValuation(instance.mapping);
}

void RangeEvaluator::addValuation(const valuation_t& other)
{
    Interpreter::addValuation(other);
    // Cached symbol ranges may rest on the old bindings, so they are dropped along with remembered
    // values.
    symbolRanges.clear();
}

bool RangeEvaluator::isIntegral(const ExpressionHandle& expression) const
{
    TypeHandle type = expression.getType();
    if (type.empty())
        return false;
    TypeHandle base = type.getBase();
    return base == TypeHandle::intBase() || base == TypeHandle::boolBase();
}

bool RangeEvaluator::pointOf(const ExpressionHandle& e, IntRange& range) const
{
    std::vector<int32_t> value;
    try {
        // Any evaluation failure only means there is no exact value here; the caller then falls
        // back to ranges.
        evaluate(e, value);
    } catch (const InterpreterException&) {
        return false;
    }
    if (value.size() != 1)
        return false;
    range = IntRange(value[0]);
    return true;
}

IntRange RangeEvaluator::rangeOf(const ExpressionHandle& expression) const
{
    if (expression.empty())
        throw UndefinedRangeException();
    // Uses a depth counter of its own, separate from the interpreter's, since range evaluation and
    // value evaluation recurse through each other.
    DepthGuard guard(rangeDepth, UndefinedRangeException());
    return rangeOfNode(expression);
}

std::string RangeGap::describe() const
{
    switch (kind) {
    case UnrangedReturnType:
        return "the return type of " + symbol.getName() + " has no range";
    case MayWrap:
        return "its arithmetic may overflow 32 bits";
    case TemplateRange:
        return "the declared range of " + symbol.getName() + " depends on a parameter of its template";
    case TemplateValues:
        return "the elements of " + symbol.getName() + " depend on a parameter of its template";
    default:
        return "";
    }
}

IntRange RangeEvaluator::boundedRangeOf(const ExpressionHandle& expression) const
{
    // Clears the flags so that only gaps met in this expression count; any of them makes the
    // result unusable as a bound.
    unbounded = false;
    unboundedGap = RangeGap();
    IntRange range = rangeOf(expression);
    if (unbounded)
        throw UndefinedRangeException(unboundedGap);
    return range;
}

void RangeEvaluator::noteUnbounded(const RangeGap& gap) const
{
    // The first cause only: what follows from it (a sum over every int that
    // may wrap) is no cause of its own.
    if (!unbounded)
        unboundedGap = gap;
    unbounded = true;
}

IntRange RangeEvaluator::noBound(const RangeGap& gap) const
{
    // The full 32-bit range with the gap recorded, for a value that has no real bound.
    noteUnbounded(gap);
    return fullRange;
}

IntRange RangeEvaluator::combine(int32_t kind, const IntRange& left, const IntRange& right) const
{
    bool wraps = false;
    IntRange range = binaryRange(kind, left, right, wraps);
    // A result that may wrap is still returned as the full range, but the loss of a bound is
    // recorded as MayWrap.
    if (wraps)
        noteUnbounded({RangeGap::MayWrap, {}});
    return range;
}

IntRange RangeEvaluator::rangeOfNode(const ExpressionHandle& e) const
{
    IntRange point;
    int32_t kind = e.getKind();
    if (isArithmetic(kind)) {
        // Fold the left spine without recursion: sums of many terms.
        std::vector<const ExpressionHandle*> spine;
        const ExpressionHandle* current = &e;
        // Walks left operands as long as they are binary arithmetic nodes, then folds the ranges
        // of the right operands from the innermost node out.
        while (!current->empty() && current->getSize() == 2 && isArithmetic(current->getKind())) {
            spine.push_back(current);
            current = &(*current)[0];
        }
        IntRange result = rangeOf(*current);
        for (size_t i = spine.size(); i-- > 0;)
            result = combine(spine[i]->getKind(), result, rangeOf((*spine[i])[1]));
        return result;
    }
    // &&, ||, the comparisons and !: a truth value.
    if ((isValueOperator(kind) && !isArithmetic(kind)) || kind == KindNot)
        return pointOf(e, point) ? point : IntRange(0, 1);
    if (isAssignment(kind) && kind != KindAssign) {
        // The value of a compound assignment is the operator applied to the old value, kept within
        // the target's declared range: with x in [0, 10], x += [1, 2] gives [0, 10] ∩ [1, 12] =
        // [1, 10].
        int32_t op = compoundOperators[kind - KindPlusAssign].op;
        return rangeOfVariable(e[0]).intersect(rangeOfBinary(op, e[0], e[1]));
    }
    switch (kind) {
    case KindConstant:
        return IntRange(e.getValue());
    case KindIdentifier:
    case KindDot:
        if (pointOf(e, point))
            return point;
        // An identifier or field with no constant value takes the declared range of its designated
        // symbol.
        return rangeOfVariable(e);
    case KindArrayIndex: {
        SymbolHandle array = e.getSymbol();
        // Only a constant array, whose elements are known values, can be bounded by its contents
        // instead of by its declared element range.
        if (!array.empty() && !array.getType().empty() && array.getType().hasPrefix(PrefixConstant)) {
            if (pointOf(e, point))
                return point;
            // Any element of the whole array, whatever the indices.
            std::vector<int32_t> value;
            try {
                evaluate(ExpressionHandle::createIdentifier(e.getPosition(), array), value);
            } catch (const InterpreterException&) {
                value.clear();
            }
            if (!value.empty()) {
                IntRange all;
                // Joins every integer of the flattened array: elements {3, 7, 5} give [3, 7].
                for (int32_t v : value)
                    all = all.join(IntRange(v));
                return all;
            }
            // A constant reference bound to a variable array: the declared
            // range of what it is bound to, of its own type, or no bound.
            // Only a template parameter leaves a constant's value unknown.
            RangeGap gap{RangeGap::TemplateValues, array};
            try {
                return rangeOfVariable(e);
            } catch (const UndefinedRangeException& undefined) {
                // A more specific gap from the declared range replaces TemplateValues as the cause
                // reported.
                if (undefined.gap.kind != RangeGap::Unknown)
                    gap = undefined.gap;
            }
            try {
                return rangeOfType(array.getType());
            } catch (const UndefinedRangeException&) {
                return noBound(gap);
            }
        }
        return rangeOfVariable(e);
    }
    case KindAssign:
        return rangeOfVariable(e[0]).intersect(rangeOf(e[1]));
    case KindPostIncrement:
    case KindPostDecrement:
        // A post increment or decrement yields the operand's value before the change.
        return rangeOf(e[0]);
    case KindPreIncrement: {
        IntRange r = rangeOf(e[0]);
        // The lower bound moves up by one with wrapping arithmetic; the upper bound is kept.
        return IntRange(int32_t(uint32_t(r.lower) + 1u), r.upper);
    }
    case KindPreDecrement: {
        IntRange r = rangeOf(e[0]);
        return IntRange(r.lower, int32_t(uint32_t(r.upper) - 1u));
    }
    case KindUnaryMinus: {
        IntRange r = rangeOf(e[0]);
        if (r.isEmpty())
            return r;
        // -INT32_MIN wraps to itself.
        if (r.lower == INT32_MIN)
            return r.upper == INT32_MIN ? r : noBound({RangeGap::MayWrap, {}});
        // Negation swaps and negates the bounds: [-3, 5] becomes [-5, 3].
        return IntRange(-r.upper, -r.lower);
    }
    case KindInlineIf:
        if (pointOf(e, point))
            return point;
        // Exact when the condition and the chosen branch evaluate; otherwise either branch is
        // possible.
        return rangeOf(e[1]).join(rangeOf(e[2]));
    case KindComma:
        return rangeOf(e[1]);
    case KindCall: {
        TypeHandle type = e.getType();
        const SymbolHandle callee = e[0].getSymbol();
        // An untyped call node takes its type from the callee's declared return type.
        if (type.empty() || type == TypeHandle::untypedBase()) {
            TypeHandle calleeType = callee.empty() ? TypeHandle() : callee.getType();
            if (!calleeType.empty() && calleeType.getBase() == TypeHandle::functionBase())
                type = calleeType.getReturnType();
        }
        // A return type without a range bounds nothing.
        try {
            return rangeOfType(type);
        } catch (const UndefinedRangeException&) {
            // Only an int return type without a declared range is reported as UnrangedReturnType;
            // any other missing range gets the default gap.
            const bool unranged = !callee.empty() && !type.empty() && type.getBase() == TypeHandle::intBase() &&
                                  type.getRange().first.empty();
            return noBound(unranged ? RangeGap{RangeGap::UnrangedReturnType, callee} : RangeGap());
        }
    }
    default:
        throw UndefinedRangeException();
    }
}

IntRange RangeEvaluator::rangeOfBinary(int32_t kind, const ExpressionHandle& left, const ExpressionHandle& right) const
{
    // Both operand ranges are computed first, and either of them may throw when undefined.
    IntRange a = rangeOf(left);
    IntRange b = rangeOf(right);
    return combine(kind, a, b);
}

namespace {
// The range of 64-bit values, or every 32-bit value when they do not
// all fit (the 32-bit results wrap).
IntRange fitted(int64_t lower, int64_t upper, bool& wraps)
{
    // Bounds computed in 64 bits that leave int32 mean some results wrap: [INT32_MAX, INT32_MAX] +
    // [1, 1] gives the full range and sets wraps.
    if (lower < INT32_MIN || upper > INT32_MAX) {
        wraps = true;
        return fullRange;
    }
    return IntRange(int32_t(lower), int32_t(upper));
}

// Number of significant bits of a non-negative value: 5 gives 3, and 0 gives 0.
int32_t bitLength(int64_t v)
{
    int32_t n = 0;
    while (v > 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// The shift counts that a count in [lower, upper] stands for.
std::vector<int32_t> shiftCounts(const IntRange& r)
{
    std::vector<int32_t> counts;
    // A span of at least 32 counts covers every residue modulo 32; a shorter span is masked count
    // by count, so [31, 33] gives 31, 0 and 1.
    if (int64_t(r.upper) - r.lower >= 31)
        for (int32_t c = 0; c < 32; ++c)
            counts.push_back(c);
    else
        for (int64_t c = r.lower; c <= r.upper; ++c)
            counts.push_back(int32_t(uint32_t(c) & 31u));
    return counts;
}
}

// Computes the same range as binaryRange but discards whether the result may wrap.
IntRange RangeEvaluator::rangeOfBinary(int32_t kind, const IntRange& a, const IntRange& b)
{
    bool wraps = false;
    return binaryRange(kind, a, b, wraps);
}

IntRange RangeEvaluator::binaryRange(int32_t kind, const IntRange& a, const IntRange& b, bool& wraps)
{
    if (!isArithmetic(kind))
        throw UndefinedRangeException();
    if (a.isEmpty() || b.isEmpty())
        return IntRange();
    // Two single points evaluate exactly, with the interpreter's wrapping.
    if (a.lower == a.upper && b.lower == b.upper) {
        try {
            return IntRange(Interpreter::evaluateBinary(a.lower, kind, b.lower));
        } catch (const InterpreterException&) {
            // A divisor that is always 0 (the only point refused) takes the
            // general rows below, which hold every arithmetic kind.
        }
    }
    const int64_t al = a.lower, au = a.upper, bl = b.lower, bu = b.upper;
    switch (kind) {
    case KindPlus:
        // Sums and differences take their extremes at the bounds, computed in 64 bits so that
        // fitted can detect wrapping.
        return fitted(al + bl, au + bu, wraps);
    case KindMinus:
        return fitted(al - bu, au - bl, wraps);
    case KindMultiply: {
        // A product's extremes lie among the four corner products; each fits in 64 bits since both
        // factors are 32-bit.
        const int64_t p[] = {al * bl, al * bu, au * bl, au * bu};
        return fitted(*std::min_element(p, p + 4), *std::max_element(p, p + 4), wraps);
    }
    case KindDivide: {
        // On each side of 0 the quotients reach their extremes at the
        // corners: a divisor bound of 0 stands for the nearest divisor (1
        // at the lower bound, -1 at the upper), and a divisor range across
        // 0 also reaches -1 and 1.
        int64_t lower = INT64_MAX, upper = INT64_MIN;
        auto take = [&](int64_t q) {
            lower = std::min(lower, q);
            upper = std::max(upper, q);
        };
        // With a = [10, 20] and b = [-2, 5], the candidates are -5, 2, 10, -10 for n = 10 and -10,
        // 4, 20, -20 for n = 20, giving [-20, 20].
        for (int64_t n : {al, au}) {
            take(bl == 0 ? n : n / bl);
            take(bu == 0 ? -n : n / bu);
            if (bl < 0 && bu > 0) {
                take(n);
                take(-n);
            }
        }
        // INT32_MIN / -1 wraps to INT32_MIN.
        if (upper > INT32_MAX) {
            wraps = true;
            return fullRange;
        }
        return IntRange(int32_t(lower), int32_t(upper));
    }
    case KindModulo: {
        // A remainder has the sign of its dividend and a magnitude below the largest divisor
        // magnitude m, and never goes past the dividend itself: a = [-7, 20] and b = [3, 5] give
        // [-5, 5].
        int64_t m = std::max(bl < 0 ? -bl : bl, bu < 0 ? -bu : bu);
        int64_t lower = std::min<int64_t>(0, std::max(al, -m));
        int64_t upper = std::max<int64_t>(0, std::min(au, m));
        return IntRange(int32_t(lower), int32_t(upper));
    }
    case KindBitAnd:
    case KindBitOr:
    case KindBitXor: {
        // Every operand fits in k bits and a sign, so every result does.
        int32_t k = 0;
        for (int64_t v : {al, au, bl, bu})
            k = std::max(k, bitLength(v >= 0 ? v : ~v));
        const int32_t low = int32_t(-(int64_t(1) << k));
        const int32_t high = int32_t((int64_t(1) << k) - 1);
        const bool aNonNegative = al >= 0, bNonNegative = bl >= 0;
        const bool aNegative = au < 0, bNegative = bu < 0;
        // The sign of the result follows the sign bits: AND is non-negative if either operand is,
        // OR is negative if either is, and XOR is negative when exactly one is.
        if (kind == KindBitAnd) {
            if (aNonNegative || bNonNegative)
                return IntRange(0, high);
            if (aNegative && bNegative)
                return IntRange(low, -1);
        } else if (kind == KindBitOr) {
            if (aNonNegative && bNonNegative)
                return IntRange(0, high);
            if (aNegative || bNegative)
                return IntRange(low, -1);
        } else {
            if ((aNonNegative && bNonNegative) || (aNegative && bNegative))
                return IntRange(0, high);
            if ((aNonNegative && bNegative) || (aNegative && bNonNegative))
                return IntRange(low, -1);
        }
        // With mixed or unknown signs, only the k-bit bound holds.
        return IntRange(low, high);
    }
    case KindShiftLeft: {
        IntRange result;
        for (int32_t c : shiftCounts(b))
            result = result.join(fitted(al * (int64_t(1) << c), au * (int64_t(1) << c), wraps));
        return result;
    }
    case KindShiftRight: {
        IntRange result;
        for (int32_t c : shiftCounts(b))
            result = result.join(IntRange(a.lower >> c, a.upper >> c));
        return result;
    }
    case KindMin:
        // Min and max are monotone in both operands, so the bounds combine pairwise.
        return IntRange(std::min(a.lower, b.lower), std::min(a.upper, b.upper));
    default:  // KindMax
        return IntRange(std::max(a.lower, b.lower), std::max(a.upper, b.upper));
    }
}

IntRange RangeEvaluator::rangeOfVariable(const ExpressionHandle& expression) const
{
    // Uses the expression's designated symbol, so an index or field access is bounded by the range
    // declared for its variable.
    SymbolHandle symbol = expression.getSymbol();
    if (symbol.empty())
        throw UndefinedRangeException();
    return rangeOfSymbol(symbol);
}

IntRange RangeEvaluator::rangeOfSymbol(const SymbolHandle& symbol) const
{
    // Remembered like constant values: chains of definitions stay linear.
    // Whether the range bounds anything is remembered with it.
    auto known = symbolRanges.find(symbol);
    if (known != symbolRanges.end()) {
        if (!known->second.defined)
            throw UndefinedRangeException(known->second.gap);
        if (known->second.unbounded)
            noteUnbounded(known->second.gap);
        return known->second.range;
    }
    // The outer flags are saved and cleared so that the cached entry records only this symbol's
    // own gap; afterwards they are restored and the inner gap is passed on, so a cache hit reports
    // the same gap as a fresh computation would.
    const bool outer = unbounded;
    const RangeGap outerGap = unboundedGap;
    unbounded = false;
    unboundedGap = RangeGap();
    try {
        IntRange range = declaredRange(symbol);
        symbolRanges[symbol] = {true, range, unbounded, unboundedGap};
        const bool inner = unbounded;
        const RangeGap innerGap = unboundedGap;
        unbounded = outer;
        unboundedGap = outerGap;
        if (inner)
            noteUnbounded(innerGap);
        return range;
    } catch (const UndefinedRangeException& e) {
        // A failure is cached with its gap, so later lookups rethrow it without another walk.
        symbolRanges[symbol] = {false, IntRange(), false, e.gap};
        unbounded = outer;
        unboundedGap = outerGap;
        throw;
    }
}

IntRange RangeEvaluator::declaredRange(const SymbolHandle& symbol) const
{
    DepthGuard guard(rangeDepth, UndefinedRangeException());
    TypeHandle type = symbol.getType();
    auto entry = valuation.find(symbol);
    if (entry != valuation.end() && !type.empty()) {
        const ExpressionHandle& bound = entry->second;
        // A reference bound to a variable has that variable's range; a constant reference bound to
        // another expression has the range of that expression; a non-constant reference bound to
        // anything else has no range.
        if (type.hasPrefix(PrefixReference)) {
            SymbolHandle target = bound.getSymbol();
            if (!target.empty())
                return rangeOfSymbol(target);
            if (type.hasPrefix(PrefixConstant))
                return rangeOf(bound);
            throw UndefinedRangeException();
        }
        // A constant's range is that of its bound value, often a single point.
        if (type.hasPrefix(PrefixConstant))
            return rangeOf(bound);
    }
    try {
        return rangeOfType(type);
    } catch (const UndefinedRangeException&) {
        // The type checker evaluated every declared range it could: one
        // left is set by a template parameter, bound only in its instances.
        TypeHandle t = type;
        // Array types are stripped down to their element type, because the declared range that
        // could not be evaluated sits on the element int.
        while (!t.empty() && t.getBase() == TypeHandle::arrayBase())
            t = t.getSub();
        // An int whose declared range exists but could not be evaluated is reported as
        // TemplateRange.
        if (!t.empty() && t.getBase() == TypeHandle::intBase() && !t.getRange().first.empty())
            throw UndefinedRangeException({RangeGap::TemplateRange, symbol});
        throw;
    }
}

IntRange RangeEvaluator::rangeOfType(const TypeHandle& type) const
{
    TypeHandle t = type;
    while (!t.empty() && t.getBase() == TypeHandle::arrayBase())
        t = t.getSub();
    if (t.empty())
        throw UndefinedRangeException();
    TypeHandle base = t.getBase();
    // Locations and booleans always range over [0, 1].
    if (base == TypeHandle::locationBase() || base == TypeHandle::boolBase())
        return IntRange(0, 1);
    if (base == TypeHandle::intBase()) {
        try {
            // An int without a declared range fails here too, since evaluating an empty bound
            // throws.
            return evaluateRange(t.getRange());
        } catch (const InterpreterException&) {
            throw UndefinedRangeException();
        }
    }
    throw UndefinedRangeException();
}
}
